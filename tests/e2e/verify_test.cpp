// The read-back after the write: cartridges that take the packets without
// holding the image end in "Verify failed" with status 1, the cartridge
// powered down and the error lamp lit; a block that comes back short once is
// read again.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/e2e/harness.h"

using namespace e2e;

namespace {

const std::string remembered = "5\n1000000\n1\n";
const std::string not_responding =
    "\n*** Flash chip doesn't appear to be responding. Please re-seat the cart and power cycle Tarnlink ***\n";

std::string mismatch(unsigned count, unsigned first, unsigned written, unsigned read) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "\n\n*** Verify failed: %u of 4096 bytes differ, the first at 0x%04X (written 0x%02X, read "
                  "0x%02X). Please re-seat the cartridge and try again. ***\n",
                  count, first, written, read);
    return text;
}

struct Blank {
    unsigned count = 0;
    unsigned first = 0;
};

// How an image differs from an erased window.
Blank against_blank(const Bytes& image) {
    Blank b;
    for (std::size_t i = 0; i < image.size(); ++i)
        if (image[i] != 0xFF) {
            if (b.count++ == 0) b.first = static_cast<unsigned>(i);
        }
    return b;
}

struct VerifyCase {
    const char* name;
    std::vector<std::string> device;
    std::string flash_id;
    std::string after_id;
};

void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class VerifyFails : public ::testing::TestWithParam<VerifyCase> {};

// A blank cartridge whose chip takes nothing: the erase wait sees 0xFF at
// once and every packet is acknowledged, so only the read-back can tell.
TEST_P(VerifyFails, OnABlankCartridgeThatKeepsNothing) {
    const VerifyCase& c = GetParam();
    Rig rig;
    rig.settings(remembered);
    const Bytes image = pattern(4096, 41);
    rig.write("game.bin", image);
    Device& dev = rig.device(5, c.device);
    const Result r = rig.flash({"game.bin"});
    dev.stop();

    const Blank b = against_blank(image);
    ASSERT_GT(b.count, 0u);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(normalize_dots(r.out), banner() + connected(5, true) + version("Rev E", 30) +
                                         write_head("game.bin", c.flash_id, c.after_id) + std::string(64, '#') +
                                         "]" + mismatch(b.count, 0x1000 + b.first, image[b.first], 0xFF));
    EXPECT_EQ(dev.window(), Bytes(4096, 0xFF));
    const auto s = dev.stats();
    EXPECT_EQ(s.at("packets"), "64");
    EXPECT_EQ(s.at("error_lamp"), "1");
    EXPECT_EQ(s.at("done_lamp"), "0");
    EXPECT_EQ(s.at("power"), "0");
    std::vector<std::string> want = read_back_lines(Bytes(4096, 0xFF));
    want.emplace_back("? (error lamp)");
    want.emplace_back(". (power off)");
    EXPECT_EQ(after_last_packet(dev.trace_lines()), want);
}

INSTANTIATE_TEST_SUITE_P(
    E2E, VerifyFails,
    ::testing::Values(VerifyCase{"DeadChip", {"--fill", "0xff", "--fault-dead-chip"}, "0xFF,0xFF,0xFF,0xFF",
                                 not_responding},
                      VerifyCase{"IgnoresWrites", {"--fill", "0xff", "--fault-ignore-writes"}, default_flash_id, ""}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

TEST(E2EVerify, AStuckDataBitIsFoundAtItsAddress) {
    Rig rig;
    rig.settings(remembered);
    Bytes image = pattern(4096, 43);
    image[0x800] = 0x21;  // bit 3 clear at 0x1800, so the stuck bit shows
    rig.write("game.bin", image);
    Device& dev = rig.device(5, {"--fault-stuck-bit", "0x1800:3"});
    const Result r = rig.flash({"game.bin"});
    dev.stop();

    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(normalize_dots(r.out), banner() + connected(5, true) + version("Rev E", 30) + write_head("game.bin") +
                                         std::string(64, '#') + "]" + mismatch(1, 0x1800, 0x21, 0x29));
    const auto s = dev.stats();
    EXPECT_EQ(s.at("error_lamp"), "1");
    EXPECT_EQ(s.at("power"), "0");
}

TEST(E2EVerify, ABlockShortOnceIsReadAgain) {
    Rig rig;
    rig.settings(remembered);
    const Bytes image = pattern(4096, 47);
    rig.write("game.bin", image);
    Device& dev = rig.device(5, {"--fault-short-read", "0x1840"});
    const Result r = rig.flash({"game.bin"});
    dev.stop();

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(normalize_dots(r.out), banner() + connected(5, true) + version("Rev E", 30) + flash_text("game.bin"));
    EXPECT_EQ(dev.window(), image);
    const std::string trace = dev.trace();
    EXPECT_EQ(count(trace, "fault: block cut short after 10 bytes"), 1u);
    EXPECT_EQ(count(trace, " A 1840\n"), 2u);
    EXPECT_EQ(dev.stats().at("done_lamp"), "1");
}

TEST(E2EVerify, ABlockShortTwiceIsACartridgeThatDidNotAnswer) {
    Rig rig;
    rig.settings(remembered);
    rig.write("game.bin", pattern(4096, 53));
    Device& dev = rig.device(5, {"--fault-short-read", "0x1fc0:2"});
    const Result r = rig.flash({"game.bin"});
    dev.stop();

    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(normalize_dots(r.out),
              banner() + connected(5, true) + version("Rev E", 30) + write_head("game.bin") + std::string(64, '#') +
                  "]" +
                  "\n\n*** Verify failed: the cartridge did not answer the read at 0x1FC0. Please re-seat the "
                  "cartridge and try again. ***\n");
    const auto s = dev.stats();
    EXPECT_EQ(s.at("error_lamp"), "1");
    EXPECT_EQ(s.at("done_lamp"), "0");
    EXPECT_EQ(s.at("power"), "0");
    EXPECT_EQ(count(dev.trace(), " A 1fc0\n"), 2u);
}

}  // namespace
