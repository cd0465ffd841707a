// The module state of the device command library and the PCB code table.
#include "device/setup.h"

int cport_nr = 7;  // COM8 until the settings file or the scan says otherwise
int bdrate = protocol::baud_slow;
int pauseWhenCompleted = 1;
std::uint8_t cartridgeMode = 1;
std::uint8_t tarnlinkPcbVersion = 0;
std::uint8_t tarnlinkFirmwareVersion = 0;

std::uint32_t currAddr = 0;
std::uint32_t endAddr = 0;
std::array<std::uint8_t, BLOCK_SIZE + BLOCK_SIZE - 1> readBuffer{};
std::array<std::uint8_t, BLOCK_SIZE> writeBuffer{};
std::array<std::uint8_t, 8> flashID{};
std::atomic<bool> readPending{false};

std::uint32_t ledStatus = 0;
std::int32_t ledCountLeft = 0;
std::int32_t ledCountRight = 0;
std::uint8_t ledSegment = 0;
std::uint8_t ledProgress = 0;
std::uint8_t ledBlinking = 0;
std::uint32_t bytesReadPrevious = 0;

namespace {

struct PcbClass {
    std::uint8_t first;
    std::uint8_t last;
    const char* label;
};

constexpr std::array<PcbClass, 7> pcb_labels = {{
    {1, 1, "Rev A"},
    {2, 2, "Rev B/C"},
    {4, 4, "Rev D"},
    {5, 89, "Rev E"},
    {90, 90, "GLOW"},
    {100, 100, "Kite"},
    {101, 101, "Kite B"},
}};

constexpr std::uint8_t led_edition = 90;
constexpr std::uint8_t kite_b = 101;

}  // namespace

bool pcb_switches_power(std::uint8_t pcb) { return pcb >= 5 && pcb <= 89; }
bool pcb_selects_5v(std::uint8_t pcb) { return pcb >= 4 && pcb <= led_edition; }
bool pcb_is_led_edition(std::uint8_t pcb) { return pcb == led_edition; }
bool pcb_moves_to_fast_link(std::uint8_t pcb) { return pcb_switches_power(pcb) || pcb == kite_b; }

const char* pcb_label(std::uint8_t pcb) {
    for (const PcbClass& pcb_class : pcb_labels)
        if (pcb >= pcb_class.first && pcb <= pcb_class.last) return pcb_class.label;
    return "Unknown";
}

void setup_reset_state() {
    cport_nr = 7;
    bdrate = protocol::baud_slow;
    pauseWhenCompleted = 1;
    cartridgeMode = 1;
    tarnlinkPcbVersion = 0;
    tarnlinkFirmwareVersion = 0;
    currAddr = 0;
    endAddr = 0;
    readBuffer.fill(0);
    writeBuffer.fill(0);
    flashID.fill(0);
    readPending = false;
    glow_reset_values();
}
