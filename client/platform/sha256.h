// SHA-256 digests for the caching_sha2_password answer. One implementation
// per platform library (libcrypto; CryptoAPI on Windows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wirecask::platform {

inline constexpr size_t Sha256Bytes = 32;
using TSha256Digest = std::array<uint8_t, Sha256Bytes>;

// The digest of `length` bytes at `data`; false (digest untouched) when the
// library cannot compute it.
bool Sha256(const void* data, size_t length, TSha256Digest& digest);

}  // namespace wirecask::platform
