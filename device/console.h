// Where the device library's console text goes. The flasher's console
// (the default) prints the texts as they stand on standard output and waits
// for Enter after a warning or a failure; another program installs a
// console of its own and shows, decides and ends in its own way, while the
// traffic to the device stays the same.
#pragma once

#include <cstdint>

enum class Warning : std::uint8_t {
    unstable_data,        // the address-0 block changed between two reads
    chip_not_responding,  // the chip did not enter its ID mode
};

enum class Failure : std::uint8_t {
    ack_timeout,    // the device stopped acknowledging
    erase_timeout,  // the chip did not finish erasing
};

struct Console {
    // Console text of the steps: connection and version lines, the ID line.
    void (*print)(const char* text);
    // One mark of progress: '.' per erase poll, '#' per packet written.
    void (*mark)(char mark);
    // A warning with its flasher text; the run goes on once it returns.
    void (*warning)(Warning warning, const char* text);
    // Text for standard error: the settings file's two messages.
    void (*diagnostic)(const char* text);
    // One block of the window read back (1..64); nullptr: not shown.
    void (*block_read)(int blocks);
    // A failure with its flasher text; ends the process (should it return,
    // the process ends with status 1 all the same).
    void (*failure)(Failure failure, const char* text);
};

// Installs a console for the rest of the run; nullptr restores the flasher's.
void use_console(const Console* console);
const Console& console();

// printf-style text through console().print.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
