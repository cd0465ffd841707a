// The whole flasher, in process on the virtual clock, against the device
// model: every PCB class through a full flash, the chip compared after.
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/flasher_fixture.h"
#include "tests/support/sim_peer.h"

namespace {

using tarnlink_test::FlasherFixture;
using tarnlink_test::Outcome;

// Runs the real flasher_main against a simulated device and keeps what both tests share: the image
// to write and the status returned. Each test sets up a SimPeer, calls flash(), then judges the
// captured output, the device's ROM and its counters.
class FlasherOnSim : public FlasherFixture {
protected:
    // The shifted term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256
    // is 2. Each 64-byte block starts with a different value, so a block written to the wrong
    // place shows up in the comparison.
    std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> bytes(4096);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 7));
        return bytes;
    }();

    // The port table holds a bare pointer to dev, so dev must outlive the run.
    Outcome flash(SimPeer& dev, const std::vector<std::uint8_t>& rom) {
        fake::world().ports[8] = &dev;
        const std::string path = (use_profile_dir() / "game.bin").string();
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the flasher opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(rom.data()),
                                                     static_cast<std::streamsize>(rom.size()));
        // Enter presses queued in advance for whatever the flasher asks; nobody is there to type.
        fake::world().console_input = std::string(20, '\n');
        std::string program = "flasher", argument = path;
        std::vector<char*> argv = {program.data(), argument.data()};
        // status is assigned only if flasher_main returns. When the program exits instead, the old
        // value stays and the code is in the outcome's exit_status.
        return run([&] { status = flasher_main(2, argv.data()); });
    }
    int status = -1;
};

TEST_F(FlasherOnSim, EveryPcbClassFlashesTheImage) {
    for (int pcb : {2, 4, 5, 90, 100, 101}) {
        SCOPED_TRACE(pcb);
        // All rounds share one process, so the state of the fakes and of the flasher's modules is
        // reset by hand before each device is built.
        fake::reset();
        rs232_reset_state();
        setup_reset_state();
        flasher_reset_state();
        sim::Options o;
        o.pcb = pcb;
        SimPeer dev(o);
        const Outcome out = flash(dev, image);
        EXPECT_EQ(status, 0) << out.out;
        EXPECT_NE(out.out.find("Flash ID: 0xBF,0xB5,0x1,0xFF\n"), std::string::npos) << out.out;
        EXPECT_NE(out.out.find("\n\nCompleted.\n"), std::string::npos) << out.out;
        // The warnings about unstable reads and a silent chip start with "***", so a good run must
        // print none.
        EXPECT_EQ(out.out.find("***"), std::string::npos) << out.out;
        EXPECT_EQ(dev.rom(), image);
        // 4096 bytes in 64 packets, that is 64 bytes each.
        EXPECT_EQ(dev.counters().packets, 64u);
        EXPECT_EQ(dev.counters().frames_nonconforming, 0u);
        EXPECT_EQ(dev.counters().junk_dropped, 0u) << dev.stats();
        EXPECT_EQ(dev.counters().bytes_lost, 0u);
        // Of the classes tried, 5 and 101 should end at 1700000 baud; 2, 4, 90 and 100 at 1000000.
        const bool fast = (pcb >= 5 && pcb <= 89) || pcb == 101;
        EXPECT_EQ(dev.state().link_baud, fast ? 1700000 : 1000000);
        if (pcb >= 5 && pcb <= 89) {
            EXPECT_TRUE(dev.state().done_lamp);
            EXPECT_FALSE(dev.state().power);
        }
        if (pcb == 90) {
            EXPECT_EQ(dev.state().led_mask, 0x0FFFFFFFu);
            EXPECT_EQ(dev.state().led_animation, sim::LedAnimation::off);
            EXPECT_EQ(dev.counters().led_ignored, 0u);
            EXPECT_EQ(dev.counters().glow_erase, 1u);
        }
        std::printf("pcb %d: %.3f s of virtual time\n", pcb, static_cast<double>(fake::now_us()) / 1e6);
    }
}

struct FaultCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*set)(sim::Options&);
    int status;
    const char* message;  // expected once in the output
    // Compared exactly, so a message printed too often fails as well; "unstable always" expects 9.
    int times;
};

const FaultCase fault_cases[] = {
    {"stops acknowledging mid-write", [](sim::Options& o) { o.fault_stop_acks_after = 6 + 6 + 1 + 10; }, 1,
     "\n\nWriting has timed out. Please unplug Tarnlink RW, re-seat the cartridge and try again.\n", 1},
    {"drops off the line mid-write", [](sim::Options& o) { o.fault_drop_after_packets = 20; }, 1,
     "\n\nWriting has timed out. Please unplug Tarnlink RW, re-seat the cartridge and try again.\n", 1},
    {"erase never ends", [](sim::Options& o) { o.fault_erase_never_ends = true; }, 1,
     "\n\n Waiting for chip erase has timed out. Please unplug Tarnlink RW, re-seat the cartridge and try again.\n", 1},
    {"unstable once at read 5", [](sim::Options& o) { o.fault_unstable_at_read = 5; }, 0,
     "\n*** The cartridge is changing it's data when being read back.\n", 1},
    {"unstable always", [](sim::Options& o) { o.fault_unstable_always = true; }, 0,
     "\n*** The cartridge is changing it's data when being read back.\n", 9},
    {"dead chip ID", [](sim::Options& o) { o.fault_no_autoselect = true; o.fill = 0; }, 0,
     "\n*** Flash chip doesn't appear to be responding.", 1},
    {"junk before every ack", [](sim::Options& o) { o.fault_junk_before_ack = 5; }, 0, "\n\nCompleted.\n", 1},
    {"block in two parts", [](sim::Options& o) { o.fault_split_block_ms = 600; o.fault_split_only_block = 12; }, 0,
     "\n\nCompleted.\n", 1},
};

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(FlasherOnSim, FaultsEndAsSpecified) {
    for (const FaultCase& c : fault_cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        rs232_reset_state();
        setup_reset_state();
        flasher_reset_state();
        sim::Options o;
        c.set(o);
        SimPeer dev(o);
        // Cleared for each case, so that a 0 left by the case before cannot pass for a result.
        status = -1;
        const Outcome out = flash(dev, image);
        // The exit code wins when the flasher exited; otherwise the returned status is used.
        const int ended = out.exit_status ? *out.exit_status : status;
        EXPECT_EQ(ended, c.status) << out.out;
        EXPECT_EQ(count(out.out, c.message), c.times) << out.out;
        // Faults with status 0 only cause warnings or are absorbed, so the whole image must still
        // arrive. After a timeout nothing is required of the ROM.
        if (c.status == 0) {
            EXPECT_EQ(dev.rom(), image);
        }
    }
}

}  // namespace
