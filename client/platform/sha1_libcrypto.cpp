// SHA-1 from OpenSSL's libcrypto (both builds link it; the build without TLS
// links no libssl).
#include "sha1.h"

#include "digest_libcrypto.h"

namespace wirecask::platform {

bool Sha1(const void* data, size_t length, TSha1Digest& digest) {
  return EvpDigest(EVP_sha1(), data, length, digest);
}

}  // namespace wirecask::platform
