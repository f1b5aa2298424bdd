// One digest from the system's CryptoAPI (advapi32), for the SHA-1 and
// SHA-256 seams: a verify-only context, which needs no key container.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace wirecask::platform {

// The digest `algorithm` of `length` bytes at `data` from a provider of
// `providerType`; false (digest untouched) when it cannot be computed.
template <size_t N>
bool CryptoApiDigest(DWORD providerType, ALG_ID algorithm, const void* data, size_t length,
                     std::array<uint8_t, N>& digest) {
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextA(&provider, nullptr, nullptr, providerType, CRYPT_VERIFYCONTEXT)) return false;
  HCRYPTHASH hash = 0;
  std::array<uint8_t, N> out{};
  DWORD size = static_cast<DWORD>(out.size());
  const bool done = ::CryptCreateHash(provider, algorithm, 0, 0, &hash) &&
                    ::CryptHashData(hash, static_cast<const BYTE*>(data), static_cast<DWORD>(length), 0) &&
                    ::CryptGetHashParam(hash, HP_HASHVAL, out.data(), &size, 0) && size == N;
  if (hash != 0) ::CryptDestroyHash(hash);
  ::CryptReleaseContext(provider, 0);
  if (!done) return false;
  digest = out;
  return true;
}

}  // namespace wirecask::platform
