// The flasher: its procedure, from the banner to "Completed." (here), its
// texts (texts.h) and its console (console.h), over the device library.
#pragma once

#include <cstddef>

// The whole run; returns the exit status (the device time-outs end the
// process in the flasher's console).
int flasher_main(int argc, char* argv[]);

// Ctrl+C: clears the port's input, powers the cartridge down, ends with 0.
void sigintHandler(int signal);

inline constexpr std::size_t ROM_ARGUMENT_COPY = 253;
inline constexpr std::size_t ROM_BASE_NAME = 99;

// The last non-empty backslash-separated piece of the argument's first 253
// bytes, cut to 99 bytes; only ever shown. Both cuts go back to the start of
// a UTF-8 character they would split.
void rom_base_name(const char* argument, char (&baseName)[ROM_BASE_NAME + 1]);

// Closes the ROM file a test left open when the run ended inside it.
void flasher_reset_state();
