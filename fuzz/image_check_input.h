// The layout of an image_check fuzz input, shared by the target and the
// seed writer, so that the cartridge sizes the check tells apart are reached
// without the fuzzer having to grow a 64 KB input:
//
//   byte 0   bits 0..3: the image's size (image_sizes; 0: the payload as it is)
//            bits 4..5: how the payload fills it (Fill)
//   byte 1   the value of the bytes the payload leaves open
//   then     the payload
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz::image_check {

inline constexpr std::array<std::size_t, 16> image_sizes = {
    0, 2048, 4096, 8192, 12 * 1024, 16 * 1024, 32 * 1024, 64 * 1024, 128 * 1024, 6144, 4097, 5000, 100, 4095, 1, 2049};

enum class Fill : std::uint8_t {
    after,   // the payload, then the value
    tiled,   // the payload again and again
    before,  // the value, then the payload at the end
    banks,   // the payload at the start of every 4 KB bank
};

inline std::vector<std::uint8_t> image_of(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return std::vector<std::uint8_t>(data, data + size);
    const std::uint8_t* payload = data + 2;
    const std::size_t n = size - 2;
    const std::size_t length = image_sizes[data[0] & 0x0F];
    if (length == 0) return std::vector<std::uint8_t>(payload, payload + n);
    std::vector<std::uint8_t> image(length, data[1]);
    if (n == 0) return image;
    switch (static_cast<Fill>((data[0] >> 4) & 3)) {
        case Fill::after:
            for (std::size_t i = 0; i < n && i < length; i++) image[i] = payload[i];
            break;
        case Fill::tiled:
            for (std::size_t i = 0; i < length; i++) image[i] = payload[i % n];
            break;
        case Fill::before:
            for (std::size_t i = 0; i < n && i < length; i++) image[length - 1 - i] = payload[n - 1 - i];
            break;
        case Fill::banks:
            for (std::size_t bank = 0; bank < length; bank += 4096)
                for (std::size_t i = 0; i < n && bank + i < length; i++) image[bank + i] = payload[i];
            break;
    }
    return image;
}

// The input that makes an image: the size index and fill, the value, the payload.
inline std::vector<std::uint8_t> input_for(std::size_t sizeIndex, Fill fill, std::uint8_t value,
                                           const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> input = {static_cast<std::uint8_t>(sizeIndex | static_cast<unsigned>(fill) << 4), value};
    input.insert(input.end(), payload.begin(), payload.end());
    return input;
}

// The input of an image given whole.
inline std::vector<std::uint8_t> input_for(const std::vector<std::uint8_t>& image) {
    return input_for(0, Fill::after, 0, image);
}

}  // namespace fuzz::image_check
