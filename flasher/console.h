// The flasher's console: how it shows what the device library's steps
// report (the erase wait's dots, one "#" per packet, the warnings that wait
// for Enter), and the specified operations whose contract is to print,
// light the error lamp, wait for Enter and end the run, as a thin layer over
// the library's outcome-returning core.
#pragma once

#include <cstdint>

#include "device/job.h"

// The flasher's Report for the steps.
const Report& flasher_report();

// Prints the text, lights the error lamp (where there is one) and waits for
// Enter; the run goes on.
void show_and_wait(const char* text);

// A step that did not end: its time-out text, the error lamp, the wait for
// Enter, status 1. The cartridge stays powered.
[[noreturn]] void end_on(Outcome outcome);

// After the flash ID check (whose "Flash ID" line the report printed): the
// end of the run when a cycle was not acknowledged, or the warning of a
// chip that did not answer its ID command.
void show_flash_id_check(const FlashIdCheck& check);

// The specified operations.
void read_config();                 // the settings file, with its two messages
void com_wait_for_ack();            // ends the run on its time-out
void wait_for_flash_chip_erase_ff();  // polls at currAddr, one "." per poll; ends the run on its time-out
void gb_check_change_flash_id(std::uint8_t flashWriteMethod);
void print_progress_percent(std::uint32_t bytesRead, std::uint32_t step);
