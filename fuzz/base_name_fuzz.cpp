// The ROM file's base name on arbitrary arguments of any length: always
// terminated within its 100 bytes and equal to an oracle written apart from
// the flasher's code (the last non-empty backslash piece of the first 253
// characters, cut to 99).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flasher/flasher.h"

namespace {

std::string oracle(const std::string& argument) {
    const std::string head = argument.substr(0, 253);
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
    return last.substr(0, 99);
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
    if (got.size() > 99) fail("base name longer than 99 characters");
    if (got != oracle(text)) fail("base name differs from the oracle");
    return 0;
}
