// The serial port layer on the fake platform: its argument tests,
// messages and mode strings, and what it hands to the platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/rs232.h"
#include "tests/support/fake_platform.h"

namespace {

using platform::ConfigureResult;

class Rs232 : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        rs232_reset_state();
        for (int com = 1; com <= 30; ++com) fake::world().ports[com] = &peers[com];
    }
    void TearDown() override {
        fake::reset();
        rs232_reset_state();
    }

    // Opens with standard output captured; returns the result, sets printed.
    int open_captured(int index, int baudrate, const char* mode) {
        testing::internal::CaptureStdout();
        const int result = RS232_OpenComport(index, baudrate, mode);
        printed = testing::internal::GetCapturedStdout();
        return result;
    }

    fake::ScriptedPeer peers[31];
    std::string printed;
};

// --- The open's argument tests: steps 1 to 7, no platform call ---

struct ArgumentCase {
    int index;
    int baudrate;
    const char* mode;
    const char* message;
};

TEST_F(Rs232, ArgumentTestsReportTheFirstFailureWithoutAPlatformCall) {
    const ArgumentCase cases[] = {
        {-1, 1000000, "8N1", "illegal comport number\n"},
        {30, 1000000, "8N1", "illegal comport number\n"},
        {-1, 230400, "9X0", "illegal comport number\n"},  // bad rate and mode too
        {30, 0, "", "illegal comport number\n"},
        {0, 230400, "8N1", "invalid baudrate\n"},
        {0, 230400, "8N", "invalid baudrate\n"},  // bad mode too: only the rate
        {0, 230400, "9X0", "invalid baudrate\n"},
        {29, 0, "8N1", "invalid baudrate\n"},
        {0, -9600, "8N1", "invalid baudrate\n"},
        {0, 1700001, "8N1", "invalid baudrate\n"},
        {0, 2000000, "8N1", "invalid baudrate\n"},
        {0, 150, "8N1", "invalid baudrate\n"},
        {0, 1000000, "8N", "invalid mode \"8N\"\n"},
        {0, 1000000, "8N1 ", "invalid mode \"8N1 \"\n"},
        {0, 1000000, "", "invalid mode \"\"\n"},
        {0, 1000000, "8N12", "invalid mode \"8N12\"\n"},
        {0, 1000000, "9N1", "invalid number of data-bits '9'\n"},
        {0, 1000000, "4N1", "invalid number of data-bits '4'\n"},
        {0, 1000000, "9X0", "invalid number of data-bits '9'\n"},  // only the first
        {0, 1000000, "8X1", "invalid parity 'X'\n"},
        {0, 1000000, "8x0", "invalid parity 'x'\n"},
        {0, 1000000, "8M1", "invalid parity 'M'\n"},
        {0, 1000000, "8N0", "invalid number of stop bits '0'\n"},
        {0, 1000000, "8N3", "invalid number of stop bits '3'\n"},
        {5, 9600, "7e ", "invalid number of stop bits ' '\n"},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + std::to_string(c.baudrate) + " \"" + c.mode + "\"");
        fake::world().calls.clear();
        EXPECT_EQ(open_captured(c.index, c.baudrate, c.mode), 1);
        EXPECT_EQ(printed, c.message);
        EXPECT_TRUE(fake::world().calls.empty()) << "first call: " << fake::world().calls.front();
        for (int i = 0; i < RS232_PORTNR; ++i) EXPECT_EQ(Cport[i], platform::invalid_handle);
    }
}

TEST_F(Rs232, FailedArgumentTestLeavesAnOpenEntryAsItWas) {
    ASSERT_EQ(RS232_OpenComport(2, 1000000, "8N1"), 0);
    const platform::Handle handle = Cport[2];
    fake::world().calls.clear();
    EXPECT_EQ(open_captured(2, 230400, "8N1"), 1);
    EXPECT_EQ(open_captured(2, 1000000, "8N"), 1);
    EXPECT_EQ(Cport[2], handle);
    EXPECT_TRUE(fake::world().calls.empty());
}

TEST_F(Rs232, ModeStringHoldsWhatTheLatestOpenGotTo) {
    EXPECT_EQ(open_captured(0, 9600, "8X1"), 1);
    EXPECT_STREQ(mode_str, "baud=9600 data=8");
    EXPECT_EQ(open_captured(0, 1700000, "8N"), 1);
    EXPECT_STREQ(mode_str, "baud=1700000");
    EXPECT_EQ(open_captured(0, 12345, "8N1"), 1);  // failed before the string
    EXPECT_STREQ(mode_str, "baud=1700000");
    EXPECT_EQ(open_captured(0, 110, "7o0"), 1);
    EXPECT_STREQ(mode_str, "baud=110 data=7 parity=o");
}

// --- The mode strings built ---

struct ModeCase {
    int baudrate;
    const char* mode;
    const char* expected;
};

TEST_F(Rs232, ModeStringsBuilt) {
    const ModeCase cases[] = {
        {1000000, "8N1", "baud=1000000 data=8 parity=n stop=1 dtr=on rts=on"},
        {1700000, "8N1", "baud=1700000 data=8 parity=n stop=1 dtr=on rts=on"},
        {1000000, "8n1", "baud=1000000 data=8 parity=n stop=1 dtr=on rts=on"},
        {9600, "7e2", "baud=9600 data=7 parity=e stop=2 dtr=on rts=on"},
        {9600, "7E2", "baud=9600 data=7 parity=e stop=2 dtr=on rts=on"},
        {1000000, "5o2", "baud=1000000 data=5 parity=o stop=2 dtr=on rts=on"},
        {110, "6O1", "baud=110 data=6 parity=o stop=1 dtr=on rts=on"},
        {300, "5N2", "baud=300 data=5 parity=n stop=2 dtr=on rts=on"},
        {600, "8e1", "baud=600 data=8 parity=e stop=1 dtr=on rts=on"},
        {1200, "8N1", "baud=1200 data=8 parity=n stop=1 dtr=on rts=on"},
        {2400, "8N1", "baud=2400 data=8 parity=n stop=1 dtr=on rts=on"},
        {4800, "8N1", "baud=4800 data=8 parity=n stop=1 dtr=on rts=on"},
        {19200, "8N1", "baud=19200 data=8 parity=n stop=1 dtr=on rts=on"},
        {38400, "8N1", "baud=38400 data=8 parity=n stop=1 dtr=on rts=on"},
        {57600, "8N1", "baud=57600 data=8 parity=n stop=1 dtr=on rts=on"},
        {115200, "8N1", "baud=115200 data=8 parity=n stop=1 dtr=on rts=on"},
        {128000, "8N1", "baud=128000 data=8 parity=n stop=1 dtr=on rts=on"},
        {256000, "8N1", "baud=256000 data=8 parity=n stop=1 dtr=on rts=on"},
        {500000, "8N1", "baud=500000 data=8 parity=n stop=1 dtr=on rts=on"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.baudrate) + " " + c.mode);
        fake::reset();
        fake::world().ports[4] = &peers[4];
        rs232_reset_state();
        EXPECT_EQ(open_captured(3, c.baudrate, c.mode), 0);
        EXPECT_EQ(printed, "");
        EXPECT_STREQ(mode_str, c.expected);
        const std::vector<std::string> expected_calls = {"open \\\\.\\COM4",
                                                         std::string("configure ") + c.expected};
        EXPECT_EQ(fake::world().calls, expected_calls);
    }
}

TEST_F(Rs232, LongestModeStringHas49Characters) {
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    EXPECT_EQ(std::strlen(mode_str), 49u);
    ASSERT_EQ(RS232_OpenComport(1, 1700000, "8N1"), 0);
    EXPECT_EQ(std::strlen(mode_str), 49u);
}

TEST_F(Rs232, OpenPassesTheIndexsDeviceName) {
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    ASSERT_EQ(RS232_OpenComport(9, 1000000, "8N1"), 0);
    ASSERT_EQ(RS232_OpenComport(29, 1000000, "8N1"), 0);
    EXPECT_EQ(fake::count_calls("open \\\\.\\COM1 "), 0);
    const auto& calls = fake::world().calls;
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "open \\\\.\\COM1");
    EXPECT_EQ(calls[2], "open \\\\.\\COM10");
    EXPECT_EQ(calls[4], "open \\\\.\\COM30");
    EXPECT_NE(Cport[0], Cport[9]);
}

// --- The platform steps of the open ---

TEST_F(Rs232, AbsentPortCannotBeOpened) {
    fake::world().ports[7] = nullptr;
    EXPECT_EQ(open_captured(6, 1000000, "8N1"), 1);
    EXPECT_EQ(printed, "unable to open comport\n");
    EXPECT_EQ(Cport[6], platform::invalid_handle);
    EXPECT_EQ(fake::count_calls("configure"), 0);
}

TEST_F(Rs232, OpenPortCannotBeOpenedAgain) {
    ASSERT_EQ(RS232_OpenComport(4, 1000000, "8N1"), 0);
    RS232_CloseComport(4);
    ASSERT_EQ(RS232_OpenComport(4, 1000000, "8N1"), 0);  // closed: free again
    // A second open while it is open (the layer does not close the entry's
    // handle first; callers never do this on one index but another program
    // may hold the port): refused.
    EXPECT_EQ(open_captured(4, 1700000, "8N1"), 1);
    EXPECT_EQ(printed, "unable to open comport\n");
    EXPECT_EQ(Cport[4], platform::invalid_handle);
    EXPECT_TRUE(fake::world().open[5]);
}

struct RefusalCase {
    ConfigureResult result;
    const char* message;
};

TEST_F(Rs232, RefusedConfigurationClosesThePort) {
    const RefusalCase cases[] = {
        {ConfigureResult::mode_refused, "unable to set comport dcb settings\n"},
        {ConfigureResult::settings_refused, "unable to set comport cfg settings\n"},
        {ConfigureResult::timeouts_refused, "unable to set comport time-out settings\n"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.message);
        fake::world().calls.clear();
        fake::world().configure_result[12] = c.result;
        EXPECT_EQ(open_captured(11, 1000000, "8N1"), 1);
        EXPECT_EQ(printed, c.message);
        EXPECT_EQ(Cport[11], platform::invalid_handle);
        EXPECT_FALSE(fake::world().open[12]);
        const std::vector<std::string> expected = {
            "open \\\\.\\COM12", "configure baud=1000000 data=8 parity=n stop=1 dtr=on rts=on",
            "close COM12"};
        EXPECT_EQ(fake::world().calls, expected);

        // The port is free again.
        fake::world().configure_result[12] = ConfigureResult::ok;
        EXPECT_EQ(open_captured(11, 1700000, "8N1"), 0);
        EXPECT_EQ(printed, "");
        RS232_CloseComport(11);
    }
}

// --- The other operations ---

TEST_F(Rs232, PollDeliversWhatArrivedAndLeavesTheRest) {
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    unsigned char buffer[64];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(RS232_PollComport(0, buffer, 64), 0);

    peers[1].send("0123456789");
    EXPECT_EQ(RS232_PollComport(0, buffer, 64), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), "0123456789");
    for (int i = 10; i < 64; ++i) EXPECT_EQ(buffer[i], 0xEE);

    peers[1].send(std::string(100, 'z'));
    EXPECT_EQ(RS232_PollComport(0, buffer, 64), 64);
    EXPECT_EQ(RS232_PollComport(0, buffer, 64), 36);
    EXPECT_EQ(RS232_PollComport(0, buffer, 64), 0);
}

TEST_F(Rs232, SendsAreSingleWrites) {
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    fake::world().calls.clear();
    EXPECT_EQ(RS232_SendByte(0, 0x00), 0);
    const unsigned char packet[5] = {'T', 0x00, 0xFF, 0x31, 0x0A};
    EXPECT_EQ(RS232_SendBuf(0, packet, 5), 5);
    const std::vector<std::string> expected = {"write 1", "write 5"};
    EXPECT_EQ(fake::world().calls, expected);
    EXPECT_EQ(peers[1].received, std::string("\0T\0\xFF\x31\x0A", 6));
}

TEST_F(Rs232, FailedWritesReportFailure) {
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    peers[1].online = false;
    const unsigned char packet[3] = {1, 2, 3};
    EXPECT_EQ(RS232_SendByte(0, 'C'), 1);
    EXPECT_EQ(RS232_SendBuf(0, packet, 3), -1);
}

TEST_F(Rs232, CputsWritesEachCharacterAloneAndNoZero) {
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    fake::world().calls.clear();
    RS232_cputs(0, "");
    EXPECT_TRUE(fake::world().calls.empty());
    EXPECT_EQ(peers[1].received, "");

    RS232_cputs(0, "A1f");
    const std::vector<std::string> expected = {"write 1", "write 1", "write 1"};
    EXPECT_EQ(fake::world().calls, expected);
    EXPECT_EQ(peers[1].received, "A1f");
    EXPECT_EQ(peers[1].received.find('\0'), std::string::npos);
}

TEST_F(Rs232, PurgesDrainAndLinesPassTheWin32Values) {
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    fake::world().calls.clear();
    RS232_flushRX(0);
    RS232_flushTX(0);
    RS232_flushRXTX(0);
    RS232_drain(0);
    RS232_enableDTR(0);
    RS232_disableDTR(0);
    RS232_enableRTS(0);
    RS232_disableRTS(0);
    EXPECT_EQ(RS232_IsCTSEnabled(0), 0);
    EXPECT_EQ(RS232_IsDSREnabled(0), 0);
    EXPECT_EQ(RS232_IsDCDEnabled(0), 0);
    const std::vector<std::string> expected = {
        "purge 10", "purge 5", "purge 10", "purge 5", "drain",  "escape 5",
        "escape 6", "escape 3", "escape 4", "modem",   "modem", "modem"};
    EXPECT_EQ(fake::world().calls, expected);
}

TEST_F(Rs232, FlushRxDropsWhatArrived) {
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    peers[1].send("stale");
    RS232_flushRX(0);
    unsigned char buffer[16];
    EXPECT_EQ(RS232_PollComport(0, buffer, 16), 0);
    peers[1].send("new");
    EXPECT_EQ(RS232_PollComport(0, buffer, 16), 3);
}

TEST_F(Rs232, ClosedIndexReachesNothing) {
    ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
    ASSERT_EQ(RS232_OpenComport(1, 1000000, "8N1"), 0);
    RS232_CloseComport(0);
    EXPECT_EQ(Cport[0], platform::invalid_handle);
    EXPECT_FALSE(fake::world().open[1]);

    peers[1].send("for nobody");
    peers[2].send("for COM2");
    unsigned char buffer[64];
    const unsigned char packet[2] = {1, 2};
    for (int index : {0, 7}) {  // closed, and never opened
        SCOPED_TRACE(index);
        EXPECT_EQ(RS232_PollComport(index, buffer, 64), 0);
        EXPECT_EQ(RS232_SendByte(index, 'C'), 1);
        EXPECT_EQ(RS232_SendBuf(index, packet, 2), -1);
        RS232_cputs(index, "abc");
        RS232_flushRXTX(index);
        RS232_drain(index);
        EXPECT_EQ(RS232_IsCTSEnabled(index), 0);
        RS232_CloseComport(index);
    }
    EXPECT_EQ(peers[1].received, "");
    EXPECT_EQ(peers[8].received, "");
    EXPECT_EQ(peers[2].received, "");
    EXPECT_TRUE(fake::world().open[2]);
    EXPECT_EQ(RS232_PollComport(1, buffer, 64), 8);  // COM2's input untouched
}

// --- RS232_GetPortnr ---

struct PortnrCase {
    const char* name;
    int index;
};

TEST_F(Rs232, GetPortnrLooksUpTheDeviceName) {
    const PortnrCase cases[] = {
        {"COM1", 0},
        {"COM2", 1},
        {"COM9", 8},
        {"COM10", 9},
        {"COM30", 29},
        {"COM31", -1},
        {"COM0", -1},
        {"COM01", -1},
        {"com1", -1},
        {"Com1", -1},
        {"\\\\.\\COM1", -1},
        {"COM1 ", -1},
        {"", -1},
        {"COM1000000000000000", -1},  // more than 16 characters
        {"COM11111111111111111111111111111111111111111", -1},
    };
    for (const PortnrCase& c : cases) EXPECT_EQ(RS232_GetPortnr(c.name), c.index) << '"' << c.name << '"';
    EXPECT_TRUE(fake::world().calls.empty());
}

TEST_F(Rs232, ComportsNamesTheThirtyPorts) {
    EXPECT_EQ(comports[0], "\\\\.\\COM1");
    EXPECT_EQ(comports[8], "\\\\.\\COM9");
    EXPECT_EQ(comports[9], "\\\\.\\COM10");
    EXPECT_EQ(comports[29], "\\\\.\\COM30");
    for (int i = 0; i < RS232_PORTNR; ++i) {
        EXPECT_EQ(comports[i], "\\\\.\\COM" + std::to_string(i + 1));
        EXPECT_EQ(comports[i].data()[comports[i].size()], '\0');  // passed as a C string
    }
}

}  // namespace

namespace {

// The extra index for a port named by the system: illegal until it has a
// name, then opened by that name, while the 30 and their lookup stay.
TEST_F(Rs232, NamedPortIndexIsIllegalUntilItHasAName) {
    EXPECT_EQ(open_captured(RS232_NAMED_PORT, 1000000, "8N1"), 1);
    EXPECT_EQ(printed, "illegal comport number\n");
    EXPECT_TRUE(fake::world().calls.empty());

    EXPECT_EQ(RS232_SetPortName(""), -1);
    EXPECT_EQ(RS232_SetPortName(std::string(256, 'x').c_str()), -1);
    EXPECT_EQ(open_captured(RS232_NAMED_PORT, 1000000, "8N1"), 1);
    EXPECT_EQ(printed, "illegal comport number\n");

    ASSERT_EQ(RS232_SetPortName("\\\\.\\COM45"), RS232_NAMED_PORT);
    EXPECT_EQ(open_captured(RS232_NAMED_PORT, 1000000, "8N1"), 1);
    EXPECT_EQ(printed, "unable to open comport\n");
    ASSERT_FALSE(fake::world().calls.empty());
    EXPECT_EQ(fake::world().calls.front(), "open \\\\.\\COM45");
    EXPECT_EQ(open_captured(RS232_NAMED_PORT + 1, 1000000, "8N1"), 1);
    EXPECT_EQ(printed, "illegal comport number\n");
    EXPECT_EQ(RS232_GetPortnr("COM45"), -1);
    EXPECT_EQ(RS232_GetPortnr("COM30"), 29);
}

TEST_F(Rs232, NamedPortWorksLikeAnyOtherAndIsForgottenOnReset) {
    ASSERT_EQ(RS232_SetPortName("\\\\.\\COM7"), RS232_NAMED_PORT);
    ASSERT_EQ(RS232_OpenComport(RS232_NAMED_PORT, 1700000, "8N1"), 0);
    EXPECT_NE(Cport[RS232_NAMED_PORT], platform::invalid_handle);
    EXPECT_EQ(Cport[6], platform::invalid_handle);
    EXPECT_EQ(RS232_SendByte(RS232_NAMED_PORT, 'C'), 0);
    RS232_CloseComport(RS232_NAMED_PORT);
    EXPECT_EQ(Cport[RS232_NAMED_PORT], platform::invalid_handle);
    EXPECT_EQ(fake::count_calls("open \\\\.\\COM7"), 1);

    rs232_reset_state();
    EXPECT_EQ(open_captured(RS232_NAMED_PORT, 1000000, "8N1"), 1);
    EXPECT_EQ(printed, "illegal comport number\n");
}

}  // namespace
