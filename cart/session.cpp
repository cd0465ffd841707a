// The steps every command of tarnlink-cart shares, over the one Session.
#include "cart/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "device/rs232.h"
#include "device/setup.h"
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

// ---- What the device steps report: every erase poll, packet and block
// moves the bar on. The warnings come back in the steps' results.

// The device name of --port COMn beyond the flasher's 30.
char namedDevice[24] = {};

// The serial layer says why an open failed only in words; the platform
// tells whether the port was there but taken or forbidden.
void note_open_failure(const char* text) {
    if (std::strcmp(text, "unable to open comport\n") != 0) return;
    const platform::OpenFailure why = platform::last_open_failure();
    if (why == platform::OpenFailure::busy) session.sawBusyPort = true;
    if (why == platform::OpenFailure::denied) session.sawDeniedPort = true;
}

constexpr const char* busy_hint =
    "Close the program that has it open (a terminal, another tarnlink-cart or flasher) and try again.";
#if defined(_WIN32)
constexpr const char* denied_hint = "Close any program that has the port open and try again.";
#else
constexpr const char* denied_hint =
    "Add your user to the port's group (dialout on Debian and Ubuntu: sudo usermod -aG dialout $USER), "
    "then log in again.";
#endif

void cart_progress(void* context, Stage stage, int, int) {
    if (stage != Stage::flash_id) step_progress(*static_cast<Session*>(context));
}

const Report cart_report = {&session, cart_progress, nullptr};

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
    session.sawBusyPort = false;
    session.sawDeniedPort = false;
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

void step_progress(Session& s) {
    Progress& p = s.progress;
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

const Report& cart_steps() { return cart_report; }

void quiet_serial_layer() {
    // The serial layer's reasons (one per absent port during a search) are
    // the flasher's console text; the companion reports the outcome instead.
    RS232_SetReporter(note_open_failure);
}

const char* port_device() {
    if (cport_nr >= 0 && cport_nr < RS232_PORTNR) return comports[static_cast<std::size_t>(cport_nr)].data();
    return session.options.portPath != nullptr ? session.options.portPath : namedDevice;
}

const char* port_label() {
    static char label[24];
    if (session.options.portPath != nullptr) return session.options.portPath;
    std::snprintf(label, sizeof label, "COM%d", session.options.port != 0 ? session.options.port : cport_nr + 1);
    return label;
}

bool connect() {
    begin_progress("connecting", -1);
    const CartOptions& o = session.options;
    if (o.port != 0 || o.portPath != nullptr) {
        if (o.portPath != nullptr) {
            cport_nr = RS232_SetPortName(o.portPath);
        } else if (o.port <= RS232_PORTNR) {
            cport_nr = o.port - 1;  // the flasher's own names
        } else {
            // Windows opens COM10 and above only by their device name.
            std::snprintf(namedDevice, sizeof namedDevice, "\\\\.\\COM%d", o.port);
            cport_nr = RS232_SetPortName(namedDevice);
        }
        if (cport_nr < 0) return fail(Code::usage, nullptr, "the name %s is too long for a port", port_label());
        session.sawBusyPort = session.sawDeniedPort = false;
        if (com_try_port() == 0) {
            if (session.sawBusyPort)
                return fail(Code::not_found, busy_hint, "%s is in use by another program", port_label());
            if (session.sawDeniedPort)
                return fail(Code::not_found, denied_hint, "no permission to open %s", port_label());
            return fail(Code::not_found, "Check the port, or leave out --port to search COM1 to COM30.",
                        "no Tarnlink RW answered on %s", port_label());
        }
    } else {
        // Without a settings file the search starts where the flasher's does.
        load_config();
        if (com_test_port() == 0) {
            if (session.sawDeniedPort)
                return fail(Code::not_found, denied_hint,
                            "no Tarnlink RW found on COM1 to COM30 (a port could not be opened: no permission)");
            if (session.sawBusyPort)
                return fail(Code::not_found, busy_hint,
                            "no Tarnlink RW found on COM1 to COM30 (a port is in use by another program)");
            return fail(Code::not_found, "Plug it in, and close any other program that has its port open.",
                        "no Tarnlink RW found on COM1 to COM30");
        }
    }
    const Refusal refusal = identify_device();
    Facts& f = session.result.facts;
    f.port = cport_nr < RS232_PORTNR ? cport_nr + 1 : o.port;
    f.portPath = o.portPath;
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

bool read_flash_id() {
    const FlashIdCheck check = prepare_flash_chip(cart_report);
    if (!check.acknowledged) return timed_out(Outcome::ack_timeout);
    session.sawUnstableData = check.unstableReads > 0;
    session.sawNoResponse = !check.responding;
    Facts& f = session.result.facts;
    f.flashIdRead = true;
    f.flashId = flashID;
    f.chip = chip_name();
    return true;
}

bool timed_out(Outcome outcome) {
    if (outcome == Outcome::done) return true;
    if (outcome == Outcome::erase_timeout)
        return fail(Code::timeout, unplug_hint, "the chip erase did not finish within 120 s");
    return fail(Code::timeout, unplug_hint, "the device stopped acknowledging (time-out)");
}

void flash_id_text(const Facts& facts, char (&text)[3 * 8]) {
    for (std::size_t i = 0; i < facts.flashId.size(); i++)
        std::snprintf(text + 3 * i, 4, i + 1 < facts.flashId.size() ? "%02x " : "%02x",
                      static_cast<unsigned>(facts.flashId[i]));
}

// ---- Files.

bool open_any_input(const char* path, Rom& rom) {
    errno = 0;
    rom.size = rom_open(path, rom.file);
    if (rom.size < 0)
        return fail(Code::file_error, nullptr, "cannot read %s: %s", path, std::strerror(errno != 0 ? errno : EIO));
    return true;
}

bool read_input(const char* path, const Rom& rom, std::vector<std::uint8_t>& bytes) {
    errno = 0;
    bytes.resize(static_cast<std::size_t>(rom.size));
    const bool read = std::fseek(rom.file, 0, SEEK_SET) == 0 &&
                      std::fread(bytes.data(), 1, bytes.size(), rom.file) == bytes.size() &&
                      std::fseek(rom.file, 0, SEEK_SET) == 0;
    if (!read)
        return fail(Code::file_error, nullptr, "cannot read %s: %s", path, std::strerror(errno != 0 ? errno : EIO));
    return true;
}

bool open_input(const char* path, Rom& rom) {
    if (!open_any_input(path, rom)) return false;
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
        const WindowCheck check = check_window(session.previous, cart_report);
        if (!check.answered)
            return fail(Code::no_answer, reseat_hint, "the cartridge did not answer the read at 0x%04X",
                        static_cast<unsigned>(check.silentAddress));
        if (pass > 1 && check.holds()) return true;
        last = check.difference;
        session.previous = readImage;
    }
    return fail(Code::unstable, reseat_hint, "unstable data: %u bytes differ between reads, the first at 0x%04X",
                static_cast<unsigned>(last.count), static_cast<unsigned>(last.address));
}

bool back_up(const char* path) {
    if (!read_stable()) return false;
    const std::uint8_t first = readImage[0];
    const bool uniform = std::all_of(readImage.begin(), readImage.end(), [first](std::uint8_t b) { return b == first; });
    if (!save_window(path, readImage)) return false;
    Facts& f = session.result.facts;
    f.file = path;
    f.bytes = static_cast<std::uint32_t>(ROM_SIZE);
    f.dump = check_image(readImage.data(), readImage.size());
    f.dumpChecked = true;
    if (uniform) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "warning: every byte of the window reads 0x%02X: the slot may be empty or the cartridge blank",
                      static_cast<unsigned>(first));
        session.result.warning = text;
    }
    return true;
}

void end_session() {
    if (session.powered) {
        end_job(session.result.status == CART_FAILED ? JobEnd::failed : JobEnd::plain);
        session.powered = false;
    }
    remove_partial();
}
