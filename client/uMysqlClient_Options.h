// The client's two records of state (uMysqlClient.h): what the caller set,
// and what one login negotiated. Nothing here is part of the interface;
// the client's properties read and write these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "uMysqlCT.h"

namespace wirecask {

// With a list of hosts (SetHosts): the order its entries are tried in, and
// the kind of server a connection must end on.
enum class TMysqlHostOrder : uint8_t { InOrder, Random };
enum class TMysqlTarget : uint8_t { Any, ReadWrite, ReadOnly };

// What differs between the two layouts (uMysqlEngine_Layout.h, not
// installed); a session speaks the 3.23 one (FirstLayout) until a greeting
// says otherwise.
struct TMysqlLayout;
const TMysqlLayout* FirstLayout();

// What the caller set: the property writers, RealConnect's arguments, and
// the commands that change them at the caller's word (SelectDb, DropDb,
// ChangeUser). Every login reads these; no login writes them, so the next
// login (a reconnection included) starts from what the caller asked for.
// CancelQuery's second connection is made from a copy.
struct TMysqlOptions {
  std::string Host;
  std::string User;
  std::string Password;
  std::string UnixSocket;
  std::string Db;
  uint32_t Port = DefaultPort;
  bool UseNamedPipe = false;
  bool TrySockets = false;
  bool Compress = true;
  bool CompressLocal = false;  // compression over a connection that stays on this machine too
  bool ShouldReconnect = true;
  bool SecureAuth = true;
  uint32_t ConnectTimeout = 0;
  uint32_t ReadTimeout = 0;
  uint32_t WriteTimeout = 0;
  uint32_t CallTimeout = 0;
  uint64_t MaxResultBytes = 0;
  uint32_t ClientFlag = ClientBaseFlags;
  std::string CharacterSet;
  bool UseSsl = false;
  std::string SslKey;
  std::string SslCert;
  std::string SslCa;
  std::string SslCaPath;
  std::string SslCipher;  // the list every switch offers
  bool Protocol41 = false;
  bool MultiStatements = false;
  bool AllowPublicKeyRequest = false;
  std::string Hosts;  // "host[:port],...": when not empty, used instead of Host and Port
  TMysqlHostOrder HostOrder = TMysqlHostOrder::InOrder;
  TMysqlTarget TargetSession = TMysqlTarget::Any;
};

// Where a connection attempt's transport went, as the readers Host,
// UnixSocket and UseNamedPipe show it until the caller writes that
// property: a pipe's host and name, or after a fall-back to TCP no pipe
// and no name. Empty where the open left the property as the caller set
// it. Made anew by each attempt.
struct TMysqlOpened {
  std::optional<std::string> Host;
  std::optional<uint32_t> Port;  // the entry of the host list connected to
  std::optional<std::string> UnixSocket;
  std::optional<bool> UseNamedPipe;
};

// What one login negotiated: made when its greeting is read (a greeting too
// short to carry the capabilities or the language keeps the last
// connection's), filled by the login, and dropped by Close. Commands read
// it; only a login writes it (a change of user and an authentication switch
// replace the challenge).
struct TMysqlSession {
  TMysqlOpened Opened;
  // The greeting.
  std::string ServerVersion;
  uint32_t ThreadId = 0;
  uint32_t ServerCapabilities = 0;  // 32 bits in the 4.1 layout
  uint32_t ServerLanguage = 0;
  std::string Scramble;     // the old scramble's challenge
  std::string Challenge41;  // the 20-byte challenge, when there is one
  const TMysqlLayout* Layout = FirstLayout();  // the layout spoken
  std::string AuthMethod;   // the greeting's method, then the one answered
  // The login reply: its flags (set once the greeting is read), and
  // whether its password part is the 20-byte answer.
  std::optional<uint32_t> ClientFlag;
  bool SecureLogin = false;
  std::string SslCipher;  // the cipher a TLS switch agreed on
};

}  // namespace wirecask
