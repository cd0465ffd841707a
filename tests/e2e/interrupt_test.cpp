// Ctrl+C (SIGINT) at three moments of a run, each chosen by what the
// device's trace shows: the handler powers the cartridge down only once a
// device is identified, prints nothing, loses no text and ends with 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "tests/e2e/harness.h"

using namespace e2e;

namespace {

struct InterruptCase {
    const char* name;
    int com;
    std::vector<std::string> options;
    std::optional<std::string> settings;
    std::string trigger;  // the signal goes once the trace holds this
    std::string out;      // standard output up to the signal (erase dots normalized)
    bool bar_follows;     // then some "#" of the bar, and nothing else
    std::string err;
    bool powers_off;
};

const std::string power_off = "s . (power off)\n";

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class Interrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, PowersDownOnlyAnIdentifiedDevice) {
    const InterruptCase& c = GetParam();
    Rig rig;
    if (c.settings) rig.settings(*c.settings);
    const Bytes image = pattern(4096, 7);
    rig.write("game.bin", image);
    Device& dev = rig.device(c.com, c.options);

    Process flasher(rig.flasher({"game.bin"}));
    ASSERT_TRUE(dev.wait_for_trace(c.trigger, flasher_limit, &flasher)) << flasher.output();
    flasher.signal(SIGINT);
    const Result r = flasher.wait(flasher_limit);
    dev.stop();

    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.err);
    const std::string out = normalize_dots(r.out);
    if (c.bar_follows) {
        ASSERT_EQ(out.substr(0, c.out.size()), c.out);
        const std::string bar = out.substr(c.out.size());
        EXPECT_EQ(bar, std::string(bar.size(), '#'));
        EXPECT_GE(bar.size(), 8u);  // the trigger was the 9th packet
        EXPECT_LT(bar.size(), 64u);
    } else {
        EXPECT_EQ(out, c.out);
    }

    const std::string trace = dev.trace();
    const auto signalled = trace.find(c.trigger);
    const auto off = trace.find(power_off);
    if (c.powers_off) {
        ASSERT_NE(off, std::string::npos) << trace;
        EXPECT_GT(off, signalled);
        EXPECT_EQ(count(trace, power_off), 1u);
        // The process ends right after it: no packet follows.
        EXPECT_EQ(trace.find("s T ", off), std::string::npos) << trace;
        EXPECT_EQ(dev.stats().at("power"), "0");
        // A stop goes out only for a read that was pending: one begun at
        // most an instant before the signal (the read-back pauses 5 ms
        // between a block's "A" and its "R").
        const std::string trigger_line = c.trigger.substr(2, c.trigger.size() - 3);  // "s " and "\n" off
        const std::vector<std::string> after = host_lines_after(dev.trace_lines(), trigger_line);
        EXPECT_LE(std::count(after.begin(), after.end(), "0 (end of read)"),
                  std::count(after.begin(), after.end(), "R"))
            << trace;
    } else {
        EXPECT_EQ(off, std::string::npos) << trace;
    }
    EXPECT_EQ(dev.stats().at("done_lamp"), "0");
    EXPECT_EQ(dev.stats().at("junk_dropped"), "0");
}

const std::string remembered = "5\n1000000\n1\n";

std::string identified() { return banner() + connected(5, true) + version("Rev E", 30) + rom_selected("game.bin"); }

INSTANTIATE_TEST_SUITE_P(
    E2E, Interrupt,
    ::testing::Values(
        // COM3 answers "C" with 0, not a device: the scan goes on past it,
        // and a power-off would show in its trace (its PCB code switches power).
        InterruptCase{"DuringTheScan", 3, {"--mode", "0"}, std::nullopt, "s C\n", banner() + unable_to_open(1 + 2),
                      false, "Config file not found\n", false},
        // In the pause after "5", before the power-up.
        InterruptCase{"AfterIdentification", 5, {}, remembered, "s 5 (5 V)\n", identified(), false, "", true},
        // A slow chip (1 ms a byte) keeps the write going for seconds.
        InterruptCase{"MidWrite", 5, {"--program-us", "1000"}, remembered, "s T [64 bytes] at 0x1200\n",
                      banner() + connected(5, true) + version("Rev E", 30) + write_head("game.bin"),
                      true, "", true},
        // In the read-back: the bar is closed, and nothing follows it.
        InterruptCase{"DuringTheReadBack", 5, {}, remembered, "s A 1400\n",
                      banner() + connected(5, true) + version("Rev E", 30) + write_head("game.bin") +
                          std::string(64, '#') + "]",
                      false, "", true}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

}  // namespace
