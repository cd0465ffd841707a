#include "sim/flash_chip.h"

#include <algorithm>

namespace sim {
namespace {

// The chip decodes only A14..A0 in its command cycles, so 0x5555 and
// 0xD555 are the same unlock address to it, as the datasheet's
// address format says.
constexpr std::uint32_t command_address_mask = 0x7FFF;

bool cycle_is(std::uint32_t address, std::uint8_t data, std::uint32_t want_address, std::uint8_t want_data) {
    return (address & command_address_mask) == want_address && data == want_data;
}

}  // namespace

FlashChip::FlashChip(const Config& config) : config_(config), cells_(size, 0xFF) {}

void FlashChip::back_to_read() { step_ = Step::read; }

void FlashChip::start(Operation op, std::uint64_t duration_ns, std::uint64_t t_ns) {
    operation_ = op;
    busy_since_ = t_ns;
    busy_until_ = duration_ns == forever ? forever : t_ns + duration_ns;
    toggle_ = false;
    step_ = Step::read;
    id_mode_ = false;
}

void FlashChip::finish(std::uint64_t t_ns) {
    if (operation_ == Operation::none || t_ns < busy_until_) return;
    const std::uint64_t took = busy_until_ - busy_since_;
    switch (operation_) {
        case Operation::program:
            // Programming can only clear bits: a byte written over data
            // that was not erased ends up as the AND of both.
            cells_[operation_address_] &= program_data_;
            counters_.program_ns += took;
            break;
        case Operation::chip_erase:
            std::fill(cells_.begin(), cells_.end(), 0xFF);
            counters_.erase_ns += took;
            break;
        case Operation::sector_erase: {
            const auto first = cells_.begin() + (operation_address_ & ~(sector_size - 1));
            std::fill(first, first + sector_size, 0xFF);
            counters_.erase_ns += took;
            break;
        }
        case Operation::none: break;
    }
    operation_ = Operation::none;
}

FlashChip::Operation FlashChip::operation(std::uint64_t t_ns) {
    finish(t_ns);
    return operation_;
}

void FlashChip::power_loss(std::uint64_t t_ns) {
    finish(t_ns);
    operation_ = Operation::none;
    step_ = Step::read;
    id_mode_ = false;
}

void FlashChip::write(std::uint32_t address, std::uint8_t data, std::uint64_t t_ns) {
    address %= size;
    if (busy(t_ns)) {
        ++counters_.ignored_while_busy;
        return;
    }
    if (config_.ignore_commands) return;

    // A reset byte leaves any sequence and the ID mode, at any address.
    if (data == cmd_reset && step_ != Step::program) {
        step_ = Step::read;
        id_mode_ = false;
        return;
    }

    switch (step_) {
        case Step::read:
            if (cycle_is(address, data, unlock_address_1, unlock_data_1)) {
                step_ = Step::unlocked_1;
                return;
            }
            break;
        case Step::unlocked_1:
            if (cycle_is(address, data, unlock_address_2, unlock_data_2)) {
                step_ = Step::unlocked_2;
                return;
            }
            break;
        case Step::unlocked_2:
            if (cycle_is(address, data, unlock_address_1, cmd_program)) {
                step_ = Step::program;
                return;
            }
            if (cycle_is(address, data, unlock_address_1, cmd_autoselect)) {
                step_ = Step::read;
                if (!config_.ignore_autoselect) id_mode_ = true;
                return;
            }
            if (cycle_is(address, data, unlock_address_1, cmd_erase_setup)) {
                step_ = Step::erase_setup;
                return;
            }
            break;
        case Step::program:
            operation_address_ = address;
            program_data_ = data;
            ++counters_.programs;
            start(Operation::program, config_.program_ns, t_ns);
            finish(t_ns);  // a zero program time ends at once
            return;
        case Step::erase_setup:
            if (cycle_is(address, data, unlock_address_1, unlock_data_1)) {
                step_ = Step::erase_unlocked_1;
                return;
            }
            break;
        case Step::erase_unlocked_1:
            if (cycle_is(address, data, unlock_address_2, unlock_data_2)) {
                step_ = Step::erase_unlocked_2;
                return;
            }
            break;
        case Step::erase_unlocked_2:
            if (cycle_is(address, data, unlock_address_1, cmd_chip_erase)) {
                ++counters_.chip_erases;
                start(Operation::chip_erase, config_.erase_never_ends ? forever : config_.chip_erase_ns, t_ns);
                finish(t_ns);
                return;
            }
            if (data == cmd_sector_erase) {
                operation_address_ = address;
                ++counters_.sector_erases;
                start(Operation::sector_erase, config_.erase_never_ends ? forever : config_.sector_erase_ns,
                      t_ns);
                finish(t_ns);
                return;
            }
            break;
    }
    // A cycle that fits no sequence ends the one begun and leaves the chip
    // reading its array.
    ++counters_.broken_sequences;
    step_ = Step::read;
    id_mode_ = false;
}

std::uint8_t FlashChip::read(std::uint32_t address, std::uint64_t t_ns) {
    address %= size;
    if (busy(t_ns)) {
        // Status read: DQ7 is the complement of the bit being programmed
        // (0 while erasing, where the target is 0xFF), DQ6 toggles on every
        // read while the operation runs.
        toggle_ = !toggle_;
        const std::uint8_t dq7 =
            operation_ == Operation::program ? static_cast<std::uint8_t>(~program_data_ & 0x80) : 0x00;
        return static_cast<std::uint8_t>(dq7 | (toggle_ ? 0x40 : 0x00));
    }
    if (id_mode_) return config_.id[address % config_.id.size()];
    return cells_[address];
}

}  // namespace sim
