// tarnlink-cart: the command line, the companion's console and its ends.
// Every exchange with the device is a step of the device library
// (device/job.h); this file decides what to run, what to print and when to
// stop. It never reads standard input.
#include "cart/cart.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device/job.h"
#include "device/rs232.h"
#include "device/setup.h"
#include "platform/platform.h"
#include "tarnlink/version.h"

namespace {

enum class Command : std::uint8_t { none, info, read, verify, write };

struct CommandName {
    const char* name;
    Command command;
    bool takes_file;
};

constexpr std::array<CommandName, 4> command_names = {{
    {"info", Command::info, false},
    {"read", Command::read, true},
    {"verify", Command::verify, true},
    {"write", Command::write, true},
}};

constexpr const char* usage_text =
    "Usage: tarnlink-cart [options] info\n"
    "       tarnlink-cart [options] read FILE\n"
    "       tarnlink-cart [options] verify FILE\n"
    "       tarnlink-cart [options] write FILE\n"
    "       tarnlink-cart --help | --version\n"
    "\n"
    "Reads, checks and writes the 4 KB Atari 2600 cartridge in a Tarnlink RW.\n"
    "\n"
    "Commands:\n"
    "  info         show the device, the cartridge mode and the flash chip; changes nothing\n"
    "  read FILE    save the window 0x1000..0x1FFF to FILE (read until two passes agree)\n"
    "  verify FILE  compare the window with what writing FILE would leave there\n"
    "  write FILE   erase the chip, write FILE and read it back\n"
    "\n"
    "Options (before or after the command):\n"
    "  --port COMn    use that port only (COM1..COM30): no search, no settings file\n"
    "  --backup FILE  write: first save the cartridge to FILE; nothing is erased unless it was saved\n"
    "  --yes          write: go on after a warning (unstable data, a chip that does not\n"
    "                 answer its ID command, an unexpected flash ID)\n"
    "  --quiet        no progress bar\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 success, 1 the device or the cartridge failed, 2 a usage or file error,\n"
    "130 interrupted (the cartridge is powered down).\n";

struct Options {
    Command command = Command::none;
    const char* file = nullptr;
    const char* backup = nullptr;
    int port = 0;  // COM number; 0: search as the flasher does
    bool yes = false;
    bool quiet = false;
};

Options options;

// The flash chips a 5 V 2600 flash cartridge may carry, by manufacturer and
// device code.
struct Chip {
    std::uint8_t manufacturer;
    std::uint8_t device;
    const char* name;
};

constexpr std::array<Chip, 6> chips = {{
    {0xBF, 0xB4, "SST39SF512"},
    {0xBF, 0xB5, "SST39SF010A"},
    {0xBF, 0xB6, "SST39SF020A"},
    {0xBF, 0xB7, "SST39SF040"},
    {0x01, 0x20, "Am29F010"},
    {0x01, 0xA4, "Am29F040"},
}};

// ---- What the device steps reported.

bool sawUnstableData = false;
bool sawNoResponse = false;
bool powered = false;  // the cartridge was powered by this run

// A file being written: created beside its final name, renamed over it only
// when complete, removed on every other end.
constexpr std::size_t max_path = 4096;
char partialPath[max_path + 16] = {};
bool partialExists = false;

// ---- Progress on standard error, redrawn in place on a terminal.

bool showProgress = false;
bool progressOpen = false;  // a bar line is on the screen without its line end
const char* progressLabel = "";
int progressTotal = 0;
int progressDone = 0;

void draw_progress() {
    if (!showProgress) return;
    constexpr int width = 32;
    const int filled = progressTotal > 0 ? progressDone * width / progressTotal : 0;
    char bar[width + 1];
    for (int i = 0; i < width; i++) bar[i] = i < filled ? '#' : '.';
    bar[width] = 0;
    if (progressTotal > 0)
        std::fprintf(stderr, "\r%-9s [%s] %3d%%", progressLabel, bar, progressDone * 100 / progressTotal);
    else
        std::fprintf(stderr, "\r%-9s %d s", progressLabel, progressDone / 2);
    progressOpen = true;
}

void begin_progress(const char* label, int total) {
    progressLabel = label;
    progressTotal = total;
    progressDone = 0;
    draw_progress();
}

void end_progress() {
    if (progressOpen) std::fputs("\n", stderr);
    progressOpen = false;
}

void step_progress() {
    progressDone++;
    draw_progress();
    if (progressTotal > 0 && progressDone >= progressTotal) end_progress();
}

// ---- Ends.

void remove_partial() {
    if (partialExists) platform::remove_file(partialPath);
    partialExists = false;
}

void vsay(const char* format, va_list args) {
    end_progress();
    std::fputs("tarnlink-cart: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputs("\n", stderr);
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsay(format, args);
    va_end(args);
}

// Ends the run: the cartridge powered down (its error lamp lit first when
// the device or the cartridge failed), a partial file removed, the message
// and what to try on standard error.
[[noreturn]] void fail(int status, const char* hint, const char* format, ...) __attribute__((format(printf, 3, 4)));
[[noreturn]] void fail(int status, const char* hint, const char* format, ...) {
    if (powered) {
        if (status == CART_FAILED) tarn_set_error_led();
        tarn_cart_power_down();
    }
    remove_partial();
    va_list args;
    va_start(args, format);
    vsay(format, args);
    va_end(args);
    if (hint != nullptr) std::fprintf(stderr, "%s\n", hint);
    platform::exit_process(status);
}

constexpr const char* reseat_hint = "Re-seat the cartridge and try again.";
constexpr const char* unplug_hint = "Unplug the Tarnlink RW, re-seat the cartridge and try again.";

[[noreturn]] void usage_error(const char* format, const char* what) {
    end_progress();
    std::fputs("tarnlink-cart: ", stderr);
    std::fprintf(stderr, format, what);
    std::fputs("\nTry 'tarnlink-cart --help'.\n", stderr);
    platform::exit_process(CART_USAGE);
}

// ---- The companion's console: the flasher's text is not shown; warnings
// are kept for the decisions below; failures end the run.

void quiet_text(const char*) {}

void cart_mark(char mark) {
    if (mark == '#' || mark == '.') step_progress();
}

void cart_warning(Warning warning, const char*) {
    if (warning == Warning::unstable_data) sawUnstableData = true;
    if (warning == Warning::chip_not_responding) sawNoResponse = true;
}

void cart_block_read(int) { step_progress(); }

void cart_failure(Failure failure, const char*) {
    if (failure == Failure::erase_timeout)
        fail(CART_FAILED, unplug_hint, "the chip erase did not finish within 120 s");
    fail(CART_FAILED, unplug_hint, "the device stopped acknowledging (time-out)");
}

constexpr Console cart_console = {quiet_text, cart_mark, cart_warning, quiet_text, cart_block_read, cart_failure};

// ---- The command line.

bool is_option(const char* arg, const char* name, const char*& value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    if (arg[n] == 0) {
        value = nullptr;
        return true;
    }
    if (arg[n] != '=') return false;
    value = arg + n + 1;
    return true;
}

// The value of an option: given after "=", or the next argument.
const char* option_value(const char* name, const char* value, int argc, char* argv[], int& i) {
    if (value != nullptr) return value;
    if (i + 1 == argc) usage_error("%s needs a value", name);
    return argv[++i];
}

// "COM5" (any case) gives 5; anything but COM1..COM30 gives 0.
int com_number(const char* text) {
    if (std::strlen(text) < 4 || (text[0] | 0x20) != 'c' || (text[1] | 0x20) != 'o' || (text[2] | 0x20) != 'm')
        return 0;
    int n = 0;
    for (const char* p = text + 3; *p != 0; p++) {
        if (*p < '0' || *p > '9' || n > 30) return 0;
        n = n * 10 + (*p - '0');
    }
    return text[3] != '0' && n >= 1 && n <= 30 ? n : 0;
}

// Returns 0 to go on, or the status of --help / --version.
int parse(int argc, char* argv[], bool& done) {
    const char* operands[3] = {};
    int operandCount = 0;
    bool onlyOperands = false;
    done = false;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (onlyOperands || arg[0] != '-' || arg[1] == 0) {
            if (operandCount == 3) usage_error("unexpected argument '%s'", arg);
            operands[operandCount++] = arg;
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            onlyOperands = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(usage_text, stdout);
            done = true;
            return CART_OK;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("tarnlink-cart %s\n", TARNLINK_VERSION);
            done = true;
            return CART_OK;
        } else if (std::strcmp(arg, "--yes") == 0) {
            options.yes = true;
        } else if (std::strcmp(arg, "--quiet") == 0) {
            options.quiet = true;
        } else if (is_option(arg, "--port", value)) {
            value = option_value("--port", value, argc, argv, i);
            options.port = com_number(value);
            if (options.port == 0) usage_error("--port takes COM1 to COM30, not '%s'", value);
        } else if (is_option(arg, "--backup", value)) {
            value = option_value("--backup", value, argc, argv, i);
            if (*value == 0) usage_error("%s needs a file name", "--backup");
            options.backup = value;
        } else {
            usage_error("unknown option '%s'", arg);
        }
    }
    // --help and --version win over everything else; the rest is checked
    // once the whole line has been seen.
    if (operandCount == 0) usage_error("%s", "no command given");
    const CommandName* command = nullptr;
    for (const CommandName& c : command_names)
        if (std::strcmp(c.name, operands[0]) == 0) command = &c;
    if (command == nullptr) usage_error("unknown command '%s'", operands[0]);
    options.command = command->command;
    if (command->takes_file) {
        if (operandCount < 2) usage_error("%s needs a FILE", command->name);
        if (*operands[1] == 0) usage_error("%s needs a FILE, not an empty name", command->name);
        options.file = operands[1];
    }
    if (operandCount > (command->takes_file ? 2 : 1))
        usage_error("unexpected argument '%s'", operands[command->takes_file ? 2 : 1]);
    if (options.backup != nullptr && options.command != Command::write)
        usage_error("%s goes with write only", "--backup");
    return CART_OK;
}

// ---- Files.

struct Rom {
    std::FILE* file = nullptr;
    long size = 0;
};

Rom open_input(const char* path) {
    Rom rom;
    rom.size = rom_open(path, rom.file);
    if (rom.size < 0) fail(CART_USAGE, nullptr, "cannot read %s: %s", path, std::strerror(errno != 0 ? errno : EIO));
    if (rom.size > static_cast<long>(ROM_SIZE)) {
        std::fclose(rom.file);
        fail(CART_USAGE, "A cartridge window holds 4096 bytes; use a 4 KB (or smaller) image.",
             "%s has %ld bytes, more than the 4096 of the cartridge", path, rom.size);
    }
    return rom;
}

[[noreturn]] void cannot_write(const char* path) {
    fail(CART_USAGE, nullptr, "cannot write %s: %s", path, std::strerror(errno != 0 ? errno : EIO));
}

// Opens the file beside path that stands for it until it is complete.
std::FILE* open_partial(const char* path) {
    errno = 0;
    const std::size_t n = std::strlen(path);
    if (n + sizeof ".partial" > sizeof partialPath) {
        errno = ENAMETOOLONG;
        cannot_write(path);
    }
    std::memcpy(partialPath, path, n);
    std::memcpy(partialPath + n, ".partial", sizeof ".partial");
    std::FILE* file = platform::open_file(partialPath, "wb");
    if (file == nullptr) cannot_write(path);
    partialExists = true;
    return file;
}

// An output that cannot be written is found before the device is touched:
// the file beside it is made and removed again.
void check_output(const char* path) {
    std::fclose(open_partial(path));
    remove_partial();
}

// The window into path, whole or not at all.
void save_window(const char* path, const RomWindow& window) {
    std::FILE* out = open_partial(path);
    const bool written = std::fwrite(window.data(), 1, window.size(), out) == window.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) cannot_write(path);
    errno = 0;
    if (!platform::rename_file(partialPath, path)) cannot_write(path);
    partialExists = false;
}

// ---- The device.

void connect() {
    if (options.port != 0) {
        cport_nr = options.port - 1;
        if (com_try_port() == 0)
            fail(CART_FAILED, "Check the port, or leave out --port to search COM1 to COM30.",
                 "no Tarnlink RW answered on COM%d", options.port);
    } else {
        read_config();
        if (com_test_port() == 0)
            fail(CART_FAILED, "Plug it in, and close any other program that has its port open.",
                 "no Tarnlink RW found on COM1 to COM30");
    }
    switch (identify_device()) {
        case Refusal::none: return;
        case Refusal::pcb_rev_a: fail(CART_FAILED, nullptr, "PCB Rev A cannot read or write 2600 cartridges");
        case Refusal::firmware_l1:
            fail(CART_FAILED, "Install firmware R30.", "firmware L1 may be installed (the device reports version 0)");
        case Refusal::firmware_too_old:
            fail(CART_FAILED, "Update the firmware to R9 or higher.", "firmware %u is too old",
                 static_cast<unsigned>(tarnlinkFirmwareVersion));
    }
}

void power_up() {
    prepare_cartridge();
    powered = true;
}

void power_down() {
    tarn_cart_power_down();
    powered = false;
}

// Reads the window until two passes in a row agree, at most four passes;
// readImage then holds it.
void read_stable() {
    static RomWindow previous{};
    Difference last{};
    for (int pass = 1; pass <= 4; pass++) {
        // The passes after the first check it.
        begin_progress(pass == 1 ? "reading" : "checking", 64);
        const WindowCheck check = check_window(previous);
        if (!check.answered)
            fail(CART_FAILED, reseat_hint, "the cartridge did not answer the read at 0x%04X",
                 static_cast<unsigned>(check.silentAddress));
        if (pass > 1 && check.holds()) return;
        last = check.difference;
        previous = readImage;
    }
    fail(CART_FAILED, reseat_hint, "unstable data: %u bytes differ between reads, the first at 0x%04X",
         static_cast<unsigned>(last.count), static_cast<unsigned>(protocol::rom_base + last.first));
}

// Saves the cartridge as read: the read command, and write's --backup.
void back_up(const char* path) {
    read_stable();
    const std::uint8_t first = readImage[0];
    bool uniform = true;
    for (std::uint8_t b : readImage) uniform = uniform && b == first;
    save_window(path, readImage);
    if (uniform)
        say("warning: every byte of the window reads 0x%02X: the slot may be empty or the cartridge blank",
            static_cast<unsigned>(first));
    std::printf("saved: 4096 bytes to %s\n", path);
}

const char* chip_name() {
    if (sawNoResponse) return "not responding";
    for (const Chip& chip : chips)
        if (flashID[0] == chip.manufacturer && flashID[1] == chip.device) return chip.name;
    return "unknown";
}

void flash_id_text(char (&text)[3 * 8]) {
    for (std::size_t i = 0; i < flashID.size(); i++)
        std::snprintf(text + 3 * i, 4, i + 1 < flashID.size() ? "%02x " : "%02x", static_cast<unsigned>(flashID[i]));
}

// ---- The commands.

int run_info() {
    connect();
    power_up();
    prepare_flash_chip();
    power_down();
    char id[3 * 8];
    flash_id_text(id);
    std::printf("port: COM%d\n", cport_nr + 1);
    std::printf("speed: %d\n", bdrate);
    std::printf("pcb: %u (%s)\n", static_cast<unsigned>(tarnlinkPcbVersion), pcb_label(tarnlinkPcbVersion));
    std::printf("firmware: %u\n", static_cast<unsigned>(tarnlinkFirmwareVersion));
    std::printf("cartridge mode: %u\n", static_cast<unsigned>(cartridgeMode));
    std::printf("flash id: %s\n", id);
    std::printf("chip: %s\n", chip_name());
    if (sawUnstableData)
        fail(CART_FAILED, reseat_hint, "unstable data: the cartridge read back differently while being identified");
    return CART_OK;
}

int run_read() {
    check_output(options.file);
    connect();
    power_up();
    back_up(options.file);
    power_down();
    return CART_OK;
}

int run_verify() {
    static RomWindow expected{};
    const Rom rom = open_input(options.file);
    const bool readable = image_of_file(rom.file, rom.size, expected);
    std::fclose(rom.file);
    if (!readable) fail(CART_USAGE, nullptr, "cannot read %s", options.file);

    connect();
    power_up();
    begin_progress("verifying", 64);
    const WindowCheck check = check_window(expected);
    if (!check.answered)
        fail(CART_FAILED, reseat_hint, "the cartridge did not answer the read at 0x%04X",
             static_cast<unsigned>(check.silentAddress));
    power_down();
    if (check.holds()) {
        std::printf("verified: 4096 bytes match\n");
        return CART_OK;
    }
    const Difference& d = check.difference;
    std::printf("%u of 4096 bytes differ, the first at 0x%04X (file 0x%02X, cartridge 0x%02X)\n",
                static_cast<unsigned>(d.count), static_cast<unsigned>(protocol::rom_base + d.first),
                static_cast<unsigned>(expected[d.first]), static_cast<unsigned>(readImage[d.first]));
    return CART_FAILED;
}

// The flasher would stop and wait here; a script is stopped unless it said
// --yes. Nothing has been erased yet.
void refuse_on_warnings() {
    if (options.yes) return;
    constexpr const char* hint = "Re-seat the cartridge, or give --yes to write all the same.";
    if (sawUnstableData) fail(CART_FAILED, hint, "the cartridge's data changed between reads; nothing was erased");
    if (sawNoResponse)
        fail(CART_FAILED, hint, "the flash chip did not answer its ID command (a mask ROM?); nothing was erased");
    if (!flash_id_as_expected()) {
        char id[3 * 8];
        flash_id_text(id);
        fail(CART_FAILED, hint, "unexpected flash ID %s; nothing was erased", id);
    }
}

int run_write() {
    Rom rom = open_input(options.file);
    if (options.backup != nullptr) check_output(options.backup);

    connect();
    power_up();
    if (options.backup != nullptr) back_up(options.backup);
    prepare_flash_chip();
    refuse_on_warnings();

    begin_progress("erasing", 0);
    erase_chip();
    end_progress();
    glow_setup(0);
    begin_progress("writing", 64);
    write_window(rom.file, rom.size);
    std::fclose(rom.file);
    rom.file = nullptr;

    begin_progress("verifying", 64);
    const WindowCheck check = check_window(writtenImage);
    if (!check.answered)
        fail(CART_FAILED, reseat_hint, "verify failed: the cartridge did not answer the read at 0x%04X",
             static_cast<unsigned>(check.silentAddress));
    const Difference& d = check.difference;
    if (d.count != 0)
        fail(CART_FAILED, reseat_hint,
             "verify failed: %u of 4096 bytes differ, the first at 0x%04X (written 0x%02X, read 0x%02X)",
             static_cast<unsigned>(d.count), static_cast<unsigned>(protocol::rom_base + d.first),
             static_cast<unsigned>(writtenImage[d.first]), static_cast<unsigned>(readImage[d.first]));
    tarn_set_done_led();
    power_down();
    std::printf("written and verified: %s\n", options.file);
    return CART_OK;
}

}  // namespace

void cart_interrupt(int) {
    interrupt_cleanup();
    remove_partial();
    platform::exit_process(CART_INTERRUPTED);
}

int cart_main(int argc, char* argv[]) {
    platform::install_interrupt_handler(cart_interrupt);
    use_console(&cart_console);
    // The serial layer's reasons (one per absent port during a search) are
    // the flasher's console text; the companion reports the outcome instead.
    RS232_SetReporter(quiet_text);

    bool done = false;
    const int status = parse(argc, argv, done);
    if (done) return status;
    showProgress = !options.quiet && platform::stderr_is_terminal();

    switch (options.command) {
        case Command::info: return run_info();
        case Command::read: return run_read();
        case Command::verify: return run_verify();
        case Command::write: return run_write();
        case Command::none: break;
    }
    return CART_USAGE;
}
