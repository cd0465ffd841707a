// The flasher end to end: a test's own folder with a port folder and a
// profile folder, virtual devices on its ports (each with its window, stats
// and trace files), runs of the real flasher executable against them, and
// the console texts the flasher is expected to print.
//
//     e2e::Rig rig;
//     rig.settings("5\n1000000\n1\n");
//     e2e::Device& dev = rig.device(5, {"--pcb", "90"});
//     rig.write("game.bin", image);
//     const e2e::Result r = rig.flash({"game.bin"});   // Enter supplied
//     dev.stop();
//     EXPECT_EQ(dev.window(), image);
//     EXPECT_EQ(dev.stats().at("led_mask"), "0xfffffff");
//
// Processes (`process.h`) are killed and the folder removed when the rig
// goes; the folder is kept, and its path printed, when the test failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/process.h"

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

// Runs of the flasher end in the wait for Enter, and a lone Enter makes that
// wait read one more line: plenty of them, then the end of input.
std::string enters();

// A tarnlink-sim on one COM port of a rig, with its files in the rig's folder.
class Device {
public:
    Device(const std::string& dir, const std::string& port_dir, int com, const std::vector<std::string>& options);

    bool ready() const { return sim_->ready(); }
    // What the device wrote on its standard error so far (why it did not start).
    std::string output() { return sim_->process().output(); }

    // SIGTERM: the device writes its files and ends. Once only; later calls
    // return the first result.
    const Result& stop();

    // Read after stop().
    Bytes window() const;                          // cartridge 0x1000..0x1FFF
    std::map<std::string, std::string> stats() const;
    std::string trace() const;                     // the whole trace, time stamps and all
    std::vector<std::string> trace_lines() const;  // each line without its time stamp

    // Waits until the trace (written as it happens) holds `text`; gives up
    // early when `host` has ended.
    bool wait_for_trace(const std::string& text, milliseconds timeout, Process* host = nullptr) const;

private:
    std::string save_, stats_, trace_;
    std::unique_ptr<Sim> sim_;
    std::optional<Result> stopped_;
};

class Rig {
public:
    Rig();
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& relative) const { return dir_ + "/" + relative; }
    std::string settings_path() const;

    // A device serving COM<com>; fails the test if it does not come up.
    Device& device(int com, const std::vector<std::string>& options = {});

    // Writes the settings file of the profile folder.
    void settings(const std::string& text) const;
    // The settings file, or nothing when there is none.
    std::optional<std::string> read_settings() const;
    // Every entry of the profile folder.
    std::vector<std::string> profile_entries() const;

    // A file under the rig's folder (its folders made as needed).
    void write(const std::string& relative, const Bytes& bytes) const;

    // The flasher with these arguments, run in the rig's folder, with the
    // rig's port folder and profile folder.
    Launch flasher(const std::vector<std::string>& args, const std::string& stdin_text = enters()) const;
    Result flash(const std::vector<std::string>& args, const std::string& stdin_text = enters()) const;

    // tarnlink-cart with these arguments, run like the flasher. Its standard
    // input stays open and empty: a read of it would hang the run.
    Launch cart(const std::vector<std::string>& args) const;
    Result run_cart(const std::vector<std::string>& args) const;

    // Stops every device (SIGTERM), so that their files are complete.
    void stop_devices();

private:
    std::string dir_, ports_, profile_;
    std::vector<std::unique_ptr<Device>> devices_;
};

// Longest a flasher run may take: even a run that ends in a device time-out
// (200,000 empty polls) is done well within it; past it the run counts as a hang.
inline constexpr milliseconds flasher_limit{60000};

// ---- The flasher's console text.

std::string banner();
std::string unable_to_open(int times);  // the serial layer's reason for each absent port
std::string connected(int com, bool fast);
std::string version(const std::string& label, int firmware);
std::string rom_selected(const std::string& base_name);
// From the "ROM File selected" line to the "[" that opens the bar, the erase
// dots written as "<dots>" (see normalize_dots); `after_id` is what follows
// the "Flash ID" line (a warning).
inline const std::string default_flash_id = "0xBF,0xB5,0x1,0xFF";
// tarnlink-cart info's lines after "port: ..." for the virtual device as it
// starts (PCB 5 at 1,700,000 baud, firmware 30, an SST39SF010A).
inline const std::string cart_info_tail =
    "speed: 1700000\n"
    "pcb: 5 (Rev E)\n"
    "firmware: 30\n"
    "cartridge mode: 1\n"
    "flash id: bf b5 01 ff bf b5 01 ff\n"
    "chip: SST39SF010A\n";
std::string write_head(const std::string& base_name, const std::string& flash_id = default_flash_id,
                       const std::string& after_id = "");
// The same to "Completed.".
std::string flash_text(const std::string& base_name, const std::string& flash_id = default_flash_id,
                       const std::string& after_id = "");
std::string bar_header();
std::string not_connected();
std::string timed_out();
// The erase wait prints one dot per poll, as many as the erase takes:
// "Erasing Flash..." becomes "Erasing Flash<dots>".
std::string normalize_dots(const std::string& out);

// Pieces of text.
std::string str(const Bytes& bytes);
Bytes pattern(std::size_t size, std::uint32_t seed);

// Trace lines after the device answered "V" that are not about the port
// itself (opens, closes, speeds, the stop): what the host sent once it had
// identified the device.
std::vector<std::string> frames_after_identification(const std::vector<std::string>& lines);

// The device's trace of the read-back pass over a window holding `window`:
// 64 paced block reads from 0x1000 on, each "A", "R", the block, the stop.
std::vector<std::string> read_back_lines(const Bytes& window);

// The host's traffic after the last packet's acknowledgement.
std::vector<std::string> after_last_packet(const std::vector<std::string>& lines);

// What the host sent after the first trace line holding `mark`: the
// device's answers, its notes ("hook: ...", "fault: ...") and the port's
// opening, speed and closing left out.
std::vector<std::string> host_lines_after(const std::vector<std::string>& lines, const std::string& mark);

}  // namespace e2e
