// SHA-256 from OpenSSL's libcrypto.
#include "sha256.h"

#include "digest_libcrypto.h"

namespace wirecask::platform {

bool Sha256(const void* data, size_t length, TSha256Digest& digest) {
  return EvpDigest(EVP_sha256(), data, length, digest);
}

}  // namespace wirecask::platform
