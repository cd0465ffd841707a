// A small scripted Tarnlink RW with a JEDEC flash chip in the slot, built on
// ScriptedPeer's on_receive: it parses the host's frames as they arrive and
// answers them (acknowledgements, 64-byte blocks), with a few faults to
// switch on. Also the host's transcript: its drained frames and its pauses
// in the order they happened, which the fake's call log alone cannot show
// because it records the size of each write but not its bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/protocol_constants.h"
#include "tests/support/fake_platform.h"

namespace bus {

using Block = std::array<std::uint8_t, protocol::block_size>;

// Prefix of the call-log lines that carry the bytes of one host write.
inline const std::string sent_tag = "sent ";

// Puts the bytes of one host write into the call log, where they land
// between the pauses around them. For a peer's receive.
inline void log_host_bytes(const std::uint8_t* bytes, std::size_t size) {
    fake::world().calls.push_back(sent_tag + std::string(reinterpret_cast<const char*>(bytes), size));
}

// The same for a ScriptedPeer's on_receive: what came since the cursor.
inline void log_host_bytes(const fake::ScriptedPeer& peer, std::size_t& cursor) {
    if (cursor >= peer.received.size()) return;
    fake::world().calls.push_back(sent_tag + peer.received.substr(cursor));
    cursor = peer.received.size();
}

// The host's side of the call log: each drained frame as its bytes, "sleep N"
// for each pause, "discard console input" and "exit N". Bytes that a pause,
// a discard or the end finds not yet drained show up with " (undrained)".
// Only works with a peer that logs its bytes (log_host_bytes).
inline std::vector<std::string> transcript() {
    std::vector<std::string> out;
    std::string pending;
    bool have_pending = false;
    auto close_pending = [&](const char* suffix) {
        if (!have_pending) return;
        out.push_back(pending + suffix);
        pending.clear();
        have_pending = false;
    };
    for (const std::string& line : fake::world().calls) {
        if (line.rfind(sent_tag, 0) == 0) {
            pending += line.substr(sent_tag.size());
            have_pending = true;
        } else if (line == "drain") {
            close_pending("");
        } else if (line.rfind("sleep ", 0) == 0 || line.rfind("exit ", 0) == 0 ||
                   line == "discard console input") {
            close_pending(" (undrained)");
            out.push_back(line);
        }
    }
    close_pending(" (undrained)");
    return out;
}

// How the chip decodes its command sequences: the unlock cycles it expects.
struct ChipCommands {
    std::uint16_t unlock_address_1;
    std::uint8_t unlock_byte_1;
    std::uint16_t unlock_address_2;
    std::uint8_t unlock_byte_2;
};
inline constexpr ChipCommands method4_chip{0x5555, 0xAA, 0x2AAA, 0x55};

class Cartridge {
public:
    struct Cycle {
        std::uint16_t address;
        std::uint8_t data;
        bool operator==(const Cycle&) const = default;
    };

    explicit Cartridge(ChipCommands commands = method4_chip) : commands_(commands) {
        for (std::size_t i = 0; i < contents.size(); i++)
            contents[i] = static_cast<std::uint8_t>(i * 7 + 3);  // any non-blank game
        id.fill(0xFF);
        peer.on_receive = [this](fake::ScriptedPeer& p, std::uint64_t now) {
            log_host_bytes(p, logged_);
            while (parsed_ < p.received.size())
                take(static_cast<std::uint8_t>(p.received[parsed_++]), now);
        };
    }
    Cartridge(const Cartridge&) = delete;
    Cartridge& operator=(const Cartridge&) = delete;

    fake::ScriptedPeer peer;

    // The chip.
    std::array<std::uint8_t, 0x10000> contents{};
    Block id{};                 // what a read at id_address gives in ID mode
    std::uint32_t id_address = 0;
    bool ignores_autoselect = false;
    int busy_reads = 0;         // reads that still show erase status bits

    // Faults and timing.
    // Changes a block of the contents before it goes out; read counts every
    // "R" from 1.
    std::function<void(Block&, int read)> distort;
    std::size_t prompt_bytes = protocol::block_size;  // sent at once per block
    std::optional<std::uint64_t> rest_after_us;       // the rest, or never
    bool mute = false;                                // never answers "R"
    std::uint64_t ack_delay_us = 0;
    std::function<void(int read)> after_read;         // runs once a block is queued

    // What the device saw.
    char pin = 0;
    int program_setups = 0;                  // "E" commands
    std::vector<std::uint16_t> prefix;       // the hex frames after "E"
    std::vector<Cycle> cycles;               // "F" write cycles
    std::vector<std::uint32_t> read_addresses;
    int reads = 0;
    int error_lamps = 0;
    int frames_before_ack = 0;  // frames begun while an acknowledgement was still on its way
    bool in_id_mode = false;
    std::string unparsed;       // bytes that fit no frame

    // True when every byte the device queued has been taken by the host.
    bool all_taken() {
        std::uint8_t byte = 0;
        return peer.transmit(&byte, 1, UINT64_MAX) == 0;
    }

private:
    enum class State { idle, address, flash_address, flash_data, prefix_value, pin };

    static bool hex_digit(std::uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f'); }

    std::uint32_t parse_hex() {
        if (text_.empty()) {
            unparsed += "<empty number>";
            return 0;
        }
        for (char c : text_)
            if (!hex_digit(static_cast<std::uint8_t>(c))) unparsed += "<bad digit " + text_ + ">";
        return static_cast<std::uint32_t>(std::stoul(text_, nullptr, 16));
    }

    void acknowledge(std::uint64_t now) {
        ack_due_ = now + ack_delay_us;
        peer.send_byte(protocol::ack, ack_due_);
    }

    void take(std::uint8_t b, std::uint64_t now) {
        if (state_ == State::idle) {
            // A frame that starts before the previous acknowledgement could
            // have been read was sent without waiting for it.
            if (now < ack_due_) ++frames_before_ack;
            if (prefix_left_ > 0 && hex_digit(b)) {
                state_ = State::prefix_value;
                text_.assign(1, static_cast<char>(b));
                return;
            }
            prefix_left_ = 0;
            command(b, now);
            return;
        }
        if (state_ == State::pin) {
            pin = static_cast<char>(b);
            state_ = State::idle;
            return;
        }
        if (b != 0) {
            text_ += static_cast<char>(b);
            return;
        }
        const std::uint32_t value = parse_hex();
        text_.clear();
        switch (state_) {
            case State::address: address_ = value; state_ = State::idle; break;
            case State::flash_address:
                flash_address_ = static_cast<std::uint16_t>(value);
                state_ = State::flash_data;
                break;
            case State::flash_data:
                write_cycle(flash_address_, static_cast<std::uint8_t>(value));
                acknowledge(now);
                state_ = State::idle;
                break;
            case State::prefix_value:
                prefix.push_back(static_cast<std::uint16_t>(value));
                --prefix_left_;
                acknowledge(now);
                state_ = State::idle;
                break;
            default: state_ = State::idle; break;
        }
    }

    void command(std::uint8_t b, std::uint64_t now) {
        switch (b) {
            case protocol::cmd_address: state_ = State::address; text_.clear(); break;
            case protocol::cmd_flash_write: state_ = State::flash_address; text_.clear(); break;
            case protocol::cmd_flash_pin: state_ = State::pin; break;
            case protocol::cmd_flash_program: ++program_setups; prefix_left_ = 6; break;
            case protocol::cmd_read: read(now); break;
            case protocol::cmd_read_stop: break;
            case protocol::cmd_error_led: ++error_lamps; break;
            default: unparsed += static_cast<char>(b); break;
        }
    }

    // The JEDEC sequences the checks need: two unlock cycles and 0x90 enter
    // ID mode, 0xF0 anywhere returns to reading.
    void write_cycle(std::uint16_t address, std::uint8_t data) {
        cycles.push_back({address, data});
        if (data == 0xF0) {
            in_id_mode = false;
            unlock_step_ = 0;
            return;
        }
        if (unlock_step_ == 0 && address == commands_.unlock_address_1 && data == commands_.unlock_byte_1) {
            unlock_step_ = 1;
        } else if (unlock_step_ == 1 && address == commands_.unlock_address_2 &&
                   data == commands_.unlock_byte_2) {
            unlock_step_ = 2;
        } else {
            if (unlock_step_ == 2 && address == commands_.unlock_address_1 && data == 0x90 &&
                !ignores_autoselect)
                in_id_mode = true;
            unlock_step_ = 0;
        }
    }

    void read(std::uint64_t now) {
        ++reads;
        read_addresses.push_back(address_);
        if (mute) return;
        Block block{};
        if (in_id_mode && address_ == id_address) {
            block = id;
        } else if (busy_reads > 0) {
            // Toggling status bits, never 0xFF, while the erase runs.
            block.fill(reads % 2 == 0 ? 0x44 : 0x04);
            --busy_reads;
        } else {
            for (std::size_t i = 0; i < block.size(); i++) block[i] = contents[(address_ + i) & 0xFFFF];
            if (distort) distort(block, reads);
        }
        for (std::size_t i = 0; i < block.size(); i++) {
            if (i < prompt_bytes)
                peer.send_byte(block[i], now);
            else if (rest_after_us)
                peer.send_byte(block[i], now + *rest_after_us);
        }
        if (after_read) after_read(reads);
    }

    ChipCommands commands_;
    std::size_t logged_ = 0;
    std::size_t parsed_ = 0;
    State state_ = State::idle;
    std::string text_;
    int prefix_left_ = 0;
    std::uint32_t address_ = 0;
    std::uint16_t flash_address_ = 0;
    int unlock_step_ = 0;
    std::uint64_t ack_due_ = 0;
};

}  // namespace bus
