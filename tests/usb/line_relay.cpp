// line_relay: carries a QEMU guest's serial line to tarnlink-sim.
//
// QEMU's usb-serial device, with a host terminal as its character device,
// writes what the guest sends into that terminal and sets the terminal's
// speed whenever the guest sets its own. It can only set speeds that have a
// B-constant, and it picks one above the asked speed less 10 %: 1,000,000
// arrives as 921,600 and 1,700,000 as 2,000,000. The relay gives QEMU a
// pseudo-terminal of its own, copies bytes between it and the device's
// port, and sets the device's port to the speed the guest asked for, which
// it takes back from the rounded one through a table of GOT=WANTED pairs.
//
// A speed not in the table is not passed on. The guest sets others only
// while it opens or closes its port (the driver's 9600, or the settings a
// close gives back), and QEMU may report such a change before the relay has
// read the bytes sent before it: passed on, it would garble a command sent
// just before a close. The bytes sent after an open, at one of the table's
// speeds, come after QEMU set that speed, so that the relay, which reads
// the guest's bytes before its speed, sends them at the right one.
//
// Usage: line_relay LINK DEVICE [GOT=WANTED]...
//   LINK    the path to publish the terminal at (a symbolic link), for QEMU
//   DEVICE  the device's port, e.g. tarnlink-sim's DIR/COM<n>
//
// Prints "ready LINK" on standard output once both ends are open, and one
// line per change of the guest's speed on standard error. Ends on SIGTERM,
// SIGINT or SIGHUP, and when the process that started it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/pty.h"

namespace {

bool stop_pending(const sigset_t& stops) {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (sigismember(&stops, signal) && sigismember(&pending, signal)) return true;
    return false;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "line_relay: %s\n", message.c_str());
    return 2;
}

bool parse_speed(std::string_view text, int& speed) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), speed);
    return ec == std::errc{} && end == text.data() + text.size() && speed > 0;
}

// Bytes on their way to one end; what that end has not taken yet waits here
// rather than blocking the other direction.
struct Queue {
    std::vector<std::uint8_t> bytes;
    std::size_t taken = 0;

    bool empty() const { return taken == bytes.size(); }

    void push(const std::uint8_t* data, std::size_t size) {
        if (empty()) {
            bytes.clear();
            taken = 0;
        }
        bytes.insert(bytes.end(), data, data + size);
    }

    void write_to(int fd) {
        while (!empty()) {
            const ssize_t n = write(fd, bytes.data() + taken, bytes.size() - taken);
            if (n <= 0) return;
            taken += static_cast<std::size_t>(n);
        }
    }
};

// Everything readable from fd, appended to queue. False when the end has
// gone (the device left the line). A raw slave with nothing to read returns
// 0, a master fails with EAGAIN.
bool read_into(int fd, Queue& queue) {
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            queue.push(buffer, static_cast<std::size_t>(n));
            continue;
        }
        return n == 0 || errno == EAGAIN || errno == EINTR;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: line_relay LINK DEVICE [GOT=WANTED]...\n", stderr);
        return 2;
    }
    const std::string link = argv[1];
    const std::string device_path = argv[2];
    std::map<int, int> wanted_for;
    for (int i = 3; i < argc; ++i) {
        const std::string_view pair = argv[i];
        const auto equals = pair.find('=');
        int got = 0, wanted = 0;
        if (equals == std::string_view::npos || !parse_speed(pair.substr(0, equals), got) ||
            !parse_speed(pair.substr(equals + 1), wanted))
            return fail("not a GOT=WANTED pair of speeds: " + std::string(pair));
        wanted_for[got] = wanted;
    }

    // A test's relay must not outlive the test. The stop signals stay
    // blocked and are looked for after each wait, which lasts 2 ms at most.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    if (getppid() == 1) return fail("started by no one");

    const int guest = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (guest < 0 || grantpt(guest) != 0 || unlockpt(guest) != 0) return fail("cannot create a pseudo-terminal");
    const char* slave_name = ptsname(guest);
    if (slave_name == nullptr) return fail("cannot name the pseudo-terminal");
    const std::string slave = slave_name;
    sim::set_raw_line(guest, 9600);
    // Held open so that the master never hangs up, before QEMU opens the
    // slave or while it reopens it; never read.
    const int held_slave = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (held_slave < 0) return fail("cannot open " + slave + ": " + std::strerror(errno));

    const int device = open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (device < 0 || !sim::set_raw_line(device, sim::line_speed(device)))
        return fail("cannot open " + device_path + ": " + std::strerror(errno));

    unlink(link.c_str());
    if (symlink(slave.c_str(), link.c_str()) != 0) return fail("cannot create " + link + ": " + std::strerror(errno));
    std::printf("ready %s\n", link.c_str());
    std::fflush(stdout);

    int guest_speed = -1;
    Queue to_device, to_guest;
    bool device_gone = false;
    const auto lose_device = [&device_gone] {
        device_gone = true;
        std::fputs("line_relay: the device's port went away\n", stderr);
    };
    for (;;) {
        // The guest's bytes are read before its speed (see above).
        if (!read_into(guest, to_device)) return fail("the guest's terminal failed: " + std::string(std::strerror(errno)));
        const int speed = sim::line_speed(guest);
        if (speed > 0 && speed != guest_speed) {
            guest_speed = speed;
            const auto found = wanted_for.find(speed);
            if (found == wanted_for.end()) {
                std::fprintf(stderr, "line_relay: guest at %d, not passed on\n", speed);
            } else {
                const bool set = sim::set_raw_line(device, found->second);
                std::fprintf(stderr, "line_relay: guest at %d, device port %s %d\n", speed,
                             set ? "set to" : "refused", found->second);
            }
        }
        if (!device_gone) {
            to_device.write_to(device);
            if (!read_into(device, to_guest)) lose_device();
        }
        to_guest.write_to(guest);

        // QEMU's speed changes come with no event on the master: look again
        // every 2 ms, well inside the programs' pauses around a change.
        pollfd fds[2] = {{guest, static_cast<short>(POLLIN | (to_guest.empty() ? 0 : POLLOUT)), 0},
                         {device, static_cast<short>(POLLIN | (to_device.empty() ? 0 : POLLOUT)), 0}};
        const timespec pause{0, 2'000'000};
        ppoll(fds, device_gone ? 1 : 2, &pause, nullptr);
        // A device that closed its end leaves its port hung up for good
        // (reads of it return 0, as when it is only quiet).
        if (!device_gone && (fds[1].revents & POLLHUP) != 0) lose_device();
        if (stop_pending(stops)) break;
    }
    unlink(link.c_str());
    return 0;
}
