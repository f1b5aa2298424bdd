// The 4.1 layout's authentication: the answer for each method, and the
// exchange after the login reply (or a change of user) up to the server's
// OK: an authentication switch, once, and caching_sha2_password's further
// packets (the fast path's verdict; the full path's password inside TLS or
// encrypted with the server's public key).
#include "rsa.h"
#include "uMysqlClient.h"
#include "uMysqlClient_Answers41.h"
#include "uMysqlNet.h"
#include "uMysqlScramble.h"

namespace wirecask {

namespace {

// caching_sha2_password's packets after more data (AuthMoreDataMarker):
// the fast path's two verdicts, and the client's request for the public key.
constexpr uint8_t FastAuthDone = 0x03;
constexpr uint8_t FullAuthNeeded = 0x04;
constexpr uint8_t PublicKeyRequest = 0x02;
// Packets the exchange may take before the OK: a switch, a verdict, the
// full path's answer, and one to spare; a server that goes on is not
// followed.
constexpr int MaxAuthRounds = 4;

bool KnownMethod(const std::string& method) {
  return method == NativePasswordMethod || method == OldPasswordMethod || method == CachingSha2Method;
}

}  // namespace

// The answer to `method` for the connection's challenge now.
bool TMysqlClient::AuthAnswer41(const std::string& method, const std::string& password, std::string& answer) {
  if (method == CachingSha2Method) return ScrambleSha256(password, FSession.Challenge41, answer);
  return SwitchAnswer(method, password, answer);
}

// One packet of the exchange, read last: the server's answer to the method
// whose answer went out last (round.Method). 1 the OK, 0 an answer sent
// (the server's next packet comes next), -1 failed.
int32_t TMysqlClient::AuthRound41(TAuthRound& round, const std::string& password) {
  const uint8_t* body = FNet->ReadPos();
  const int32_t length = FNet->ReadLength();
  if (++round.Rounds > MaxAuthRounds) return RefuseAnswer() ? 1 : -1;
  if (body[0] == 0) return AnswerIs(TAnswer::Ok) || RefuseAnswer() ? 1 : -1;
  if (body[0] == AuthSwitchMarker) {
    // A server switches once; a second switch is no answer to the first.
    if (round.Switched) return FailHandshake(CrServerHandshakeErr) ? 1 : -1;
    round.Switched = true;
    return AnswerSwitch41(round.Method, password) ? 0 : -1;
  }
  if (body[0] == AuthMoreDataMarker && length == 2 && round.Method == CachingSha2Method)
    return AnswerMoreData(password) ? 0 : -1;
  return RefuseAnswer() ? 1 : -1;
}

bool TMysqlClient::CompleteAuth41(std::string method, const std::string& password) {
  TAuthRound round;
  round.Method = std::move(method);
  return RunAuthRounds(round, password, &TMysqlClient::AuthRound41);
}

// The rounds of an exchange, each on the packet read last, the next packet
// read after every answer sent (the server's verdict stands when it fails).
bool TMysqlClient::RunAuthRounds(TAuthRound& round, const std::string& password,
                                 int32_t (TMysqlClient::*step)(TAuthRound&, const std::string&)) {
  for (;;) {
    const int32_t state = (this->*step)(round, password);
    if (state != 0) return state > 0;
    if (FNet->SafeRead() == -1) return false;
  }
}

// The switch just read: its method becomes `method`, and its answer goes out.
bool TMysqlClient::AnswerSwitch41(std::string& method, const std::string& password) {
  method = TakeAuthSwitch(FNet->ReadLength());
  if (!KnownMethod(method)) {
    return FailHandshake(
        WcAuthMethodUnknown,
        FormatError("Authentication method '%-.64s' is not supported by this client", method.c_str()));
  }
  std::string answer;
  if (!AuthAnswer41(method, password, answer)) return FailHandshake(CrServerHandshakeErr);
  return SendAuthData(answer);
}

// caching_sha2_password's verdict on the fast path: done (the OK follows),
// or the password is needed whole.
bool TMysqlClient::AnswerMoreData(const std::string& password) {
  const uint8_t verdict = FNet->ReadPos()[1];
  if (verdict == FastAuthDone) return true;
  if (verdict != FullAuthNeeded) return RefuseAnswer();
  return SendFullPassword(password);
}

// The password and a zero byte: as they are inside TLS; outside it only
// encrypted with the server's public key (xor the challenge first), which
// is asked for only when AllowPublicKeyRequest says so. Nothing else ever
// carries the password.
bool TMysqlClient::SendFullPassword(const std::string& password) {
  std::string secret = password;
  secret.push_back('\0');
  if (FNet->TransportType() == VioSsl) {
    const bool sent = SendAuthData(secret);
    WipeSecret(secret);
    return sent;
  }
  WipeSecret(secret);
  if (!FOptions.AllowPublicKeyRequest) {
    return FailHandshake(
        WcPasswordNeedsTls,
        "caching_sha2_password needs the password: it goes only inside TLS, or encrypted with the "
        "server's public key when AllowPublicKeyRequest is set");
  }
  if (!platform::HasRsa()) {
    return FailHandshake(
        WcPublicKeyUnsupported,
        "caching_sha2_password needs the password, and this build can neither use TLS nor encrypt "
        "with the server's public key");
  }
  if (!SendAuthData(std::string(1, static_cast<char>(PublicKeyRequest)))) return false;
  const int32_t length = FNet->SafeRead();
  if (length == -1) return false;
  const uint8_t* body = FNet->ReadPos();
  if (length < 2 || body[0] != AuthMoreDataMarker) return RefuseAnswer();
  secret = password;
  secret.push_back('\0');
  std::string mixed = XorWithChallenge(secret, FSession.Challenge41);
  WipeSecret(secret);
  std::string sealed;
  const bool encrypted =
      !mixed.empty() && platform::RsaEncryptOaep(body + 1, static_cast<size_t>(length - 1), mixed, sealed);
  WipeSecret(mixed);
  if (!encrypted) {
    return FailHandshake(WcPublicKeyBad,
                         "caching_sha2_password: the server's public key cannot encrypt the password");
  }
  return SendAuthData(sealed);
}

}  // namespace wirecask
