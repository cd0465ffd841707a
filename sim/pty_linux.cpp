// The pseudo-terminal on Linux. The speeds go through termios2, which
// carries any speed as a number (1,700,000 has no B-constant); the
// kernel's termios2 header cannot share a translation unit with the C
// library's <termios.h>, so this file uses only the former.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <time.h>

#include "sim/pty.h"

namespace sim {

int line_speed(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    return static_cast<int>(t.c_ospeed);
}

bool set_raw_line(int fd, int baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(baud);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool host_hung_up(int master) {
    // The master reports a hang-up while no process has the slave open.
    pollfd probe{master, POLLIN, 0};
    poll(&probe, 1, 0);
    return (probe.revents & POLLHUP) != 0;
}

void wait_for(const pollfd* fd, const timespec* limit, const sigset_t& unblocked) {
    pollfd copy{};
    if (fd != nullptr) copy = *fd;
    ppoll(fd != nullptr ? &copy : nullptr, fd != nullptr ? 1 : 0, limit, &unblocked);
}

void tighten_timers() {
    // The kernel's default 50 us of slack on every timed wake-up would add
    // to each exchange.
    prctl(PR_SET_TIMERSLACK, 1000UL);
}

}  // namespace sim
