// What tarnlink-sim needs of the operating system around its
// pseudo-terminal, one implementation per system, chosen by the build:
// pty_linux.cpp (termios2 speeds, ppoll, the hang-up the master reports)
// and pty_macos.cpp (termios, whose speeds are numbers there, pselect).
#pragma once

#include <poll.h>
#include <signal.h>
#include <time.h>

namespace sim {

// The speed the host side set, read through either end of the pair (on the
// master the kernel reports the slave's settings). -1 when it cannot be read.
int line_speed(int fd);

// Raw 8N1, no echo, no translation, no flow control, at baud.
bool set_raw_line(int fd, int baud);

// True while no host has the slave end open (bytes a host wrote before it
// closed may still be there to read).
bool host_hung_up(int master);

// Sleeps until `fd` (if given) is ready for its events, `limit` has passed
// (nullptr: no limit) or a signal arrives that `unblocked` lets through;
// outside this wait the caller keeps those signals blocked, so none is
// missed between its test of a flag and the sleep.
void wait_for(const pollfd* fd, const timespec* limit, const sigset_t& unblocked);

// Asks that timed wake-ups come on time: answers are due at their wire time.
void tighten_timers();

}  // namespace sim
