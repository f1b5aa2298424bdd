// SHA-1 from the system's CryptoAPI: the base provider.
#include "sha1.h"

#include "digest_cryptoapi.h"

namespace wirecask::platform {

bool Sha1(const void* data, size_t length, TSha1Digest& digest) {
  return CryptoApiDigest(PROV_RSA_FULL, CALG_SHA1, data, length, digest);
}

}  // namespace wirecask::platform
