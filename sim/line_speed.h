// The line settings of a pseudo-terminal through Linux's termios2, which
// carries any speed as a number (1,700,000 has no B-constant). Kept in a
// file of its own: the kernel's termios2 header cannot share a translation
// unit with the C library's <termios.h>.
#pragma once

namespace sim {

// The speed the host side set, read through either end of the pair (on the
// master the kernel reports the slave's settings). -1 when it cannot be read.
int line_speed(int fd);

// Raw 8N1, no echo, no translation, no flow control, at baud.
bool set_raw_line(int fd, int baud);

}  // namespace sim
