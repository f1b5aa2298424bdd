// SHA-256 from the system's CryptoAPI: the AES provider, the one that has it.
#include "sha256.h"

#include "digest_cryptoapi.h"

namespace wirecask::platform {

bool Sha256(const void* data, size_t length, TSha256Digest& digest) {
  return CryptoApiDigest(PROV_RSA_AES, CALG_SHA_256, data, length, digest);
}

}  // namespace wirecask::platform
