// The Windows build has no RSA encryption: the caching_sha2_password
// password goes out there only inside TLS, and this build has no TLS, so a
// login that needs it is refused (2083) before anything is sent.
#include "rsa.h"

namespace wirecask::platform {

bool HasRsa() { return false; }

bool RsaEncryptOaep(const uint8_t*, size_t, const std::string&, std::string&) { return false; }

}  // namespace wirecask::platform
