// The bytes and limits of the conversation with the Tarnlink RW, the one
// source of truth for the flasher and the virtual device alike.
#pragma once

#include <cstdint>

namespace protocol {
inline constexpr std::uint8_t ack = '1';

// Command letters.
inline constexpr char cmd_cart_mode = 'C';
inline constexpr char cmd_pcb_version = 'h';
inline constexpr char cmd_firmware_version = 'V';
inline constexpr char cmd_fast_link = '>';
inline constexpr char cmd_5v = '5';
inline constexpr char cmd_power_state = ']';
inline constexpr char cmd_power_on = '/';
inline constexpr char cmd_power_off = '.';
inline constexpr char cmd_done_led = '=';
inline constexpr char cmd_error_led = '?';
inline constexpr char cmd_gb_mode = 'G';
inline constexpr char cmd_flash_pin = 'P';
inline constexpr char cmd_flash_program = 'E';
inline constexpr char cmd_address = 'A';
inline constexpr char cmd_read = 'R';
inline constexpr char cmd_read_stop = '0';
inline constexpr char cmd_flash_write = 'F';
inline constexpr char cmd_write_block = 'T';
inline constexpr char cmd_glow_wake = '!';
inline constexpr char cmd_glow_unlock = '#';
inline constexpr char cmd_glow_leds = 'L';
inline constexpr char cmd_glow_blink = 'B';
inline constexpr char cmd_glow_idle_off = 'O';
inline constexpr char cmd_glow_erase = 'E';
inline constexpr char flash_write_pin = 'W';

inline constexpr int block_size = 64;
inline constexpr std::uint32_t rom_base = 0x1000;
inline constexpr std::uint32_t rom_size = 4096;
inline constexpr int baud_slow = 1000000;
inline constexpr int baud_fast = 1700000;
// The LED edition's firmware accepts an LED command only right after a "#"
// number frame carrying this value.
inline constexpr std::uint32_t led_unlock_key = 0x6c656421;

// The waits and their bounds: device/waits.h.
}  // namespace protocol
