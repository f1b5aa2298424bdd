// The password answers of the login: the old scramble of an 8-byte
// challenge and the 20-byte answer of current servers.
#pragma once

#include <cstdint>
#include <string>

namespace wirecask {

// The old scramble's internals: the password's hash and the random
// sequence seeded from it and the challenge.
struct TPasswordHash {
  uint32_t Hash0;
  uint32_t Hash1;
};
struct TRandomState {
  uint32_t Seed1;
  uint32_t Seed2;
};
TPasswordHash HashPassword(const std::string& text);
double NextRandom(TRandomState& state);
// The answer to `message` (at most 8 characters used); empty when either is empty.
std::string Scramble(const std::string& password, const std::string& message);
// Current servers' answer to a 20-byte challenge:
// SHA1(password) xor SHA1(challenge + SHA1(SHA1(password))), 20 bytes; empty
// for an empty password. False when the challenge is not 20 bytes or no
// digest can be computed.
bool Scramble41(const std::string& password, const std::string& challenge, std::string& answer);

// The names of the authentication methods this client answers.
inline constexpr const char* OldPasswordMethod = "mysql_old_password";
inline constexpr const char* NativePasswordMethod = "mysql_native_password";
inline constexpr const char* CachingSha2Method = "caching_sha2_password";

// caching_sha2_password's answer to a 20-byte challenge:
// SHA256(password) xor SHA256(SHA256(SHA256(password)) + challenge), 32
// bytes; empty for an empty password. False as for Scramble41.
bool ScrambleSha256(const std::string& password, const std::string& challenge, std::string& answer);
// The bytes of `secret` xor the challenge's, repeated along it (what the
// server's public key encrypts); empty when the challenge is.
std::string XorWithChallenge(const std::string& secret, const std::string& challenge);
// Overwrites a secret's bytes before its memory is given back.
void WipeSecret(std::string& secret);

}  // namespace wirecask
