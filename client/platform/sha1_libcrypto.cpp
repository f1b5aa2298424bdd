// SHA-1 from OpenSSL's libcrypto (both builds link it; the build without TLS
// links no libssl).
#include "sha1.h"

#include <openssl/evp.h>

namespace wirecask::platform {

bool Sha1(const void* data, size_t length, TSha1Digest& digest) {
  unsigned int size = 0;
  TSha1Digest out{};
  if (EVP_Digest(data, length, out.data(), &size, EVP_sha1(), nullptr) != 1 || size != Sha1Bytes)
    return false;
  digest = out;
  return true;
}

}  // namespace wirecask::platform
