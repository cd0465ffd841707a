#include "sim/device.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace sim {
namespace {

constexpr std::uint64_t never = UINT64_MAX;
constexpr std::uint32_t max_frame_text = 64;  // the firmware's receive buffer

// What a byte turns into on a host whose UART runs at another speed: the
// start bit lands elsewhere in the frame, so mostly runs of ones or zeros.
// None of these is a cartridge mode (1, 2) or the acknowledgement byte.
constexpr std::array<std::uint8_t, 8> garbled_bytes = {0x00, 0xFF, 0x80, 0xFE, 0xF0, 0xE0, 0xF8, 0xC0};
// Junk the faults send; never the acknowledgement byte.
constexpr std::array<std::uint8_t, 6> junk_bytes = {'x', 0x00, 0xFF, '0', 0x80, '?'};
// What the line carries while cartridge power settles.
constexpr std::array<std::uint8_t, 2> power_noise_bytes = {0x00, 0xFF};
// What an unpowered cartridge bus reads: the chip's outputs, unpowered,
// hold the data lines low.
constexpr std::uint8_t dead_bus = 0x00;
constexpr std::uint32_t led_mask_bits = 0x0FFFFFFF;

std::uint64_t ceil_us(std::uint64_t t_ns) { return t_ns / 1000 + (t_ns % 1000 != 0 ? 1 : 0); }

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string hex_byte(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// The firmware reads a frame's text as strtoul does with base 16: leading
// white space, an optional sign and "0x", then hex digits of either case;
// anything after them is ignored, no digits give 0.
struct HexText {
    std::uint32_t value = 0;
    bool conforming = false;  // exactly the lowercase "%x" text of the value
};

HexText parse_hex_text(const std::string& text, std::uint32_t limit) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    std::uint64_t value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        const int digit = c <= '9' ? c - '0' : c - 'a' + 10;
        value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit), 0xFFFFFFFFu);
    }
    HexText result;
    result.value = static_cast<std::uint32_t>(negative ? (0u - static_cast<std::uint32_t>(value)) : value);
    result.conforming = text == hex(result.value) && result.value <= limit;
    return result;
}

// Names for the stats, after the protocol's command constants.
const char* command_name(std::uint8_t byte) {
    switch (static_cast<char>(byte)) {
        case protocol::cmd_cart_mode: return "cart_mode";
        case protocol::cmd_pcb_version: return "pcb_version";
        case protocol::cmd_firmware_version: return "firmware_version";
        case protocol::cmd_fast_link: return "fast_link";
        case protocol::cmd_5v: return "5v";
        case protocol::cmd_power_state: return "power_state";
        case protocol::cmd_power_on: return "power_on";
        case protocol::cmd_power_off: return "power_off";
        case protocol::cmd_done_led: return "done_led";
        case protocol::cmd_error_led: return "error_led";
        case protocol::cmd_gb_mode: return "gb_mode";
        case protocol::cmd_flash_pin: return "flash_pin";
        case protocol::cmd_flash_program: return "flash_program";
        case protocol::cmd_address: return "address";
        case protocol::cmd_read: return "read";
        case protocol::cmd_read_stop: return "read_stop";
        case protocol::cmd_flash_write: return "flash_write";
        case protocol::cmd_write_block: return "write_block";
        case protocol::cmd_glow_wake: return "glow_wake";
        case protocol::cmd_glow_unlock: return "glow_unlock";
        case protocol::cmd_glow_leds: return "glow_leds";
        case protocol::cmd_glow_blink: return "glow_blink";
        case protocol::cmd_glow_idle_off: return "glow_idle_off";
        default: return nullptr;
    }
}

std::vector<std::uint8_t> initial_cells(const Options& options) {
    std::vector<std::uint8_t> cells(FlashChip::size);
    if (options.fill) {
        std::fill(cells.begin(), cells.end(), *options.fill);
        return cells;
    }
    // An old game's worth of bytes: anything but erased, the same every start.
    std::uint32_t x = 0x2600A5A5u;
    for (auto& cell : cells) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        cell = static_cast<std::uint8_t>(x >> 24);
    }
    return cells;
}

FlashChip::Config chip_config(const Options& o) {
    FlashChip::Config c;
    c.id = o.flash_id;
    c.program_ns = o.program_ns;
    c.chip_erase_ns = o.chip_erase_ns;
    c.sector_erase_ns = o.sector_erase_ns;
    c.ignore_autoselect = o.fault_no_autoselect;
    c.ignore_commands = o.fault_dead_chip;
    c.erase_never_ends = o.fault_erase_never_ends;
    return c;
}

}  // namespace

const char* to_string(LedAnimation animation) {
    switch (animation) {
        case LedAnimation::idle: return "idle";
        case LedAnimation::erase: return "erase";
        case LedAnimation::off: return "off";
    }
    return "?";
}

Device::Device(const Options& options, std::uint64_t start_us)
    : options_(options), chip_(chip_config(options)), start_ns_(start_us * 1000) {
    chip_.cells() = initial_cells(options);
    state_.link_baud = options.start_baud;
    state_.power = !has_power_switch();
    to_device_free_ = to_host_free_ = cpu_free_ = start_ns_;
}

// ---- Classes of PCB codes.

bool Device::has_power_switch() const { return options_.pcb >= 5 && options_.pcb <= 89; }
bool Device::has_5v_select() const { return options_.pcb >= 4 && options_.pcb <= 90; }
bool Device::is_led_edition() const { return options_.pcb == 90; }

bool Device::cartridge_alive() const {
    return state_.power && (state_.five_volt || !has_5v_select()) && state_.bus_mode;
}

// ---- Time and the line.

std::uint64_t Device::ns(std::uint64_t us) const { return us * 1000; }

std::uint64_t Device::byte_ns(int baud) const {
    if (baud <= 0) baud = state_.link_baud;
    // Ten bit times: start bit, eight data bits, stop bit.
    return (10'000'000'000ull + static_cast<std::uint64_t>(baud) / 2) / static_cast<std::uint64_t>(baud);
}

int Device::effective_host_baud() const {
    for (int alias : options_.fast_aliases)
        if (alias == host_baud_) return protocol::baud_fast;
    return host_baud_;
}

void Device::host_open(std::uint64_t now_us) {
    advance(now_us);
    state_.host_open = true;
    ++counters_.host_opens;
    flood_taken_ = flood_arrivals(ns(now_us));
    trace(ns(now_us), "host open");
}

void Device::host_close(std::uint64_t now_us) {
    advance(now_us);
    state_.host_open = false;
    ++counters_.host_closes;
    // What was on its way to the host ends in a closed port.
    tx_.clear();
    trace(ns(now_us), "host closed");
}

void Device::set_host_baud(int baud, std::uint64_t now_us) {
    advance(now_us);
    if (baud == host_baud_) return;
    host_baud_ = baud;
    state_.host_baud = baud;
    std::string line = "host speed " + std::to_string(baud);
    if (effective_host_baud() != baud) line += " (taken as " + std::to_string(effective_host_baud()) + ")";
    trace(ns(now_us), line);
}

void Device::host_write(const std::uint8_t* bytes, std::size_t size, std::uint64_t now_us) {
    advance(now_us);
    if (dropped_at_) return;
    const std::uint64_t t = ns(now_us);
    const int baud = effective_host_baud();
    const std::uint64_t bt = byte_ns(baud);
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t at = std::max(t, to_device_free_) + bt;
        to_device_free_ = at;
        rx_.push_back({at, bytes[i], baud});
        ++counters_.bytes_from_host;
        counters_.wire_to_device_ns += bt;
    }
}

std::uint64_t Device::flood_arrivals(std::uint64_t t) const {
    if (!flood_start_ || t < *flood_start_) return 0;
    return (t - *flood_start_) / byte_ns(flood_baud_);
}

void Device::settle(std::uint64_t t) {
    const int host = effective_host_baud();
    for (OutByte& b : tx_) {
        if (b.at_ns > t) break;
        if (b.settled) continue;
        b.settled = true;
        if (b.baud != host) {
            b.byte = garbled_bytes[b.byte % garbled_bytes.size()];
            ++counters_.bytes_garbled;
        }
    }
}

std::size_t Device::host_read(std::uint8_t* out, std::size_t size, std::uint64_t now_us) {
    advance(now_us);
    const std::uint64_t t = ns(now_us);
    std::size_t n = 0;
    while (n < size && !tx_.empty() && tx_.front().at_ns <= t) {
        out[n++] = tx_.front().byte;
        tx_.pop_front();
    }
    if (tx_.empty() && state_.host_open) {
        const std::uint64_t arrived = flood_arrivals(t);
        while (n < size && flood_taken_ < arrived) {
            out[n++] = junk_bytes[flood_taken_++ % junk_bytes.size()];
            ++counters_.bytes_to_host;
        }
    }
    return n;
}

void Device::host_purge(std::uint64_t now_us) {
    advance(now_us);
    const std::uint64_t t = ns(now_us);
    while (!tx_.empty() && tx_.front().at_ns <= t) tx_.pop_front();
    if (tx_.empty()) flood_taken_ = std::max(flood_taken_, flood_arrivals(t));
}

std::size_t Device::host_available(std::uint64_t now_us) {
    advance(now_us);
    const std::uint64_t t = ns(now_us);
    std::size_t n = 0;
    for (const OutByte& b : tx_) {
        if (b.at_ns > t) break;
        ++n;
    }
    if (n == tx_.size() && state_.host_open) n += flood_arrivals(t) - std::min(flood_taken_, flood_arrivals(t));
    return n;
}

bool Device::on_line(std::uint64_t now_us) const { return !(dropped_at_ && ns(now_us) >= *dropped_at_); }

std::optional<std::uint64_t> Device::next_device_event_us() const {
    if (dropped_at_ || rx_.empty()) return std::nullopt;
    const std::uint64_t t = std::max(rx_.front().at_ns, cpu_free_);
    if (t == never) return std::nullopt;
    return ceil_us(t);
}

std::optional<std::uint64_t> Device::next_host_arrival_us() const {
    if (!tx_.empty()) return ceil_us(tx_.front().at_ns);
    if (flood_start_ && state_.host_open)
        return ceil_us(*flood_start_ + (flood_taken_ + 1) * byte_ns(flood_baud_));
    return std::nullopt;
}

void Device::advance(std::uint64_t now_us) {
    const std::uint64_t t_now = ns(now_us);
    while (!rx_.empty()) {
        const InByte b = rx_.front();
        const std::uint64_t t = std::max(b.at_ns, cpu_free_);
        if (t > t_now) break;
        rx_.pop_front();
        if (dropped_at_) continue;
        if (b.baud != state_.link_baud) {
            // A UART at another speed sees no valid frame in these bits.
            ++counters_.bytes_lost;
            if (lost_run_ == 0) lost_run_at_ = t;
            ++lost_run_;
            continue;
        }
        process(b.byte, t);
    }
    chip_.operation(t_now);  // an operation over by now shows in the cells
    settle(t_now);
    flush_runs();
}

// ---- The firmware.

void Device::process(std::uint8_t byte, std::uint64_t t) {
    if (options_.fault_silent) return;
    cpu_free_ = std::max(cpu_free_, t);
    switch (await_) {
        case Await::command: dispatch(byte, t); return;
        case Await::frame:
            if (byte == 0) {
                end_frame(t);
            } else if (frame_text_.size() < max_frame_text) {
                frame_text_.push_back(static_cast<char>(byte));
            }
            return;
        case Await::packet:
            packet_.push_back(byte);
            if (packet_.size() == static_cast<std::size_t>(protocol::block_size)) end_packet(t);
            return;
        case Await::argument: end_argument(byte, t); return;
        case Await::read_next:
            // The firmware's read loop: "1" asks for the next block, any
            // other byte ends the read and is used up by it.
            if (byte == '1') {
                trace(t, "1 (next block)");
                send_block(t);
            } else {
                ++counters_.commands[byte];
                state_.reading = false;
                await_ = Await::command;
                trace(t, byte == static_cast<std::uint8_t>(protocol::cmd_read_stop)
                             ? std::string("0 (end of read)")
                             : "end of read by " + hex_byte(byte));
            }
            return;
    }
}

void Device::dispatch(std::uint8_t byte, std::uint64_t t) {
    // An unlock frame opens the LED commands for the one command after it.
    const bool unlocked = unlock_pending_;
    unlock_pending_ = false;
    const char c = static_cast<char>(byte);
    const bool power_class = has_power_switch();
    const bool led = is_led_edition();

    auto served = [&](std::string_view what) {
        ++counters_.commands[byte];
        trace(t, std::string(1, c) + (what.empty() ? "" : " (" + std::string(what) + ")"));
    };
    auto led_command = [&](std::string_view what) {
        const bool applies = unlocked && state_.led_awake;
        if (applies) ++counters_.led_applied;
        else ++counters_.led_ignored;
        trace(t, std::string(1, c) + " (" + std::string(what) +
                     (applies ? ")" : unlocked ? ", ignored: asleep)" : ", ignored: not unlocked)"));
        return applies;
    };

    if (c == protocol::cmd_cart_mode) {
        served({});
        answer(static_cast<std::uint8_t>(options_.mode), t);
    } else if (c == protocol::cmd_pcb_version) {
        served({});
        answer(static_cast<std::uint8_t>(options_.pcb), t);
    } else if (c == protocol::cmd_firmware_version) {
        served({});
        answer(static_cast<std::uint8_t>(options_.firmware), t);
    } else if (c == protocol::cmd_fast_link && (power_class || options_.pcb == 101)) {
        served("link to 1700000");
        state_.link_baud = protocol::baud_fast;
    } else if (c == protocol::cmd_5v && has_5v_select()) {
        served("5 V");
        state_.five_volt = true;
    } else if (c == protocol::cmd_power_state && power_class) {
        served({});
        answer(state_.power ? 1 : 0, t);
    } else if (c == protocol::cmd_power_on && power_class) {
        served("power on");
        if (!state_.power) {
            state_.power = true;
            state_.done_lamp = state_.error_lamp = false;
            for (int i = 0; i < options_.power_noise; ++i)
                send(power_noise_bytes[static_cast<std::size_t>(i) % power_noise_bytes.size()], t);
        }
    } else if (c == protocol::cmd_power_off && power_class) {
        served("power off");
        state_.power = false;
        chip_.power_loss(t);
    } else if (c == protocol::cmd_done_led && power_class) {
        served("done lamp");
        state_.done_lamp = true;
    } else if (c == protocol::cmd_error_led && power_class) {
        served("error lamp");
        state_.error_lamp = true;
    } else if (c == protocol::cmd_gb_mode) {
        served("cartridge bus mode");
        state_.bus_mode = true;
    } else if (c == protocol::cmd_flash_pin) {
        ++counters_.commands[byte];
        argument_kind_ = ArgumentKind::pin;
        await_ = Await::argument;
    } else if (c == protocol::cmd_glow_erase && led && unlocked) {
        ++counters_.glow_erase;
        if (led_command("erase animation")) state_.led_animation = LedAnimation::erase;
    } else if (c == protocol::cmd_flash_program) {
        served("flash program set-up");
        prefix_index_ = 0;
        begin_frame(FrameKind::program_prefix);
    } else if (c == protocol::cmd_address) {
        ++counters_.commands[byte];
        begin_frame(FrameKind::address);
    } else if (c == protocol::cmd_read) {
        served({});
        state_.reading = true;
        // The test hook: this read stays pending until the host's next byte.
        ++reads_begun_;
        const bool interrupted = options_.interrupt_read_at && reads_begun_ == *options_.interrupt_read_at;
        send_block(t, interrupted);
        if (interrupted) {
            trace(t, "hook: block held back, interrupting the host");
            if (interrupt_hook_) interrupt_hook_(ceil_us(t));
        }
    } else if (c == protocol::cmd_flash_write) {
        ++counters_.commands[byte];
        begin_frame(FrameKind::flash_address);
    } else if (c == protocol::cmd_write_block) {
        ++counters_.commands[byte];
        if (options_.fault_drop_after_packets && packets_started_ >= *options_.fault_drop_after_packets) {
            drop_off(t);
            return;
        }
        ++packets_started_;
        packet_.clear();
        await_ = Await::packet;
    } else if (c == protocol::cmd_glow_wake && led) {
        served("wake");
        state_.led_awake = true;
    } else if (c == protocol::cmd_glow_unlock && led) {
        ++counters_.commands[byte];
        begin_frame(FrameKind::unlock);
    } else if (c == protocol::cmd_glow_leds && led) {
        ++counters_.commands[byte];
        led_command_unlocked_ = unlocked;
        begin_frame(FrameKind::leds);
    } else if (c == protocol::cmd_glow_blink && led) {
        ++counters_.commands[byte];
        led_command_unlocked_ = unlocked;
        argument_kind_ = ArgumentKind::blink;
        await_ = Await::argument;
    } else if (c == protocol::cmd_glow_idle_off && led) {
        ++counters_.commands[byte];
        if (led_command("idle animation off")) state_.led_animation = LedAnimation::off;
    } else {
        ++counters_.junk_dropped;
        if (junk_run_count_ == 0) junk_run_at_ = t;
        junk_run_ += " " + hex_byte(byte).substr(2);
        if (++junk_run_count_ == 16) flush_runs();
    }
}

void Device::begin_frame(FrameKind kind) {
    frame_kind_ = kind;
    frame_text_.clear();
    await_ = Await::frame;
}

void Device::end_frame(std::uint64_t t) {
    const std::string text = frame_text_;
    frame_text_.clear();
    await_ = Await::command;
    auto parsed = [&](std::uint32_t limit) {
        const HexText h = parse_hex_text(text, limit);
        if (!h.conforming) ++counters_.frames_nonconforming;
        return h;
    };
    auto shown = [](const std::string& s, const HexText& h) {
        return s + (h.conforming ? "" : " (nonconforming)");
    };

    switch (frame_kind_) {
        case FrameKind::address: {
            const HexText h = parsed(0xFFFFFFFF);
            state_.address = h.value;
            trace(t, shown("A " + text, h));
            return;
        }
        case FrameKind::unlock: {
            const HexText h = parsed(0xFFFFFFFF);
            unlock_pending_ = h.value == protocol::led_unlock_key;
            trace(t, shown("# " + text, h) + (unlock_pending_ ? " (unlock)" : " (wrong key)"));
            return;
        }
        case FrameKind::leds: {
            const HexText h = parsed(led_mask_bits);
            const bool applies = led_command_unlocked_ && state_.led_awake;
            if (applies) {
                ++counters_.led_applied;
                state_.led_mask = h.value & led_mask_bits;
            } else {
                ++counters_.led_ignored;
            }
            trace(t, shown("L " + text, h) +
                         (applies ? " (shown)" : led_command_unlocked_ ? " (ignored: asleep)" : " (ignored: not unlocked)"));
            return;
        }
        case FrameKind::flash_address: {
            const HexText h = parsed(0xFFFF);
            flash_address_ = static_cast<std::uint16_t>(h.value);
            trace(t, shown("F " + text, h));
            frame_kind_ = FrameKind::flash_data;
            await_ = Await::frame;
            return;
        }
        case FrameKind::flash_data: {
            const HexText h = parsed(0xFF);
            trace(t, shown("hex " + text, h));
            bus_write(flash_address_, static_cast<std::uint8_t>(h.value), t);
            const std::uint64_t done = t + options_.bus_cycle_ns;
            cpu_free_ = std::max(cpu_free_, done);
            ack(done);
            return;
        }
        case FrameKind::program_prefix: {
            const HexText h = parsed(0xFFFF);
            state_.program_prefix[static_cast<std::size_t>(prefix_index_)] = static_cast<std::uint16_t>(h.value);
            trace(t, shown("hex " + text, h));
            ack(t);
            if (++prefix_index_ < static_cast<int>(state_.program_prefix.size())) {
                frame_kind_ = FrameKind::program_prefix;
                await_ = Await::frame;
            }
            return;
        }
    }
}

void Device::end_argument(std::uint8_t byte, std::uint64_t t) {
    await_ = Await::command;
    switch (argument_kind_) {
        case ArgumentKind::pin:
            state_.flash_pin = static_cast<char>(byte);
            trace(t, std::string("P ") + (std::isprint(byte) ? std::string(1, static_cast<char>(byte)) : hex_byte(byte)));
            return;
        case ArgumentKind::blink: {
            const bool applies = led_command_unlocked_ && state_.led_awake;
            if (applies) {
                ++counters_.led_applied;
                state_.led_blinking = byte;
            } else {
                ++counters_.led_ignored;
            }
            trace(t, "B " + std::to_string(byte) +
                         (applies ? " (blinking)" : led_command_unlocked_ ? " (ignored: asleep)" : " (ignored: not unlocked)"));
            return;
        }
    }
}

void Device::end_packet(std::uint64_t t) {
    await_ = Await::command;
    trace(t, "T [64 bytes] at 0x" + hex(state_.address));
    const std::uint64_t cycle = options_.bus_cycle_ns;
    std::uint64_t tc = t;
    // A firmware that acknowledges packets it never programmed.
    const std::size_t programmed = options_.fault_ignore_writes ? 0 : packet_.size();
    for (std::size_t i = 0; i < programmed; ++i) {
        // Each byte gets the stored command prefix and its data cycle.
        for (std::size_t k = 0; k < state_.program_prefix.size(); k += 2) {
            bus_write(state_.program_prefix[k], static_cast<std::uint8_t>(state_.program_prefix[k + 1]), tc);
            tc += cycle;
        }
        bus_write(state_.address + static_cast<std::uint32_t>(i), packet_[i], tc);
        tc += cycle;
        // The firmware polls the chip until a program it started is over;
        // a cycle the chip ignored leaves nothing to wait for.
        if (chip_.operation(tc) == FlashChip::Operation::program) {
            counters_.program_wait_ns += chip_.busy_until() - tc;
            tc = chip_.busy_until();
        }
    }
    state_.address += static_cast<std::uint32_t>(protocol::block_size);
    ++counters_.packets;
    cpu_free_ = std::max(cpu_free_, tc);
    ack(tc);
}

void Device::send_block(std::uint64_t t, bool withheld) {
    ++counters_.blocks_read;
    const std::uint32_t base = state_.address;
    const std::uint64_t cycle = options_.bus_cycle_ns;
    const bool array_read_at_0 = base % FlashChip::size == 0 && cartridge_alive() && !chip_.busy(t) &&
                                 !chip_.in_id_mode();
    std::array<std::uint8_t, protocol::block_size> block{};
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = bus_read(base + static_cast<std::uint32_t>(i), t + i * cycle);
    counters_.bus_ns += block.size() * cycle;

    if (array_read_at_0) {
        const std::uint64_t n = ++counters_.block0_reads;
        // A badly seated cartridge: a data line that does not hold. The
        // change lies in the first 8 bytes, away from byte 0 that the erase
        // wait looks at.
        if (options_.fault_unstable_always) block[7] ^= static_cast<std::uint8_t>(1 + (n - 1) % 255);
        else if (options_.fault_unstable_at_read && n >= *options_.fault_unstable_at_read) block[7] ^= 0xA5;
    }
    state_.address += static_cast<std::uint32_t>(protocol::block_size);

    std::string line = "-> [64 bytes from 0x" + hex(base) + "]";
    for (std::size_t i = 0; i < 8; ++i) line += " " + hex_byte(block[i]).substr(2);
    trace(t, line);

    const bool split = !withheld && options_.fault_split_block_ms &&
                       (!options_.fault_split_only_block || counters_.blocks_read == *options_.fault_split_only_block);
    const std::uint64_t pause = split ? std::uint64_t{*options_.fault_split_block_ms} * 1'000'000 : 0;
    std::size_t sent = withheld ? 0 : block.size();
    if (!withheld && options_.fault_short_read && base == *options_.fault_short_read &&
        short_reads_done_ < options_.fault_short_read_times) {
        ++short_reads_done_;
        sent = static_cast<std::size_t>(options_.fault_split_at);
        trace(t, "fault: block cut short after " + std::to_string(sent) + " bytes");
    }
    for (std::size_t i = 0; i < sent; ++i) {
        std::uint64_t ready = t + (i + 1) * cycle;
        if (split && i >= static_cast<std::size_t>(options_.fault_split_at)) ready += pause;
        send(block[i], ready);
    }
    if (split) trace(t, "fault: block split after " + std::to_string(options_.fault_split_at) + " bytes");
    cpu_free_ = std::max(cpu_free_, t + block.size() * cycle + pause);
    await_ = Await::read_next;
}

void Device::bus_write(std::uint32_t address, std::uint8_t data, std::uint64_t t) {
    counters_.bus_ns += options_.bus_cycle_ns;
    // Only with the flash write strobe selected does a write cycle reach the
    // chip's write-enable input.
    if (cartridge_alive() && state_.flash_pin == protocol::flash_write_pin) chip_.write(address % FlashChip::size, data, t);
}

std::uint8_t Device::bus_read(std::uint32_t address, std::uint64_t t) {
    if (!cartridge_alive()) return dead_bus;
    const std::uint32_t cell = address % FlashChip::size;
    std::uint8_t data = chip_.read(cell, t);
    // A data line shorted high at one address, whatever the chip drives.
    if (const auto& stuck = options_.fault_stuck_bit; stuck && stuck->address % FlashChip::size == cell)
        data |= static_cast<std::uint8_t>(1u << stuck->bit);
    if (const auto& flaky = options_.fault_flaky_bit; flaky && flaky->address % FlashChip::size == cell) {
        flaky_high_ = !flaky_high_;
        const auto mask = static_cast<std::uint8_t>(1u << flaky->bit);
        data = flaky_high_ ? static_cast<std::uint8_t>(data | mask) : static_cast<std::uint8_t>(data & ~mask);
    }
    return data;
}

// ---- Answers.

void Device::answer(std::uint8_t byte, std::uint64_t t) {
    send(byte, t);
    trace(t, "-> " + hex_byte(byte));
}

void Device::send(std::uint8_t byte, std::uint64_t t) {
    if (flood_start_ || dropped_at_) return;
    const std::uint64_t bt = byte_ns(state_.link_baud);
    const std::uint64_t at = std::max(t, to_host_free_) + bt;
    to_host_free_ = at;
    ++counters_.bytes_to_host;
    counters_.wire_to_host_ns += bt;
    if (state_.host_open) tx_.push_back({at, byte, state_.link_baud, false});
}

void Device::ack(std::uint64_t t) {
    if (flood_start_) return;
    if (options_.fault_flood_after_acks && counters_.acks >= *options_.fault_flood_after_acks) {
        flood_start_ = std::max(t, to_host_free_);
        flood_baud_ = state_.link_baud;
        flood_taken_ = 0;
        cpu_free_ = never;
        trace(t, "fault: endless junk instead of the acknowledgement");
        return;
    }
    if (options_.fault_stop_acks_after && counters_.acks >= *options_.fault_stop_acks_after) {
        ++counters_.acks_withheld;
        trace(t, "fault: acknowledgement withheld");
        return;
    }
    for (int i = 0; i < options_.fault_junk_before_ack; ++i)
        send(junk_bytes[static_cast<std::size_t>(i) % junk_bytes.size()], t);
    send(protocol::ack, t);
    ++counters_.acks;
    trace(t, options_.fault_junk_before_ack > 0
                 ? "-> " + std::to_string(options_.fault_junk_before_ack) + " junk bytes, 1"
                 : std::string("-> 1"));
}

void Device::drop_off(std::uint64_t t) {
    dropped_at_ = t;
    rx_.clear();
    tx_.clear();
    trace(t, "fault: dropped off the line");
}

// ---- Observation.

std::vector<std::uint8_t> Device::rom_window() const {
    const auto first = chip_.cells().begin() + protocol::rom_base;
    return {first, first + protocol::rom_size};
}

void Device::trace(std::uint64_t t, const std::string& line) {
    if (!trace_sink_) return;
    flush_runs();
    const std::uint64_t since = t >= start_ns_ ? t - start_ns_ : 0;
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "+%llu.%06llus ", static_cast<unsigned long long>(since / 1'000'000'000),
                  static_cast<unsigned long long>(since % 1'000'000'000 / 1000));
    trace_sink_(stamp + line);
}

void Device::flush_runs() {
    if (lost_run_ > 0) {
        const std::uint64_t n = lost_run_, at = lost_run_at_;
        lost_run_ = 0;
        trace(at, "lost " + std::to_string(n) + " bytes (host at " + std::to_string(effective_host_baud()) +
                      ", device at " + std::to_string(state_.link_baud) + ")");
    }
    if (junk_run_count_ > 0) {
        const std::string bytes = junk_run_;
        const std::uint64_t at = junk_run_at_;
        junk_run_.clear();
        junk_run_count_ = 0;
        trace(at, "junk" + bytes);
    }
}

std::string Device::stats_text(std::uint64_t now_us) {
    advance(now_us);
    const std::uint64_t t = ns(now_us);
    const FlashChip::Counters& chip = chip_.counters();
    std::string out;
    auto line = [&](const std::string& key, const std::string& value) { out += key + "=" + value + "\n"; };
    auto num = [&](const std::string& key, std::uint64_t value) { line(key, std::to_string(value)); };

    num("pcb", static_cast<std::uint64_t>(options_.pcb));
    num("firmware", static_cast<std::uint64_t>(options_.firmware));
    num("mode", static_cast<std::uint64_t>(options_.mode));
    num("uptime_ns", t >= start_ns_ ? t - start_ns_ : 0);
    num("on_line", on_line(now_us) ? 1 : 0);
    num("link_baud", static_cast<std::uint64_t>(state_.link_baud));
    num("host_baud", static_cast<std::uint64_t>(std::max(state_.host_baud, 0)));
    num("host_open", state_.host_open ? 1 : 0);
    num("host_opens", counters_.host_opens);
    num("host_closes", counters_.host_closes);
    num("five_volt", state_.five_volt ? 1 : 0);
    num("power", state_.power ? 1 : 0);
    num("bus_mode", state_.bus_mode ? 1 : 0);
    line("flash_pin", state_.flash_pin == 0 ? "none" : std::string(1, state_.flash_pin));
    num("done_lamp", state_.done_lamp ? 1 : 0);
    num("error_lamp", state_.error_lamp ? 1 : 0);
    num("led_awake", state_.led_awake ? 1 : 0);
    line("led_mask", "0x" + hex(state_.led_mask));
    num("led_blinking", static_cast<std::uint64_t>(state_.led_blinking));
    line("led_animation", to_string(state_.led_animation));
    num("led_applied", counters_.led_applied);
    num("led_ignored", counters_.led_ignored);
    line("address", "0x" + hex(state_.address));
    std::string prefix;
    for (std::uint16_t v : state_.program_prefix) prefix += (prefix.empty() ? "" : ",") + hex(v);
    line("program_prefix", prefix);
    num("chip_id_mode", chip_.in_id_mode() ? 1 : 0);
    num("chip_busy", chip_.busy(t) ? 1 : 0);
    num("chip_programs", chip.programs);
    num("chip_erases", chip.chip_erases);
    num("chip_sector_erases", chip.sector_erases);
    num("chip_ignored_while_busy", chip.ignored_while_busy);
    num("chip_broken_sequences", chip.broken_sequences);
    num("acks", counters_.acks);
    num("acks_withheld", counters_.acks_withheld);
    num("packets", counters_.packets);
    num("blocks_read", counters_.blocks_read);
    num("block0_reads", counters_.block0_reads);
    num("bytes_from_host", counters_.bytes_from_host);
    num("bytes_lost", counters_.bytes_lost);
    num("junk_dropped", counters_.junk_dropped);
    num("frames_nonconforming", counters_.frames_nonconforming);
    num("bytes_to_host", counters_.bytes_to_host);
    num("bytes_garbled", counters_.bytes_garbled);
    num("wire_to_device_ns", counters_.wire_to_device_ns);
    num("wire_to_host_ns", counters_.wire_to_host_ns);
    num("bus_ns", counters_.bus_ns);
    num("program_wait_ns", counters_.program_wait_ns);
    num("program_ns", chip.program_ns);
    num("erase_ns", chip.erase_ns);
    for (int b = 0; b < 256; ++b)
        if (const char* name = command_name(static_cast<std::uint8_t>(b)))
            num(std::string("cmd_") + name, counters_.commands[static_cast<std::size_t>(b)]);
    num("cmd_glow_erase", counters_.glow_erase);
    return out;
}

}  // namespace sim
