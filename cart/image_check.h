// What an image file would do in a 4 KB 2600 cartridge, judged from its
// bytes alone before anything is written: what the window would hold, where
// the 6507 would start, whether the game needs a bank-switching scheme or
// cartridge RAM this cartridge lacks, and the digests by which emulators name
// it. No file or device is touched here, so the check is tested and fuzzed
// directly; `tarnlink-cart check` prints it and `write` refuses on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/hash.h"

// What the cartridge's window would hold.
enum class ImageLayout : std::uint8_t {
    whole,      // 4096 bytes
    mirrored,   // 2048 bytes, written twice
    padded,     // fewer bytes, the rest left erased (0xFF)
    too_large,  // more than the window: nothing is written
};

// Why the image cannot run from this cartridge; none when it can be written.
enum class Reason : std::uint8_t {
    none,
    empty,           // no bytes at all
    blank,           // every byte one value
    repeated_image,  // a bank-switched size holding one 4 KB image again and again
    bank_switched,   // a size of the bank-switched cartridges
    odd_size,        // larger than 4 KB and no size of any cartridge
    no_start,        // the reset vector is 0x0000 or 0xFFFF
    start_outside,   // the reset vector leads out of the cartridge
    start_on_filler, // the byte at the start is 0xFF
    superchip,       // a 4 KB image that uses Superchip RAM
    commavid,        // a 4 KB image that stores into CommaVid RAM
};

// Who answers the 6507 at an address: bit 12 selects the cartridge; below
// it A7 and A9 tell the TIA, the console's RAM and the RIOT apart.
enum class BusArea : std::uint8_t { cartridge, tia, ram, riot };

struct ImageCheck {
    std::size_t size = 0;
    ImageLayout layout = ImageLayout::whole;
    // The reset vector: bytes 0xFFC (low) and 0xFFD (high) of the last 4 KB
    // window, as the cartridge would hold it.
    std::uint16_t vector = 0;
    std::uint16_t start = 0;  // the vector on the 6507's 13 address lines
    BusArea area = BusArea::cartridge;
    std::uint8_t startByte = 0;  // the byte there, when area is cartridge
    bool halvesEqual = false;    // a 4096-byte file whose 2 KB halves are equal

    Reason reason = Reason::none;
    // bank_switched: the scheme its signs or its size point to (nullptr when
    // none is known); superchip also names it.
    const char* family = nullptr;
    bool superchip = false;   // bank_switched with Superchip RAM
    unsigned copies = 0;      // repeated_image: how many times
    std::uint8_t value = 0;   // blank: the value
    std::size_t storeAt = 0;                 // commavid: the offset of the store found
    std::array<std::uint8_t, 3> store{};     // commavid: its bytes

    bool hashed = false;          // the system's digests were available
    platform::Digests digests;    // of the file as given
    platform::Digests firstHalf;  // halvesEqual: of its first 2048 bytes

    bool can_be_written() const { return reason == Reason::none; }
};

ImageCheck check_image(const std::uint8_t* bytes, std::size_t size);

// The values of check's lines.
std::string image_text(const ImageCheck& check);
std::string start_text(const ImageCheck& check);
std::string verdict_text(const ImageCheck& check);
