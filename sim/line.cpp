#include "sim/line.h"

#include <algorithm>

#include "device/protocol_constants.h"

namespace sim {
namespace {

// What a byte turns into on a host whose UART runs at another speed: the
// start bit lands elsewhere in the frame, so mostly runs of ones or zeros.
// None of these is a cartridge mode (1, 2) or the acknowledgement byte.
constexpr std::array<std::uint8_t, 8> garbled_bytes = {0x00, 0xFF, 0x80, 0xFE, 0xF0, 0xE0, 0xF8, 0xC0};

}  // namespace

Line::Line(const Options& options, DeviceState& state, DeviceCounters& counters, std::uint64_t start_ns)
    : options_(options), state_(state), counters_(counters), to_device_free_(start_ns), to_host_free_(start_ns) {}

std::uint64_t Line::byte_ns(int baud) const {
    if (baud <= 0) baud = state_.link_baud;
    // Ten bit times: start bit, eight data bits, stop bit.
    return (10'000'000'000ull + static_cast<std::uint64_t>(baud) / 2) / static_cast<std::uint64_t>(baud);
}

int Line::effective_host_baud() const {
    for (int alias : options_.fast_aliases)
        if (alias == host_baud_) return protocol::baud_fast;
    return host_baud_;
}

void Line::host_open(std::uint64_t t) { flood_taken_ = flood_arrivals(t); }

void Line::host_close() {
    // What was on its way to the host ends in a closed port.
    tx_.clear();
}

bool Line::set_host_baud(int baud) {
    if (baud == host_baud_) return false;
    host_baud_ = baud;
    state_.host_baud = baud;
    return true;
}

void Line::host_write(const std::uint8_t* bytes, std::size_t size, std::uint64_t t) {
    if (dropped_at_) return;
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

std::uint64_t Line::flood_arrivals(std::uint64_t t) const {
    if (!flood_start_ || t < *flood_start_) return 0;
    return (t - *flood_start_) / byte_ns(flood_baud_);
}

void Line::settle(std::uint64_t t) {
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

std::size_t Line::host_read(std::uint8_t* out, std::size_t size, std::uint64_t t) {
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

void Line::host_purge(std::uint64_t t) {
    while (!tx_.empty() && tx_.front().at_ns <= t) tx_.pop_front();
    if (tx_.empty()) flood_taken_ = std::max(flood_taken_, flood_arrivals(t));
}

std::size_t Line::host_available(std::uint64_t t) const {
    std::size_t n = 0;
    for (const OutByte& b : tx_) {
        if (b.at_ns > t) break;
        ++n;
    }
    if (n == tx_.size() && state_.host_open) n += flood_arrivals(t) - std::min(flood_taken_, flood_arrivals(t));
    return n;
}

std::optional<std::uint64_t> Line::next_host_arrival_ns() const {
    if (!tx_.empty()) return tx_.front().at_ns;
    if (flood_start_ && state_.host_open) return *flood_start_ + (flood_taken_ + 1) * byte_ns(flood_baud_);
    return std::nullopt;
}

void Line::send(std::uint8_t byte, std::uint64_t t) {
    if (flood_start_ || dropped_at_) return;
    const std::uint64_t bt = byte_ns(state_.link_baud);
    const std::uint64_t at = std::max(t, to_host_free_) + bt;
    to_host_free_ = at;
    ++counters_.bytes_to_host;
    counters_.wire_to_host_ns += bt;
    if (state_.host_open) tx_.push_back({at, byte, state_.link_baud, false});
}

void Line::start_flood(std::uint64_t t) {
    flood_start_ = std::max(t, to_host_free_);
    flood_baud_ = state_.link_baud;
    flood_taken_ = 0;
}

void Line::drop_off(std::uint64_t t) {
    dropped_at_ = t;
    rx_.clear();
    tx_.clear();
}

}  // namespace sim
