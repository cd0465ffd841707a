/*
 * Runs the flasher and tarnlink-cart against simulated devices in a temporary folder, and builds
 * the console texts and trace lines that tests compare with the outcome. A rig gives one port
 * folder both to its devices and, through the environment, to the executables, which is how the
 * two sides meet. Each device has three files in the rig's folder, reread from disk on every
 * access, so the window and stats are to be read after the device has stopped. The free functions
 * at the end either compose expected text or cut a trace, already stripped of time stamps, down to
 * the part a test is about.
 */
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;

std::string enters() { return std::string(32, '\n'); }

// ---- Device.

Device::Device(const std::string& dir, const std::string& port_dir, int com, const std::vector<std::string>& options)
    : save_(dir + "/COM" + std::to_string(com) + ".window"),
      stats_(dir + "/COM" + std::to_string(com) + ".stats"),
      trace_(dir + "/COM" + std::to_string(com) + ".trace") {
    // The file names carry nothing but the COM number, so two devices on the same port of one rig
    // would share their files.
    std::vector<std::string> args = {"--save", save_, "--stats", stats_, "--trace", trace_};
    args.insert(args.end(), options.begin(), options.end());
    sim_ = std::make_unique<Sim>(port_dir, com, args);
}

const Result& Device::stop() {
    if (!stopped_) stopped_ = sim_->stop();
    return *stopped_;
}

Bytes Device::window() const { return read_file(save_); }

std::map<std::string, std::string> Device::stats() const { return read_key_values(stats_); }

std::string Device::trace() const { return str(read_file(trace_)); }

std::vector<std::string> Device::trace_lines() const {
    std::vector<std::string> lines;
    const std::string text = trace();
    std::size_t from = 0;
    // A final newline adds no empty line, since from then equals the size; empty lines inside the
    // text are kept.
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        // "+1.234567s what"
        if (!line.empty() && line[0] == '+')
            if (const auto space = line.find(' '); space != std::string::npos) line.erase(0, space + 1);
        lines.push_back(line);
        from = end + 1;
    }
    return lines;
}

// Searches the raw trace, time stamps included, so a text may start with the "s " that ends a
// stamp: "s C\n" matches the line "+1.234567s C" but not a "C" later in a line.
bool Device::wait_for_trace(const std::string& text, milliseconds timeout, Process* host) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Looked up before the deadline, so even a zero timeout gets one look at the trace.
        if (trace().find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline || (host != nullptr && !host->running())) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

// ---- Rig.

Rig::Rig() : dir_(temp_dir("tarnlink-flasher-e2e")), ports_(dir_ + "/ports"), profile_(dir_ + "/profile") {
    fs::create_directories(ports_);
    fs::create_directories(profile_);
}

Rig::~Rig() {
    // Devices are stopped and destroyed before the folder goes, because they write their files
    // into it as they end.
    stop_devices();
    devices_.clear();
    if (::testing::Test::HasFailure()) {
        std::printf("kept for inspection: %s\n", dir_.c_str());
    } else {
        // With an error code a failed removal is not thrown; an exception leaving a destructor
        // would end the whole test program.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

std::string Rig::settings_path() const { return profile_ + "/tarnlink-flasher-config.ini"; }

Device& Rig::device(int com, const std::vector<std::string>& options) {
    // Held by pointer so that the reference returned here stays valid when a later device makes
    // the vector grow.
    devices_.push_back(std::make_unique<Device>(dir_, ports_, com, options));
    Device& d = *devices_.back();
    EXPECT_TRUE(d.ready()) << "tarnlink-sim on COM" << com << " did not start: " << d.output();
    return d;
}

// The path is relative to the rig's folder and must name the same file as settings_path().
void Rig::settings(const std::string& text) const { write("profile/tarnlink-flasher-config.ini", Bytes(text.begin(), text.end())); }

std::optional<std::string> Rig::read_settings() const {
    // Keeps a missing file (nothing) apart from an empty one (an empty string).
    if (!fs::exists(settings_path())) return std::nullopt;
    return str(read_file(settings_path()));
}

std::vector<std::string> Rig::profile_entries() const {
    std::vector<std::string> names;
    // Directory order is unspecified: sort the names before comparing more than one.
    for (const auto& entry : fs::directory_iterator(profile_)) names.push_back(entry.path().filename().string());
    return names;
}

void Rig::write(const std::string& relative, const Bytes& bytes) const {
    // The path must really be relative: joining an absolute one would replace the rig's folder.
    const fs::path file = fs::path(dir_) / relative;
    fs::create_directories(file.parent_path());
    write_file(file.string(), bytes);
}

Launch Rig::flasher(const std::vector<std::string>& args, const std::string& stdin_text) const {
    Launch launch;
    launch.argv = {TARNLINK_FLASHER_EXE};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    // HOME too: a flasher that fell back to it must not touch the real one.
    launch.env = {{"TARNLINK_PORT_DIR", ports_}, {"USERPROFILE", profile_}, {"HOME", profile_}};
    launch.stdin_text = stdin_text;
    launch.cwd = dir_;
    return launch;
}

Result Rig::flash(const std::vector<std::string>& args, const std::string& stdin_text) const {
    Result r = run(flasher(args, stdin_text), flasher_limit);
    // A non-fatal check, so the caller still gets the result of a hung run.
    EXPECT_FALSE(r.timed_out) << "the flasher hung; its output:\n" << r.output;
    return r;
}

Launch Rig::cart(const std::vector<std::string>& args) const {
    Launch launch = flasher(args, "");
    // Takes over the flasher's folder, environment and arguments; just the program and the
    // handling of standard input differ.
    launch.argv[0] = TARNLINK_CART_EXE;
    launch.close_stdin = false;
    return launch;
}

Result Rig::run_cart(const std::vector<std::string>& args) const {
    Result r = run(cart(args), flasher_limit);
    EXPECT_FALSE(r.timed_out) << "tarnlink-cart hung; its output:\n" << r.output;
    return r;
}

void Rig::stop_devices() {
    for (auto& d : devices_) d->stop();
}

// ---- Console text.

std::string banner() {
    return "Tarnlink RW - Atari 2600 4KB Flasher Rev A by Quillwright\n" + std::string(58, '#') + "\n";
}

std::string unable_to_open(int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += "unable to open comport\n";
    return text;
}

std::string connected(int com, bool fast) {
    return "Connected on COM port: " + std::to_string(com) + " at " + (fast ? "1.7M Baud\n" : "1M Baud\n");
}

std::string version(const std::string& label, int firmware) {
    return "PCB version: " + label + ", Firmware version: " + std::to_string(firmware) + "\n";
}

std::string rom_selected(const std::string& base_name) { return "\nROM File selected: " + base_name + "\n\n"; }

// 64 columns between the brackets, 16 to a quarter, to line up with the 64 "#" of a full bar.
std::string bar_header() {
    return "[             25%             50%             75%            100%]\n";
}

// An empty `after_id` leaves a blank line before "Erasing Flash"; a warning needs its own newline
// to keep that blank line.
std::string write_head(const std::string& base_name, const std::string& flash_id, const std::string& after_id) {
    return rom_selected(base_name) + "Flash ID: " + flash_id + "\n" + after_id + "\nErasing Flash<dots>" +
           "\n\nWriting to ROM (Flash cart) from " + base_name + "\n" + bar_header() + "[";
}

std::string flash_text(const std::string& base_name, const std::string& flash_id, const std::string& after_id) {
    return write_head(base_name, flash_id, after_id) + std::string(64, '#') + "]" + "\n\nCompleted.\n";
}

std::string not_connected() {
    return "Device not connected and couldn't be auto detected. Please make sure the COM port isn't open elsewhere. "
           "If you are using Linux/Mac, make sure you use \"sudo\".\n";
}

std::string timed_out() {
    return "\n\nWriting has timed out. Please unplug Tarnlink RW, re-seat the cartridge and try again.\n";
}

std::string normalize_dots(const std::string& out) {
    // By hand: GCC 12's std::regex warns of itself (-Wmaybe-uninitialized)
    // in the sanitizer build.
    const std::string head = "Erasing Flash";
    std::string result;
    std::size_t from = 0;
    // At least one dot is required, so "Erasing Flash" without dots stays as it is. With "Erasing
    // Flash...", at is 0 and end moves from 13 to 16, where the next search starts.
    for (std::size_t at = out.find(head + "."); at != std::string::npos; at = out.find(head + ".", from)) {
        std::size_t end = at + head.size();
        while (end < out.size() && out[end] == '.') ++end;
        result.append(out, from, at - from).append(head + "<dots>");
        from = end;
    }
    return result.append(out, from, std::string::npos);
}

std::string str(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    // Xorshift never leaves a zero state; the + 1 makes seed 0 start from 1. The same seed gives
    // the same bytes on every run.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 11);
    }
    return bytes;
}

std::vector<std::string> frames_after_identification(const std::vector<std::string>& lines) {
    std::vector<std::string> after;
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != "V") ++i;
    // A readable line instead of an empty list, so that a comparison expecting no frames fails and
    // says why.
    if (i == lines.size()) return {"(the device was never asked for its firmware version)"};
    // May step past the end when "V" is the last line; the loop below then adds nothing.
    i += 2;  // "V" and its answer
    for (; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.empty() || l.rfind("host ", 0) == 0 || l.rfind("stop on ", 0) == 0) continue;
        after.push_back(l);
    }
    return after;
}

std::vector<std::string> read_back_lines(const Bytes& window) {
    std::vector<std::string> lines;
    char text[96];
    // The window should be a multiple of 64 bytes. 4096 bytes give 64 blocks, from "A 1000" to "A
    // 1fc0".
    for (std::size_t block = 0; block * 64 < window.size(); ++block) {
        const unsigned address = 0x1000 + static_cast<unsigned>(block * 64);
        std::snprintf(text, sizeof text, "A %x", address);
        lines.emplace_back(text);
        lines.emplace_back("R");
        // Takes the address out of the buffer (text + 2 skips "A ") before the loop below
        // overwrites it.
        std::string data = "-> [64 bytes from 0x" + std::string(text + 2) + "]";
        // The line shows the first 8 bytes of a block, so a difference in the other 56 does not
        // appear here; compare the window itself for that.
        for (std::size_t i = 0; i < 8; ++i) {
            std::snprintf(text, sizeof text, " %02x", window[block * 64 + i]);
            data += text;
        }
        lines.push_back(data);
        lines.emplace_back("0 (end of read)");
    }
    return lines;
}

std::vector<std::string> after_last_packet(const std::vector<std::string>& lines) {
    const std::vector<std::string> frames = frames_after_identification(lines);
    // The size stands for "no packet found", as no index can equal it.
    std::size_t last = frames.size();
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].rfind("T [64 bytes]", 0) == 0) last = i;
    if (last == frames.size()) return {"(no packet)"};
    ++last;
    // The acknowledgement is dropped only when it directly follows the packet; any other answer
    // stays in the result.
    if (last < frames.size() && frames[last] == "-> 1") ++last;
    return {frames.begin() + static_cast<std::ptrdiff_t>(last), frames.end()};
}

std::vector<std::string> host_lines_after(const std::vector<std::string>& lines, const std::string& mark) {
    static const char* const not_host[] = {"-> ",      "host open", "host closed", "host speed",
                                           "stop on ", "ready ",    "fault: ",     "hook: "};
    std::vector<std::string> out;
    bool found = false;
    for (const std::string& line : lines) {
        if (!found) {
            // The first line holding the mark is itself left out, and later lines with the mark
            // are treated like the rest.
            found = line.find(mark) != std::string::npos;
            continue;
        }
        bool host = true;
        for (const char* prefix : not_host) host = host && line.rfind(prefix, 0) != 0;
        if (host) out.push_back(line);
    }
    return out;
}

}  // namespace e2e
