// The client object: creation, properties, connecting and login, closing.
#include <cstring>

#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

namespace {

constexpr size_t MaxDbBytes = 64;
constexpr uint8_t AuthSwitchMarker = 0xFE;
constexpr const char* OldPasswordMethod = "mysql_old_password";
constexpr const char* NativePasswordMethod = "mysql_native_password";

}  // namespace

TMysqlClient::TMysqlClient() : FNet(std::make_unique<TMysqlNet>()) {}

TMysqlClient::~TMysqlClient() { Close(); }

uint32_t TMysqlClient::ProtocolVersion() const { return FNet->ProtocolVersion(); }
std::string TMysqlClient::LastError() const { return FNet->ErrorMessage(); }
int32_t TMysqlClient::LastErrorNo() const { return FNet->ErrorNumber(); }
bool TMysqlClient::Connected() const { return FNet->Connected(); }

bool TMysqlClient::HasSsl() {
#if defined(WIRECASK_WITH_SSL)
  return true;
#else
  return false;
#endif
}

void TMysqlClient::SetClientError(int32_t number) { FNet->SetClientError(number); }

// Property writers: a changed connection option closes the transport (no
// quit is sent); the next command reconnects with the new settings.
void TMysqlClient::CloseIfChanged(bool changed) {
  if (changed && FNet->Connected()) FNet->Close();
}

void TMysqlClient::SetHost(const std::string& value) {
  CloseIfChanged(value != FHost);
  FHost = value;
}
void TMysqlClient::SetUser(const std::string& value) {
  CloseIfChanged(value != FUser);
  FUser = value;
}
void TMysqlClient::SetPassword(const std::string& value) {
  CloseIfChanged(value != FPassword);
  FPassword = value;
}
void TMysqlClient::SetPort(uint32_t value) {
  CloseIfChanged(value != FPort);
  FPort = value;
}
void TMysqlClient::SetUseNamedPipe(bool value) {
  CloseIfChanged(value != FUseNamedPipe);
  FUseNamedPipe = value;
}
void TMysqlClient::SetCompress(bool value) {
  CloseIfChanged(value != FCompress);
  FCompress = value;
}
void TMysqlClient::SetUnixSocket(const std::string& value) {
  CloseIfChanged(value != FUnixSocket && FUseNamedPipe);
  FUnixSocket = value;
}
void TMysqlClient::SetDb(const std::string& value) {
  FDb = value;
  if (FNet->Connected()) SelectDb(value);
}
void TMysqlClient::SetUseSsl(bool value) {
#if defined(WIRECASK_WITH_SSL)
  CloseIfChanged(value != FUseSsl);
  FUseSsl = value;
#else
  (void)value;
  FUseSsl = false;
#endif
}
#if defined(WIRECASK_WITH_SSL)
void TMysqlClient::SetSslKey(const std::string& value) {
  CloseIfChanged(value != FSslKey && FUseSsl);
  FSslKey = value;
}
void TMysqlClient::SetSslCert(const std::string& value) {
  CloseIfChanged(value != FSslCert && FUseSsl);
  FSslCert = value;
}
void TMysqlClient::SetSslCa(const std::string& value) {
  CloseIfChanged(value != FSslCa && FUseSsl);
  FSslCa = value;
}
void TMysqlClient::SetSslCaPath(const std::string& value) {
  CloseIfChanged(value != FSslCaPath && FUseSsl);
  FSslCaPath = value;
}
void TMysqlClient::SetSslCipher(const std::string& value) {
  CloseIfChanged(value != FSslCipherList && FUseSsl);
  FSslCipherList = value;
  FSslCipher = value;
}
#endif

bool TMysqlClient::Connect() {
  return RealConnect(FHost, FUser, FPassword, FDb, FPort, FUnixSocket, FTrySockets, FClientFlag);
}

bool TMysqlClient::FailHandshake(int32_t number) {
  SetClientError(number);
  FNet->Close();
  return false;
}

bool TMysqlClient::ParseGreeting(const uint8_t* body, int32_t length) {
  const uint8_t* end = body + length;
  const uint8_t* version = body + 1;
  const uint8_t* zero = static_cast<const uint8_t*>(
      std::memchr(version, 0, static_cast<size_t>(end - version)));
  // The version text's terminator, the thread id and the 9-byte scramble
  // field must lie inside the packet.
  if (zero == nullptr) return false;
  const size_t n = static_cast<size_t>(zero - version);
  if (static_cast<size_t>(length) < n + 15) return false;
  FServerVersion.assign(reinterpret_cast<const char*>(version), n);
  FThreadId = Load4(body + n + 2);
  FScrambleBuffer = ZeroEndedText(body + n + 6, body + n + 15, MaxChallengeBytes);
  // The packet layer keeps a zero byte after the body, so a body of exactly
  // n + 16 bytes gives capabilities whose second byte is 0.
  if (static_cast<size_t>(length) >= n + 16) FServerCapabilities = Load2(body + n + 15);
  if (static_cast<size_t>(length) >= n + 33) {
    FServerLanguage = body[n + 17];
    FServerStatus = Load2(body + n + 18);
  }
  return true;
}

void TMysqlClient::ComputeClientFlags() {
  FClientFlag |= ClientBaseFlags;
#if defined(WIRECASK_WITH_SSL)
  if (FUseSsl) FClientFlag |= ClientSsl;
#else
  // This build cannot switch to SSL: a server told to expect it would wait
  // for a handshake that never comes.
  FClientFlag &= ~ClientSsl;
#endif
  if (!FDb.empty()) FClientFlag |= ClientConnectWithDb;
  if ((FServerCapabilities & ClientCompress) && (FCompress || (FClientFlag & ClientCompress)))
    FClientFlag |= ClientCompress;
  else
    FClientFlag &= ~ClientCompress;
}

std::string TMysqlClient::BuildLoginReply() const {
  std::string reply;
  reply.reserve(180);
  reply.push_back(static_cast<char>(FClientFlag & 0xFF));
  reply.push_back(static_cast<char>((FClientFlag >> 8) & 0xFF));
  reply.append(3, '\0');  // maximum packet size: 0
  reply.append(FUser, 0, MaxUserBytes);
  reply.push_back('\0');
  if (!FPassword.empty()) reply += Scramble(FPassword, FScrambleBuffer);
  reply.push_back('\0');
  if (!FDb.empty() && (FServerCapabilities & ClientConnectWithDb))
    reply.append(FDb, 0, MaxDbBytes);
  else
    reply.push_back('\0');
  return reply;
}

// A current server may answer the login (or a change of user) with an
// authentication switch. The old scramble is answered; any other method is
// one this client cannot speak.
bool TMysqlClient::AnswerAuthSwitch(int32_t length, const std::string& password) {
  const uint8_t* body = FNet->ReadPos();
  const uint8_t* end = body + length;
  bool emptyAnswer = false;
  if (length > 1) {
    const std::string method = ZeroEndedText(body + 1, end);
    // The newer scramble cannot be computed here, but the answer for an
    // empty password is empty whatever the challenge (a current server asks
    // for it when the user is changed to an account without password).
    emptyAnswer = method == NativePasswordMethod && password.empty();
    if (method != OldPasswordMethod && !emptyAnswer) return FailHandshake(CrServerHandshakeErr);
    const uint8_t* challenge = body + 1 + method.size() + 1;
    FScrambleBuffer = challenge < end ? ZeroEndedText(challenge, end, MaxChallengeBytes) : std::string();
  }
  std::string answer;
  if (!emptyAnswer) {
    answer = password.empty() ? std::string() : Scramble(password, FScrambleBuffer);
    answer.push_back('\0');
  }
  if (FNet->WritePacket(reinterpret_cast<const uint8_t*>(answer.data()),
                        static_cast<uint32_t>(answer.size())) != 0 ||
      FNet->Flush() != 0)
    return FailHandshake(CrServerLost);
  if (FNet->SafeRead() == -1) return false;  // the server's verdict stands
  if (FNet->ReadPos()[0] == AuthSwitchMarker) return FailHandshake(CrServerHandshakeErr);
  return true;
}

bool TMysqlClient::RealConnect(const std::string& host, const std::string& user,
                               const std::string& password, const std::string& db, uint32_t port,
                               const std::string& unixSocket, bool trySockets,
                               uint32_t clientFlag) {
  if (FNet->Connected()) return true;
  if (host.empty() && FHost.empty()) return false;
  if (!host.empty()) FHost = host;
  FUser = user;
  FPassword = password;
  FDb = db;
  FPort = port;
  FUnixSocket = unixSocket;
  FClientFlag = clientFlag;
  FTrySockets = trySockets;
  // A used result of the connection that went away cannot read on in the
  // new one.
  if (CutOffCurrentResult()) FStatus = TMysqlStatus::Ready;

  if (FUseNamedPipe) {
    FNet->Open(VioNamedPipe, FHost, FUnixSocket, FPort, FConnectTimeout, FTrySockets);
    if (FNet->Connected()) {
      if (FNet->TransportType() == VioNamedPipe) {
        FHost.assign(1, '.');  // the local machine (not `= "."`: GCC 12 warns falsely)
        FUnixSocket = FNet->Vio().PipeName();
      } else {
        FUseNamedPipe = false;
        FUnixSocket.clear();
      }
    }
  } else {
    FNet->Open(VioTcp, FHost, FUnixSocket, FPort, FConnectTimeout, true);
    FUnixSocket.clear();
  }
  if (!FNet->Connected()) return false;

  if (FConnectTimeout != 0 && FNet->WaitReadable(FConnectTimeout)) return FailHandshake(CrServerLost);
  const int32_t length = FNet->SafeRead();
  if (length == -1) {
    FNet->Close();
    return false;
  }
  const uint8_t* greeting = FNet->ReadPos();
  FNet->SetProtocolVersion(greeting[0]);
  if (greeting[0] != ClientProtocolVersion && greeting[0] != OldProtocolVersion) {
    FNet->SetErrorNumber(CrVersionError);
    FNet->SetErrorMessage(
        FormatError(ClientErrorText(CrVersionError), static_cast<int>(greeting[0]),
                    static_cast<int>(ClientProtocolVersion)));
    FNet->Close();
    return false;
  }
  if (!ParseGreeting(greeting, length)) return FailHandshake(CrServerHandshakeErr);
  ComputeClientFlags();
#if defined(WIRECASK_WITH_SSL)
  if ((FClientFlag & ClientSsl) && !SwitchToSsl()) return false;
#endif

  const std::string reply = BuildLoginReply();
  if (FNet->WritePacket(reinterpret_cast<const uint8_t*>(reply.data()),
                        static_cast<uint32_t>(reply.size())) != 0 ||
      FNet->Flush() != 0)
    return FailHandshake(CrServerLost);
  const int32_t answer = FNet->SafeRead();
  if (answer == -1) {
    FNet->Close();
    return false;
  }
  if (FNet->ReadPos()[0] == AuthSwitchMarker && !AnswerAuthSwitch(answer, FPassword)) {
    FNet->Close();
    return false;
  }

  FNet->SetCompress((FClientFlag & ClientCompress) != 0);
  FStatus = TMysqlStatus::Ready;
  if (!FDb.empty() && !(FServerCapabilities & ClientConnectWithDb) && !SelectDb(FDb)) {
    FNet->Close();
    return false;
  }
  return true;
}

bool TMysqlClient::Reconnect() {
  if (!FShouldReconnect || (FServerStatus & ServerStatusInTrans)) {
    FServerStatus &= ~ServerStatusInTrans;
    return false;
  }
  return Connect();
}

// A used result still reading keeps its current row and loses its link to
// this client. False when there is none.
bool TMysqlClient::CutOffCurrentResult() {
  if (FCurrentResult == nullptr) return false;
  FCurrentResult->Detach();
  FCurrentResult = nullptr;
  return true;
}

void TMysqlClient::Close() {
  CutOffCurrentResult();  // first, before the quit's drain can reuse the read-ahead
  FScrambleBuffer.clear();
  FThreadId = 0;
  FAffectedRows = 0;
  FLastInsertId = 0;
  FStatus = TMysqlStatus::Ready;
  FServerVersion.clear();
  FServerCapabilities = 0;
  FServerStatus = ServerStatusAutocommit;
  FServerLanguage = 0;
  FExtraInfo = 0;
  FInfo.clear();
  if (FNet->Connected()) {
    FreeFields();
    FStatus = TMysqlStatus::Ready;
    const bool reconnect = FShouldReconnect;
    FShouldReconnect = false;
    SimpleCommand(CmdQuit, std::string(), 0, true, false);
    FNet->Close();
    FShouldReconnect = reconnect;
  }
}

}  // namespace wirecask
