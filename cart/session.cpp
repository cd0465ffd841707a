// The steps every command of tarnlink-cart shares, over the one Session.
#include "cart/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "cart/printer.h"
#include "device/rs232.h"
#include "device/setup.h"
#include "platform/hash.h"
#include "platform/platform.h"

Session session;

namespace {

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

// ---- The bar's line: "reading   [#####.....]  50%", fitted to the
// terminal. The last column stays free: a console that wraps on writing it
// would start a new line with every redraw.
constexpr int widest_bar = 32;
constexpr int narrowest_bar = 8;
constexpr int bar_frame = 17;  // label, brackets, spaces and percentage around the bar
constexpr int default_columns = 80;

void draw_progress() {
    Progress& p = session.progress;
    if (!p.shown) return;
    // A parent showing several ports draws the bars itself.
    if (session.options.forParent) {
        std::fprintf(stderr, "progress %s %d %d\n", p.label, p.done, p.total);
        return;
    }
    const int room = (p.columns > 1 ? p.columns : default_columns) - 1;
    char line[160];
    int n = 0;
    if (p.total > 0) {
        const int percent = p.done * 100 / p.total;
        const int width = std::min(widest_bar, room - bar_frame);
        if (width >= narrowest_bar) {
            char bar[widest_bar + 1];
            const int filled = p.done * width / p.total;
            for (int i = 0; i < width; i++) bar[i] = i < filled ? '#' : '.';
            bar[width] = 0;
            n = std::snprintf(line, sizeof line, "%-9s [%s] %3d%%", p.label, bar, percent);
        } else {
            n = std::snprintf(line, sizeof line, "%-9s %3d%%", p.label, percent);
        }
    } else if (p.total == 0) {
        n = std::snprintf(line, sizeof line, "%-9s %d s", p.label, p.done / 2);
    } else {
        n = std::snprintf(line, sizeof line, "%s", p.label);
    }
    n = std::clamp(n, 0, std::min(room, static_cast<int>(sizeof line) - 1));
    line[n] = 0;
    // Spaces over what a longer line before left on the screen.
    std::fprintf(stderr, "\r%s%*s", line, p.drawn > n ? p.drawn - n : 0, "");
    if (p.drawn > n) std::fprintf(stderr, "\r%s", line);
    p.drawn = n;
    session.barOpen.store(true);
}

void vfail(Code code, const char* hint, const char* format, va_list args) {
    Result& r = session.result;
    char text[max_path + 256];
    std::vsnprintf(text, sizeof text, format, args);
    r.code = code;
    r.status = status_of(code);
    r.message = text;
    r.hint = hint;
}

void remove_partial() {
    const char* partial = session.partialFile.exchange(nullptr);
    if (partial != nullptr) platform::remove_file(partial);
}

// ---- The companion's console: the flasher's text is not shown; warnings
// are kept for the decisions of the commands.

void quiet_text(const char*) {}

void cart_mark(char mark) {
    if (mark == '#' || mark == '.') step_progress();
}

void cart_warning(Warning warning, const char*) {
    if (warning == Warning::unstable_data) session.sawUnstableData = true;
    if (warning == Warning::chip_not_responding) session.sawNoResponse = true;
}

void cart_block_read(int) { step_progress(); }

// A time-out inside a device step ends the run from here.
void cart_failure(Failure failure, const char*) {
    if (failure == Failure::erase_timeout)
        fail(Code::timeout, unplug_hint, "the chip erase did not finish within 120 s");
    else
        fail(Code::timeout, unplug_hint, "the device stopped acknowledging (time-out)");
    end_session();
    report_result(session.result);
    platform::exit_process(session.result.status);
}

constexpr Console cart_console = {quiet_text, cart_mark, cart_warning, quiet_text, cart_block_read, cart_failure};

const char* chip_name() {
    if (session.sawNoResponse) return "not responding";
    for (const Chip& chip : chips)
        if (flashID[0] == chip.manufacturer && flashID[1] == chip.device) return chip.name;
    return "unknown";
}

[[nodiscard]] bool cannot_write(const char* path) {
    return fail(Code::file_error, nullptr, "cannot write %s: %s", path, std::strerror(errno != 0 ? errno : EIO));
}

// Opens the file beside path that stands for it until it is complete.
std::FILE* open_partial(const char* path) {
    errno = 0;
    const std::size_t n = std::strlen(path);
    if (n + sizeof ".partial" > sizeof session.partialPath) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(session.partialPath, path, n);
    std::memcpy(session.partialPath + n, ".partial", sizeof ".partial");
    std::FILE* file = platform::open_file(session.partialPath, "wb");
    if (file != nullptr) session.partialFile.store(session.partialPath);
    return file;
}

}  // namespace

void reset_session() {
    session.options = CartOptions{};
    session.result = Result{};
    session.sawUnstableData = false;
    session.sawNoResponse = false;
    session.powered = false;
    session.progress = Progress{};
    session.previous.fill(0);
    session.expected.fill(0);
    session.partialPath[0] = 0;
    session.barOpen.store(false);
    session.partialFile.store(nullptr);
}

bool fail(Code code, const char* hint, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfail(code, hint, format, args);
    va_end(args);
    return false;
}

// ---- Progress.

void begin_progress(const char* label, int total) {
    Progress& p = session.progress;
    p.label = label;
    p.total = total;
    p.done = 0;
    p.transient = total < 0;
    if (p.shown) p.columns = platform::stderr_columns();
    draw_progress();
}

void step_progress() {
    Progress& p = session.progress;
    p.done++;
    draw_progress();
    if (p.total > 0 && p.done >= p.total) end_progress();
}

void end_progress() {
    Progress& p = session.progress;
    if (session.barOpen.load()) {
        if (p.transient)
            std::fprintf(stderr, "\r%*s\r", p.drawn, "");
        else
            std::fputs("\n", stderr);
    }
    p.drawn = 0;
    p.transient = false;
    session.barOpen.store(false);
}

// ---- The device.

void use_cart_console() {
    use_console(&cart_console);
    // The serial layer's reasons (one per absent port during a search) are
    // the flasher's console text; the companion reports the outcome instead.
    RS232_SetReporter(quiet_text);
}

bool connect() {
    begin_progress("connecting", -1);
    const int port = session.options.port;
    if (port != 0) {
        session.result.facts.port = port;  // the port the record is about, also when nothing answers there
        cport_nr = port - 1;
        if (com_try_port() == 0)
            return fail(Code::not_found, "Check the port, or leave out --port to search COM1 to COM30.",
                        "no Tarnlink RW answered on COM%d", port);
    } else {
        read_config();
        if (com_test_port() == 0)
            return fail(Code::not_found, "Plug it in, and close any other program that has its port open.",
                        "no Tarnlink RW found on COM1 to COM30");
    }
    const Refusal refusal = identify_device();
    Facts& f = session.result.facts;
    f.port = cport_nr + 1;
    f.speed = bdrate;
    f.identified = true;
    f.pcb = tarnlinkPcbVersion;
    f.pcbName = pcb_label(tarnlinkPcbVersion);
    f.firmware = tarnlinkFirmwareVersion;
    f.cartridgeMode = cartridgeMode;
    switch (refusal) {
        case Refusal::none: return true;
        case Refusal::pcb_rev_a: return fail(Code::refused, nullptr, "PCB Rev A cannot read or write 2600 cartridges");
        case Refusal::firmware_l1:
            return fail(Code::refused, "Install firmware R30.",
                        "firmware L1 may be installed (the device reports version 0)");
        case Refusal::firmware_too_old:
            return fail(Code::refused, "Update the firmware to R9 or higher.", "firmware %u is too old",
                        static_cast<unsigned>(tarnlinkFirmwareVersion));
    }
    return true;
}

void power_up() {
    prepare_cartridge();
    session.powered = true;
}

void power_down() {
    tarn_cart_power_down();
    session.powered = false;
}

void read_flash_id() {
    prepare_flash_chip();
    Facts& f = session.result.facts;
    f.flashIdRead = true;
    f.flashId = flashID;
    f.chip = chip_name();
}

void flash_id_text(const Facts& facts, char (&text)[3 * 8]) {
    for (std::size_t i = 0; i < facts.flashId.size(); i++)
        std::snprintf(text + 3 * i, 4, i + 1 < facts.flashId.size() ? "%02x " : "%02x",
                      static_cast<unsigned>(facts.flashId[i]));
}

// ---- Files.

bool open_input(const char* path, Rom& rom) {
    rom.size = rom_open(path, rom.file);
    if (rom.size < 0)
        return fail(Code::file_error, nullptr, "cannot read %s: %s", path, std::strerror(errno != 0 ? errno : EIO));
    if (rom.size > static_cast<long>(ROM_SIZE)) {
        std::fclose(rom.file);
        rom.file = nullptr;
        return fail(Code::file_error, "A cartridge window holds 4096 bytes; use a 4 KB (or smaller) image.",
                    "%s has %ld bytes, more than the 4096 of the cartridge", path, rom.size);
    }
    return true;
}

bool check_output(const char* path) {
    std::FILE* file = open_partial(path);
    if (file == nullptr) return cannot_write(path);
    std::fclose(file);
    remove_partial();
    return true;
}

bool save_window(const char* path, const RomWindow& window) {
    std::FILE* out = open_partial(path);
    if (out == nullptr) return cannot_write(path);
    const bool written = std::fwrite(window.data(), 1, window.size(), out) == window.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) return cannot_write(path);
    errno = 0;
    if (!platform::rename_file(session.partialPath, path)) return cannot_write(path);
    session.partialFile.store(nullptr);
    return true;
}

bool read_stable() {
    Difference last{};
    for (int pass = 1; pass <= 4; pass++) {
        // The passes after the first check it.
        begin_progress(pass == 1 ? "reading" : "checking", 64);
        const WindowCheck check = check_window(session.previous);
        if (!check.answered)
            return fail(Code::no_answer, reseat_hint, "the cartridge did not answer the read at 0x%04X",
                        static_cast<unsigned>(check.silentAddress));
        if (pass > 1 && check.holds()) return true;
        last = check.difference;
        session.previous = readImage;
    }
    return fail(Code::unstable, reseat_hint, "unstable data: %u bytes differ between reads, the first at 0x%04X",
                static_cast<unsigned>(last.count), static_cast<unsigned>(protocol::rom_base + last.first));
}

bool back_up(const char* path) {
    if (!read_stable()) return false;
    const std::uint8_t first = readImage[0];
    const bool uniform = std::all_of(readImage.begin(), readImage.end(), [first](std::uint8_t b) { return b == first; });
    if (!save_window(path, readImage)) return false;
    Facts& f = session.result.facts;
    f.file = path;
    f.bytes = static_cast<std::uint32_t>(ROM_SIZE);
    set_digests(readImage.data(), readImage.size());
    if (uniform) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "warning: every byte of the window reads 0x%02X: the slot may be empty or the cartridge blank",
                      static_cast<unsigned>(first));
        session.result.warning = text;
    }
    return true;
}

void set_digests(const std::uint8_t* bytes, std::size_t size) {
    platform::Digests digests;
    Facts& f = session.result.facts;
    if (!platform::digest_bytes(bytes, size, digests)) return;
    f.md5 = platform::hex_digest(digests.md5);
    f.sha1 = platform::hex_digest(digests.sha1);
}

void end_session() {
    if (session.powered) {
        if (session.result.status == CART_FAILED) tarn_set_error_led();
        power_down();
    }
    remove_partial();
}
