// One digest from OpenSSL's libcrypto, for the SHA-1 and SHA-256 seams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <openssl/evp.h>

namespace wirecask::platform {

// The digest of `length` bytes at `data` with `md`; false (digest
// untouched) when libcrypto cannot compute it.
template <size_t N>
bool EvpDigest(const EVP_MD* md, const void* data, size_t length, std::array<uint8_t, N>& digest) {
  unsigned int size = 0;
  std::array<uint8_t, N> out{};
  if (EVP_Digest(data, length, out.data(), &size, md, nullptr) != 1 || size != N) return false;
  digest = out;
  return true;
}

}  // namespace wirecask::platform
