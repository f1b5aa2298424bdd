// The client object: creation, properties, connecting and login, closing.
#include <cstring>

#include "uMysqlClient.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlNet.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlEngine_Operation.h"
#include "uMysqlClient_Escape.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlNet_Bytes.h"
#include "uMysqlScramble.h"

namespace wirecask {

namespace {

constexpr size_t MaxDbBytes = 64;
constexpr uint32_t MaxPort = 65535;
constexpr uint32_t LoginFlagBits = 0xFFFF;  // the login carries 16 bits of flags

}  // namespace

TMysqlClient::TMysqlClient()
    : FNet(std::make_unique<TMysqlNet>()),
      FAnswer(std::make_unique<TMysqlAnswerReader>(TAnswerContext{
          FSession.Layout, FSession.ServerCapabilities, FOptions.MaxResultBytes, FServerStatus, FWarningCount,
          FMoreResults, FAffectedRows, FLastInsertId, FExtraInfo, FInfo})) {}

TMysqlClient::~TMysqlClient() {
  DetachStatements();
  Close();
}

uint32_t TMysqlClient::ProtocolVersion() const { return FNet->ProtocolVersion(); }
const std::string& TMysqlClient::LastError() const { return FNet->ErrorMessage(); }
int32_t TMysqlClient::LastErrorNo() const { return FNet->ErrorNumber(); }
const std::string& TMysqlClient::LastSqlState() const { return FNet->Vio().SqlState(); }

bool TMysqlClient::Layout41() const { return FSession.Layout->Is41; }
const std::string& TMysqlClient::LastErrorDetail() const { return FNet->Vio().ErrorDetail(); }
bool TMysqlClient::Connected() const { return FNet->Connected(); }
bool TMysqlClient::Compressed() const { return FNet->Connected() && FNet->Compress(); }

bool TMysqlClient::HasSsl() {
#if defined(WIRECASK_WITH_SSL)
  return true;
#else
  return false;
#endif
}

void TMysqlClient::SetClientError(int32_t number) { FNet->SetClientError(number); }

void TMysqlClient::AssignText(std::string& to, const std::string& value) {
  try {
    to = value;
  } catch (const std::bad_alloc&) {
    SetClientError(CrOutOfMemory);
  }
}

// Property writers: a changed connection option closes the transport (no
// quit is sent); the next command reconnects with the new settings. A value
// is compared with what its reader shows, and once written the reader shows
// it, not what the last connection made of the old one.
void TMysqlClient::CloseIfChanged(bool changed) {
  if (changed && FNet->Connected()) FNet->Close();
}

void TMysqlClient::SetHost(const std::string& value) {
  CloseIfChanged(value != Host());
  AssignText(FOptions.Host, value);
  FSession.Opened.Host.reset();
}
void TMysqlClient::SetUser(const std::string& value) {
  CloseIfChanged(value != FOptions.User);
  AssignText(FOptions.User, value);
}
void TMysqlClient::SetPassword(const std::string& value) {
  CloseIfChanged(value != FOptions.Password);
  AssignText(FOptions.Password, value);
}
void TMysqlClient::SetPort(uint32_t value) {
  CloseIfChanged(value != Port());
  FOptions.Port = value;
  FSession.Opened.Port.reset();
}
void TMysqlClient::SetUseNamedPipe(bool value) {
  CloseIfChanged(value != UseNamedPipe());
  FOptions.UseNamedPipe = value;
  FSession.Opened.UseNamedPipe.reset();
}
void TMysqlClient::SetCompress(bool value) {
  CloseIfChanged(value != FOptions.Compress);
  FOptions.Compress = value;
}
void TMysqlClient::SetCompressLocal(bool value) {
  CloseIfChanged(value != FOptions.CompressLocal && FOptions.Compress);
  FOptions.CompressLocal = value;
}
void TMysqlClient::SetUnixSocket(const std::string& value) {
  CloseIfChanged(value != UnixSocket() && UseNamedPipe());
  AssignText(FOptions.UnixSocket, value);
  FSession.Opened.UnixSocket.reset();
}
// The time-outs change no connection option: the open transport takes them
// for its next wait.
uint64_t TMysqlClient::MaxPacketSize() const { return FNet->MaxPacketSize(); }
void TMysqlClient::SetMaxPacketSize(uint64_t value) { FNet->SetMaxPacketSize(value); }

void TMysqlClient::SetReadTimeout(uint32_t value) {
  FOptions.ReadTimeout = value;
  FNet->Vio().SetReadTimeout(value);
}
void TMysqlClient::SetWriteTimeout(uint32_t value) {
  FOptions.WriteTimeout = value;
  FNet->Vio().SetWriteTimeout(value);
}

void TMysqlClient::SetDb(const std::string& value) {
  TOperation operation(*this);
  AssignText(FOptions.Db, value);
  if (FNet->Connected()) SelectDb(value);
}
void TMysqlClient::SetUseSsl(bool value) {
#if defined(WIRECASK_WITH_SSL)
  CloseIfChanged(value != FOptions.UseSsl);
  FOptions.UseSsl = value;
#else
  (void)value;
  FOptions.UseSsl = false;
#endif
}
#if defined(WIRECASK_WITH_SSL)
void TMysqlClient::SetSslKey(const std::string& value) {
  CloseIfChanged(value != FOptions.SslKey && FOptions.UseSsl);
  AssignText(FOptions.SslKey, value);
}
void TMysqlClient::SetSslCert(const std::string& value) {
  CloseIfChanged(value != FOptions.SslCert && FOptions.UseSsl);
  AssignText(FOptions.SslCert, value);
}
void TMysqlClient::SetSslCa(const std::string& value) {
  CloseIfChanged(value != FOptions.SslCa && FOptions.UseSsl);
  AssignText(FOptions.SslCa, value);
}
void TMysqlClient::SetSslCaPath(const std::string& value) {
  CloseIfChanged(value != FOptions.SslCaPath && FOptions.UseSsl);
  AssignText(FOptions.SslCaPath, value);
}
void TMysqlClient::SetSslCipher(const std::string& value) {
  CloseIfChanged(value != FOptions.SslCipher && FOptions.UseSsl);
  AssignText(FOptions.SslCipher, value);
  FSession.SslCipher.clear();
}
#endif

void TMysqlClient::SetCharacterSet(const std::string& value) {
  AssignText(FOptions.CharacterSet, value);
  if (FOptions.CharacterSet != value) return;  // not copied: 2008
  TOperation operation(*this);
  if (FNet->Connected() && CharacterSetNameValid()) Guarded(false, [this] { return SendCharacterSet(); });
}

// The name goes into a statement: letters, digits and _ only. Anything else
// is refused before anything is sent.
bool TMysqlClient::CharacterSetNameValid() {
  if (IsPlainName(FOptions.CharacterSet)) return true;
  FNet->SetError(WcBadCharacterSet,
                 FormatError("Invalid character set name '%-.64s': only letters, digits and _",
                             FOptions.CharacterSet.c_str()));
  return false;
}

// After every login and change of user: the connection's text is in the
// chosen character set (a change of user falls back to the server's).
bool TMysqlClient::SendCharacterSet() {
  if (FOptions.CharacterSet.empty()) return true;
  const std::string statement = "SET NAMES " + FOptions.CharacterSet;
  if (RunCommand(CmdQuery, statement, static_cast<uint32_t>(statement.size()), false, false, TAnswer::Ok) != 0)
    return false;
  AdoptCharset(FOptions.CharacterSet);
  return true;
}

bool TMysqlClient::Connect() {
  return RealConnect(FOptions.Host, FOptions.User, FOptions.Password, FOptions.Db, FOptions.Port,
                     FOptions.UnixSocket, FOptions.TrySockets, FOptions.ClientFlag);
}

bool TMysqlClient::FailHandshake(int32_t number) {
  SetClientError(number);
  FNet->Close();
  return false;
}

bool TMysqlClient::FailHandshake(int32_t number, const std::string& text) {
  FNet->SetError(number, text);
  FNet->Close();
  return false;
}

// The greeting makes the login's record.
void TMysqlClient::ApplyGreeting(TGreeting& greeting) {
  TMysqlSession next;
  next.Opened = std::move(FSession.Opened);
  next.Layout = Speaks41(greeting) ? &TMysqlLayout::Layout41 : &TMysqlLayout::Layout323;
  FNet->SetSqlStates(next.Layout->SqlStates);
  next.ServerVersion = std::move(greeting.ServerVersion);
  next.ThreadId = greeting.ThreadId;
  next.Scramble = std::move(greeting.Scramble);
  next.ServerCapabilities = greeting.HasCapabilities ? greeting.Capabilities : FSession.ServerCapabilities;
  next.ServerLanguage = greeting.HasLanguageAndStatus ? greeting.Language : FSession.ServerLanguage;
  if (greeting.HasLanguageAndStatus) FServerStatus = greeting.Status;
  next.Challenge41 = std::move(greeting.Challenge41);
  // The 4.1 layout's capabilities are 32 bits wide.
  if (next.Layout->WideCapabilities) {
    next.ServerCapabilities |= greeting.UpperCapabilities << 16;
    next.AuthMethod = std::move(greeting.AuthMethod);
  }
  FSession = std::move(next);
}

// The 20-byte answer goes out only to a server that offers it and sent the
// challenge for it; any other server gets the old login, byte for byte.
bool TMysqlClient::UseSecureAnswer() const {
  return FOptions.SecureAuth && (FSession.ServerCapabilities & ClientSecureConnection) &&
         FSession.Challenge41.size() == Challenge41Bytes;
}

// The flags this connection's login sent (0 before its greeting).
uint32_t TMysqlClient::LoginFlags() const { return FSession.ClientFlag.value_or(0); }

// The password part of the login reply and of the change of user: the old
// scramble and a zero byte, or a length byte and the 20-byte answer. An empty
// password is one zero byte either way.
bool TMysqlClient::AppendPasswordAnswer(std::string& out, const std::string& password) {
  if (!FSession.SecureLogin) {
    if (!password.empty()) out += Scramble(password, FSession.Scramble);
    out.push_back('\0');
    return true;
  }
  std::string answer;
  if (!Scramble41(password, FSession.Challenge41, answer)) return false;
  out.push_back(static_cast<char>(answer.size()));
  out += answer;
  return true;
}

// The flags of this login, from the options as they are now and what the
// server offers: the caller's ClientFlag without the bits the options
// decide, which a login sent before may have left in it. (The build
// without SSL never asks for SSL: a server told to expect it would wait
// for a handshake that never comes.) Compression as WantsCompression says.
// Only 16 bits fit the login; the 4.1 layout adds its own. The
// secure-connection bit says which password layout follows.
uint32_t TMysqlClient::ComputeClientFlags() const {
  // The 4.1 bits go only with that layout, which sets them itself: a flag
  // word read back after a 4.1 login asks a 3.23 one for nothing it cannot
  // mean.
  constexpr uint32_t decided = ClientSsl | ClientCompress | ClientConnectWithDb | ClientSecureConnection |
                               ClientProtocol41 | ClientReserved41;
  uint32_t flags = ((FOptions.ClientFlag & ~decided) | ClientBaseFlags) & LoginFlagBits;
#if defined(WIRECASK_WITH_SSL)
  if (FOptions.UseSsl) flags |= ClientSsl;
#endif
  if (!FOptions.Db.empty()) flags |= ClientConnectWithDb;
  if ((FSession.ServerCapabilities & ClientCompress) && WantsCompression()) flags |= ClientCompress;
  flags = (this->*FSession.Layout->LayoutFlags)(flags);
  if (FSession.SecureLogin) flags |= ClientSecureConnection;
  return flags;
}

// Compression pays only where the link is slower than deflating: never on
// a connection that stays on this machine, unless the caller asks for it.
bool TMysqlClient::WantsCompression() const {
  return FOptions.Compress && (FOptions.CompressLocal || !FNet->Vio().StaysOnThisMachine());
}

bool TMysqlClient::BuildLoginReply(std::string& reply) {
  const uint32_t flags = LoginFlags();
  reply.clear();
  reply.reserve(180);
  reply.push_back(static_cast<char>(flags & 0xFF));
  reply.push_back(static_cast<char>((flags >> 8) & 0xFF));
  reply.append(3, '\0');  // maximum packet size: 0
  reply.append(FOptions.User, 0, MaxUserBytes);
  reply.push_back('\0');
  if (!AppendPasswordAnswer(reply, FOptions.Password)) return false;
  if (!FOptions.Db.empty() && (FSession.ServerCapabilities & ClientConnectWithDb))
    reply.append(FOptions.Db, 0, MaxDbBytes);
  else
    reply.push_back('\0');
  return true;
}

// The answer to a switch to `method`, whose challenge is the connection's
// now: the old scramble and a zero byte, or the 20-byte answer (none for an
// empty password). False for a method this client cannot speak.
bool TMysqlClient::SwitchAnswer(const std::string& method, const std::string& password,
                                std::string& answer) {
  if (method == NativePasswordMethod) {
    if (password.empty()) {
      answer.clear();
      return true;
    }
    return FOptions.SecureAuth && Scramble41(password, FSession.Challenge41, answer);
  }
  if (method != OldPasswordMethod) return false;
  answer = password.empty() ? std::string() : Scramble(password, FSession.Scramble);
  answer.push_back('\0');
  return true;
}

// One packet of the login's exchange, the next in its sequence; a send
// that fails closes the connection (2013).
bool TMysqlClient::SendAuthData(const std::string& data) {
  if (FNet->NoWait()) {
    if (FNet->QueuePacket(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size())))
      return true;
    FNet->Close();
    return false;
  }
  if (FNet->WritePacket(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size())) != 0 ||
      FNet->Flush() != 0)
    return FailHandshake(CrServerLost);
  return true;
}

// The switch just read: its method, whose challenge (when it names one)
// becomes the connection's.
std::string TMysqlClient::TakeAuthSwitch(int32_t length) {
  TAuthSwitch request;
  ParseAuthSwitch(TPacketCursor(FNet->ReadPos(), FNet->ReadPos() + length), request);
  if (!request.HasMethod) return OldPasswordMethod;
  FSession.Scramble = request.Challenge.substr(0, MaxChallengeBytes);
  FSession.Challenge41 = request.Challenge.size() == Challenge41Bytes ? request.Challenge : std::string();
  return request.Method;
}

// A current server may answer the login (or a change of user) with an
// authentication switch: a single 0xFE asks for the old scramble of the
// challenge already held; a named method brings a challenge of its own,
// which from then on is the connection's. One packet of that exchange, read
// last: 1 the OK, 0 the switch answered (its verdict comes next), -1 failed.
int32_t TMysqlClient::AuthRound(TAuthRound& round, const std::string& password) {
  if (FNet->ReadPos()[0] == AuthSwitchMarker) {
    if (round.Switched) return FailHandshake(CrServerHandshakeErr) ? 1 : -1;
    round.Switched = true;
    const std::string method = TakeAuthSwitch(FNet->ReadLength());
    std::string answer;
    if (!SwitchAnswer(method, password, answer)) return FailHandshake(CrServerHandshakeErr) ? 1 : -1;
    return SendAuthData(answer) ? 0 : -1;
  }
  return AnswerIs(TAnswer::Ok) || RefuseAnswer() ? 1 : -1;
}

bool TMysqlClient::AnswerAuthSwitch(const std::string& password) {
  TAuthRound round;
  return RunAuthRounds(round, password, &TMysqlClient::AuthRound);
}

bool TMysqlClient::RealConnect(const std::string& host, const std::string& user,
                               const std::string& password, const std::string& db, uint32_t port,
                               const std::string& unixSocket, bool trySockets,
                               uint32_t clientFlag) {
  TOperation operation(*this);
  return Guarded(false, [&] {
    // A connection attempt opens one connection: nothing inside it
    // reconnects (the database selection and SET NAMES after the login
    // included).
    FMayReconnect = false;
    return RunRealConnect(host, user, password, db, port, unixSocket, trySockets, clientFlag);
  });
}

// Opens the pipe (or local socket) or TCP connection the options ask for,
// to `host` and `port`; an entry of the host list always over TCP. What was
// opened is the session's, for the readers: the pipe's host and name, or
// after a fall-back to TCP no pipe; over TCP no pipe name; for an entry of
// the list its host and port.
bool TMysqlClient::OpenTransport(const std::string& host, uint32_t port, bool listed) {
  const bool pipe = FOptions.UseNamedPipe && !listed;
  FNet->Open(pipe ? VioNamedPipe : VioTcp, host, FOptions.UnixSocket, port, FOptions.ConnectTimeout,
             pipe ? FOptions.TrySockets : true);
  if (!FNet->Connected()) {
    if (!pipe) FSession.Opened.UnixSocket.emplace();
    return false;
  }
  if (FNet->TransportType() == VioNamedPipe) {
    FSession.Opened.Host = FNet->Vio().PipeHost();
    FSession.Opened.UnixSocket = FNet->Vio().PipeName();
  } else {
    FSession.Opened.UseNamedPipe = false;
    FSession.Opened.UnixSocket.emplace();
  }
  if (listed) {
    FSession.Opened.Host = host;
    FSession.Opened.Port = port;
  }
  return true;
}

// Where the attempt goes: refused before anything opens when there is no
// host, or (a pipe without the fall-back to TCP has no use for the port) a
// port number that does not fit 16 bits and would reach another port.
bool TMysqlClient::TargetValid(const std::string& host, uint32_t port, bool trySockets) {
  if (host.empty()) {
    FNet->SetError(WcNoHost, "No host to connect to: Host is empty");
    return false;
  }
  if ((!FOptions.UseNamedPipe || trySockets) && (port < 1 || port > MaxPort)) {
    FNet->SetError(WcPortOutOfRange, FormatError("Port %lu is outside 1-65535: nothing was connected",
                                                 static_cast<unsigned long>(port)));
    return false;
  }
  return true;
}

// A new attempt: a used result of the connection that went away cannot
// read on in the new one, nor can the results that were still to come.
// Until its greeting the attempt has only where it went; the last login's
// record stays, as a short greeting may need.
void TMysqlClient::BeginAttempt() {
  CutOffCurrentResult();
  FMoreResults = false;
  FSession.Opened = TMysqlOpened();
  FSession.Layout = &TMysqlLayout::Layout323;
  FNet->SetSqlStates(FSession.Layout->SqlStates);
}

// The greeting just read (`length` bytes) makes the login's record and
// flags; false, the transport closed, for one this client cannot follow.
bool TMysqlClient::TakeGreeting(int32_t length) {
  const uint8_t* greeting = FNet->ReadPos();
  FNet->SetProtocolVersion(greeting[0]);
  if (greeting[0] != ClientProtocolVersion && greeting[0] != OldProtocolVersion) {
    return FailHandshake(CrVersionError,
                         FormatError(ClientErrorText(CrVersionError), static_cast<int>(greeting[0]),
                                     static_cast<int>(ClientProtocolVersion)));
  }
  TGreeting parsed;
  if (!ParseGreeting(TPacketCursor(greeting, greeting + length), parsed))
    return FailHandshake(CrServerHandshakeErr);
  ApplyGreeting(parsed);
  FSession.SecureLogin = UseSecureAnswer();
  FSession.ClientFlag = ComputeClientFlags();
  return true;
}

bool TMysqlClient::RunRealConnect(const std::string& host, const std::string& user,
                                  const std::string& password, const std::string& db, uint32_t port,
                                  const std::string& unixSocket, bool trySockets,
                                  uint32_t clientFlag) {
  if (FNet->Connected()) return true;
  if (FBusy) {
    SetClientError(CrCommandsOutOfSync);
    return false;
  }
  const bool listed = !FOptions.Hosts.empty();
  if (!listed && !TargetValid(host.empty() ? FOptions.Host : host, port, trySockets)) return false;
  if (!host.empty()) FOptions.Host = host;
  FOptions.User = user;
  FOptions.Password = password;
  FOptions.Db = db;
  FOptions.Port = port;
  FOptions.UnixSocket = unixSocket;
  FOptions.ClientFlag = clientFlag;
  FOptions.TrySockets = trySockets;
  if (!CharacterSetNameValid()) return false;
  return listed ? ConnectThroughHosts() : LoginAt(FOptions.Host, FOptions.Port, false);
}

// One connection and its login, to `host` and `port` (an entry of the host
// list when `listed`): false with the error state, the transport closed.
bool TMysqlClient::LoginAt(const std::string& host, uint32_t port, bool listed) {
  BeginAttempt();
  if (!OpenTransport(host, port, listed)) return false;
  // The login's exchange is the operation's without waiting, run here with
  // the waits between its steps; from here to the end of the attempt every
  // wait ends by the connect time-out at the latest (the transport started
  // its clock).
  TMysqlOperation login;
  login.Kind = TOpKind::Connect;
  login.Waiting = true;
  LoginStarted(login);
  if (RunWaiting(login) != TMysqlStep::Done) {
    FNet->Close();
    return false;
  }
  if (!FOptions.Db.empty() && !(FSession.ServerCapabilities & ClientConnectWithDb) &&
      !SelectDb(FOptions.Db)) {
    FNet->Close();
    return false;
  }
  AfterLogin();
  if (!SendCharacterSet() || !TargetFits() || !RunSessionInit()) {
    FNet->Close();
    return false;
  }
  FNet->Vio().EndConnect();
  return true;
}

// The older layout's change of user: an OK packet, or a switch answered.
bool TMysqlClient::CompleteChangeUser(const std::string& password) {
  return FNet->ReadPos()[0] != AuthSwitchMarker || AnswerAuthSwitch(password);
}

// The flags of the older layout are the 16 the options decided.
uint32_t TMysqlClient::KeepFlags(uint32_t flags) const { return flags; }

// The older layout's request for TLS: the login reply's 2 bytes of flags.
void TMysqlClient::AppendHandshakePrefix(std::string& out) const {
  const uint32_t flags = LoginFlags();
  out = {static_cast<char>(flags & 0xFF), static_cast<char>((flags >> 8) & 0xFF)};
}

// Nothing follows the database of an older change of user.
void TMysqlClient::AppendChangeUserTail(std::string&) const {}

bool TMysqlClient::Reconnect() {
  TOperation operation(*this);
  if (FNet->Connected()) return true;
  // A transaction cannot go on in a new session: its statements there would
  // each commit on their own. The refusal forgets it, so that the attempt
  // after it connects.
  if (!FOptions.ShouldReconnect || TransactionOpen()) {
    ForgetTransaction();
    SetClientError(CrServerGoneError);
    return false;
  }
  if (!Connect()) return false;
  ++FReconnectCount;
  return true;
}

// A used result still reading keeps its current row and loses its link to
// this client. False when there is none.
bool TMysqlClient::CutOffCurrentResult() {
  if (FCurrentResult == nullptr) return false;
  FCurrentResult->Detach();
  SetStatus(TMysqlStatus::Ready);
  return true;
}

void TMysqlClient::Close() {
  AbandonOperation();
  DropMoreResults();  // before anything is forgotten: it reads as NextResult does
  CutOffCurrentResult();  // first, before the quit's drain can reuse the read-ahead
  ForgetLastAnswer();
  SetStatus(TMysqlStatus::Ready);
  FServerStatus = ServerStatusAutocommit;
  FExtraInfo = 0;
  ForgetCancelTarget();
  if (FNet->Connected()) {
    FreeFields();
    SendQuit();
    FNet->Close();
  }
  FSession = TMysqlSession();
  FNet->SetSqlStates(false);
}

// The quit on the way out: sent once, never on a new connection.
void TMysqlClient::SendQuit() {
  WithoutReconnect(
      [this] { return Guarded(-1, [this] { return RunCommand(CmdQuit, std::string(), 0, true, false); }); });
}

}  // namespace wirecask
