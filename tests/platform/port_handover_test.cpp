// What the POSIX platform layer leaves behind on a port and what it tells
// about one: a port it opened and closed has its line settings back, an
// open that fails says why, a path names a port, and sysfs names the
// adapter's driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "device/rs232.h"
#include "platform/platform.h"
#include "platform/sysfs.h"
#include "tests/platform/pty_support.h"

namespace {

using platform::OpenFailure;
using pty_support::KernelLine;
using pty_support::PortDir;
using pty_support::Pty;
using pty_support::run_child;

class PortHandover : public ::testing::Test {
protected:
    void SetUp() override {
        rs232_reset_state();
        dir.link(1, pty.slave_path);
    }
    void TearDown() override {
        for (int i = 0; i <= RS232_NAMED_PORT; ++i)
            if (Cport[i] != platform::invalid_handle) RS232_CloseComport(i);
        rs232_reset_state();
    }

    // The line a serial console or a terminal program leaves: canonical
    // input with echo and signals, output processing, software flow
    // control, 115200 baud.
    void make_cooked() {
        termios t{};
        ASSERT_EQ(tcgetattr(pty.master, &t), 0);
        t.c_iflag = ICRNL | IXON | IXANY | BRKINT;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ECHOE | ECHOK | ISIG | IEXTEN;
        t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8 | CREAD | HUPCL;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        cfsetspeed(&t, B115200);
        ASSERT_EQ(tcsetattr(pty.master, TCSANOW, &t), 0);
    }

    KernelLine line() const {
        KernelLine l;
        EXPECT_TRUE(pty_support::read_kernel_line(pty.master, &l));
        return l;
    }

    static void expect_same_flags(const KernelLine& before, const KernelLine& after) {
        constexpr unsigned speed_fields = CBAUD | CIBAUD;
        EXPECT_EQ(after.iflag, before.iflag);
        EXPECT_EQ(after.oflag, before.oflag);
        EXPECT_EQ(after.lflag, before.lflag);
        EXPECT_EQ(after.cflag & ~speed_fields, before.cflag & ~speed_fields);
        EXPECT_EQ(after.vmin, before.vmin);
        EXPECT_EQ(after.vtime, before.vtime);
    }

    Pty pty;
    PortDir dir;
};

// A search opens a port, asks it, hears nothing and closes it: the program
// that owns the port (a console on an on-board UART) must find it as it was.
TEST_F(PortHandover, ClosedPortHasItsLineSettingsBack) {
    struct Case {
        const char* what;
        void (*use)();
    };
    const Case cases[] = {
        {"opened, asked and closed", [] {
             ASSERT_EQ(RS232_OpenComport(0, 1000000, "8N1"), 0);
             RS232_SendByte(0, 'C');
             RS232_drain(0);
             RS232_CloseComport(0);
         }},
        {"tried at both speeds", [] {
             for (int baud : {1000000, 1700000}) {
                 ASSERT_EQ(RS232_OpenComport(0, baud, "8N1"), 0);
                 RS232_CloseComport(0);
             }
         }},
        {"settings refused", [] {
             testing::internal::CaptureStdout();
             EXPECT_EQ(RS232_OpenComport(0, 9600, "7E2"), 1);
             EXPECT_EQ(testing::internal::GetCapturedStdout(), "unable to set comport cfg settings\n");
         }},
        {"by its path", [] {
             const platform::Handle h = platform::open_port(std::getenv("TARNLINK_TEST_SLAVE"));
             ASSERT_NE(h, platform::invalid_handle);
             ASSERT_EQ(platform::configure_port(h, "baud=1700000 data=8 parity=n stop=1 dtr=on rts=on"),
                       platform::ConfigureResult::ok);
             platform::close_port(h);
         }},
    };
    setenv("TARNLINK_TEST_SLAVE", pty.slave_path.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make_cooked();
        const KernelLine before = line();
        ASSERT_NE(before.lflag & ICANON, 0u);
        c.use();
        expect_same_flags(before, line());
    }
    unsetenv("TARNLINK_TEST_SLAVE");
}

// While open the line is raw; only the close gives the settings back. A
// pseudo-terminal keeps the last speed set: its far end (tarnlink-sim)
// reads the speed as that of the bytes it receives.
TEST_F(PortHandover, LineIsRawWhileOpenAndAPseudoTerminalKeepsTheLastSpeed) {
    make_cooked();
    ASSERT_EQ(RS232_OpenComport(0, 1700000, "8N1"), 0);
    EXPECT_EQ(line().lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(line().oflag & OPOST, 0u);
    RS232_CloseComport(0);
    const KernelLine after = line();
    EXPECT_NE(after.lflag & ICANON, 0u);
    EXPECT_NE(after.oflag & OPOST, 0u);
    EXPECT_EQ(after.ospeed, 1700000u);
}

// Each way an open fails, as the caller learns it. Root passes the
// exclusive flag (TIOCEXCL) and the permission bits, so those cases run in
// a child without privileges.
TEST_F(PortHandover, FailedOpenSaysWhy) {
    EXPECT_EQ(platform::open_port("\\\\.\\COM9"), platform::invalid_handle);
    EXPECT_EQ(platform::last_open_failure(), OpenFailure::absent);
    EXPECT_EQ(platform::open_port("/nonexistent/ttyUSB0"), platform::invalid_handle);
    EXPECT_EQ(platform::last_open_failure(), OpenFailure::absent);

    // Not a terminal: no port.
    dir.link(2, "/dev/null");
    EXPECT_EQ(platform::open_port("\\\\.\\COM2"), platform::invalid_handle);
    EXPECT_EQ(platform::last_open_failure(), OpenFailure::absent);

    // Another instance of the program holds it (its lock).
    const int other = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(platform::open_port("\\\\.\\COM1"), platform::invalid_handle);
    EXPECT_EQ(platform::last_open_failure(), OpenFailure::busy);
    close(other);

    const platform::Handle own = platform::open_port("\\\\.\\COM1");
    ASSERT_NE(own, platform::invalid_handle);
    EXPECT_EQ(platform::last_open_failure(), OpenFailure::none);
    // A second open by this program.
    EXPECT_EQ(platform::open_port(pty.slave_path.c_str()), platform::invalid_handle);
    EXPECT_EQ(platform::last_open_failure(), OpenFailure::busy);

    const auto failure_as_user = [] {
        if (platform::open_port("\\\\.\\COM1") != platform::invalid_handle) return 100;
        return static_cast<int>(platform::last_open_failure());
    };
    const bool root = geteuid() == 0;
    if (root) {
        // A program without the lock (a terminal program) that set the
        // exclusive flag: the open fails with EBUSY.
        chmod(pty.slave_path.c_str(), 0666);
        EXPECT_EQ(run_child(failure_as_user, true), static_cast<int>(OpenFailure::busy));
    }
    platform::close_port(own);

    if (root) {
        // Not in the port's group (dialout on a real port).
        chmod(pty.slave_path.c_str(), 0600);
        EXPECT_EQ(run_child(failure_as_user, true), static_cast<int>(OpenFailure::denied));
        chmod(pty.slave_path.c_str(), 0620);
    }
}

// --port with a path or a COM number beyond the 30: the named index.
TEST_F(PortHandover, NamedPortOpensByPathAndByAnyComNumberInThePortFolder) {
    for (const std::string& name : {pty.slave_path, std::string("\\\\.\\COM45")}) {
        SCOPED_TRACE(name);
        dir.link(45, pty.slave_path);
        ASSERT_EQ(RS232_SetPortName(name.c_str()), RS232_NAMED_PORT);
        ASSERT_EQ(RS232_OpenComport(RS232_NAMED_PORT, 1000000, "8N1"), 0);
        pty.send("1");
        unsigned char byte = 0;
        for (int i = 0; i < 100000 && RS232_PollComport(RS232_NAMED_PORT, &byte, 1) == 0; ++i) {
        }
        EXPECT_EQ(byte, '1');
        RS232_CloseComport(RS232_NAMED_PORT);
    }
    // The fixed table has no device beyond COM30.
    unsetenv("TARNLINK_PORT_DIR");
    EXPECT_EQ(platform::open_port("\\\\.\\COM45"), platform::invalid_handle);
    EXPECT_EQ(platform::open_port("\\\\.\\COM257"), platform::invalid_handle);
    setenv("TARNLINK_PORT_DIR", dir.path.c_str(), 1);
}

TEST_F(PortHandover, PseudoTerminalNamesNoAdapter) {
    const platform::Handle h = platform::open_port("\\\\.\\COM1");
    ASSERT_NE(h, platform::invalid_handle);
    platform::AdapterInfo info;
    info.latency_ms = 5;
    EXPECT_FALSE(platform::port_adapter(h, "\\\\.\\COM1", &info));
    EXPECT_STREQ(info.driver, "");
    EXPECT_EQ(info.latency_ms, -1);
    platform::close_port(h);
}

// A small sysfs: /sys/dev/char/M:m/device with its driver link and, for
// ftdi_sio, its latency_timer.
class SysfsTree : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/tarnlink-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0); }

    void device(const char* number, const char* driver, const char* latency) {
        const std::string dev = root + "/dev/char/" + number + "/device";
        ASSERT_EQ(std::system(("mkdir -p '" + dev + "'").c_str()), 0);
        if (driver != nullptr) {
            const std::string target = std::string("../../../../bus/usb-serial/drivers/") + driver;
            ASSERT_EQ(symlink(target.c_str(), (dev + "/driver").c_str()), 0);
        }
        if (latency != nullptr) {
            FILE* f = std::fopen((dev + "/latency_timer").c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(latency, f);
            std::fclose(f);
        }
    }

    std::string root;
};

TEST_F(SysfsTree, NamesTheDriverAndTheLatencyTimer) {
    struct Case {
        const char* number;
        bool in_sysfs;
        const char* driver;
        const char* latency_file;
        bool named;
        const char* shown_driver;
        int latency_ms;
    };
    const Case cases[] = {
        {"188:0", true, "ftdi_sio", "1\n", true, "ftdi_sio", 1},
        {"188:1", true, "ftdi_sio", "16\n", true, "ftdi_sio", 16},
        {"188:2", true, "ch341", nullptr, true, "ch341", -1},
        {"166:0", true, "cdc_acm", nullptr, true, "cdc_acm", -1},
        {"188:3", true, "ftdi_sio", "sixteen\n", true, "ftdi_sio", -1},
        {"188:4", true, "ftdi_sio", "", true, "ftdi_sio", -1},
        {"188:5", true, "ftdi_sio", "999\n", true, "ftdi_sio", -1},
        {"4:64", true, nullptr, "1\n", false, "", -1},     // a device without a driver
        {"136:3", false, nullptr, nullptr, false, "", -1},  // none at all: a pseudo-terminal
    };
    for (const Case& c : cases)
        if (c.in_sysfs) device(c.number, c.driver, c.latency_file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        unsigned major = 0, minor = 0;
        ASSERT_EQ(std::sscanf(c.number, "%u:%u", &major, &minor), 2);
        platform::AdapterInfo info;
        EXPECT_EQ(platform::sysfs::adapter_of(root.c_str(), major, minor, &info), c.named);
        EXPECT_STREQ(info.driver, c.shown_driver);
        EXPECT_EQ(info.latency_ms, c.latency_ms);
    }
}

}  // namespace
