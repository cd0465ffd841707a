#include "flasher/console.h"

#include <cstdio>

#include "flasher/texts.h"
#include "platform/platform.h"

namespace {

void flasher_progress(void*, Stage stage, int done, int) {
    if (stage == Stage::erase_poll) {
        std::putchar(text::erase_mark);
        std::fflush(stdout);
    } else if (stage == Stage::packet) {
        print_progress_percent(static_cast<std::uint32_t>(done * BLOCK_SIZE), BLOCK_SIZE);
    } else if (stage == Stage::flash_id) {
        std::printf(text::flash_id, flashID[0], flashID[1], flashID[2], flashID[3]);
    }
}

void flasher_warning(void*, Warning warning) {
    show_and_wait(warning == Warning::unstable_data ? text::unstable_data : text::chip_not_responding);
}

constexpr Report report = {nullptr, flasher_progress, flasher_warning};

}  // namespace

const Report& flasher_report() { return report; }

void show_and_wait(const char* message) {
    std::fputs(message, stdout);
    tarn_set_error_led();
    read_one_letter();
}

void end_on(Outcome outcome) {
    show_and_wait(outcome == Outcome::erase_timeout ? text::erase_timeout : text::ack_timeout);
    platform::exit_process(1);
}

void show_flash_id_check(const FlashIdCheck& check) {
    if (!check.acknowledged) end_on(Outcome::ack_timeout);
    if (!check.responding) flasher_warning(nullptr, Warning::chip_not_responding);
}

void read_config() {
    switch (load_config()) {
        case ConfigRead::read: break;
        case ConfigRead::not_found: std::fputs(text::config_not_found, stderr); break;
        case ConfigRead::corrupt: std::fputs(text::config_corrupt, stderr); break;
    }
}

void com_wait_for_ack() {
    if (!com_receive_ack()) end_on(Outcome::ack_timeout);
}

void wait_for_flash_chip_erase_ff() {
    if (!wait_for_flash_chip_erase(currAddr, report)) end_on(Outcome::erase_timeout);
}

void gb_check_change_flash_id(std::uint8_t flashWriteMethod) {
    show_flash_id_check(gb_check_flash_id(flashWriteMethod, report));
}

void print_progress_percent(std::uint32_t bytesRead, std::uint32_t step) {
    if (step != 0 && bytesRead != 0 && bytesRead % step == 0) {
        std::putchar(text::packet_mark);
        std::fflush(stdout);
    }
}
