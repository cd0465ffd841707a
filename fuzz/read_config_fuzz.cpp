// The settings file: read_config on arbitrary file content (huge numbers,
// signs, garbage, no line end, NUL bytes). The settings and the message on
// standard error must be what an oracle written apart from the flasher's
// code says; writing the settings back and reading them again must give
// them unchanged.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "device/rs232.h"
#include "device/setup.h"
#include "flasher/console.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/fake_platform.h"

namespace {

// What "%d\n%d\n%d" reads from the text, a number that does not fit an int
// taken as the nearest one that does.
struct Expected {
    int count = 0;
    long long values[3] = {};
};

bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

Expected oracle(const std::string& text) {
    Expected e;
    std::size_t i = 0;
    while (e.count < 3) {
        while (i < text.size() && is_white(static_cast<unsigned char>(text[i]))) ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
        if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
        long long v = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            v = std::min<long long>(v * 10 + (text[i] - '0'), 1LL << 40);
        if (negative) v = -v;
        e.values[e.count++] = std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v));
    }
    return e;
}

std::string config_path() { return fuzz::scratch_dir() + "/tarnlink-flasher-config.ini"; }

void write_file(const std::string& content) {
    std::ofstream out(config_path(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) fuzz::fail("cannot write the settings file");
}

struct Settings {
    int port, baud, pause;
    bool operator==(const Settings&) const = default;
};

Settings current() { return {cport_nr, bdrate, pauseWhenCompleted}; }

std::string read_config_captured() {
    fuzz::Capture err(stderr);
    read_config();
    return err.text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::reset();
    rs232_reset_state();
    setup_reset_state();
    fake::world().profile = fuzz::scratch_dir().c_str();

    const std::string content(reinterpret_cast<const char*>(data), size);
    write_file(content);
    const Settings before = current();
    const std::string message = read_config_captured();

    const Expected e = oracle(content);
    Settings want = before;
    if (e.count >= 1) want.port = static_cast<int>(std::max<long long>(INT_MIN, e.values[0] - 1));
    if (e.count >= 2) want.baud = static_cast<int>(e.values[1]);
    if (e.count >= 3) want.pause = static_cast<int>(e.values[2]);
    const Settings got = current();
    if (!(got == want))
        fuzz::fail("read %d numbers: got %d %d %d, want %d %d %d", e.count, got.port, got.baud, got.pause,
                   want.port, want.baud, want.pause);
    const char* want_message = e.count == 1 ? "Config file is corrupt\n" : "";
    if (message != want_message) fuzz::fail("message \"%s\", want \"%s\"", message.c_str(), want_message);

    // What write_config records, read_config takes back unchanged.
    if (write_config() != 0) fuzz::fail("write_config failed");
    setup_reset_state();
    const std::string again = read_config_captured();
    if (!again.empty() || !(current() == got))
        fuzz::fail("round trip: got %d %d %d, want %d %d %d", cport_nr, bdrate, pauseWhenCompleted, got.port,
                   got.baud, got.pause);
    return 0;
}
