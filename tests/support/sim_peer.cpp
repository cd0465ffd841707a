/*
 * Passes the port's events to the device model together with the virtual time, and reads the
 * model's state back for tests. The model takes its starting time from the clock when the peer is
 * built, so fake::reset() belongs before construction.
 */
#include "tests/support/sim_peer.h"

#include <cstdlib>

namespace fake {

int baud_of_mode(const std::string& mode) {
    const std::string key = "baud=";
    // The key counts only at the start or after a space: "xbaud=9600 baud=1200" gives 1200.
    std::size_t at = mode.find(key);
    while (at != std::string::npos && at != 0 && mode[at - 1] != ' ') at = mode.find(key, at + 1);
    if (at == std::string::npos) return 0;
    return std::atoi(mode.c_str() + at + key.size());
}

SimPeer::SimPeer(const sim::Options& options) : device_(options, now_us()) { record_trace(true); }

void SimPeer::record_trace(bool on) {
    // The callback holds this, so the peer must stay at one address while recording.
    if (on) device_.set_trace([this](const std::string& line) { trace_.push_back(line); });
    else device_.set_trace(nullptr);
}

std::vector<std::uint8_t> SimPeer::rom() {
    // The model is brought up to the current time first, so that the window read below is not an
    // older state.
    device_.advance(now_us());
    device_.chip().operation(now_us() * 1000);
    return device_.rom_window();
}

std::string SimPeer::stats() { return device_.stats_text(now_us()); }

void SimPeer::host_opened(std::uint64_t now) { device_.host_open(now); }

void SimPeer::host_closed(std::uint64_t now) { device_.host_close(now); }

void SimPeer::host_configured(const std::string& mode, std::uint64_t now) {
    host_baud_ = baud_of_mode(mode);
    device_.set_host_baud(host_baud_, now);
}

void SimPeer::receive(const std::uint8_t* bytes, std::size_t size, std::uint64_t now) {
    device_.host_write(bytes, size, now);
}

std::size_t SimPeer::transmit(std::uint8_t* out, std::size_t size, std::uint64_t now) {
    return device_.host_read(out, size, now);
}

void SimPeer::discard_input(std::uint64_t now) { device_.host_purge(now); }

bool SimPeer::connected() const { return device_.on_line(now_us()); }

}  // namespace fake
