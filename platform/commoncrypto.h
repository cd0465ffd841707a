// The few calls of macOS's CommonCrypto (in libSystem, always present) that
// the digests use, declared here from their documented behaviour: each
// Init/Update/Final returns 1, a length is a 32-bit CC_LONG, and Final
// writes 16 (MD5) or 20 (SHA-1) bytes. The context is opaque to us: a
// buffer well beyond the size of either library context (under 100 bytes).
#pragma once

#include <cstdint>

namespace platform::commoncrypto {

using Length = std::uint32_t;  // CC_LONG

struct alignas(16) Context {
    unsigned char opaque[256];
};

}  // namespace platform::commoncrypto

extern "C" {
int CC_MD5_Init(platform::commoncrypto::Context* context);
int CC_MD5_Update(platform::commoncrypto::Context* context, const void* data, platform::commoncrypto::Length length);
int CC_MD5_Final(unsigned char* digest, platform::commoncrypto::Context* context);
int CC_SHA1_Init(platform::commoncrypto::Context* context);
int CC_SHA1_Update(platform::commoncrypto::Context* context, const void* data, platform::commoncrypto::Length length);
int CC_SHA1_Final(unsigned char* digest, platform::commoncrypto::Context* context);
}
