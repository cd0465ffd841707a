// Every device fault survived: the real flasher, end to end, against
// tarnlink-sim with each of its fault options, one row per fault. Each run
// must end with the message and exit status the fault calls for, within a
// bound (no hang) and without spinning (its CPU share is printed; above
// busy_share it counts as a busy loop); where it stops in the write loop,
// the bar must have begun and the time-out message follow it. Completed
// runs must have put the image into the chip.
//
// Usage: fault_table [--skip-long] [--only TEXT]
//   --skip-long  leave out the rows that take two minutes by design (the
//                erase wait gives up after 240 polls 500 ms apart)
//   --only TEXT  run only the rows whose name contains TEXT
// Exit status: 0 when every row ran as expected, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/flash_run.h"

namespace {

using std::chrono::seconds;

struct Message {
    const char* key;
    const char* text;   // what the output holds
    const char* label;  // its first words, for the table
};

const std::vector<Message> endings = {
    {"completed", "\n\nCompleted.\n", "Completed."},
    {"ack_timeout", "Writing has timed out.", "Writing has timed out."},
    {"erase_timeout", "Waiting for chip erase has timed out.", "Waiting for chip erase has timed out."},
    {"no_device", "Device not connected and couldn't be auto detected.", "Device not connected ..."},
    {"pcb_rev_a", "PCB Rev A is not supported", "PCB Rev A is not supported ..."},
    {"firmware_l1", "Firmware L1 may be installed.", "Firmware L1 may be installed ..."},
    {"firmware_old", "Firmware R9 or higher is required", "Firmware R9 or higher ..."},
    {"not_found", "\nFile not found\n", "File not found"},
    {"too_large", "File size is larger than", "File size is larger ..."},
    {"verify_differs", "bytes differ, the first at", "Verify failed: bytes differ"},
    {"verify_silent", "the cartridge did not answer the read at", "Verify failed: did not answer"},
};

const std::vector<Message> warnings = {
    {"unstable", "*** The cartridge is changing it's data", "unstable"},
    {"no_response", "*** Flash chip doesn't appear to be responding", "no-response"},
    {"id_mismatch", "*** Flash ID doesn't match expected value", "ID mismatch"},
};

struct Expect {
    const char* ending = "";
    int status = 0;
    std::map<std::string, std::size_t> warnings{};  // any warning not named: none
    bool image = false;                           // the chip holds the image afterwards
    bool mid_write = false;                       // stopped in the write loop
    int erase_dots = -1;                          // dots after "Erasing Flash" (-1: not looked at)
    std::vector<std::pair<const char*, std::uint64_t>> device{};  // device state afterwards
};

struct Row {
    const char* name;
    std::vector<std::string> sim_args;
    bool long_row;
    int bound_s;  // the run is killed after this: a hang
    Expect expect;
    std::vector<std::pair<std::size_t, std::uint8_t>> image_bytes{};  // set in the random image
};

// Acknowledgements before the write loop: six hex frames of the program
// set-up and ten write cycles. 36 lets the loop take 20 packets.
const std::vector<Row> rows = {
    {"silence", {"--fault-silent"}, false, 30, {.ending = "no_device", .status = 1}},
    {"wrong cartridge mode", {"--mode", "3"}, false, 30, {.ending = "no_device", .status = 1}},
    {"stops acknowledging mid-write",
     {"--fault-stop-acks", "36"},
     false,
     90,
     {.ending = "ack_timeout",
      .status = 1,
      .mid_write = true,
      // The 21st packet is programmed, its acknowledgement withheld.
      .device = {{"error_lamp", 1}, {"power", 1}, {"packets", 21}}}},
    {"junk before every acknowledgement",
     {"--fault-ack-junk", "16"},
     false,
     60,
     {.ending = "completed", .status = 0, .image = true}},
    {"endless junk flood mid-write",
     {"--fault-flood", "36"},
     false,
     90,
     {.ending = "ack_timeout", .status = 1, .mid_write = true}},
    {"unstable data, every read",
     {"--fault-unstable", "always"},
     false,
     60,
     {.ending = "completed", .status = 0, .warnings = {{"unstable", 9}}, .image = true}},
    {"unstable data, from read 5 on",
     {"--fault-unstable", "5"},
     false,
     60,
     {.ending = "completed", .status = 0, .warnings = {{"unstable", 1}}, .image = true}},
    {"chip ignores the ID command",
     {"--fault-no-autoselect", "--fill", "0"},
     false,
     60,
     {.ending = "completed", .status = 0, .warnings = {{"no_response", 1}, {"id_mismatch", 1}}, .image = true}},
    {"block in two parts, every block (200 ms)",
     {"--fault-split-block", "200"},
     false,
     60,
     {.ending = "completed", .status = 0, .image = true}},
    {"block in two parts, 1st erase poll (800 ms)",
     {"--fault-split-block", "800", "--fault-split-only", "12"},
     false,
     60,
     {.ending = "completed", .status = 0, .image = true}},
    {"drops off the line mid-write",
     {"--fault-drop-after", "20"},
     false,
     90,
     {.ending = "ack_timeout", .status = 1, .mid_write = true}},
    // Cartridges that acknowledge every packet without holding the image:
    // only the read-back after the write can tell.
    {"dead chip, blank cartridge",
     {"--fault-dead-chip", "--fill", "0xff"},
     false,
     60,
     {.ending = "verify_differs",
      .status = 1,
      .warnings = {{"no_response", 1}},
      .erase_dots = 1,
      .device = {{"error_lamp", 1}, {"done_lamp", 0}, {"power", 0}}}},
    {"ignores writes, blank cartridge",
     {"--fault-ignore-writes", "--fill", "0xff"},
     false,
     60,
     {.ending = "verify_differs", .status = 1, .device = {{"error_lamp", 1}, {"done_lamp", 0}, {"power", 0}}}},
    {"data bit 3 stuck high at 0x1800",
     {"--fault-stuck-bit", "0x1800:3"},
     false,
     60,
     {.ending = "verify_differs", .status = 1, .device = {{"error_lamp", 1}, {"done_lamp", 0}, {"power", 0}}},
     {{0x800, 0x21}}},
    {"read-back block short once",
     {"--fault-short-read", "0x1840"},
     false,
     60,
     {.ending = "completed", .status = 0, .image = true, .device = {{"done_lamp", 1}}}},
    {"read-back block short twice",
     {"--fault-short-read", "0x1fc0:2"},
     false,
     60,
     {.ending = "verify_silent", .status = 1, .device = {{"error_lamp", 1}, {"done_lamp", 0}, {"power", 0}}}},
    {"dead chip",
     {"--fault-dead-chip", "--fill", "0"},
     true,
     240,
     {.ending = "erase_timeout",
      .status = 1,
      .warnings = {{"no_response", 1}, {"id_mismatch", 1}},
      .erase_dots = 240,
      .device = {{"error_lamp", 1}}}},
    {"erase never ends",
     {"--fault-erase-never-ends"},
     true,
     240,
     {.ending = "erase_timeout", .status = 1, .erase_dots = 240, .device = {{"error_lamp", 1}, {"power", 1}}}},
};

// Above this share of its wall time on the CPU a run is spinning: the
// waits poll, but each empty poll is meant to yield the processor.
constexpr double busy_share = 0.75;

struct Outcome {
    std::string warnings;  // for the table
    std::string ending;
    std::string failure;   // empty: as expected
};

// Where the last of the endings stands in the output, and which.
const Message* ending_of(const std::string& out) {
    const Message* last = nullptr;
    std::size_t last_at = 0;
    for (const auto& m : endings) {
        const auto at = out.rfind(m.text);
        if (at != std::string::npos && (last == nullptr || at > last_at)) {
            last = &m;
            last_at = at;
        }
    }
    return last;
}

// The bar's "#" after its header, or -1 without a bar.
int bar_length(const std::string& out) {
    const std::string header_end = "100%]\n[";
    const auto at = out.find(header_end);
    if (at == std::string::npos) return -1;
    int n = 0;
    for (std::size_t i = at + header_end.size(); i < out.size() && out[i] == '#'; ++i) ++n;
    return n;
}

int erase_dots(const std::string& out) {
    const std::string head = "\nErasing Flash";
    const auto at = out.find(head);
    if (at == std::string::npos) return -1;
    int n = 0;
    for (std::size_t i = at + head.size(); i < out.size() && out[i] == '.'; ++i) ++n;
    return n;
}

Outcome judge(const Row& row, const bench::ProgramRun& run, const std::vector<std::uint8_t>& chip,
              const std::vector<std::uint8_t>& image, const std::map<std::string, std::string>& device) {
    const e2e::Result& r = run.result;
    Outcome o;
    std::string fail;
    const auto add = [&](const std::string& why) { fail += (fail.empty() ? "" : "; ") + why; };

    std::map<std::string, std::size_t> counts;
    for (const auto& w : warnings) {
        counts[w.key] = e2e::count(r.out, w.text);
        if (counts[w.key] > 0)
            o.warnings += (o.warnings.empty() ? "" : ", ") + std::string(w.label) +
                          (counts[w.key] > 1 ? " x" + std::to_string(counts[w.key]) : "");
    }
    if (o.warnings.empty()) o.warnings = "-";
    const Message* end = ending_of(r.out);
    if (r.timed_out) o.ending = "HANG: killed after " + std::to_string(row.bound_s) + " s";
    else if (r.signal != 0) o.ending = "killed by signal " + std::to_string(r.signal);
    else o.ending = end != nullptr ? end->label : "no ending message";

    if (r.timed_out) add("no end within " + std::to_string(row.bound_s) + " s");
    if (end == nullptr || std::string(end->key) != row.expect.ending) add(std::string("expected ") + row.expect.ending);
    if (r.exit_code != row.expect.status) add("expected status " + std::to_string(row.expect.status));
    for (const auto& w : warnings) {
        const auto it = row.expect.warnings.find(w.key);
        const std::size_t want = it == row.expect.warnings.end() ? 0 : it->second;
        if (counts[w.key] != want) add(std::string(w.label) + " " + std::to_string(counts[w.key]) + " times, expected " +
                                       std::to_string(want));
    }
    const int bar = bar_length(r.out);
    if (row.expect.mid_write) {
        // The message must follow a bar begun and not finished.
        const auto bar_at = r.out.find("100%]\n[");
        const auto msg_at = end != nullptr ? r.out.rfind(end->text) : std::string::npos;
        if (bar < 1 || bar > 63) add("bar of " + std::to_string(bar) + " \"#\", expected a bar begun, not finished");
        if (bar_at == std::string::npos || msg_at == std::string::npos || msg_at < bar_at)
            add("the message does not follow the bar");
    } else if (row.expect.ending == std::string("completed") && bar != 64) {
        add("bar of " + std::to_string(bar) + " \"#\"");
    }
    if (row.expect.erase_dots >= 0 && erase_dots(r.out) != row.expect.erase_dots)
        add(std::to_string(erase_dots(r.out)) + " erase polls, expected " + std::to_string(row.expect.erase_dots));
    if (row.expect.image && chip != image) add("the chip does not hold the image");
    for (const auto& [key, value] : row.expect.device)
        if (bench::stat_number(device, key) != value)
            add(std::string("device ") + key + "=" + std::to_string(bench::stat_number(device, key)) + ", expected " +
                std::to_string(value));
    if (run.cpu_share() > busy_share) add("busy loop: CPU " + std::to_string(static_cast<int>(100 * run.cpu_share())) + " %");
    o.failure = fail;
    return o;
}

// The device's state and chip once the run is over, from the files it
// writes at its exit. Those written at the port's last close can miss the
// host's very last bytes (the error lamp's "?" right before the exit),
// still on their way over the modelled wire at that moment.
struct After {
    std::map<std::string, std::string> stats;
    std::vector<std::uint8_t> chip;
};

After device_after(e2e::Sim& sim, const std::string& stats_file, const std::string& chip_file) {
    sim.stop();
    return {e2e::read_key_values(stats_file), e2e::read_file(chip_file)};
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

int usage() {
    std::fprintf(stderr, "usage: fault_table [--skip-long] [--only TEXT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool skip_long = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--skip-long") skip_long = true;
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else return usage();
    }

    std::printf("Device faults, end to end: the real flasher against tarnlink-sim (PCB 5), one run per fault,\n"
                "the port remembered, Enter supplied for every wait. A row fails on another ending or status,\n"
                "a warning count other than expected, no end within its bound, or CPU above %.0f %%.\n\n",
                100 * busy_share);
    const char* const row_format = "%-44s %-24s %-38s %6s %8s %6s  %-4s  %s\n";
    std::printf(row_format, "fault", "warnings", "outcome", "status", "time", "CPU", "", "tarnlink-sim options");

    std::mt19937_64 rng(8);
    int ran = 0, failed = 0, skipped = 0;
    std::string failures;
    for (const Row& row : rows) {
        if (!only.empty() && std::string(row.name).find(only) == std::string::npos) continue;
        if (row.long_row && skip_long) {
            ++skipped;
            continue;
        }
        bench::Workspace ws("tarnlink-faults");
        ws.remember_port(bench::sim_com);
        auto image = bench::random_image(rng);
        for (const auto& [offset, value] : row.image_bytes) image[offset] = value;
        const std::string rom = ws.file("image.bin");
        e2e::write_file(rom, image);
        std::vector<std::string> args = {"--save", ws.file("cartridge.bin"), "--stats", ws.file("stats")};
        args.insert(args.end(), row.sim_args.begin(), row.sim_args.end());

        e2e::Sim sim(ws.ports(), bench::sim_com, args);
        const std::string options = joined(row.sim_args);
        ++ran;
        if (!sim.ready()) {
            ++failed;
            std::printf(row_format, row.name, "-", "-", "-", "-", "-", "FAIL", options.c_str());
            failures += std::string("\n== ") + row.name + ": tarnlink-sim did not start\n" + sim.stop().output;
            continue;
        }
        const bench::ProgramRun run = bench::run_flasher(ws, rom, seconds(row.bound_s));
        const After after = device_after(sim, ws.file("stats"), ws.file("cartridge.bin"));
        const Outcome o = judge(row, run, after.chip, image, after.stats);
        char status[16], time[16], cpu[16];
        std::snprintf(status, sizeof status, "%d", run.result.exit_code);
        std::snprintf(time, sizeof time, "%.1f s", run.result.seconds);
        std::snprintf(cpu, sizeof cpu, "%.1f%%", 100 * run.cpu_share());
        std::printf(row_format, row.name, o.warnings.c_str(), o.ending.c_str(), run.result.exit_code < 0 ? "-" : status,
                    time, cpu, o.failure.empty() ? "ok" : "FAIL", options.c_str());
        std::fflush(stdout);
        if (!o.failure.empty()) {
            ++failed;
            failures += std::string("\n== ") + row.name + ": " + o.failure + "\nThe flasher's last lines:\n" +
                        bench::tail(run.result.output, 15) + "\n";
        }
    }

    std::printf("\n%d of %d faults survived as expected", ran - failed, ran);
    if (skipped > 0) std::printf(" (%d two-minute row%s skipped)", skipped, skipped == 1 ? "" : "s");
    std::printf(".\n");
    if (!failures.empty()) std::printf("%s", failures.c_str());
    return failed == 0 && ran > 0 ? 0 : 1;
}
