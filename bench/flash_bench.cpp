// The whole 4 KB flash, timed: the real flasher against tarnlink-sim, run
// several times. It prints the median wall time, the floor that the
// protocol itself imposes on that run, their ratio, and the flasher's CPU
// time as a share of its wall time. Figures only; nothing here is asserted
// (the exit status is non-zero only when a run did not flash the image, or
// took another road than the one the floor is counted for).
//
// The floor of a run is what that run could not go below on its road:
//   - every fixed pause the flasher makes (the 500 ms after "5", after power
//     on and off, the 200 ms of the speed switch, the 5 ms after each frame
//     of a write cycle, the ID check's pauses, the erase wait's 500 ms per
//     poll that did not see 0xFF, ...), counted from the procedure with the
//     counts that depend on the run (write cycles, erase polls) taken from
//     the device's --stats; a request pauses 10 ms after each poll that
//     found no answer yet, which it may or may not do (an answer at
//     1,700,000 baud can be back within the first poll), so its pauses are
//     counted from the device's trace: the time from the request to the
//     host's next frame, in whole 10 ms;
//   - the device's own time where the host makes no pause and has to wait
//     for it: each packet's 65 bytes on the wire, the device programming
//     them, the acknowledgement back, and each erase poll's frames and
//     block. Device time that passes inside a pause (the chip erase, the
//     answers to requests and write cycles, the ID check's blocks) is
//     already in the pause and is not counted twice.
//
// Usage: flash_bench [--runs N]   (default 5)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/flash_run.h"

namespace {

struct Item {
    std::string what;
    std::uint64_t count;
    double each_ms;
    double seconds() const { return static_cast<double>(count) * each_ms / 1000.0; }
};

struct Floor {
    std::vector<Item> waits;
    std::vector<Item> device;
    double wait_seconds() const {
        double s = 0;
        for (const auto& i : waits) s += i.seconds();
        return s;
    }
    double device_seconds() const {
        double s = 0;
        for (const auto& i : device) s += i.seconds();
        return s;
    }
    double seconds() const { return wait_seconds() + device_seconds(); }
    double write_loop_seconds = 0;  // the floor of the stretch from "A 1000" to the last acknowledgement
    double read_back_seconds = 0;   // the floor of the read-back pass
};

struct Measured {
    double wall = 0;
    double cpu = 0;
    double sim_cpu = 0;
    Floor floor;
    std::map<std::string, std::string> stats;
    std::optional<double> write_loop;  // that stretch as the device's trace dates it
    std::optional<double> read_back;   // the read-back pass as the device's trace dates it
};

// The counters of the road the floor is counted for: a PCB 5 device found at
// its remembered port at 1,000,000 baud, moved to 1,700,000, cartridge
// powered from off, method 4 set-up, ID check, chip erase, 64 packets.
const std::vector<std::pair<const char*, std::uint64_t>> expected_road = {
    {"cmd_cart_mode", 2},  {"cmd_pcb_version", 1},  {"cmd_firmware_version", 1}, {"cmd_fast_link", 1},
    {"cmd_5v", 1},         {"cmd_power_state", 1},  {"cmd_power_on", 1},         {"cmd_flash_program", 1},
    {"cmd_flash_write", 10}, {"acks", 80},          {"packets", 64},             {"cmd_power_off", 1},
    {"bytes_lost", 0},     {"link_baud", 1700000},
};

std::optional<std::string> off_road(const std::map<std::string, std::string>& stats) {
    for (const auto& [key, value] : expected_road)
        if (bench::stat_number(stats, key) != value)
            return std::string(key) + "=" + std::to_string(bench::stat_number(stats, key)) + " (expected " +
                   std::to_string(value) + ")";
    // The ID check's eleven reads, at least one erase poll, the read-back's 64.
    if (bench::stat_number(stats, "blocks_read") < 11 + 1 + 64) return "fewer than 76 blocks read";
    return std::nullopt;
}

struct TraceLine {
    double t;
    std::string what;
};

// "+2.865752s A 1000" -> 2.865752 and "A 1000".
std::vector<TraceLine> read_trace(const std::string& trace_file) {
    std::vector<TraceLine> lines;
    std::ifstream in(trace_file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 3 || line[0] != '+') continue;
        const auto s = line.find("s ");
        if (s == std::string::npos) continue;
        lines.push_back({std::strtod(line.c_str() + 1, nullptr), line.substr(s + 2)});
    }
    return lines;
}

// Lines of the device's own doing, not something the host sent.
bool from_device(const std::string& what) {
    for (const char* p : {"->", "fault:", "lost ", "junk", "host speed", "ready "})
        if (what.rfind(p, 0) == 0) return true;
    return false;
}

// The 10 ms pauses of the requests ("C", "h", "V", "]"): from each to the
// host's next frame (or close), in whole pauses, at most the 25 a request
// makes.
std::uint64_t request_pauses(const std::vector<TraceLine>& trace) {
    std::uint64_t pauses = 0;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const std::string& w = trace[i].what;
        if (w != "C" && w != "h" && w != "V" && w != "]") continue;
        for (std::size_t j = i + 1; j < trace.size(); ++j)
            if (!from_device(trace[j].what)) {
                const long n = std::lround((trace[j].t - trace[i].t) / 0.010);
                pauses += static_cast<std::uint64_t>(std::clamp(n, 0L, 25L));
                break;
            }
    }
    return pauses;
}

// From the start address to the last acknowledgement, as the device dates
// them; and the read-back, from its first address frame, right after that
// acknowledgement, to the end of its last block read.
struct Spans {
    std::optional<double> write_loop;
    std::optional<double> read_back;
};

Spans spans_of(const std::vector<TraceLine>& trace) {
    std::optional<double> start, last_ack, read_start, last_stop;
    for (const auto& [t, what] : trace) {
        if (!start && what == "A 1000") start = t;
        if (start && !read_start && what == "-> 1") last_ack = t;
        if (last_ack && !read_start && what == "A 1000") read_start = t;
        if (read_start && what == "0 (end of read)") last_stop = t;
        if (start && what.rfind("= ", 0) == 0) break;
    }
    Spans s;
    if (start && last_ack) s.write_loop = *last_ack - *start;
    if (read_start && last_stop) s.read_back = *last_stop - *read_start;
    return s;
}

Floor floor_of(const std::map<std::string, std::string>& s, std::uint64_t request_pauses) {
    using bench::stat_number;
    const std::uint64_t baud = stat_number(s, "link_baud");
    const double byte_ms = static_cast<double>((10'000'000'000ull + baud / 2) / baud) / 1e6;  // 10 bit times
    const std::uint64_t packets = stat_number(s, "packets");
    const std::uint64_t blocks = stat_number(s, "blocks_read");
    const std::uint64_t cycles = stat_number(s, "cmd_flash_write");
    const std::uint64_t id_reads = 11;  // ten address-0 reads and the ID read
    const std::uint64_t read_back = 64;  // the window read back after the write
    const std::uint64_t polls = blocks - id_reads - read_back;
    // Each packet byte costs the device the three stored prefix cycles and
    // its data cycle; the cycle time follows from the device's bus total.
    const std::uint64_t bus_cycles = packets * 64 * 4 + blocks * 64 + cycles;
    const double cycle_ms = static_cast<double>(stat_number(s, "bus_ns")) / static_cast<double>(bus_cycles) / 1e6;
    const std::uint64_t requests = stat_number(s, "cmd_cart_mode") + stat_number(s, "cmd_pcb_version") +
                                   stat_number(s, "cmd_firmware_version") + stat_number(s, "cmd_power_state");

    Floor f;
    f.waits = {
        {"requests (" + std::to_string(requests) + "): 10 ms pauses made, from the trace", request_pauses, 10},
        {"speed switch: 200 ms before the port opens at 1,700,000", stat_number(s, "cmd_fast_link"), 200},
        {"5 V mode: 500 ms after \"5\"", stat_number(s, "cmd_5v"), 500},
        {"power on: 500 ms after \"/\"", stat_number(s, "cmd_power_on"), 500},
        {"program set-up: 5 ms after each hex frame", stat_number(s, "cmd_flash_program") * 6, 5},
        {"write cycles: 5 ms after each of their two frames", cycles * 2, 5},
        {"ID check reads: 5 ms after \"A\" and after \"R\"", id_reads * 2, 5},
        {"ID check: 50 ms after each address-0 read, before the ID read", id_reads, 50},
        {"ID check: 5 ms after the reset cycle and after \"A 0\"", 2, 5},
        {"erase wait: 500 ms after each poll that did not see 0xFF", polls - 1, 500},
        {"write: 5 ms after the start address", 1, 5},
        {"read-back: 5 ms after \"A\" and after \"R\" of each block", read_back * 2, 5},
        {"power off: 500 ms after \".\"", stat_number(s, "cmd_power_off"), 500},
    };
    const double program_wait_ms = static_cast<double>(stat_number(s, "program_wait_ns")) / 1e6;
    f.device = {
        {"packets: 65 bytes each to the device", packets * 65, byte_ms},
        {"packets: bus cycles programming them", packets * 64 * 4, cycle_ms},
        {"packets: waits for the chip's byte programs (all of them)", 1, program_wait_ms},
        {"packets: the acknowledgement back", packets, byte_ms},
        {"erase polls: \"A0\", \"R\" to the device, 64 bytes back", polls * 68, byte_ms},
        // The address frame and "R" reach the device, and the block comes
        // back, inside the pauses that follow them; the stop goes out after.
        {"read-back: the stop after each block", read_back, byte_ms},
    };
    f.write_loop_seconds = 5.0 / 1000;
    for (std::size_t i = 0; i < 4; ++i) f.write_loop_seconds += f.device[i].seconds();
    // From the first address frame to the last stop: the pauses and the stops.
    f.read_back_seconds = static_cast<double>(read_back) * 2 * 5 / 1000 + f.device.back().seconds();
    return f;
}

int usage() {
    std::fprintf(stderr, "usage: flash_bench [--runs N]   (N >= 1, default 5)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1) return usage();
        } else {
            return usage();
        }
    }

    std::printf("Whole 4096-byte flash: the real flasher against tarnlink-sim (PCB 5, firmware 30), %d run%s.\n",
                runs, runs == 1 ? "" : "s");
    std::printf("Each run: a fresh device at 1,000,000 baud, the port remembered in the settings file,\n"
                "a random image; the chip is compared afterwards.\n\n");
    std::printf("%4s %9s %9s %7s %12s %9s %11s %11s %11s %11s %7s\n", "run", "wall s", "floor s", "ratio",
                "flasher CPU", "sim CPU", "write loop", "its floor", "read-back", "its floor", "ratio");

    std::mt19937_64 rng(2600);
    std::vector<Measured> all;
    for (int run = 1; run <= runs; ++run) {
        bench::Workspace ws("tarnlink-bench");
        ws.remember_port(bench::sim_com);
        const auto image = bench::random_image(rng);
        const std::string rom = ws.file("image.bin");
        e2e::write_file(rom, image);

        e2e::Sim sim(ws.ports(), bench::sim_com,
                     {"--save", ws.file("cartridge.bin"), "--stats", ws.file("stats"), "--trace", ws.file("trace")});
        if (!sim.ready()) {
            std::fprintf(stderr, "flash_bench: tarnlink-sim did not start:\n%s\n", sim.stop().output.c_str());
            return 1;
        }
        const bench::FlasherRun fr = bench::run_flasher(ws, rom, std::chrono::seconds(60));
        std::map<std::string, std::string> stats;
        const bool saved = bench::wait_for_saved_run(ws.file("stats"), 64, std::chrono::seconds(5), &stats);
        const double before_stop = bench::children_cpu_seconds();
        sim.stop();
        const double sim_cpu = bench::children_cpu_seconds() - before_stop;

        const bool ok = fr.result.exit_code == 0 && fr.result.out.find("Completed.") != std::string::npos &&
                        saved && e2e::read_file(ws.file("cartridge.bin")) == image;
        if (!ok) {
            std::fprintf(stderr, "flash_bench: run %d did not flash the image (status %d%s); its output:\n%s\n", run,
                         fr.result.exit_code, fr.result.timed_out ? ", killed at the time-out" : "",
                         bench::tail(fr.result.output, 12).c_str());
            return 1;
        }
        if (const auto why = off_road(stats)) {
            std::fprintf(stderr, "flash_bench: run %d took another road than the floor counts: %s\n", run,
                         why->c_str());
            return 1;
        }

        Measured m;
        m.wall = fr.result.seconds;
        m.cpu = fr.cpu;
        m.sim_cpu = sim_cpu;
        const auto trace = read_trace(ws.file("trace"));
        m.floor = floor_of(stats, request_pauses(trace));
        m.stats = stats;
        const Spans spans = spans_of(trace);
        m.write_loop = spans.write_loop;
        m.read_back = spans.read_back;
        std::printf("%4d %9.3f %9.3f %7.3f %11.1f%% %8.1f%% %8.1f ms %8.1f ms %8.1f ms %8.1f ms %7.3f\n", run, m.wall,
                    m.floor.seconds(), m.wall / m.floor.seconds(), 100 * m.cpu / m.wall, 100 * m.sim_cpu / m.wall,
                    m.write_loop ? *m.write_loop * 1000 : NAN, m.floor.write_loop_seconds * 1000,
                    m.read_back ? *m.read_back * 1000 : NAN, m.floor.read_back_seconds * 1000,
                    m.read_back ? *m.read_back / m.floor.read_back_seconds : NAN);
        std::fflush(stdout);
        all.push_back(std::move(m));
    }

    std::vector<double> walls, floors, ratios, shares;
    for (const auto& m : all) {
        walls.push_back(m.wall);
        floors.push_back(m.floor.seconds());
        ratios.push_back(m.wall / m.floor.seconds());
        shares.push_back(m.cpu / m.wall);
    }
    const double wall = bench::median(walls);
    const double floor = bench::median(floors);
    const double share = bench::median(shares);

    std::printf("\nmedian wall time     %8.3f s\n", wall);
    std::printf("floor, median        %8.3f s   (run 1: fixed pauses %.3f s + device time outside them %.3f s)\n",
                floor, all.front().floor.wait_seconds(), all.front().floor.device_seconds());
    std::printf("ratio                %8.3f     wall time over the floor of the same run, median (target: at most 1.03)\n",
                bench::median(ratios));
    std::printf("flasher CPU          %7.1f %%    of its wall time, median (target: at most 3 %%)\n", 100 * share);
    std::vector<double> backs, back_floors, back_ratios;
    for (const auto& m : all)
        if (m.read_back) {
            backs.push_back(*m.read_back);
            back_floors.push_back(m.floor.read_back_seconds);
            back_ratios.push_back(*m.read_back / m.floor.read_back_seconds);
        }
    if (!backs.empty())
        std::printf("read-back pass       %8.1f ms  floor %.1f ms (64 blocks: 2 x 5 ms pauses and the stop each), ratio %.3f, medians\n",
                    bench::median(backs) * 1000, bench::median(back_floors) * 1000, bench::median(back_ratios));

    // Where the floor comes from, for the first run (every run takes the
    // same road; only the erase polls could differ).
    const Measured& m = all.front();
    std::printf("\nThe floor, item by item (run 1):\n");
    for (const auto& i : m.floor.waits)
        std::printf("  %-64s %5llu x %7.3f ms = %8.3f s\n", i.what.c_str(), static_cast<unsigned long long>(i.count),
                    i.each_ms, i.seconds());
    for (const auto& i : m.floor.device)
        std::printf("  %-64s %5llu x %7.4f ms = %8.4f s\n", i.what.c_str(), static_cast<unsigned long long>(i.count),
                    i.each_ms, i.seconds());
    const auto ms = [&](const char* key) { return static_cast<double>(bench::stat_number(m.stats, key)) / 1e6; };
    std::printf("\nDevice time as tarnlink-sim reports it (run 1): wire to device %.1f ms, wire to host %.1f ms,\n"
                "program %.1f ms, erase %.1f ms. The erase passes inside the erase wait's pauses, the wire time\n"
                "of the other frames and answers inside the pause after each frame: the pauses cover them.\n",
                ms("wire_to_device_ns"), ms("wire_to_host_ns"), ms("program_ns"), ms("erase_ns"));

    std::vector<double> loops;
    for (const auto& r : all)
        if (r.write_loop) loops.push_back(*r.write_loop);
    if (!loops.empty()) {
        const double loop = bench::median(loops);
        std::printf("\nAbove the floor: %.1f ms (medians), of which %.1f ms in the write loop (device's trace:\n"
                    "%.1f ms for its floor of %.1f ms, i.e. %.0f us per packet on top of the device's time),\n"
                    "the rest in start-up and exit, the requests' answers and the pauses' overshoot.\n",
                    (wall - floor) * 1000, (loop - m.floor.write_loop_seconds) * 1000, loop * 1000,
                    m.floor.write_loop_seconds * 1000, (loop - m.floor.write_loop_seconds) / 64 * 1e6);
    }
    return 0;
}
