// Reads a fuzz input front to back as small numbers; past its end every
// read gives 0, so that any input, however short, means something.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return size_ - pos_; }

    std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (static_cast<std::uint32_t>(u16()) << 16);
    }
    bool flag() { return (u8() & 1) != 0; }
    // Up to n bytes, fewer at the end of the input.
    const std::uint8_t* bytes(std::size_t n, std::size_t* got) {
        const std::uint8_t* at = data_ + pos_;
        *got = n < left() ? n : left();
        pos_ += *got;
        return at;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace fuzz
