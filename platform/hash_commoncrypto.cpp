// The digests on macOS: CommonCrypto, the system's own. macOS ships no
// OpenSSL headers, so libcrypto is not the choice there.
#include <algorithm>

#include "platform/commoncrypto.h"
#include "platform/hash.h"

namespace platform {

namespace {

using commoncrypto::Context;
using commoncrypto::Length;

struct Calls {
    int (*init)(Context*);
    int (*update)(Context*, const void*, Length);
    int (*final)(unsigned char*, Context*);
};

constexpr Calls md5_calls = {CC_MD5_Init, CC_MD5_Update, CC_MD5_Final};
constexpr Calls sha1_calls = {CC_SHA1_Init, CC_SHA1_Update, CC_SHA1_Final};

template <std::size_t N>
bool one_digest(const Calls& calls, const std::uint8_t* data, std::size_t size, std::array<std::uint8_t, N>& out) {
    Context context{};
    bool ok = calls.init(&context) == 1;
    // A 32-bit length per call: larger inputs go in pieces.
    constexpr std::size_t piece = 1u << 30;
    for (std::size_t done = 0; ok && done < size; done += piece)
        ok = calls.update(&context, data + done, static_cast<Length>(std::min(piece, size - done))) == 1;
    return calls.final(out.data(), &context) == 1 && ok;
}

}  // namespace

bool digest_bytes(const std::uint8_t* data, std::size_t size, Digests& digests) {
    return one_digest(md5_calls, data, size, digests.md5) && one_digest(sha1_calls, data, size, digests.sha1);
}

}  // namespace platform
