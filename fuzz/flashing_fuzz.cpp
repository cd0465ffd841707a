// The device's side: the whole flashing procedure (flasher_main with a ROM
// file) in process on the test seam and its virtual clock, against a device
// whose every answer comes from the fuzz input: bytes, silences, short
// blocks, floods, dropping off the line, Ctrl+C in the middle of a poll.
//
// Every run must end through one of the ends the program has (status 0 or 1
// with its message, or Ctrl+C), within a bounded virtual time and number of
// platform calls; a run that reports "Completed." must have had each of its
// 64 packets, carrying the image, acknowledged. The sanitizers catch reads
// past readBuffer and undefined behaviour.
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "device/rs232.h"
#include "device/setup.h"
#include "flasher/flasher.h"
#include "fuzz/flashing_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/input_reader.h"
#include "tests/support/fake_platform.h"

namespace {

using fuzz::flashing::ConfigChoice;
using fuzz::flashing::Reaction;
using fuzz::flashing::RomChoice;

// The longest a run can take when every wait of the program runs to its
// limit (about 8 minutes, most of it the erase wait's 240 polls), doubled.
constexpr std::uint64_t max_run_us = 16ull * 60 * 1'000'000;
// Logged platform calls (all but reads) and the device's polls of a run.
constexpr std::size_t max_calls = 20'000;
constexpr std::uint64_t max_polls = 40'000'000;

constexpr std::size_t packet_size = 1 + protocol::block_size;
constexpr std::size_t packet_count = protocol::rom_size / protocol::block_size;

struct Rom {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, protocol::rom_size> window{};
    bool exists = true;
};

std::vector<Rom> make_roms() {
    std::vector<Rom> roms;
    const char* names[] = {"full.bin", "half.bin", "short.bin", "empty.bin", "big.bin", "missing.bin"};
    for (std::size_t i = 0; i < static_cast<std::size_t>(RomChoice::count); ++i) {
        Rom rom;
        rom.path = fuzz::scratch_dir() + "/" + names[i];
        for (std::size_t k = 0; k < fuzz::flashing::rom_sizes[i]; ++k) rom.bytes.push_back(fuzz::flashing::rom_byte(k));
        rom.window = fuzz::flashing::expected_window(static_cast<RomChoice>(i));
        rom.exists = i != static_cast<std::size_t>(RomChoice::missing);
        if (rom.exists) {
            std::ofstream out(rom.path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(rom.bytes.data()), static_cast<std::streamsize>(rom.bytes.size()));
            if (!out) fuzz::fail("cannot write %s", rom.path.c_str());
        }
        roms.push_back(rom);
    }
    return roms;
}

const std::vector<Rom>& roms() {
    static const std::vector<Rom> all = make_roms();
    return all;
}

// The 64 data bytes packet k must carry for this image.
std::vector<std::uint8_t> expected_packet(const Rom& rom, std::size_t k) {
    const auto from = rom.window.begin() + static_cast<std::ptrdiff_t>(k * protocol::block_size);
    return {from, from + protocol::block_size};
}

// The device: each time the host polls it while it has nothing to say, it
// takes the next reaction from the input.
class FuzzDevice : public fake::Peer {
public:
    explicit FuzzDevice(fuzz::InputReader& in) : in_(in) {}

    struct Packet {
        std::vector<std::uint8_t> data;
        bool acknowledged = false;  // a "1" reached the host after it
        std::size_t stream_pos = 0; // bytes of other writes before it
    };

    // Everything but the packets, in order, and the packets apart.
    std::string others;
    std::vector<Packet> packets;
    // Bytes handed to the host once all packets were sent, each chunk with
    // the length of `others` when it went.
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> after_packets;
    std::uint64_t polls = 0;

    bool interrupted = false;
    std::string after_interrupt;  // what the host wrote once Ctrl+C came
    bool expect_stop = false;
    bool expect_power_off = false;

    void receive(const std::uint8_t* bytes, std::size_t size, std::uint64_t) override {
        if (interrupted) after_interrupt.append(reinterpret_cast<const char*>(bytes), size);
        const bool interrupt_now = interrupt_on_write_ && !interrupted;
        interrupt_on_write_ = false;
        if (size == packet_size && bytes[0] == static_cast<std::uint8_t>(protocol::cmd_write_block)) {
            packets.push_back({std::vector<std::uint8_t>(bytes + 1, bytes + size), false, others.size()});
        } else {
            others.append(reinterpret_cast<const char*>(bytes), size);
        }
        written_.append(reinterpret_cast<const char*>(bytes), size);
        previous_write_ = last_write_;
        last_write_.assign(reinterpret_cast<const char*>(bytes), size);
        if (interrupt_now) press_ctrl_c(true);
    }

    std::size_t transmit(std::uint8_t* out, std::size_t size, std::uint64_t now) override {
        ++polls;
        for (;;) {
            std::size_t n = 0;
            while (n < size && !queue_.empty()) {
                out[n++] = queue_.front();
                queue_.pop_front();
            }
            if (n == 0 && flood_left_ > 0) {
                while (n < size && flood_left_ > 0) {
                    out[n++] = flood_byte_;
                    if (flood_left_ != UINT64_MAX) --flood_left_;
                }
            }
            if (n > 0) {
                note_delivered(out, n);
                return n;
            }
            if (now < quiet_until_) return 0;
            if (until_) {
                if (written_.find(static_cast<char>(*until_), until_from_) == std::string::npos) {
                    // Only bytes written from now on can still bring it.
                    until_from_ = written_.size();
                    return 0;
                }
                until_.reset();
            }
            if (in_.empty() || !online_) return 0;
            take_reaction(now);
        }
    }

    void discard_input(std::uint64_t) override { queue_.clear(); }
    bool connected() const override { return online_; }

    // The port in use leads to this device and the device can hear it.
    bool on_port_in_use() const {
        return online_ && cport_nr >= 0 && cport_nr < RS232_PORTNR &&
               Cport[static_cast<std::size_t>(cport_nr)] != platform::invalid_handle &&
               fake::world().open[cport_nr + 1] && fake::world().ports[cport_nr + 1] == this;
    }

private:
    void note_delivered(const std::uint8_t* bytes, std::size_t n) {
        if (packets.size() == packet_count) after_packets.push_back({others.size(), {bytes, bytes + n}});
        if (packets.empty() || packets.back().acknowledged) return;
        for (std::size_t i = 0; i < n; ++i)
            if (bytes[i] == protocol::ack) packets.back().acknowledged = true;
    }

    void take_reaction(std::uint64_t now) {
        const std::size_t mark = mark_;
        mark_ = written_.size();
        switch (static_cast<Reaction>(in_.u8() % static_cast<std::uint8_t>(Reaction::count))) {
            case Reaction::bytes: {
                std::size_t got = 0;
                const std::uint8_t* bytes = in_.bytes(in_.u8(), &got);
                queue_.insert(queue_.end(), bytes, bytes + got);
                return;
            }
            case Reaction::silence_us: quiet_until_ = now + in_.u16(); return;
            case Reaction::silence_ms: quiet_until_ = now + std::uint64_t{in_.u16()} * 1000; return;
            case Reaction::until_written:
                until_ = in_.u8();
                until_from_ = mark;
                return;
            case Reaction::flood:
                flood_byte_ = in_.u8();
                flood_left_ = std::uint64_t{in_.u16()} * 8 + 1;
                return;
            case Reaction::endless_flood:
                flood_byte_ = in_.u8();
                flood_left_ = UINT64_MAX;
                return;
            case Reaction::drop_off:
                online_ = false;
                queue_.clear();
                flood_left_ = 0;
                return;
            case Reaction::interrupt: press_ctrl_c(false); return;
            case Reaction::interrupt_on_write: interrupt_on_write_ = true; return;
            case Reaction::count: return;
        }
    }

    // mid_write: Ctrl+C comes as the host's latest write has just been made.
    void press_ctrl_c(bool mid_write) {
        if (interrupted || fake::world().interrupt_handler == nullptr) return;
        interrupted = true;
        // A read begun by "R" (nothing is written while it runs) gets its
        // stop first, on any device; in the middle of the stop's own write
        // the host cannot know yet that it went out, and sends another.
        const bool reading = last_write_ == std::string(1, protocol::cmd_read) ||
                             (mid_write && last_write_ == std::string(1, protocol::cmd_read_stop) &&
                              previous_write_ == std::string(1, protocol::cmd_read));
        expect_stop = reading && on_port_in_use();
        // The power-off goes out only on a device known to switch power.
        expect_power_off = pcb_switches_power(tarnlinkPcbVersion) && on_port_in_use();
        fake::world().interrupt_handler(2);
        fuzz::fail("the interrupt handler returned");
    }

    fuzz::InputReader& in_;
    std::string written_;
    std::deque<std::uint8_t> queue_;
    std::uint64_t quiet_until_ = 0;
    std::optional<std::uint8_t> until_;
    std::size_t until_from_ = 0;
    std::size_t mark_ = 0;
    std::uint8_t flood_byte_ = 0;
    std::uint64_t flood_left_ = 0;
    bool online_ = true;
    bool interrupt_on_write_ = false;
    std::string last_write_, previous_write_;
};

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const char* const refusals[] = {
    ("Device not connected and couldn't be auto detected. Please make sure the COM port isn't open elsewhere. If "
     "you are using Linux/Mac, make sure you use \"sudo\".\n"),
    "\nPCB Rev A is not supported for this function.",
    "\nFirmware L1 may be installed. In order to use this applications you will need to downgrade to R30.\n",
    "Firmware R9 or higher is required for this functionality.\n",
    " \nFile not found\n",
    " \nFile size is larger than the available Flash cart space of 4 KByte\n",
};

const std::string verify_tail = " Please re-seat the cartridge and try again. ***\n";

const char* const time_outs[] = {
    "\n\nWriting has timed out. Please unplug Tarnlink RW, re-seat the cartridge and try again.\n",
    "\n\n Waiting for chip erase has timed out. Please unplug Tarnlink RW, re-seat the cartridge and try again.\n",
};

template <std::size_t N>
bool ends_with_one_of(const std::string& text, const char* const (&tails)[N]) {
    for (const char* tail : tails)
        if (ends_with(text, tail)) return true;
    return false;
}

std::string tail_of(const std::string& text) { return text.substr(text.size() > 200 ? text.size() - 200 : 0); }

// The read-back as the device saw it: the host's frames after the last
// packet ("A" number frames, "R", the stop "0") and the bytes it was handed
// between each "R" and its stop.
struct ReadBack {
    // The bytes of the last read at each block of the window (none: not read).
    std::array<std::optional<std::vector<std::uint8_t>>, packet_count> last_read{};
    std::array<int, packet_count> reads{};
    bool stray = false;  // a read outside the window
};

ReadBack read_back_of(const FuzzDevice& device) {
    ReadBack rb;
    if (device.packets.size() != packet_count) return rb;
    const std::string& s = device.others;
    std::uint32_t address = 0;
    for (std::size_t i = device.packets.back().stream_pos; i < s.size(); ++i) {
        if (s[i] == protocol::cmd_address) {
            const std::size_t end = s.find('\0', i);
            if (end == std::string::npos) break;
            address = static_cast<std::uint32_t>(std::strtoul(s.substr(i + 1, end - i - 1).c_str(), nullptr, 16));
            i = end;
        } else if (s[i] == protocol::cmd_read) {
            std::size_t stop = s.find(protocol::cmd_read_stop, i);
            if (stop == std::string::npos) stop = s.size();
            std::vector<std::uint8_t> got;
            for (const auto& [at, chunk] : device.after_packets)
                if (at > i && at <= stop) got.insert(got.end(), chunk.begin(), chunk.end());
            if (address < protocol::rom_base || address >= protocol::rom_base + protocol::rom_size ||
                (address - protocol::rom_base) % protocol::block_size != 0) {
                rb.stray = true;
            } else {
                const std::size_t k = (address - protocol::rom_base) / protocol::block_size;
                rb.last_read[k] = got;
                ++rb.reads[k];
            }
            i = stop;
        }
    }
    return rb;
}

// Whether each block's last read brought a whole block, and how its first
// 64 bytes differ from the image.
struct Verdict {
    std::optional<std::size_t> silent_block;  // the first block without a whole read
    std::uint32_t differing = 0;
    std::uint32_t first = 0;
};

Verdict verdict_of(const ReadBack& rb, const Rom& rom) {
    Verdict v;
    for (std::size_t k = 0; k < packet_count; ++k) {
        const auto& got = rb.last_read[k];
        if (!got || got->size() < protocol::block_size) {
            if (!v.silent_block) v.silent_block = k;
            continue;
        }
        for (std::size_t i = 0; i < protocol::block_size; ++i)
            if ((*got)[i] != rom.window[k * protocol::block_size + i] && v.differing++ == 0)
                v.first = static_cast<std::uint32_t>(k * protocol::block_size + i);
    }
    return v;
}

// A verify failure must say what the read-back saw, and end with the error
// lamp and the power-off where the device has them.
void check_verify_failure(const FuzzDevice& device, const Rom& rom, const std::string& out) {
    const ReadBack rb = read_back_of(device);
    const Verdict v = verdict_of(rb, rom);
    if (rb.stray) fuzz::fail("a read-back block outside the window");
    const auto at = out.rfind("\n\n*** Verify failed: ");
    const std::string message = out.substr(at);
    unsigned count = 0, first = 0, written = 0, read = 0, silent = 0;
    if (std::sscanf(message.c_str(), "\n\n*** Verify failed: %u of 4096 bytes differ, the first at 0x%X (written 0x%X, read 0x%X)",
                    &count, &first, &written, &read) == 4) {
        if (v.silent_block) fuzz::fail("\"bytes differ\" while block %zu was not read whole", *v.silent_block);
        if (count != v.differing || first != protocol::rom_base + v.first)
            fuzz::fail("\"%u bytes differ from 0x%X\", the read-back saw %u from 0x%X", count, first, v.differing,
                       protocol::rom_base + v.first);
        if (written != rom.window[v.first]) fuzz::fail("the message names 0x%02X as written", written);
    } else if (std::sscanf(message.c_str(), "\n\n*** Verify failed: the cartridge did not answer the read at 0x%X",
                           &silent) == 1) {
        if (!v.silent_block || protocol::rom_base + *v.silent_block * protocol::block_size != silent)
            fuzz::fail("\"did not answer at 0x%X\", the read-back saw otherwise", silent);
        const std::size_t k = (silent - protocol::rom_base) / protocol::block_size;
        // A device that left the line hears no more reads.
        if (rb.reads[k] != 2 && device.connected())
            fuzz::fail("the block at 0x%X was read %d times before giving up", silent, rb.reads[k]);
    } else {
        fuzz::fail("a verify failure message of another form: %s", message.c_str());
    }
    if (pcb_switches_power(tarnlinkPcbVersion) && device.on_port_in_use() && !ends_with(device.others, "?."))
        fuzz::fail("a verify failure without the error lamp and the power-off");
}

void check_success(const FuzzDevice& device, const Rom& rom, const std::string& out) {
    if (!ends_with(out, "\n\nCompleted.\n")) fuzz::fail("status 0 without \"Completed.\": ...%s", tail_of(out).c_str());
    if (device.packets.size() != packet_count)
        fuzz::fail("\"Completed.\" after %zu packets", device.packets.size());
    for (std::size_t k = 0; k < packet_count; ++k) {
        if (!device.packets[k].acknowledged) fuzz::fail("\"Completed.\" with packet %zu never acknowledged", k);
        if (device.packets[k].data != expected_packet(rom, k)) fuzz::fail("packet %zu does not carry the image", k);
    }
    // The start address goes out once, right before the first packet.
    const std::string before = device.others.substr(0, device.packets[0].stream_pos);
    if (!ends_with(before, std::string("A1000") + '\0')) fuzz::fail("no address frame right before the first packet");
    const std::string between = device.others.substr(
        device.packets[0].stream_pos, device.packets.back().stream_pos - device.packets[0].stream_pos);
    if (between.find('A') != std::string::npos) fuzz::fail("an address frame between the packets");
    // Every block of the window read back whole, holding the image.
    const ReadBack rb = read_back_of(device);
    const Verdict v = verdict_of(rb, rom);
    if (rb.stray) fuzz::fail("a read-back block outside the window");
    if (v.silent_block) fuzz::fail("\"Completed.\" while block %zu was never read back whole", *v.silent_block);
    if (v.differing != 0)
        fuzz::fail("\"Completed.\" while %u bytes read back differ, the first at 0x%X", v.differing,
                   protocol::rom_base + v.first);
    // Then the done lamp and the power-off, on the devices that have them.
    const std::string after = device.others.substr(device.packets.back().stream_pos);
    if (pcb_switches_power(tarnlinkPcbVersion)) {
        if (!ends_with(after, "=.")) fuzz::fail("no done lamp and power-off after the last packet");
    } else if (after.find_first_of("=.") != std::string::npos) {
        fuzz::fail("a lamp or power command to PCB %d", tarnlinkPcbVersion);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    roms();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::reset();
    rs232_reset_state();
    setup_reset_state();
    flasher_reset_state();

    fuzz::InputReader in(data, size);
    const Rom& rom = roms()[in.u8() % static_cast<std::uint8_t>(RomChoice::count)];
    const std::uint8_t setup = in.u8();
    const int com = 1 + (setup >> 2) % 30;

    const std::string config = fuzz::scratch_dir() + "/tarnlink-flasher-config.ini";
    std::remove(config.c_str());
    switch (static_cast<ConfigChoice>(setup & 3)) {
        case ConfigChoice::none: break;
        case ConfigChoice::device_port: std::ofstream(config) << com << "\n1000000\n1\n"; break;
        case ConfigChoice::other_port: std::ofstream(config) << com % 30 + 1 << "\n1700000\n0\n"; break;
        case ConfigChoice::out_of_range: std::ofstream(config) << "2147483647\n-1\n"; break;
    }

    FuzzDevice device(in);
    fake::world().ports[com] = &device;
    fake::world().profile = fuzz::scratch_dir().c_str();
    fake::world().console_input = std::string(200, '\n');

    std::string program = "tarnlink_rw_atari_2600_4kb_flasher";
    std::string argument = rom.path;
    char* argv[] = {program.data(), argument.data(), nullptr};

    std::optional<int> returned;
    std::optional<int> exited;
    fuzz::Capture out(stdout);
    fuzz::Capture err(stderr);
    try {
        returned = flasher_main(2, argv);
    } catch (const fake::ProcessExit& exit) {
        exited = exit.status;
    }
    const std::string& text = out.text();
    err.text();
    flasher_reset_state();

    const std::uint64_t took = fake::now_us();
    if (std::getenv("TARNLINK_FUZZ_SHOW") != nullptr)
        std::fprintf(stderr, "%s\n-- %s %d after %.3f s virtual, %zu packets, %zu calls, %llu polls\n", text.c_str(),
                     returned ? "status" : "exit", returned ? *returned : exited.value_or(-1),
                     static_cast<double>(took) / 1e6, device.packets.size(), fake::world().calls.size(),
                     static_cast<unsigned long long>(device.polls));
    if (took > max_run_us) fuzz::fail("the run took %llu us of virtual time", static_cast<unsigned long long>(took));
    if (fake::world().calls.size() > max_calls) fuzz::fail("the run made %zu platform calls", fake::world().calls.size());
    if (device.polls > max_polls) fuzz::fail("the run polled %llu times", static_cast<unsigned long long>(device.polls));

    if (device.interrupted) {
        if (!exited || *exited != 0) fuzz::fail("Ctrl+C did not end the run with status 0");
        const std::string want = std::string(device.expect_stop ? 1 : 0, protocol::cmd_read_stop) +
                                 std::string(device.expect_power_off ? 1 : 0, protocol::cmd_power_off);
        if (device.after_interrupt != want)
            fuzz::fail("Ctrl+C sent \"%s\", want \"%s\"", device.after_interrupt.c_str(), want.c_str());
        fake::reset();
        return 0;
    }
    if (returned && *returned == 0) {
        check_success(device, rom, text);
    } else if (returned && *returned == 1 && ends_with(text, verify_tail)) {
        check_verify_failure(device, rom, text);
    } else if (returned && *returned == 1) {
        if (!ends_with_one_of(text, refusals)) fuzz::fail("status 1 without a refusal: ...%s", tail_of(text).c_str());
        // Refusals come before anything is done to the cartridge: the last
        // command the device heard was one of the discovery or the
        // identification (it may have left the line before the last).
        const std::string identification = {protocol::cmd_cart_mode, protocol::cmd_pcb_version,
                                            protocol::cmd_glow_wake, protocol::cmd_fast_link,
                                            protocol::cmd_firmware_version};
        if (!device.packets.empty() ||
            (!device.others.empty() && identification.find(device.others.back()) == std::string::npos))
            fuzz::fail("a refusal after the device was sent \"%c\"", device.others.back());
    } else if (exited && *exited == 1) {
        if (!ends_with_one_of(text, time_outs)) fuzz::fail("exit 1 without a time-out: ...%s", tail_of(text).c_str());
        // The error lamp lights last, where there is one to light.
        if (pcb_switches_power(tarnlinkPcbVersion) && device.on_port_in_use() &&
            (device.others.empty() || device.others.back() != protocol::cmd_error_led))
            fuzz::fail("a time-out without the error lamp");
    } else {
        fuzz::fail("the run ended with %s %d", returned ? "status" : "exit", returned ? *returned : *exited);
    }
    const bool refused_file = !rom.exists || rom.bytes.size() > protocol::rom_size;
    if (refused_file && !(returned && *returned == 1)) fuzz::fail("a ROM file that cannot be written was not refused");
    if (refused_file && !device.packets.empty()) fuzz::fail("packets sent for a refused ROM file");
    fake::reset();
    return 0;
}
