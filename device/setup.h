// The device command library: settings file and port discovery, the command
// protocol and device controls, the flash chip sequences, the LED edition
// indicator and the progress bar. Plain procedures over the module state
// below, which lives for the whole run.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "device/console.h"
#include "device/protocol_constants.h"

// Settings and identity.
extern int cport_nr;
extern int bdrate;
extern int pauseWhenCompleted;
extern std::uint8_t cartridgeMode;
extern std::uint8_t tarnlinkPcbVersion;
extern std::uint8_t tarnlinkFirmwareVersion;

// Cartridge address and data buffers.
extern std::uint32_t currAddr;
extern std::uint32_t endAddr;
inline constexpr int BLOCK_SIZE = protocol::block_size;
// A poll may bring a whole block when only one byte was missing.
extern std::array<std::uint8_t, BLOCK_SIZE + BLOCK_SIZE - 1> readBuffer;
extern std::array<std::uint8_t, BLOCK_SIZE> writeBuffer;
extern std::array<std::uint8_t, 8> flashID;
// A read begun by "R" that has not had its stop "0" yet: set as the "R" goes
// out, cleared once the stop has. The Ctrl+C handler reads it, so it is
// lock-free.
extern std::atomic<bool> readPending;
static_assert(std::atomic<bool>::is_always_lock_free, "the Ctrl+C handler reads readPending");

// LED edition display.
extern std::uint32_t ledStatus;
extern std::int32_t ledCountLeft;
extern std::int32_t ledCountRight;
extern std::uint8_t ledSegment;
extern std::uint8_t ledProgress;
extern std::uint8_t ledBlinking;
extern std::uint32_t bytesReadPrevious;


// PCB code classes.
bool pcb_switches_power(std::uint8_t pcb);   // 5..89: power, lamps, fast link
bool pcb_selects_5v(std::uint8_t pcb);       // 4..90
bool pcb_is_led_edition(std::uint8_t pcb);   // 90
bool pcb_moves_to_fast_link(std::uint8_t pcb);  // 5..89 and 101
const char* pcb_label(std::uint8_t pcb);

// Settings file and port discovery.
void read_config();
int write_config();
std::uint8_t com_test_port();
// The port cport_nr alone, at 1,000,000 and then 1,700,000 baud: 1 when the
// device answered there (the port is then open at that speed), else 0.
std::uint8_t com_try_port();

// Console and timing.
void delay_ms(std::uint16_t ms);
int read_one_letter();

// A warning or failure the device caused, handed to the console: the
// flasher's prints the message, lights the error lamp where there is one and
// waits for Enter; after a failure it ends the run with 1.
void warn_and_wait(Warning warning, const char* message);
[[noreturn]] void fail_and_exit(Failure failure, const char* message);

// Frames and waits.
// Keeps the bytes sent in its life one frame (platform::begin_frame): on
// Windows no byte of the Ctrl+C handler's comes between them, and none of
// the main thread's once the handler has begun.
class FrameScope {
public:
    FrameScope();
    ~FrameScope();
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
};
void set_mode(char command);
void set_number(std::uint32_t number, char command);
// A hex frame alone: the digits and a zero byte, drained.
void send_hex_frame(std::uint16_t value);
void send_hex_wait_ack(std::uint16_t value);
std::uint8_t request_value(char command);
void com_wait_for_ack();
std::uint16_t com_read_bytes(std::FILE* file, int count);
// "R", which begins a read at the device's current address (readPending).
void com_read_start();
void com_read_stop();
// Sends command and count data bytes as one packet: from the file's current
// position (0xFF past its end) when a file is given, else from writeBuffer.
// Either way writeBuffer holds the data bytes sent.
void com_write_bytes_from_file(char command, std::FILE* file, int count);
// The next count bytes of the file, 0xFF past its end: a packet's data.
void com_read_packet_data(std::FILE* file, std::uint8_t* data, int count);
// A block read at the address: number frame "A", "R", 64 bytes into
// readBuffer, stop; paced, with 5 ms after the frame and after "R". Returns
// the bytes received.
std::uint16_t com_read_block(std::uint32_t address, bool paced);

// Device controls.
void tarn_cart_power_up();
void tarn_cart_power_down();
void tarn_set_done_led();
void tarn_set_error_led();
void glow_wake_up();

// Flash chip sequences.
void gb_flash_pin_setup(char pin);
void gb_flash_program_setup(std::uint8_t flashWriteMethod);
void gb_flash_write_address_byte(std::uint16_t address, std::uint8_t byte);
void gb_check_change_flash_id(std::uint8_t flashWriteMethod);
void wait_for_flash_chip_erase_ff(std::uint8_t printProgress);

// LED edition indicator.
void glow_chip_erase_animation();
void glow_setup(std::uint32_t firstThreshold);
void led_progress_percent(std::uint32_t bytesRead, std::uint32_t step);
void glow_reset_values();
void glow_set_leds(std::uint32_t mask);
void glow_blink_led(std::uint8_t index);
void glow_idle_off();

// Progress bar.
void print_progress_percent(std::uint32_t bytesRead, std::uint32_t step);

// Sets every variable of the module back to its value at program start.
void setup_reset_state();
