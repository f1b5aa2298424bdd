// The 4.1 layout's login: whether a connection speaks it, the flags and the
// login reply it sends, and what it adds to a change of user.
#include "uMysqlClient.h"
#include "uMysqlClient_Answers41.h"
#include "uMysqlClient_Escape.h"
#include "uMysqlNet.h"
#include "uMysqlNet_Bytes.h"
#include "uMysqlScramble.h"

namespace wirecask {

namespace {

constexpr uint32_t LowFlagBits = 0xFFFF;
constexpr size_t ReservedBytes41 = 23;

}  // namespace

// The 4.1 layout when asked for, offered, and from a server that knows it.
bool TMysqlClient::Speaks41(const TGreeting& greeting) const {
  return FOptions.Protocol41 && greeting.HasCapabilities && (greeting.Capabilities & ClientProtocol41) &&
         VersionAtLeast41(greeting.ServerVersion);
}

// The 16 bits the options decided (ComputeClientFlags), the layout's own
// bit, and the upper bits this client reads answers by: multiple results
// always, several statements only with MultiStatements, the method's name
// where the server takes one. None of the caller's upper bits: each would
// change a layout this client reads.
uint32_t TMysqlClient::ComputeFlags41(uint32_t flags) const {
  flags = (flags & LowFlagBits) | ClientProtocol41 | ClientMultiResults;
  if (FOptions.MultiStatements) flags |= ClientMultiStatements;
  if (FSession.ServerCapabilities & ClientPluginAuth) flags |= ClientPluginAuth;
  // The bit says a database follows in the reply: only to a server that
  // reads it there (any other gets it selected after the login).
  if (!(FSession.ServerCapabilities & ClientConnectWithDb)) flags &= ~ClientConnectWithDb;
  return flags;
}

// The login's character set: CharacterSet's, or utf8mb4 for none and for a
// name the login cannot number (SET NAMES after the login sets it then).
uint8_t TMysqlClient::CharsetNumber() const {
  const uint8_t number = CollationOfCharset(FOptions.CharacterSet);
  return number != 0 ? number : CollationOfCharset("utf8mb4");
}

// The 32 bytes that open the login reply, and alone ask for TLS: the flags,
// the largest packet this client takes (MaxPacketSize), the character set
// and 23 zero bytes.
void TMysqlClient::AppendHandshakePrefix41(std::string& out) const {
  out += Le4(LoginFlags());
  out += Le4(FNet->MaxPacketSize());
  out.push_back(static_cast<char>(CharsetNumber()));
  out.append(ReservedBytes41, '\0');
}

// The prefix, the user (whole: a cut name is another account), the answer
// for the greeting's method with its length (the old scramble and a zero
// byte for a login without the 20-byte answer), the database, and the
// method's name. FSession.AuthMethod becomes the method answered.
bool TMysqlClient::BuildLoginReply41(std::string& reply) {
  reply.clear();
  AppendHandshakePrefix41(reply);
  reply += FOptions.User;
  reply.push_back('\0');
  if (FSession.SecureLogin) {
    if (FSession.AuthMethod != CachingSha2Method) FSession.AuthMethod = NativePasswordMethod;
    std::string answer;
    if (!AuthAnswer41(FSession.AuthMethod, FOptions.Password, answer)) return false;
    reply.push_back(static_cast<char>(answer.size()));
    reply += answer;
  } else {
    FSession.AuthMethod = OldPasswordMethod;
    if (!AppendPasswordAnswer(reply, FOptions.Password)) return false;
  }
  if (LoginFlags() & ClientConnectWithDb) {
    reply += FOptions.Db;
    reply.push_back('\0');
  }
  if (LoginFlags() & ClientPluginAuth) {
    reply += FSession.AuthMethod;
    reply.push_back('\0');
  }
  return true;
}

// Behind the database of a change of user: the character set (2 bytes) and
// the method of the answer sent.
void TMysqlClient::AppendChangeUserTail41(std::string& body) const {
  body.push_back(static_cast<char>(CharsetNumber()));
  body.push_back('\0');
  if (LoginFlags() & ClientPluginAuth) {
    body += FSession.SecureLogin ? NativePasswordMethod : OldPasswordMethod;
    body.push_back('\0');
  }
}

// A 4.1 change of user, to the method its answer was for.
bool TMysqlClient::CompleteChangeUser41(const std::string& password) {
  return CompleteAuth41(FSession.SecureLogin ? NativePasswordMethod : OldPasswordMethod, password);
}

}  // namespace wirecask
