// SHA-1 from the system's CryptoAPI (advapi32): a verify-only context of
// the base provider, which needs no key container.
#include <windows.h>
#include <wincrypt.h>

#include "sha1.h"

namespace wirecask::platform {

bool Sha1(const void* data, size_t length, TSha1Digest& digest) {
  HCRYPTPROV provider = 0;
  if (!::CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  HCRYPTHASH hash = 0;
  TSha1Digest out{};
  DWORD size = static_cast<DWORD>(out.size());
  const bool done = ::CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash) &&
                    ::CryptHashData(hash, static_cast<const BYTE*>(data), static_cast<DWORD>(length), 0) &&
                    ::CryptGetHashParam(hash, HP_HASHVAL, out.data(), &size, 0) && size == Sha1Bytes;
  if (hash != 0) ::CryptDestroyHash(hash);
  ::CryptReleaseContext(provider, 0);
  if (!done) return false;
  digest = out;
  return true;
}

}  // namespace wirecask::platform
