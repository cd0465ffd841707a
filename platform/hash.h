// MD5 and SHA-1, the digests by which emulators and ROM databases name a
// cartridge image. They come from the operating system's own cryptography
// library, one file per system chosen by the build: hash_openssl.cpp
// (libcrypto), hash_windows.cpp (BCrypt), hash_commoncrypto.cpp (macOS).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

using Md5 = std::array<std::uint8_t, 16>;
using Sha1 = std::array<std::uint8_t, 20>;

struct Digests {
    Md5 md5{};
    Sha1 sha1{};
};

// Both digests of size bytes. Returns false when the system's library
// refused (digests then holds nothing meaningful).
bool digest_bytes(const std::uint8_t* data, std::size_t size, Digests& digests);

// A digest as md5sum and sha1sum print it: lowercase hexadecimal.
template <std::size_t N>
std::string hex_digest(const std::array<std::uint8_t, N>& digest) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

}  // namespace platform
