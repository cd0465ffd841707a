// A JEDEC parallel flash chip of 128 KB in the manner of the SST39SF010A:
// the software command sequences (two unlock cycles and a command byte),
// software ID mode, byte program, sector and chip erase with their busy
// times and status reads, and the chip's contents. Time is explicit: every
// bus cycle carries the moment it happens, in nanoseconds.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

class FlashChip {
public:
    static constexpr std::uint32_t size = 0x20000;
    static constexpr std::uint32_t sector_size = 0x1000;
    static constexpr std::uint64_t forever = UINT64_MAX;

    // The command sequences, addresses as the chip decodes them (A14..A0).
    static constexpr std::uint32_t unlock_address_1 = 0x5555;
    static constexpr std::uint32_t unlock_address_2 = 0x2AAA;
    static constexpr std::uint8_t unlock_data_1 = 0xAA;
    static constexpr std::uint8_t unlock_data_2 = 0x55;
    static constexpr std::uint8_t cmd_program = 0xA0;
    static constexpr std::uint8_t cmd_autoselect = 0x90;
    static constexpr std::uint8_t cmd_erase_setup = 0x80;
    static constexpr std::uint8_t cmd_chip_erase = 0x10;
    static constexpr std::uint8_t cmd_sector_erase = 0x30;
    static constexpr std::uint8_t cmd_reset = 0xF0;

    struct Config {
        std::array<std::uint8_t, 8> id{};
        std::uint64_t program_ns = 0;
        std::uint64_t chip_erase_ns = 0;
        std::uint64_t sector_erase_ns = 0;
        bool ignore_autoselect = false;
        bool ignore_commands = false;
        bool erase_never_ends = false;
    };

    // Where the chip is in a command sequence.
    enum class Step {
        read,          // array (or ID) reading, no sequence begun
        unlocked_1,    // first unlock cycle seen
        unlocked_2,    // both unlock cycles seen
        program,       // 0xA0 given: the next cycle is the data
        erase_setup,   // 0x80 given
        erase_unlocked_1,
        erase_unlocked_2,
    };
    enum class Operation { none, program, chip_erase, sector_erase };

    explicit FlashChip(const Config& config);

    // One write cycle on the chip's bus.
    void write(std::uint32_t address, std::uint8_t data, std::uint64_t t_ns);
    // One read cycle: the contents, the ID in software ID mode, or the
    // status bits while an operation runs.
    std::uint8_t read(std::uint32_t address, std::uint64_t t_ns);

    // Loss of power: the command state goes back to reading; an operation
    // in progress is cut short and leaves the cells as they were.
    void power_loss(std::uint64_t t_ns);

    // The operation running at t_ns (finishing any that has ended by then).
    Operation operation(std::uint64_t t_ns);
    bool busy(std::uint64_t t_ns) { return operation(t_ns) != Operation::none; }
    std::uint64_t busy_until() const { return busy_until_; }

    Step step() const { return step_; }
    bool in_id_mode() const { return id_mode_; }

    std::vector<std::uint8_t>& cells() { return cells_; }
    const std::vector<std::uint8_t>& cells() const { return cells_; }

    struct Counters {
        std::uint64_t programs = 0;      // byte programs started
        std::uint64_t chip_erases = 0;   // started
        std::uint64_t sector_erases = 0; // started
        std::uint64_t ignored_while_busy = 0;
        std::uint64_t broken_sequences = 0;  // a cycle that fit no sequence
        std::uint64_t program_ns = 0;    // busy time of finished programs
        std::uint64_t erase_ns = 0;      // busy time of finished erases
    };
    const Counters& counters() const { return counters_; }

private:
    void finish(std::uint64_t t_ns);
    void start(Operation op, std::uint64_t duration_ns, std::uint64_t t_ns);
    void back_to_read();

    Config config_;
    std::vector<std::uint8_t> cells_;
    Step step_ = Step::read;
    bool id_mode_ = false;
    Operation operation_ = Operation::none;
    std::uint64_t busy_since_ = 0;
    std::uint64_t busy_until_ = 0;
    std::uint32_t operation_address_ = 0;
    std::uint8_t program_data_ = 0;
    bool toggle_ = false;
    Counters counters_;
};

}  // namespace sim
