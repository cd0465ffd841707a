// The layout of a flashing fuzz input, shared by the target and the seed
// writer:
//
//   byte 0   the ROM file: rom_choice (modulo its count)
//   byte 1   bits 0..1: the settings file (config_choice);
//            bits 2..7: the device's COM number - 1 (modulo 30)
//   then     the device's reactions, one taken each time the host polls an
//            idle device, until the input ends; after that it is silent.
//
// Each reaction is an opcode byte (modulo reaction_count) and its operands.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fuzz::flashing {

enum class RomChoice : std::uint8_t {
    full_4096,
    half_2048,  // written twice
    short_100,
    empty,
    too_big_4097,
    missing,
    count
};

inline constexpr std::array<std::size_t, 6> rom_sizes = {4096, 2048, 100, 0, 4097, 0};

// Byte k of every ROM file.
inline std::uint8_t rom_byte(std::size_t k) { return static_cast<std::uint8_t>(k * 7 + k / 256); }

// The window 0x1000..0x1FFF a write of that ROM leaves: a 2 KB image twice,
// the erased value past the end of a shorter one.
inline std::array<std::uint8_t, 4096> expected_window(RomChoice rom) {
    const std::size_t size = rom_sizes[static_cast<std::size_t>(rom)];
    std::array<std::uint8_t, 4096> window{};
    for (std::size_t i = 0; i < window.size(); ++i) {
        const std::size_t k = size == 2048 ? i % 2048 : i;
        window[i] = k < size ? rom_byte(k) : 0xFF;
    }
    return window;
}

enum class ConfigChoice : std::uint8_t {
    none,          // no settings file: COM8 is tried first
    device_port,   // names the device's port
    other_port,    // names a port with nothing on it
    out_of_range,  // numbers no port has
};

enum class Reaction : std::uint8_t {
    bytes,          // n (1 byte), then n bytes: they arrive at once
    silence_us,     // n (2 bytes, little-endian): nothing for n microseconds
    silence_ms,     // n (2 bytes): nothing for n milliseconds
    until_written,  // b (1 byte): nothing until the host has written b since the previous reaction
    flood,          // b, n (2 bytes): 8 * n + 1 copies of b, as fast as the host reads
    endless_flood,  // b: copies of b without end
    drop_off,       // the device leaves the line: reads and writes fail from now on
    interrupt,      // the user presses Ctrl+C now, in the middle of the poll
    interrupt_on_write,  // Ctrl+C comes in the middle of the host's next write
    count
};

}  // namespace fuzz::flashing
