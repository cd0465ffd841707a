// The device model behind the test seam: the serial layer's own calls
// reach it, on the virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "device/rs232.h"
#include "tests/support/sim_peer.h"

namespace {

// Puts a simulated device behind the fake platform's port table and drives it through the RS232
// calls, checking replies, link speed, purging, a drop-off fault and the trace. Each fixture test
// stores its device's address in ports[5], the COM number, while the serial calls take the index
// 4. Bytes sent reach the device, and poll collects what it answers.
constexpr int com5 = 4;  // port index of COM5

class SimPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        rs232_reset_state();
    }
    void TearDown() override { rs232_reset_state(); }

    // Polls like the request wait does, up to `polls` times.
    static std::string poll(int polls = 50) {
        std::string got;
        unsigned char buffer[64];
        // Runs every round even after an answer came, so surplus bytes would show up in the
        // comparison.
        for (int i = 0; i < polls; ++i) {
            const int n = RS232_PollComport(com5, buffer, sizeof buffer);
            got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        }
        return got;
    }
};

TEST_F(SimPeerTest, AnswersThroughTheSerialLayer) {
    SimPeer dev;
    fake::world().ports[5] = &dev;
    ASSERT_EQ(RS232_OpenComport(com5, 1000000, "8N1"), 0);
    EXPECT_EQ(dev.host_baud(), 1000000);
    EXPECT_TRUE(dev.state().host_open);
    RS232_SendByte(com5, 'C');
    EXPECT_EQ(poll(), "\x01");
    RS232_SendByte(com5, 'h');
    EXPECT_EQ(poll(), "\x05");
    RS232_CloseComport(com5);
    EXPECT_FALSE(dev.state().host_open);
}

TEST_F(SimPeerTest, FastLinkNeedsTheHostAtFastToo) {
    SimPeer dev;
    fake::world().ports[5] = &dev;
    ASSERT_EQ(RS232_OpenComport(com5, 1000000, "8N1"), 0);
    // This moves the device to its fast speed. The 'C' sent after reopening at 1000000 is lost,
    // while the one sent at 1700000 is answered.
    RS232_SendByte(com5, '>');
    RS232_CloseComport(com5);
    ASSERT_EQ(RS232_OpenComport(com5, 1000000, "8N1"), 0);
    RS232_SendByte(com5, 'C');
    EXPECT_EQ(poll(), "");
    RS232_CloseComport(com5);
    ASSERT_EQ(RS232_OpenComport(com5, 1700000, "8N1"), 0);
    RS232_SendByte(com5, 'C');
    EXPECT_EQ(poll(), "\x01");
    // Just the first 'C' counts as lost.
    EXPECT_EQ(dev.counters().bytes_lost, 1u);
}

TEST_F(SimPeerTest, PurgeDropsWhatHasArrived) {
    SimPeer dev;
    fake::world().ports[5] = &dev;
    ASSERT_EQ(RS232_OpenComport(com5, 1000000, "8N1"), 0);
    RS232_SendByte(com5, 'C');
    // Gives the answer time to arrive, so that the flush has something to drop.
    fake::advance_us(100);
    RS232_flushRX(com5);
    EXPECT_EQ(poll(), "");
}

TEST_F(SimPeerTest, GoneFromTheLineAfterTheDropOffFault) {
    sim::Options options;
    // With a limit of zero, the first packet already takes the device off the line.
    options.fault_drop_after_packets = 0;
    SimPeer dev(options);
    fake::world().ports[5] = &dev;
    ASSERT_EQ(RS232_OpenComport(com5, 1000000, "8N1"), 0);
    // The command byte 'T' and 64 data bytes, all zero.
    unsigned char packet[65] = {'T'};
    RS232_SendBuf(com5, packet, sizeof packet);
    EXPECT_EQ(poll(), "");
    EXPECT_FALSE(dev.connected());
    EXPECT_EQ(RS232_SendByte(com5, 'C'), 1);  // the write fails
    RS232_CloseComport(com5);
    // Keeps what the failing open prints out of the test's output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RS232_OpenComport(com5, 1000000, "8N1"), 1);
    testing::internal::GetCapturedStdout();
}

TEST_F(SimPeerTest, KeepsATraceOnTheVirtualClock) {
    SimPeer dev;
    fake::world().ports[5] = &dev;
    // Moves the clock off zero, so the stamps below show that the trace follows virtual time.
    fake::advance_us(1'000'000);
    ASSERT_EQ(RS232_OpenComport(com5, 1000000, "8N1"), 0);
    RS232_SendByte(com5, 'V');
    poll();
    ASSERT_GE(dev.trace().size(), 4u);
    EXPECT_EQ(dev.trace()[0], "+1.000000s host open");
    EXPECT_EQ(dev.trace()[1], "+1.000000s host speed 1000000");
    // Polling moves the clock, so from here on just the text after the stamp is compared.
    EXPECT_EQ(dev.trace()[2].substr(dev.trace()[2].find(' ')), " V");
    EXPECT_EQ(dev.trace()[3].substr(dev.trace()[3].find(' ')), " -> 0x1e");
}

TEST(SimPeerMode, BaudOfModeString) {
    EXPECT_EQ(fake::baud_of_mode("baud=1700000 data=8 parity=n stop=1 dtr=on rts=on"), 1700000);
    EXPECT_EQ(fake::baud_of_mode("data=8 baud=110"), 110);
    // The key must match as a whole word; 0 means no speed was found.
    EXPECT_EQ(fake::baud_of_mode("xbaud=5 data=8"), 0);
    EXPECT_EQ(fake::baud_of_mode(""), 0);
}

}  // namespace
