// The flash chip's command state machine, case by case. Each case is a
// script of bus cycles on a chip whose cells all hold 0x5A:
//   wADDR:DATA   write cycle          rADDR=VAL   read cycle, expected value
//   +US          time passes          cADDR=VAL   the cell itself (no read cycle)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

#include "sim/flash_chip.h"
#include "sim/options.h"

namespace {

// One row of the table: a script and up to three fault switches. run() builds a fresh chip from
// the row, plays the script against it on a time counter of its own, and checks each expected
// value as it comes, so no state passes from one case to the next. The flags are filled by
// position in the table, so their order here matters: a row ending in "false, true" sets
// ignore_commands.
struct Case {
    const char* name;
    const char* script;
    bool ignore_autoselect = false;
    bool ignore_commands = false;
    bool erase_never_ends = false;
};

// What gtest shows for the parameter: the case's own words, not its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.name << '"'; }

// Reads only the three fault flags of the case, which is why the tests at the end can pass a case
// with an empty name and script.
sim::FlashChip::Config config_for(const Case& c) {
    sim::FlashChip::Config config;
    config.id = sim::default_flash_id;
    // Durations are in nanoseconds while the scripts wait in microseconds: 14'000 here is a "+14"
    // step, 18'000'000 is "+18000". Changing one of these means changing the waits in the scripts.
    config.program_ns = 14'000;
    config.chip_erase_ns = 70'000'000;
    config.sector_erase_ns = 18'000'000;
    config.ignore_autoselect = c.ignore_autoselect;
    config.ignore_commands = c.ignore_commands;
    config.erase_never_ends = c.erase_never_ends;
    return config;
}

// Must return void, because ASSERT_NE and FAIL leave the function with a plain return. A malformed
// step therefore ends the script, while a wrong value is only recorded and the steps after it
// still run.
void run(const Case& c) {
    sim::FlashChip chip(config_for(c));
    std::fill(chip.cells().begin(), chip.cells().end(), 0x5A);
    std::uint64_t t = 0;
    std::istringstream in(c.script);
    std::string step;
    int n = 0;
    while (in >> step) {
        ++n;
        SCOPED_TRACE("step " + std::to_string(n) + " \"" + step + "\"");
        const char kind = step[0];
        const std::string rest = step.substr(1);
        if (kind == '+') {
            // Waits are decimal microseconds, unlike addresses and data, which are hexadecimal; t
            // counts nanoseconds.
            t += std::stoull(rest) * 1000;
            continue;
        }
        // Either separator is accepted for any kind of cycle; the letter alone decides what is
        // done. For "w5555:aa" the rest is "5555:aa", sep is 4, and the two halves parse to 0x5555
        // and 0xAA.
        const auto sep = rest.find_first_of(":=");
        ASSERT_NE(sep, std::string::npos);
        const auto address = static_cast<std::uint32_t>(std::stoul(rest.substr(0, sep), nullptr, 16));
        const auto value = static_cast<std::uint8_t>(std::stoul(rest.substr(sep + 1), nullptr, 16));
        switch (kind) {
            case 'w': chip.write(address, value, t); break;
            // Widened to int so that a mismatch is printed as numbers and not as characters.
            case 'r': EXPECT_EQ(int{chip.read(address, t)}, int{value}); break;
            case 'c':
                // cells() takes no time, so the chip is told the current time first; an operation
                // that has run out by t then shows in the cell without a read cycle, which would
                // count as a step of the DQ6 toggle while busy.
                chip.operation(t);
                EXPECT_EQ(int{chip.cells()[address]}, int{value});
                break;
            default: FAIL() << "bad step";
        }
        // Added after the cycle, so the first cycle happens at 0. In the chip erase case four
        // reads bring t to 5 us after the last command write; "+69000" reads at 69.005 ms, still
        // busy, and "+1000" at 70.006 ms, past the 70 ms.
        t += 1000;  // a bus cycle of the device
    }
}

// The ID entry of the flasher's method 4, and the reads that show it took.
#define UNLOCK "w5555:aa w2aaa:55 "
// The trailing space in each macro keeps the steps apart when the adjacent literals are joined;
// without it the last step would run into the next one.
#define ID_ENTRY UNLOCK "w5555:90 "
#define ERASE UNLOCK "w5555:80 " UNLOCK "w5555:10 "

// Expected program results are the old cell ANDed with the data: 0x5A with 0x0F gives 0x0A, 0x5A
// with 0xF0 gives 0x50. While busy, DQ7 is the complement of the data's bit 7 and DQ6 flips on
// each read, so data 0x0F reads C0 then 80, and 0x8F reads 40 then 00.
const Case cases[] = {
    {"plain reads give the cells", "r0=5a r1000=5a r1ffff=5a"},
    {"ID entry then reads give the ID bytes", ID_ENTRY "r0=bf r1=b5 r2=01 r3=ff r4=bf r8=bf r1001=b5"},
    {"reset F0 at any address leaves ID mode", ID_ENTRY "w1234:f0 r0=5a r1=5a"},
    {"the three-cycle exit leaves ID mode", ID_ENTRY UNLOCK "w5555:f0 r0=5a"},
    {"ID mode stays until reset", ID_ENTRY "+1000 r0=bf r0=bf"},
    {"wrong first unlock address", "w5554:aa w2aaa:55 w5555:90 r0=5a"},
    {"wrong first unlock byte", "w5555:ab w2aaa:55 w5555:90 r0=5a"},
    {"wrong second unlock address", "w5555:aa w2aab:55 w5555:90 r0=5a"},
    {"wrong second unlock byte", "w5555:aa w2aaa:56 w5555:90 r0=5a"},
    {"command byte to the second unlock address", "w5555:aa w2aaa:55 w2aaa:90 r0=5a"},
    {"method 0 addresses do not reach this chip", "w555:aa w2aa:55 w555:90 r0=5a"},
    {"method 2 bytes do not unlock", "w5555:a9 w2aaa:56 w5555:90 r0=5a"},
    {"a stray cycle between the unlocks ends the sequence", "w5555:aa w0:00 w2aaa:55 w5555:90 r0=5a"},
    {"a wrong cycle after the unlocks returns to reading", UNLOCK "w5555:77 r0=5a w5555:90 r0=5a"},
    {"a wrong cycle in ID mode returns to reading", ID_ENTRY "w0:00 r0=5a"},
    {"A15 and A16 are not decoded in command cycles", "wd555:aa waaaa:55 w15555:90 r0=bf"},
    {"a sequence can begin again after a broken one", "w5555:aa w5555:aa w2aaa:55 w5555:90 r0=5a "
                                                      ID_ENTRY "r0=bf"},

    {"byte program reads status until done, then the AND",
     UNLOCK "w5555:a0 w1000:0f r1000=c0 r1000=80 +14 r1000=0a c1000=0a"},
    {"byte program DQ7 is the complement of the data's bit 7",
     UNLOCK "w5555:a0 w1000:8f r1000=40 r1000=00 +14 r1000=0a"},
    {"program only clears bits", UNLOCK "w5555:a0 w1000:f0 +20 r1000=50 " UNLOCK "w5555:a0 w1000:0f +20 r1000=00"},
    {"program prefix is good for one byte only", UNLOCK "w5555:a0 w1000:00 +20 w1001:00 r1001=5a"},
    {"program without the A0 command writes nothing", UNLOCK "w1000:00 +20 r1000=5a"},
    {"program reaches addresses above 64 KB", UNLOCK "w5555:a0 w1f000:00 +20 r1f000=00"},
    {"a reset byte as program data is programmed", UNLOCK "w5555:a0 w1000:f0 +20 r1000=50"},

    {"chip erase: status with DQ7 low and DQ6 toggling, then 0xFF",
     ERASE "r0=40 r0=00 r1fff=40 r0=00 +69000 r0=40 +1000 r0=ff r1fff=ff r1ffff=ff r5555=ff"},
    {"chip erase needs the second unlock pair", UNLOCK "w5555:80 w5555:10 +100000 r0=5a"},
    {"chip erase needs 0x10 at the first unlock address", UNLOCK "w5555:80 " UNLOCK "w2aaa:10 +100000 r0=5a"},
    {"writes during an erase are ignored",
     ERASE UNLOCK "w5555:a0 w1000:00 w5555:f0 +70000 r1000=ff " ID_ENTRY "r0=bf"},
    {"a reset during an erase is ignored", ERASE "w0:f0 r0=40 +70000 r0=ff"},
    {"writes during a program are ignored",
     UNLOCK "w5555:a0 w1000:0f w5555:aa w2aaa:55 w5555:90 +20 r0=5a r1000=0a"},
    {"sector erase clears its 4 KB only",
     UNLOCK "w5555:80 " UNLOCK "w1234:30 r1000=40 +18000 r1000=ff r1fff=ff r0fff=5a r2000=5a"},

    {"fault: a chip that ignores ID entry keeps reading its cells", ID_ENTRY "r0=5a r1=5a", true},
    {"fault: a chip that ignores every command", ID_ENTRY "r0=5a " ERASE "+100000 r0=5a "
                                                   UNLOCK "w5555:a0 w1000:00 +20 r1000=5a", false, true},
    {"fault: an erase that never ends", ERASE "+10000000 r0=40 r0=00 +10000000 r0=40", false, false, true},
};

class FlashChipTable : public ::testing::TestWithParam<Case> {};

TEST_P(FlashChipTable, Script) { run(GetParam()); }

// gtest accepts only letters, digits and underscores in a parameter name and wants each name
// unique, so two cases must differ in more than punctuation.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != 0; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cycles, FlashChipTable, ::testing::ValuesIn(cases), case_name);

// Here w() moves the time on before the write, so the first cycle is at 1000 and the program
// command completes at 4000.
TEST(FlashChip, CountsWhatItDid) {
    sim::FlashChip chip(config_for({"", ""}));
    std::uint64_t t = 0;
    auto w = [&](std::uint32_t a, std::uint8_t d) { chip.write(a, d, t += 1000); };
    w(0x5555, 0xAA); w(0x2AAA, 0x55); w(0x5555, 0xA0); w(0x1000, 0x00);
    // Longer than the 14'000 of the program; otherwise the unlock writes that follow would land in
    // the busy time and be counted as ignored.
    t += 20'000;
    w(0x5555, 0xAA); w(0x2AAA, 0x55); w(0x5555, 0x80); w(0x5555, 0xAA); w(0x2AAA, 0x55); w(0x5555, 0x10);
    // Comes 1000 ns into the erase, and is the one write that ignored_while_busy should count.
    w(0x1000, 0x00);
    t += 70'000'000;
    // The counters take no time either, so the chip has to learn that the erase is over before
    // they are compared.
    chip.operation(t);
    EXPECT_EQ(chip.counters().programs, 1u);
    EXPECT_EQ(chip.counters().chip_erases, 1u);
    EXPECT_EQ(chip.counters().ignored_while_busy, 1u);
    EXPECT_EQ(chip.counters().program_ns, 14'000u);
    EXPECT_EQ(chip.counters().erase_ns, 70'000'000u);
}

// The erase starts at 6000 and power goes at 7000, far short of 70 ms. The chip must then be idle
// with cell 0 still 0x5A, so a cut erase changes nothing there. The second half shows that ID mode
// does not survive a power loss.
TEST(FlashChip, PowerLossCutsAnEraseShortAndLeavesIdMode) {
    sim::FlashChip chip(config_for({"", ""}));
    std::fill(chip.cells().begin(), chip.cells().end(), 0x5A);
    std::uint64_t t = 0;
    auto w = [&](std::uint32_t a, std::uint8_t d) { chip.write(a, d, t += 1000); };
    w(0x5555, 0xAA); w(0x2AAA, 0x55); w(0x5555, 0x80); w(0x5555, 0xAA); w(0x2AAA, 0x55); w(0x5555, 0x10);
    chip.power_loss(t + 1000);
    EXPECT_FALSE(chip.busy(t + 2000));
    EXPECT_EQ(chip.read(0, t + 3000), 0x5A);
    w(0x5555, 0xAA); w(0x2AAA, 0x55); w(0x5555, 0x90);
    EXPECT_TRUE(chip.in_id_mode());
    chip.power_loss(t + 1000);
    EXPECT_FALSE(chip.in_id_mode());
}

}  // namespace
