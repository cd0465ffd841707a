// The steps of a cartridge job, shared by the flasher and tarnlink-cart:
// identification, power and bus set-up, the flash set-up, the chip erase,
// the 64 packets, and reading the 4 KB window back. Their console text goes
// through the console seam (device/console.h); what each program prints
// around them, and how it ends, is its own.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "device/protocol_constants.h"

inline constexpr std::size_t ROM_SIZE = protocol::rom_size;
using RomWindow = std::array<std::uint8_t, ROM_SIZE>;

// The 4096 bytes the packets of the latest write carried, in window order.
extern RomWindow writtenImage;
// The window as the latest read_window saw it.
extern RomWindow readImage;

// Why an identified device cannot serve a job.
enum class Refusal : std::uint8_t { none, pcb_rev_a, firmware_l1, firmware_too_old };

// On the port discovery left open: clears its input, asks "C", "h" (and
// wakes the LED edition), moves the link to 1,700,000 baud where the PCB
// code has it, asks "V". Prints the connection and version lines.
Refusal identify_device();

// Cartridge power for the PCB codes that select 5 V, the bus mode "G",
// and currAddr at 0 for the erase wait. Enough to read any cartridge.
void prepare_cartridge();

// The flash chip's pin and program set-up for writing method 4, then the ID
// check (which prints the "Flash ID" line and warns through the console).
void prepare_flash_chip();

// The flasher's test of the ID bytes: one of bytes 0, 2 and 3 as expected.
bool flash_id_as_expected();

// Opens a ROM file for reading as raw bytes and returns its size, or -1
// (file then nullptr) when the path is no readable file.
long rom_open(const char* path, std::FILE*& file);

// The LED edition's erase animation, the six chip-erase cycles and the wait
// for the erase, one '.' mark per poll.
void erase_chip();

// Writes the window 0x1000..0x1FFF from the ROM file of `size` bytes in 64
// acknowledged "T" packets, one '#' mark and one LED step per packet; a
// 2048-byte file is sent twice. writtenImage gets what the packets carried.
void write_window(std::FILE* rom, long size);

// What write_window sends for a file: its bytes from 0x1000 on, 0xFF past
// its end, a 2048-byte file twice. Reads the file from its start; false when
// the file cannot be read.
bool image_of_file(std::FILE* rom, long size, RomWindow& image);

// Reads the window into readImage with 64 paced block reads (number frame
// "A", 5 ms, "R", 5 ms, 64 bytes, stop); a block that comes back short is
// read once more, after a pause that lets its late bytes arrive and be
// dropped. Returns true when every block came whole; otherwise
// failedAddress is the cartridge address of the block that did not.
bool read_window(std::uint32_t& failedAddress);

struct Difference {
    std::uint32_t count = 0;  // bytes that differ
    std::uint32_t first = 0;  // offset of the first of them in the window
};
Difference compare_windows(const RomWindow& expected, const RomWindow& actual);

// The cartridge read back (read_window) and compared with what it should
// hold: after a write, writtenImage.
struct WindowCheck {
    bool answered = false;           // every block came whole
    std::uint32_t silentAddress = 0;  // when not: the block that did not
    Difference difference;           // when it did: readImage against expected
    bool holds() const { return answered && difference.count == 0; }
};
WindowCheck check_window(const RomWindow& expected);

// The shared part of every program's Ctrl+C handler: claims the port (on
// Windows it waits for the main thread's frame in flight and stops its
// next), clears the port's input, ends a pending read with its stop "0", and
// powers the cartridge down. Safe in a signal handler.
void interrupt_cleanup();
