// Soak: N whole flashes in a row against ONE tarnlink-sim, each of a
// different random 4096-byte image, the chip compared after each. The
// device keeps its state from run to run, as a real one stays plugged in:
// the first run starts with no settings file, scans, finds it at 1,000,000
// baud and moves it to 1,700,000; every later run finds it at 1,700,000 on
// the remembered port (its probe at 1,000,000 goes unheard). All N must
// succeed; the first failure ends the soak with status 1.
//
// Usage: soak N [--seed S]   (S: the images' random seed, default random)
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/flash_run.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: soak N [--seed S]   (N >= 1 runs)\n");
    return 2;
}

std::string settings_of(const bench::Workspace& ws) {
    const auto bytes = e2e::read_file(ws.profile() + "/tarnlink-flasher-config.ini");
    return {bytes.begin(), bytes.end()};
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 0;
    std::uint64_t seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (runs == 0 && !a.empty() && a[0] != '-') runs = std::strtol(a.c_str(), nullptr, 10);
        else return usage();
    }
    if (runs < 1) return usage();

    bench::Workspace ws("tarnlink-soak");
    const std::string stats_file = ws.file("stats");
    const std::string chip_file = ws.file("cartridge.bin");
    e2e::Sim sim(ws.ports(), bench::sim_com, {"--save", chip_file, "--stats", stats_file});
    if (!sim.ready()) {
        std::fprintf(stderr, "soak: tarnlink-sim did not start:\n%s\n", sim.stop().output.c_str());
        return 1;
    }
    std::printf("Soak: %ld flashes in a row against one tarnlink-sim (PCB 5) on COM%d, each a different random\n"
                "4096-byte image (seed %llu), the chip compared after each.\n\n",
                runs, bench::sim_com, static_cast<unsigned long long>(seed));

    std::mt19937_64 rng(seed);
    std::vector<std::uint8_t> previous;
    std::vector<double> walls, shares;
    std::map<std::string, std::string> stats;  // the device's, after the last run
    const std::string expected_settings = std::to_string(bench::sim_com) + "\n1000000\n1\n";

    for (long run = 1; run <= runs; ++run) {
        std::vector<std::uint8_t> image;
        do image = bench::random_image(rng);
        while (image == previous);
        const std::string rom = ws.file("image.bin");
        e2e::write_file(rom, image);

        // Where the device stands before the run: the speed it was left at.
        const std::uint64_t device_baud = run == 1 ? 1000000 : bench::stat_number(stats, "link_baud");
        const std::uint64_t lost_before = bench::stat_number(stats, "bytes_lost");
        const std::string settings_before = settings_of(ws);

        std::string failure;
        const auto fail = [&](const std::string& why) { failure += (failure.empty() ? "" : "; ") + why; };
        if (!sim.process().running()) fail("tarnlink-sim is no longer running");

        const bench::ProgramRun fr = bench::run_flasher(ws, rom, std::chrono::seconds(60));
        const e2e::Result& r = fr.result;
        if (r.timed_out) fail("no end within 60 s");
        if (r.exit_code != 0) fail("status " + std::to_string(r.exit_code));
        if (r.out.find("\n\nCompleted.\n") == std::string::npos) fail("no \"Completed.\"");
        if (!bench::wait_for_saved_run(stats_file, 64 * static_cast<std::uint64_t>(run), std::chrono::seconds(5),
                                       &stats))
            fail("the device saved no chip after the run's 64 packets");
        if (e2e::read_file(chip_file) != image) fail("the chip does not hold the image");

        // The road: a scan on the first run (no settings file yet), the
        // remembered port at the device's fast speed on every later one.
        const bool scanned = r.out.find("unable to open comport") != std::string::npos;
        const std::uint64_t lost = bench::stat_number(stats, "bytes_lost") - lost_before;
        if (run == 1) {
            if (device_baud != 1000000) fail("the device did not start at 1,000,000 baud");
            if (!settings_before.empty()) fail("a settings file before the first run");
            if (!scanned) fail("the first run did not scan");
        } else {
            if (device_baud != 1700000) fail("the device was not left at 1,700,000 baud");
            if (scanned) fail("a scan although the port was remembered");
            if (lost == 0) fail("no probe at 1,000,000 went unheard: the device was not found at 1,700,000");
            if (settings_before != expected_settings) fail("settings file before the run: \"" + settings_before + "\"");
        }
        if (settings_of(ws) != expected_settings) fail("settings file after the run: \"" + settings_of(ws) + "\"");
        if (bench::stat_number(stats, "link_baud") != 1700000) fail("the device is not at 1,700,000 baud afterwards");

        std::printf("run %4ld/%ld  device at %7llu  %-18s %6.2f s  CPU %4.1f%%  %s\n", run, runs,
                    static_cast<unsigned long long>(device_baud), run == 1 ? "found by the scan" : "remembered COM5",
                    r.seconds, 100 * fr.cpu_share(), failure.empty() ? "chip = image" : "FAILED");
        std::fflush(stdout);
        if (!failure.empty()) {
            std::printf("\nsoak: run %ld failed: %s\nThe flasher's last lines:\n%s\n", run, failure.c_str(),
                        bench::tail(r.output, 15).c_str());
            sim.stop();
            return 1;
        }
        walls.push_back(r.seconds);
        shares.push_back(fr.cpu_share());
        previous = image;
    }

    const e2e::Result s = sim.stop();
    if (s.exit_code != 0) {
        std::printf("\nsoak: tarnlink-sim ended with status %d\n%s\n", s.exit_code, s.err.c_str());
        return 1;
    }
    std::printf("\nsoak: %ld of %ld flashes succeeded and verified against one device (%llu packets taken);\n"
                "median %.2f s per flash, flasher CPU %.1f %% (median).\n",
                runs, runs, static_cast<unsigned long long>(bench::stat_number(stats, "packets")),
                bench::median(walls), 100 * bench::median(shares));
    return 0;
}
