// The ROM file's base name on arbitrary arguments of any length: always
// terminated within its 100 bytes and equal to an oracle written apart from
// the flasher's code (the last non-empty backslash piece of the first 253
// bytes, cut to 99, both cuts moved back to the start of a UTF-8 character
// they would split).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flasher/flasher.h"

namespace {

// The text as units read from its start: a lead byte with the continuation
// bytes that follow it, up to as many as it announces; any other byte alone.
// The longest run of whole units within `limit` bytes.
std::string whole_units(const std::string& text, std::size_t limit) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    std::size_t end = 0;
    while (end < text.size()) {
        std::size_t announced = 1;
        if (byte(end) >= 0xC0 && byte(end) < 0xE0) announced = 2;
        if (byte(end) >= 0xE0 && byte(end) < 0xF0) announced = 3;
        if (byte(end) >= 0xF0 && byte(end) < 0xF8) announced = 4;
        std::size_t unit = 1;
        while (unit < announced && end + unit < text.size() && byte(end + unit) >= 0x80 && byte(end + unit) < 0xC0)
            ++unit;
        if (end + unit > limit) break;
        end += unit;
    }
    return text.substr(0, end);
}

std::string oracle(const std::string& argument) {
    const std::string head = whole_units(argument, 253);
    std::string last;
    std::string piece;
    for (char c : head + '\\') {
        if (c != '\\') {
            piece += c;
            continue;
        }
        if (!piece.empty()) last = piece;
        piece.clear();
    }
    return whole_units(last, 99);
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "base_name fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The argument exactly as big as the C string, so that reading past its
    // terminator hits ASan's redzone.
    std::vector<char> argument(data, data + size);
    argument.push_back(0);
    const std::string text(argument.data());

    char baseName[ROM_BASE_NAME + 1];
    std::memset(baseName, 0x5A, sizeof baseName);
    rom_base_name(argument.data(), baseName);

    if (std::memchr(baseName, 0, sizeof baseName) == nullptr) fail("base name not terminated");
    const std::string got(baseName);
    if (got.size() > 99) fail("base name longer than 99 bytes");
    if (got != oracle(text)) fail("base name differs from the oracle");
    return 0;
}
