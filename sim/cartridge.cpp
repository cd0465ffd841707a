#include "sim/cartridge.h"

#include <algorithm>

#include "device/protocol_constants.h"

namespace sim {
namespace {

// What an unpowered cartridge bus reads: the chip's outputs, unpowered,
// hold the data lines low.
constexpr std::uint8_t dead_bus = 0x00;

FlashChip::Config chip_config(const Options& o, const Faults& faults) {
    FlashChip::Config c;
    c.id = o.flash_id;
    c.program_ns = o.program_ns;
    c.chip_erase_ns = o.chip_erase_ns;
    c.sector_erase_ns = o.sector_erase_ns;
    return faults.chip(c);
}

}  // namespace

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

Cartridge::Cartridge(const Options& options, const DeviceState& state, DeviceCounters& counters, Faults& faults)
    : options_(options), state_(state), counters_(counters), faults_(faults), chip_(chip_config(options, faults)) {
    chip_.cells() = initial_cells(options);
}

bool Cartridge::alive() const {
    if (faults_.empty_slot()) return false;  // nothing in the slot to power
    return state_.power && (state_.five_volt || !has_5v_select(options_.pcb)) && state_.bus_mode;
}

void Cartridge::write(std::uint32_t address, std::uint8_t data, std::uint64_t t) {
    counters_.bus_ns += options_.bus_cycle_ns;
    // Only with the flash write strobe selected does a write cycle reach the
    // chip's write-enable input.
    if (alive() && state_.flash_pin == protocol::flash_write_pin)
        chip_.write(faults_.chip_address(address % FlashChip::size), faults_.data_lines(data), t);
}

std::uint8_t Cartridge::read(std::uint32_t address, std::uint64_t t) {
    counters_.bus_ns += options_.bus_cycle_ns;
    if (const auto floating = faults_.empty_slot()) return *floating;
    if (!alive()) return dead_bus;
    const std::uint32_t cell = faults_.chip_address(address % FlashChip::size);
    const bool array = !chip_.busy(t) && !chip_.in_id_mode();
    return faults_.data_lines(faults_.read_cell(cell, chip_.read(cell, t), array));
}

}  // namespace sim
