// tarnlink-cart, the scriptable companion of the flasher: identify, read
// (back up), verify and write the cartridge in a Tarnlink RW without a
// console, with exit statuses. The steps are the device library's; this
// module holds the command line, the companion's own console and its ends.
#pragma once

inline constexpr int CART_OK = 0;
inline constexpr int CART_FAILED = 1;       // the device or the cartridge failed
inline constexpr int CART_USAGE = 2;        // the command line or a file
inline constexpr int CART_INTERRUPTED = 130;

// The whole run; returns the exit status (failures inside the device steps
// end the process themselves, with the same statuses).
int cart_main(int argc, char* argv[]);

// Ctrl+C: clears the port's input, powers the cartridge down, removes a
// file being written, ends with 130.
void cart_interrupt(int signal);
