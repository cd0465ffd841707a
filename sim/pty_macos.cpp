// The pseudo-terminal on macOS. Its termios carries speeds as numbers, so
// any speed goes through cfsetspeed. poll() does not take devices there,
// so the waits and the probe for a host use select and pselect; a master
// whose slave no process holds open reads as ready with nothing to read.
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>

#include "sim/pty.h"

namespace sim {

int line_speed(int fd) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return -1;
    return static_cast<int>(cfgetospeed(&t));
}

bool set_raw_line(int fd, int baud) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetspeed(&t, static_cast<speed_t>(baud)) != 0) return false;
    return tcsetattr(fd, TCSANOW, &t) == 0;
}

bool host_hung_up(int master) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(master, &readable);
    timeval now{};
    if (select(master + 1, &readable, nullptr, nullptr, &now) <= 0) return false;  // a host, quiet
    int pending = 0;
    if (ioctl(master, FIONREAD, &pending) != 0) return true;
    return pending == 0;
}

void wait_for(const pollfd* fd, const timespec* limit, const sigset_t& unblocked) {
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int count = 0;
    if (fd != nullptr) {
        if (fd->events & POLLIN) FD_SET(fd->fd, &readable);
        if (fd->events & POLLOUT) FD_SET(fd->fd, &writable);
        count = fd->fd + 1;
    }
    pselect(count, &readable, &writable, nullptr, limit, &unblocked);
}

void tighten_timers() {
    // No per-process timer slack to set on macOS.
}

}  // namespace sim
