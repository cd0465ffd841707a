// The LED edition's 28 LEDs: an erase animation, then a progress display
// that lights one more LED per step, alternating between the two rows of
// 14, with a blinking LED marking the one that lights next.
#include "device/setup.h"
#include "device/waits.h"

namespace {

constexpr std::int32_t leds_per_row = 14;
constexpr std::uint8_t last_blinking_step = 26;

// The firmware takes an LED command only right after the unlock frame, and
// needs a moment between frames.
void unlock() {
    delay_ms(waits::frame_ms);
    set_number(protocol::led_unlock_key, protocol::cmd_glow_unlock);
    delay_ms(waits::frame_ms);
}

void light(std::int32_t bit) {
    // Steps past the mask's width light nothing rather than shift out of range.
    if (bit >= 0 && bit < 32) ledStatus |= std::uint32_t{1} << bit;
}

}  // namespace

void glow_reset_values() {
    ledStatus = 0;
    ledCountLeft = 0;
    ledCountRight = 0;
    ledSegment = 0;
    ledProgress = 0;
    ledBlinking = 0;
    bytesReadPrevious = 0;
}

void glow_set_leds(std::uint32_t mask) {
    unlock();
    set_number(mask, protocol::cmd_glow_leds);
    delay_ms(waits::frame_ms);
}

void glow_blink_led(std::uint8_t index) {
    unlock();
    {
        // The device takes whatever byte follows "B" for the index.
        const FrameScope frame;
        set_mode(protocol::cmd_glow_blink);
        set_mode(static_cast<char>(index));
    }
    delay_ms(waits::frame_ms);
}

void glow_idle_off() {
    unlock();
    set_mode(protocol::cmd_glow_idle_off);
    delay_ms(waits::frame_ms);
}

void glow_chip_erase_animation() {
    if (!pcb_is_led_edition(tarnlinkPcbVersion)) return;
    unlock();
    set_mode(protocol::cmd_glow_erase);
    delay_ms(waits::frame_ms);
}

void glow_setup() {
    if (!pcb_is_led_edition(tarnlinkPcbVersion)) return;
    glow_wake_up();
    glow_reset_values();
    glow_idle_off();
    glow_set_leds(0);
    ledBlinking = 1;
    glow_blink_led(ledBlinking);
    // The first step falls due at once: with the first packet.
    bytesReadPrevious = 0;
}

void led_progress_percent(std::uint32_t bytesRead, std::uint32_t step) {
    if (!pcb_is_led_edition(tarnlinkPcbVersion)) return;
    if (bytesRead < bytesReadPrevious) return;
    bytesReadPrevious += step;

    if (ledSegment == 0) {
        light(ledCountLeft);
        ledSegment = 1;
        ledCountLeft++;
    } else {
        ledSegment = 0;
        light(ledCountRight + leds_per_row);
        ledCountRight++;
    }
    glow_set_leds(ledStatus);

    if (ledBlinking > leds_per_row)
        ledBlinking = static_cast<std::uint8_t>(ledBlinking - (leds_per_row - 1));
    else
        ledBlinking = static_cast<std::uint8_t>(ledBlinking + leds_per_row);
    if (ledProgress <= last_blinking_step) glow_blink_led(ledBlinking);
    ledProgress++;
}
