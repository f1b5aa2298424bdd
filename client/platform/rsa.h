// Encryption with a server's RSA public key, for the caching_sha2_password
// password outside TLS. libcrypto; the Windows build has none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wirecask::platform {

// Whether this build can encrypt with a public key at all.
bool HasRsa();

// `data` encrypted with the RSA public key in PEM form (a "PUBLIC KEY"
// block) at `pem`, OAEP padding; false when the key cannot be read, is no
// RSA key, or is too small for the data.
bool RsaEncryptOaep(const uint8_t* pem, size_t pemLength, const std::string& data, std::string& sealed);

}  // namespace wirecask::platform
