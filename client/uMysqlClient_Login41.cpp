// The 4.1 layout's login: whether a connection speaks it, the flags and the
// login reply it sends, and what it adds to a change of user.
#include "uMysqlClient.h"
#include "uMysqlClient_Answers41.h"
#include "uMysqlNet.h"
#include "uMysqlScramble.h"

namespace wirecask {

namespace {

constexpr uint32_t LowFlagBits = 0xFFFF;
constexpr size_t ReservedBytes41 = 23;

// The character set numbers the login can name (the server's default
// collation of each); a name not here logs in as utf8mb4, and SET NAMES
// after the login sets the connection's character set either way.
struct TCharsetNumber {
  const char* Name;
  uint8_t Number;
};
constexpr uint8_t Utf8mb4Number = 45;
constexpr TCharsetNumber CharsetNumbers[] = {
    {"big5", 1},    {"cp850", 4},    {"koi8r", 7},   {"latin1", 8},   {"latin2", 9},  {"swe7", 10},
    {"ascii", 11},  {"ujis", 12},    {"sjis", 13},   {"hebrew", 16},  {"euckr", 19},  {"koi8u", 22},
    {"gb2312", 24}, {"greek", 25},   {"cp1250", 26}, {"gbk", 28},     {"latin5", 30}, {"armscii8", 32},
    {"utf8", 33},   {"utf8mb3", 33}, {"cp866", 36},  {"keybcs2", 37}, {"macce", 38},  {"macroman", 39},
    {"cp852", 40},  {"latin7", 41},  {"utf8mb4", 45}, {"cp1251", 51}, {"cp1256", 57}, {"cp1257", 59},
    {"binary", 63}, {"geostd8", 92}, {"cp932", 95},  {"eucjpms", 97},
};

bool SameName(const std::string& name, const char* known) {
  size_t i = 0;
  for (; i < name.size() && known[i] != 0; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != known[i]) return false;
  }
  return i == name.size() && known[i] == 0;
}

void AppendLe4(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// The 4.1 layout when asked for, offered, and from a server that knows it.
bool TMysqlClient::Speaks41(const TGreeting& greeting) const {
  return FProtocol41 && greeting.HasCapabilities && (greeting.Capabilities & ClientProtocol41) &&
         VersionAtLeast41(greeting.ServerVersion);
}

// The 16 bits the options decided (ComputeClientFlags), the layout's own
// bit, and the upper bits this client reads answers by: multiple results
// always, several statements only with MultiStatements, the method's name
// where the server takes one. None of the caller's upper bits: each would
// change a layout this client reads.
void TMysqlClient::ComputeFlags41() {
  uint32_t flags = (FClientFlag & LowFlagBits) | ClientProtocol41 | ClientMultiResults;
  if (FMultiStatements) flags |= ClientMultiStatements;
  if (FServerCapabilities & ClientPluginAuth) flags |= ClientPluginAuth;
  // The bit says a database follows in the reply: only to a server that
  // reads it there (any other gets it selected after the login).
  if (!(FServerCapabilities & ClientConnectWithDb)) flags &= ~ClientConnectWithDb;
  FClientFlag = flags;
}

uint8_t TMysqlClient::CharsetNumber() const {
  for (const TCharsetNumber& known : CharsetNumbers)
    if (SameName(FCharacterSet, known.Name)) return known.Number;
  return Utf8mb4Number;
}

// The 32 bytes that open the login reply, and alone ask for TLS: the flags,
// the largest packet this client takes (MaxPacketSize), the character set
// and 23 zero bytes.
void TMysqlClient::AppendHandshakePrefix41(std::string& out) const {
  AppendLe4(out, LoginFlags());
  AppendLe4(out, FNet->MaxPacketSize());
  out.push_back(static_cast<char>(CharsetNumber()));
  out.append(ReservedBytes41, '\0');
}

// The prefix, the user (whole: a cut name is another account), the answer
// for the greeting's method with its length (the old scramble and a zero
// byte for a login without the 20-byte answer), the database, and the
// method's name. FAuthMethod becomes the method answered.
bool TMysqlClient::BuildLoginReply41(std::string& reply) {
  reply.clear();
  AppendHandshakePrefix41(reply);
  reply += FUser;
  reply.push_back('\0');
  if (FSecureLogin) {
    if (FAuthMethod != CachingSha2Method) FAuthMethod = NativePasswordMethod;
    std::string answer;
    if (!AuthAnswer41(FAuthMethod, FPassword, answer)) return false;
    reply.push_back(static_cast<char>(answer.size()));
    reply += answer;
  } else {
    FAuthMethod = OldPasswordMethod;
    if (!AppendPasswordAnswer(reply, FPassword)) return false;
  }
  if (FClientFlag & ClientConnectWithDb) {
    reply += FDb;
    reply.push_back('\0');
  }
  if (FClientFlag & ClientPluginAuth) {
    reply += FAuthMethod;
    reply.push_back('\0');
  }
  return true;
}

// Behind the database of a change of user: the character set (2 bytes) and
// the method of the answer sent.
void TMysqlClient::AppendChangeUserTail41(std::string& body) const {
  body.push_back(static_cast<char>(CharsetNumber()));
  body.push_back('\0');
  if (FClientFlag & ClientPluginAuth) {
    body += FSecureLogin ? NativePasswordMethod : OldPasswordMethod;
    body.push_back('\0');
  }
}

}  // namespace wirecask
