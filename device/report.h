// How the device library's steps tell a program what is going on: progress
// and the warnings after which the run goes on, through callbacks that carry
// the program's own context. The library prints nothing and ends nothing;
// each program shows, decides and ends in its own way, while the traffic to
// the device stays the same.
#pragma once

#include <cstdint>

enum class Warning : std::uint8_t {
    unstable_data,        // the address-0 block changed between two reads
    chip_not_responding,  // the chip did not enter its ID mode
};

enum class Stage : std::uint8_t {
    erase_poll,  // one poll of the erase wait; no total
    packet,      // one acknowledged packet of the 64
    block_read,  // one block of the window read back, of the 64
    flash_id,    // the chip's ID is in flashID (1 of 1), before the chip is sent back to reading
};

struct Report {
    void* context = nullptr;
    // One step of a stage: `done` steps so far, of `total` (0: open-ended).
    void (*progress)(void* context, Stage stage, int done, int total) = nullptr;
    // A warning as it happens, in the middle of the exchange that found it;
    // the step goes on once it returns.
    void (*warning)(void* context, Warning warning) = nullptr;

    void step(Stage stage, int done, int total) const {
        if (progress != nullptr) progress(context, stage, done, total);
    }
    void warn(Warning w) const {
        if (warning != nullptr) warning(context, w);
    }
};

// Reports nothing.
inline constexpr Report no_report{};
