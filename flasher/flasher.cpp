// Start-up, identification and the flashing procedure of the flasher.
#include "flasher/flasher.h"

#include <cstdio>
#include <cstring>

#include "device/rs232.h"
#include "device/setup.h"
#include "platform/platform.h"

namespace {

struct WriteCycle {
    std::uint16_t address;
    std::uint8_t data;
};

// JEDEC chip erase for a chip unlocked at 0x5555 and 0x2AAA.
constexpr std::array<WriteCycle, 6> chip_erase_cycles = {{
    {0x5555, 0xAA},
    {0x2AAA, 0x55},
    {0x5555, 0x80},
    {0x5555, 0xAA},
    {0x2AAA, 0x55},
    {0x5555, 0x10},
}};

constexpr std::uint8_t flash_write_method = 4;
constexpr std::uint32_t rom_end = protocol::rom_base + protocol::rom_size - 1;
// A 2 KB image fills the 4 KB window twice.
constexpr long half_rom_size = 2048;
constexpr std::uint32_t half_rom_end = protocol::rom_base + half_rom_size;
constexpr std::uint32_t led_step_bytes = 146;

std::FILE* romFile = nullptr;

void close_rom() {
    if (romFile != nullptr) std::fclose(romFile);
    romFile = nullptr;
}

// Opens the ROM file and returns its size, or -1 when the path is no
// readable file. A folder opens for reading on POSIX systems, with whatever
// size its file system reports (0 on some), and then fails every read.
long open_rom(const char* path) {
    romFile = platform::open_file(path, "rb");
    if (romFile == nullptr) return -1;
    std::fgetc(romFile);
    long size = -1;
    if (!std::ferror(romFile) && std::fseek(romFile, 0, SEEK_END) == 0) size = std::ftell(romFile);
    if (size < 0 || std::fseek(romFile, 0, SEEK_SET) != 0) {
        close_rom();
        return -1;
    }
    return size;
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
    std::printf("Connected on COM port: %i at ", cport_nr + 1);

    RS232_flushRX(cport_nr);
    cartridgeMode = request_value(protocol::cmd_cart_mode);
    tarnlinkPcbVersion = request_value(protocol::cmd_pcb_version);
    glow_wake_up();

    if (pcb_moves_to_fast_link(tarnlinkPcbVersion)) {
        set_mode(protocol::cmd_fast_link);
        RS232_CloseComport(cport_nr);
        // The device needs a moment to change its own speed.
        delay_ms(200);
        if (RS232_OpenComport(cport_nr, protocol::baud_fast, "8N1") == 0) std::printf("1.7M Baud\n");
    } else {
        std::printf("1M Baud\n");
    }

    const char* label = pcb_label(tarnlinkPcbVersion);
    tarnlinkFirmwareVersion = request_value(protocol::cmd_firmware_version);
    std::printf("PCB version: %s, Firmware version: %i\n", label, tarnlinkFirmwareVersion);

    if (tarnlinkPcbVersion == 1) {
        std::printf("\nPCB Rev A is not supported for this function.");
        return end_run(1);
    }
    if (tarnlinkFirmwareVersion == 0) {
        std::printf(
            "\nFirmware L1 may be installed. In order to use this applications you will need to downgrade to "
            "R30.\n");
        return end_run(1);
    }
    if (tarnlinkFirmwareVersion <= 8) {
        std::printf("Firmware R9 or higher is required for this functionality.\n");
        return end_run(1);
    }
    return 0;
}

void erase_chip() {
    std::printf("\nErasing Flash");
    glow_chip_erase_animation();
    for (const WriteCycle& cycle : chip_erase_cycles) gb_flash_write_address_byte(cycle.address, cycle.data);
    wait_for_flash_chip_erase_ff(1);
}

void write_image(long fileSize) {
    currAddr = protocol::rom_base;
    endAddr = rom_end;
    // The device advances its own address with every packet.
    set_number(protocol::rom_base, protocol::cmd_address);
    delay_ms(5);

    std::uint32_t bytesSent = 0;
    while (currAddr < endAddr) {
        com_write_bytes_from_file(protocol::cmd_write_block, romFile, BLOCK_SIZE);
        com_wait_for_ack();
        currAddr += BLOCK_SIZE;
        bytesSent += BLOCK_SIZE;
        print_progress_percent(bytesSent, BLOCK_SIZE);
        led_progress_percent(bytesSent, led_step_bytes);
        if (fileSize == half_rom_size && currAddr == half_rom_end) std::fseek(romFile, 0, SEEK_SET);
    }
    std::printf("]");
}

int flash_rom(const char* argument) {
    char baseName[ROM_BASE_NAME + 1];
    rom_base_name(argument, baseName);
    std::printf("\nROM File selected: %s\n\n", baseName);

    const long fileSize = open_rom(argument);
    if (fileSize < 0) {
        std::printf("\n%s \nFile not found\n", argument);
        return end_run(1);
    }
    if (fileSize > static_cast<long>(protocol::rom_size)) {
        close_rom();
        std::printf("\n%s \nFile size is larger than the available Flash cart space of 4 KByte\n", argument);
        return end_run(1);
    }

    if (pcb_selects_5v(tarnlinkPcbVersion)) {
        set_mode(protocol::cmd_5v);
        delay_ms(500);
        tarn_cart_power_up();
    }

    // The erase wait polls the cartridge at currAddr.
    currAddr = 0;
    set_mode(protocol::cmd_gb_mode);
    gb_flash_pin_setup(protocol::flash_write_pin);
    gb_flash_program_setup(flash_write_method);
    gb_check_change_flash_id(flash_write_method);

    if (flashID[0] != 0xBF && flashID[2] != 0x01 && flashID[3] != 0xFF) {
        std::printf("*** Flash ID doesn't match expected value of 0xBF, 0xxx, 0x01, 0xFF ***\n");
        read_one_letter();
    }

    erase_chip();
    glow_setup(0);

    std::printf("\n\nWriting to ROM (Flash cart) from %s\n", baseName);
    std::printf("[             25%%             50%%             75%%            100%%]\n[");
    write_image(fileSize);

    close_rom();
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
    if (cport_nr >= 0 && cport_nr < RS232_PORTNR) RS232_flushRX(cport_nr);
    tarn_cart_power_down();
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
