// The state of one tarnlink-cart run, in one struct, and the steps the
// commands share: finding the device, power, the files, the stable read and
// the ending. A step that fails records why in session.result and returns
// false; the command then returns the record.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "cart/commands.h"
#include "cart/result.h"
#include "device/job.h"

// The progress bar on standard error, redrawn in place on a terminal.
struct Progress {
    bool shown = false;    // standard error is a terminal and no --quiet
    int columns = 0;       // the terminal's width; 0: unknown
    const char* label = "";
    int total = 0;         // steps of the stage; 0: counted in seconds; -1: no count
    int done = 0;
    int drawn = 0;         // characters of the bar's line on the screen
    bool transient = false;  // cleared rather than ended when the next output comes
};

inline constexpr std::size_t max_path = 4096;

struct Session {
    CartOptions options;
    Result result;  // the running command's record

    // What the device steps reported through the console.
    bool sawUnstableData = false;
    bool sawNoResponse = false;
    bool powered = false;  // the cartridge was powered by this run
    // Ports that could not be opened during the search: in use by another
    // program, or not this user's to open.
    bool sawBusyPort = false;
    bool sawDeniedPort = false;

    Progress progress;
    RomWindow previous{};  // the pass before, while reading until two agree
    RomWindow expected{};  // what verify compares with

    // A file being written: created beside its final name, renamed over it
    // only when complete, removed on every other end.
    char partialPath[max_path + 16] = {};

    // Read by the Ctrl+C handler, which on Windows runs on a thread of its
    // own: lock-free atomics only. partialFile points at partialPath while
    // that file exists; the path is not changed while it is published.
    std::atomic<bool> barOpen{false};
    std::atomic<const char*> partialFile{nullptr};
};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);

extern Session session;

// Back to the state at program start (for in-process tests).
void reset_session();

// Records the failure in session.result; returns false for `return fail(...)`.
bool fail(Code code, const char* hint, const char* format, ...) __attribute__((format(printf, 3, 4)));

inline constexpr const char* reseat_hint = "Re-seat the cartridge and try again.";
inline constexpr const char* unplug_hint = "Unplug the Tarnlink RW, re-seat the cartridge and try again.";

// ---- Progress.
void begin_progress(const char* label, int total);
void step_progress(Session& s);
// Ends the bar's line (a transient stage is cleared) before other output.
void end_progress();

// ---- The device.
// The serial layer's reasons for a port it cannot open (one per absent port
// during a search) are the flasher's console text: not shown.
void quiet_serial_layer();
// The companion's Report for the device steps: the bar.
const Report& cart_steps();
// The port in use as the user names it: "COM5" or the path (for messages).
const char* port_label();
// The port's device name as it was opened ("\\.\COM5", a path).
const char* port_device();
// Finds the device (the remembered port and the scan, or --port) and
// identifies it; the facts get port, speed and identity.
bool connect();
void power_up();
void power_down();
// The flash set-up and ID check; the facts get the ID and the chip.
bool read_flash_id();
// Records a step's time-out; true when it did end.
bool timed_out(Outcome outcome);
// "bf b5 01 ff ..." of the facts' flash ID.
void flash_id_text(const Facts& facts, char (&text)[3 * 8]);

// ---- Files.
struct Rom {
    std::FILE* file = nullptr;
    long size = 0;
};
// Any file that can be read, of any size.
bool open_any_input(const char* path, Rom& rom);
// A file that fits the window.
bool open_input(const char* path, Rom& rom);
// The whole file from its start into bytes, leaving it at its start again.
bool read_input(const char* path, const Rom& rom, std::vector<std::uint8_t>& bytes);
// An output that cannot be written is found before the device is touched.
bool check_output(const char* path);
// The window into path, whole or not at all.
bool save_window(const char* path, const RomWindow& window);

// Reads the window until two passes in a row agree, at most four passes;
// readImage then holds it.
bool read_stable();
// Saves the cartridge as read: the read command, and write's --backup. The
// facts get the file, its bytes and the dump's check; a uniform window
// gives a warning.
bool back_up(const char* path);

// The ending of every run on a cartridge still powered: the error lamp after
// a failure of the device or the cartridge, the power-down; and a partial
// file removed.
void end_session();
