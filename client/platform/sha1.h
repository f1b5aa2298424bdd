// SHA-1 digests for the password answer of current servers. One
// implementation per platform library (libcrypto; CryptoAPI on Windows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace wirecask::platform {

inline constexpr size_t Sha1Bytes = 20;
using TSha1Digest = std::array<uint8_t, Sha1Bytes>;

// The digest of `length` bytes at `data`; false (digest untouched) when the
// library cannot compute it.
bool Sha1(const void* data, size_t length, TSha1Digest& digest);

}  // namespace wirecask::platform
