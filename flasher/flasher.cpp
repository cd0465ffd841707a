// Start-up, identification and the flashing procedure of the flasher.
#include "flasher/flasher.h"

#include <cstdio>
#include <cstring>

#include "device/job.h"
#include "device/setup.h"
#include "platform/platform.h"

namespace {

std::FILE* romFile = nullptr;

void close_rom() {
    if (romFile != nullptr) std::fclose(romFile);
    romFile = nullptr;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The bytes of the UTF-8 sequence that a byte starts: 1 for any byte but a
// lead byte.
std::size_t sequence_length(char byte) {
    const auto lead = static_cast<unsigned char>(byte);
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// Where a cut of text at byte `cut` keeps only whole UTF-8 characters: `cut`
// itself, or the start of the sequence it would split; text[cut] must be
// readable. Bytes that are no UTF-8 stay as they are: a lead byte holds
// what continuation bytes follow it, up to the length it announces, and a
// continuation byte beyond that stands alone.
std::size_t whole_characters(const char* text, std::size_t cut) {
    if (!is_continuation(text[cut])) return cut;
    // A sequence has at most three continuation bytes.
    for (std::size_t start = cut; start > 0 && cut - start < 3;) {
        --start;
        if (is_continuation(text[start])) continue;
        return sequence_length(text[start]) > cut - start ? start : cut;
    }
    return cut;
}

int end_run(int status) {
    read_one_letter();
    return status;
}

// Start-up and identification: returns 0 when the device may be flashed,
// else the exit status of the refusal.
int connect_and_identify() {
    read_config();
    if (com_test_port() == 0) {
        std::printf(
            "Device not connected and couldn't be auto detected. Please make sure the COM port isn't open "
            "elsewhere. If you are using Linux/Mac, make sure you use \"sudo\".\n");
        return end_run(1);
    }
    switch (identify_device()) {
        case Refusal::none: return 0;
        case Refusal::pcb_rev_a: std::printf("\nPCB Rev A is not supported for this function."); break;
        case Refusal::firmware_l1:
            std::printf(
                "\nFirmware L1 may be installed. In order to use this applications you will need to downgrade "
                "to R30.\n");
            break;
        case Refusal::firmware_too_old: std::printf("Firmware R9 or higher is required for this functionality.\n"); break;
    }
    return end_run(1);
}

// Every write is read back: a chip that ignores programming, a stuck data
// line or a worn cell acknowledges its packets all the same.
int verify_write() {
    const WindowCheck check = check_window(writtenImage);
    if (check.holds()) return 0;

    if (!check.answered) {
        std::printf(
            "\n\n*** Verify failed: the cartridge did not answer the read at 0x%04X. Please re-seat the "
            "cartridge and try again. ***\n",
            static_cast<unsigned>(check.silentAddress));
    } else {
        const Difference& d = check.difference;
        std::printf(
            "\n\n*** Verify failed: %u of 4096 bytes differ, the first at 0x%04X (written 0x%02X, read 0x%02X). "
            "Please re-seat the cartridge and try again. ***\n",
            static_cast<unsigned>(d.count), static_cast<unsigned>(protocol::rom_base + d.first),
            static_cast<unsigned>(writtenImage[d.first]), static_cast<unsigned>(readImage[d.first]));
    }
    tarn_set_error_led();
    tarn_cart_power_down();
    return end_run(1);
}

int flash_rom(const char* argument) {
    char baseName[ROM_BASE_NAME + 1];
    rom_base_name(argument, baseName);
    std::printf("\nROM File selected: %s\n\n", baseName);

    const long fileSize = rom_open(argument, romFile);
    if (fileSize < 0) {
        std::printf("\n%s \nFile not found\n", argument);
        return end_run(1);
    }
    if (fileSize > static_cast<long>(protocol::rom_size)) {
        close_rom();
        std::printf("\n%s \nFile size is larger than the available Flash cart space of 4 KByte\n", argument);
        return end_run(1);
    }

    prepare_cartridge();
    prepare_flash_chip();
    if (!flash_id_as_expected()) {
        std::printf("*** Flash ID doesn't match expected value of 0xBF, 0xxx, 0x01, 0xFF ***\n");
        read_one_letter();
    }

    std::printf("\nErasing Flash");
    erase_chip();
    glow_setup(0);

    std::printf("\n\nWriting to ROM (Flash cart) from %s\n", baseName);
    std::printf("[             25%%             50%%             75%%            100%%]\n[");
    write_window(romFile, fileSize);
    std::printf("]");
    close_rom();

    if (const int failed = verify_write(); failed != 0) return failed;
    tarn_set_done_led();
    tarn_cart_power_down();
    std::printf("\n\nCompleted.\n");
    return end_run(0);
}

}  // namespace

void rom_base_name(const char* argument, char (&baseName)[ROM_BASE_NAME + 1]) {
    char copy[ROM_ARGUMENT_COPY + 1];
    std::size_t copied = 0;
    while (copied < ROM_ARGUMENT_COPY && argument[copied] != 0) ++copied;
    copied = whole_characters(argument, copied);
    std::memcpy(copy, argument, copied);
    copy[copied] = 0;

    const char* last = "";
    for (char* piece = copy; *piece != 0;) {
        char* end = std::strchr(piece, '\\');
        if (end != nullptr) *end = 0;
        if (*piece != 0) last = piece;
        if (end == nullptr) break;
        piece = end + 1;
    }
    const std::size_t length = std::strlen(last);
    const std::size_t kept = length <= ROM_BASE_NAME ? length : whole_characters(last, ROM_BASE_NAME);
    std::memcpy(baseName, last, kept);
    baseName[kept] = 0;
}

void sigintHandler(int) {
    interrupt_cleanup();
    platform::exit_process(0);
}

int flasher_main(int argc, char* argv[]) {
    platform::install_interrupt_handler(sigintHandler);
    std::printf("Tarnlink RW - Atari 2600 4KB Flasher Rev A by Quillwright\n");
    std::printf("##########################################################\n");

    if (argc < 2) {
        std::printf("\n*** Please drag and drop your rom file to this program***\n");
        return end_run(0);
    }
    if (const int refused = connect_and_identify(); refused != 0) return refused;
    return flash_rom(argv[1]);
}

void flasher_reset_state() { close_rom(); }
