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

}  // namespace wirecask
