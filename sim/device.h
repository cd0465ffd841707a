// The virtual Tarnlink RW: its serial line (wire time both ways, the link
// speed and what a mismatch does), its firmware (a byte-stream parser that
// serves the command set in arrival order) and the cartridge with its
// flash chip behind the bus.
//
// Time is explicit: every entry point takes `now` in microseconds on
// whatever clock the caller runs (the tests' virtual clock, a steady clock
// in the program). Internally the model counts nanoseconds, so that the
// 5.88 us byte time at 1,700,000 baud adds up exactly.
//
// The host's bytes reach the device 10 bit times each after they were
// written, one after another; the device handles each byte when it has
// arrived and the firmware is free; its answers reach the host 10 bit times
// per byte after they were sent, one after another.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/flash_chip.h"
#include "sim/options.h"

namespace sim {

enum class LedAnimation { idle, erase, off };
const char* to_string(LedAnimation animation);

class Device {
public:
    explicit Device(const Options& options, std::uint64_t start_us = 0);

    // ---- The host's end of the line. Each runs the device up to now first.
    void host_open(std::uint64_t now_us);
    void host_close(std::uint64_t now_us);
    // The host's line speed (as it set it), from now on.
    void set_host_baud(int baud, std::uint64_t now_us);
    void host_write(const std::uint8_t* bytes, std::size_t size, std::uint64_t now_us);
    // Hands over up to size bytes that have reached the host by now.
    std::size_t host_read(std::uint8_t* out, std::size_t size, std::uint64_t now_us);
    // Drops what has reached the host by now (a purge of its input).
    void host_purge(std::uint64_t now_us);
    // Bytes that have reached the host by now and were not read yet.
    std::size_t host_available(std::uint64_t now_us);
    // False once the device has dropped off the line.
    bool on_line(std::uint64_t now_us) const;

    // Runs the firmware up to now.
    void advance(std::uint64_t now_us);
    // When the device next handles a byte or drops off the line (nullopt:
    // nothing pending). Rounded up to whole microseconds.
    std::optional<std::uint64_t> next_device_event_us() const;
    // When the next byte reaches the host (nullopt: none on the way).
    std::optional<std::uint64_t> next_host_arrival_us() const;

    // ---- Observation.
    FlashChip& chip() { return chip_; }
    const FlashChip& chip() const { return chip_; }
    // The 4096 bytes at cartridge addresses 0x1000..0x1FFF.
    std::vector<std::uint8_t> rom_window() const;

    struct State {
        int link_baud = 0;
        int host_baud = 0;
        bool host_open = false;
        bool five_volt = false;
        bool power = false;
        bool bus_mode = false;   // "G" given
        char flash_pin = 0;      // the pin letter given with "P", 0 before
        bool done_lamp = false;
        bool error_lamp = false;
        bool led_awake = false;
        std::uint32_t led_mask = 0;
        int led_blinking = 0;
        LedAnimation led_animation = LedAnimation::idle;
        std::uint32_t address = 0;
        std::array<std::uint16_t, 6> program_prefix{};
        bool reading = false;  // a read begun by "R" waits for "1" or its end
    };
    const State& state() const { return state_; }

    struct Counters {
        std::uint64_t bytes_from_host = 0;  // written by the host
        std::uint64_t bytes_lost = 0;       // sent at a speed the device was not at
        std::uint64_t junk_dropped = 0;     // bytes that began no command
        std::uint64_t frames_nonconforming = 0;  // hex text other than "%x" of its value
        std::uint64_t bytes_to_host = 0;    // sent by the device
        std::uint64_t bytes_garbled = 0;    // reached a host at another speed as junk
        std::uint64_t acks = 0;
        std::uint64_t acks_withheld = 0;
        std::uint64_t packets = 0;          // "T" packets programmed
        std::uint64_t blocks_read = 0;
        std::uint64_t block0_reads = 0;     // array reads of the block at address 0
        std::uint64_t led_applied = 0;
        std::uint64_t led_ignored = 0;      // LED commands without unlock or asleep
        std::uint64_t host_opens = 0;
        std::uint64_t host_closes = 0;
        std::uint64_t wire_to_device_ns = 0;
        std::uint64_t wire_to_host_ns = 0;
        std::uint64_t bus_ns = 0;           // firmware bus cycles
        std::uint64_t program_wait_ns = 0;  // firmware waiting for byte programs
        std::array<std::uint64_t, 256> commands{};  // command bytes handled, by byte
        std::uint64_t glow_erase = 0;       // "E" taken as the erase animation
    };
    const Counters& counters() const { return counters_; }

    // State and counters as key=value lines.
    std::string stats_text(std::uint64_t now_us);

    // Receives trace lines such as "+0.512000s A 1000" (no line end).
    void set_trace(std::function<void(const std::string&)> sink) { trace_sink_ = std::move(sink); }
    // Adds a line of the caller's own to the trace.
    void note(std::uint64_t now_us, const std::string& line) { trace(ns(now_us), line); }

    const Options& options() const { return options_; }

    // Called when the read chosen by `Options::interrupt_read_at` begins
    // (its block held back), at the device's time in microseconds.
    void set_interrupt_hook(std::function<void(std::uint64_t)> hook) { interrupt_hook_ = std::move(hook); }

private:
    enum class Await { command, frame, packet, argument, read_next };
    enum class FrameKind { address, unlock, leds, flash_address, flash_data, program_prefix };
    enum class ArgumentKind { pin, blink };

    struct InByte {
        std::uint64_t at_ns;
        std::uint8_t byte;
        int baud;
    };
    struct OutByte {
        std::uint64_t at_ns;
        std::uint8_t byte;
        int baud;
        bool settled;
    };

    std::uint64_t ns(std::uint64_t us) const;
    std::uint64_t byte_ns(int baud) const;
    int effective_host_baud() const;
    bool has_power_switch() const;
    bool has_5v_select() const;
    bool is_led_edition() const;
    bool cartridge_alive() const;

    void process(std::uint8_t byte, std::uint64_t t);
    void dispatch(std::uint8_t byte, std::uint64_t t);
    void begin_frame(FrameKind kind);
    void end_frame(std::uint64_t t);
    void end_packet(std::uint64_t t);
    void end_argument(std::uint8_t byte, std::uint64_t t);
    void send_block(std::uint64_t t, bool withheld = false);

    void bus_write(std::uint32_t address, std::uint8_t data, std::uint64_t t);
    std::uint8_t bus_read(std::uint32_t address, std::uint64_t t);

    void answer(std::uint8_t byte, std::uint64_t t);
    void send(std::uint8_t byte, std::uint64_t t);
    void ack(std::uint64_t t);
    void drop_off(std::uint64_t t);

    void settle(std::uint64_t t);
    std::uint64_t flood_arrivals(std::uint64_t t) const;

    void trace(std::uint64_t t, const std::string& line);
    void flush_runs();

    Options options_;
    FlashChip chip_;
    std::uint64_t start_ns_;
    State state_;
    Counters counters_;

    // The line.
    std::deque<InByte> rx_;
    std::uint64_t to_device_free_ = 0;
    std::deque<OutByte> tx_;
    std::uint64_t to_host_free_ = 0;
    int host_baud_ = 0;
    std::uint64_t cpu_free_ = 0;
    std::optional<std::uint64_t> dropped_at_;
    std::optional<std::uint64_t> flood_start_;
    int flood_baud_ = 0;
    std::uint64_t flood_taken_ = 0;

    // The parser.
    Await await_ = Await::command;
    FrameKind frame_kind_ = FrameKind::address;
    ArgumentKind argument_kind_ = ArgumentKind::pin;
    std::string frame_text_;
    std::vector<std::uint8_t> packet_;
    int prefix_index_ = 0;
    std::uint16_t flash_address_ = 0;
    bool unlock_pending_ = false;    // a right "#" frame came just before
    bool led_command_unlocked_ = false;
    std::uint64_t packets_started_ = 0;
    std::uint64_t short_reads_done_ = 0;
    std::uint64_t reads_begun_ = 0;  // "R" commands since start
    std::function<void(std::uint64_t)> interrupt_hook_;
    bool flaky_high_ = false;

    // Trace.
    std::function<void(const std::string&)> trace_sink_;
    std::uint64_t lost_run_ = 0;
    std::uint64_t lost_run_at_ = 0;
    std::string junk_run_;
    std::uint64_t junk_run_at_ = 0;
    int junk_run_count_ = 0;
};

}  // namespace sim
