// The password scramble of the protocol version 10 login: the server keeps
// only the password's hash and computes the same answer to its challenge.
#include <cmath>

#include "sha1.h"
#include "sha256.h"
#include "uMysqlCT.h"
#include "uMysqlScramble.h"

namespace wirecask {

namespace {

constexpr uint32_t RandomModulus = 1073741823u;  // 0x3FFFFFFF

// floor(r * 31) with the product formed exactly (extended precision).
uint32_t Scaled31(double r) {
  return static_cast<uint32_t>(std::floor(static_cast<long double>(r) * 31.0L));
}

}  // namespace

TPasswordHash HashPassword(const std::string& text) {
  uint32_t nr = 1345345333u;
  uint32_t add = 7;
  uint32_t nr2 = 0x12345671u;
  for (unsigned char b : text) {
    if (b == 0) break;
    if (b == ' ' || b == '\t') continue;
    nr ^= (((nr & 63) + add) * b) + (nr << 8);
    nr2 += (nr2 << 8) ^ nr;
    add += b;
  }
  return {nr & 0x7FFFFFFFu, nr2 & 0x7FFFFFFFu};
}

double NextRandom(TRandomState& state) {
  state.Seed1 = static_cast<uint32_t>((static_cast<uint64_t>(state.Seed1) * 3 + state.Seed2) % RandomModulus);
  state.Seed2 = static_cast<uint32_t>((static_cast<uint64_t>(state.Seed1) + state.Seed2 + 33) % RandomModulus);
  return static_cast<double>(state.Seed1) / static_cast<double>(RandomModulus);
}

std::string Scramble(const std::string& password, const std::string& message) {
  if (password.empty() || message.empty()) return std::string();
  std::string challenge = message.substr(0, message.find('\0'));
  if (challenge.size() > MaxChallengeBytes) challenge.resize(MaxChallengeBytes);
  if (challenge.empty()) return std::string();
  const TPasswordHash p = HashPassword(password);
  const TPasswordHash m = HashPassword(challenge);
  TRandomState state{(p.Hash0 ^ m.Hash0) % RandomModulus, (p.Hash1 ^ m.Hash1) % RandomModulus};
  std::string answer(challenge.size(), '\0');
  for (char& c : answer) c = static_cast<char>(Scaled31(NextRandom(state)) + 64);
  const auto extra = static_cast<char>(Scaled31(NextRandom(state)));
  for (char& c : answer) c = static_cast<char>(c ^ extra);
  return answer;
}

namespace {

// The answer of the current methods: H(password) xor H(salted), where
// salted is the challenge and H(H(password)) (the challenge first for
// SHA-1, last for SHA-256); empty for an empty password. False when the
// challenge is not 20 bytes or no digest can be computed.
template <typename TDigest, bool (*Hash)(const void*, size_t, TDigest&)>
bool DigestAnswer(const std::string& password, const std::string& challenge, bool challengeFirst,
                  std::string& answer) {
  if (challenge.size() != Challenge41Bytes) return false;
  if (password.empty()) {
    answer.clear();
    return true;
  }
  TDigest stage1, stage2, mix;
  if (!Hash(password.data(), password.size(), stage1)) return false;
  if (!Hash(stage1.data(), stage1.size(), stage2)) return false;
  std::string digest(reinterpret_cast<const char*>(stage2.data()), stage2.size());
  std::string salted = challengeFirst ? challenge + digest : digest + challenge;
  const bool mixed = Hash(salted.data(), salted.size(), mix);
  stage2.fill(0);
  WipeSecret(digest);
  WipeSecret(salted);
  if (!mixed) {
    stage1.fill(0);
    return false;
  }
  answer.assign(stage1.size(), '\0');
  for (size_t i = 0; i < stage1.size(); ++i) answer[i] = static_cast<char>(stage1[i] ^ mix[i]);
  stage1.fill(0);
  return true;
}

}  // namespace

bool Scramble41(const std::string& password, const std::string& challenge, std::string& answer) {
  return DigestAnswer<platform::TSha1Digest, platform::Sha1>(password, challenge, true, answer);
}

bool ScrambleSha256(const std::string& password, const std::string& challenge, std::string& answer) {
  return DigestAnswer<platform::TSha256Digest, platform::Sha256>(password, challenge, false, answer);
}

std::string XorWithChallenge(const std::string& secret, const std::string& challenge) {
  if (challenge.empty()) return std::string();
  std::string mixed = secret;
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<char>(mixed[i] ^ challenge[i % challenge.size()]);
  return mixed;
}

void WipeSecret(std::string& secret) {
  volatile char* bytes = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) bytes[i] = 0;
}

}  // namespace wirecask
