// Every fixed wait of the host and every bound of its waits for the device,
// each with the reason for it. bench/floor.h builds the benchmark's floor
// from these same names, so the floor follows the code.
#pragma once

#include <cstdint>

namespace waits {

// ---- Pauses, in milliseconds.

// The device changes its own speed after ">": 200 ms before the port is
// opened again at 1,700,000 baud.
inline constexpr std::uint16_t speed_switch_ms = 200;
// The 5 V supply settles after "5": 500 ms before the power-up.
inline constexpr std::uint16_t five_volt_ms = 500;
// The cartridge's supply settles after "/" (on) and "." (off): 500 ms.
inline constexpr std::uint16_t power_on_ms = 500;
inline constexpr std::uint16_t power_off_ms = 500;
// The LED edition wakes from idle after "!": 50 ms before the next command.
inline constexpr std::uint16_t glow_wake_ms = 50;
// Between the answers' polls of a single-byte request: 10 ms, 25 times,
// about a quarter of a second for a device that says nothing.
inline constexpr std::uint16_t request_poll_ms = 10;
inline constexpr int request_polls = 25;
// The firmware parses a frame before the next one arrives: 5 ms after a
// hex frame of the flash set-up, after each frame of a write cycle, after
// the start address of the write and around every LED command.
inline constexpr std::uint16_t frame_ms = 5;
// A paced block read: 5 ms after the address frame "A" and after "R", in
// which the firmware takes the address and sends the 64 bytes.
inline constexpr std::uint16_t paced_read_ms = 5;
// The LED edition's firmware needs 1 ms after a read's stop "0".
inline constexpr std::uint16_t led_edition_stop_ms = 1;
// The ID check lets the cartridge bus settle after each address-0 read and
// after the autoselect cycles: 50 ms.
inline constexpr std::uint16_t id_check_settle_ms = 50;
// Between two polls of the erase wait: 500 ms, the chip's own erase taking
// 70 ms to 100 ms on an SST39SF010A and longer on older chips.
inline constexpr std::uint16_t erase_poll_ms = 500;
// The rest of a block that came back short may still be on its way (a slow
// USB bridge): 500 ms for it to arrive before it is dropped or taken.
inline constexpr std::uint16_t late_block_ms = 500;

// ---- Bounds, in polls of the serial layer. An empty poll waits about
// 30 us for input on Linux and costs tens of microseconds on Windows.

// An acknowledgement: 200,000 empty polls, about 6 s.
inline constexpr std::uint32_t ack_empty_poll_limit = 200000;
// A device that floods junk without a pause must not hold the wait forever.
inline constexpr std::uint32_t ack_junk_byte_limit = 65536;
// A 64-byte block: 20,000 empty polls, about 0.6 s.
inline constexpr std::uint16_t read_empty_poll_limit = 20000;
// The chip erase: 240 polls 500 ms apart, 120 s.
inline constexpr std::uint16_t erase_poll_limit = 240;

}  // namespace waits
