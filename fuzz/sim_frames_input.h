// The layout of a sim_frames fuzz input, shared by the target and the seed
// writer:
//
//   header   the device's options, read field by field (sim_frames_fuzz.cpp,
//            options_from), then the start time (2 bytes, microseconds) and
//            a trace flag (1 byte, bit 0)
//   then     host operations until the input ends: an opcode byte (modulo
//            op_count) and its operands.
#pragma once

#include <cstdint>

namespace fuzz::sim_frames {

enum class HostOp : std::uint8_t {
    write,         // n (1 byte), then n + 1 bytes written at once
    wait_us,       // n (1 byte): the clock moves on n microseconds
    wait_ms,       // n (2 bytes, little-endian): n milliseconds
    read,          // n (1 byte): a read of up to n bytes
    purge,         // the host drops its pending input
    open,
    close,
    set_speed,     // i (1 byte): the host's line speed, host_speeds[i % 5]
    read_all,      // checks host_available against a read of everything
    check_events,  // checks that no device event is overdue
    stats,         // the key=value summary
    count
};

inline constexpr int host_speeds[] = {1000000, 1700000, 38400, 0, 9600};

}  // namespace fuzz::sim_frames
