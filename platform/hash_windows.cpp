// The digests on Windows: BCrypt, the system's own cryptography DLL.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/hash.h"

namespace platform {

namespace {

template <std::size_t N>
bool one_digest(LPCWSTR algorithm, const std::uint8_t* data, std::size_t size, std::array<std::uint8_t, N>& out) {
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, algorithm, nullptr, 0))) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // No object buffer: BCrypt allocates the hash object itself.
    bool ok = BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes a ULONG length, so larger inputs go in pieces.
    constexpr std::size_t piece = 1u << 30;
    for (std::size_t done = 0; ok && done < size; done += piece) {
        const ULONG n = static_cast<ULONG>(std::min(piece, size - done));
        ok = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<PUCHAR>(data + done), n, 0));
    }
    ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(N), 0));
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(provider, 0);
    return ok;
}

}  // namespace

bool digest_bytes(const std::uint8_t* data, std::size_t size, Digests& digests) {
    return one_digest(BCRYPT_MD5_ALGORITHM, data, size, digests.md5) &&
           one_digest(BCRYPT_SHA1_ALGORITHM, data, size, digests.sha1);
}

}  // namespace platform
