// The digests on Linux: OpenSSL's libcrypto, through its EVP interface (the
// plain MD5() and SHA1() calls are deprecated in OpenSSL 3).
#include <openssl/evp.h>

#include "platform/hash.h"

namespace platform {

namespace {

template <std::size_t N>
bool one_digest(const EVP_MD* kind, const std::uint8_t* data, std::size_t size, std::array<std::uint8_t, N>& out) {
    unsigned int length = 0;
    return EVP_Digest(data, size, out.data(), &length, kind, nullptr) == 1 && length == N;
}

}  // namespace

bool digest_bytes(const std::uint8_t* data, std::size_t size, Digests& digests) {
    return one_digest(EVP_md5(), data, size, digests.md5) && one_digest(EVP_sha1(), data, size, digests.sha1);
}

}  // namespace platform
