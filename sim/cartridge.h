// The cartridge behind the device's bus: alive when powered, 5 V selected
// (where the PCB selects it) and "G" given, its flash chip reached by write
// cycles only with the write strobe "P" "W". The chip sees the cartridge
// address modulo its size, so the 2600's window 0x1000..0x1FFF is chip
// 0x1000..0x1FFF.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/faults.h"
#include "sim/flash_chip.h"
#include "sim/options.h"
#include "sim/state.h"

namespace sim {

class Cartridge {
public:
    Cartridge(const Options& options, const DeviceState& state, DeviceCounters& counters, Faults& faults);

    FlashChip& chip() { return chip_; }
    const FlashChip& chip() const { return chip_; }
    bool alive() const;

    // One bus cycle each, at t (ns); each takes the options' bus cycle time.
    void write(std::uint32_t address, std::uint8_t data, std::uint64_t t);
    std::uint8_t read(std::uint32_t address, std::uint64_t t);

private:
    const Options& options_;
    const DeviceState& state_;
    DeviceCounters& counters_;
    Faults& faults_;
    FlashChip chip_;
};

// The chip's contents at start: --fill, or a fixed pseudo-random pattern.
std::vector<std::uint8_t> initial_cells(const Options& options);

}  // namespace sim
