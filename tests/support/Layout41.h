// The scripted peer's packets in the 4.1 layout: the greeting of a 4.1
// server, OK packets and end markers with status and warnings, the long
// field packets, result sets built of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlCT.h"

namespace wirecask::test {

inline const std::string Nonce20 = "NONCEnonce0123456789";

// A 4.1 server's greeting: the layout's bit, the 20-byte answer, the
// transactions' status, the plugin capability and multiple results, and
// the challenge for `method`.
inline GreetingSpec Greeting41(const std::string& method = "mysql_native_password", uint16_t extra = 0) {
  GreetingSpec g = PlainGreeting();
  g.Version = "10.11.6-fake";
  g.Capabilities = static_cast<uint16_t>(PlainCaps | ClientProtocol41 | ClientSecureConnection |
                                         ClientTransactions | extra);
  g.UpperCapabilities = static_cast<uint16_t>((ClientPluginAuth | ClientMultiResults | ClientMultiStatements) >> 16);
  g.ChallengeLength = 21;
  g.Scramble = Nonce20.substr(0, 8);
  g.Scramble2 = Nonce20.substr(8);
  g.AuthMethod = method;
  return g;
}

inline void PushLe2(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

inline Bytes OkPacket41(uint64_t affected = 0, uint64_t insertId = 0, uint16_t status = 2, uint16_t warnings = 0,
                        const std::string& info = "") {
  Bytes p = Concat({{0}, LenEnc(affected), LenEnc(insertId)});
  PushLe2(p, status);
  PushLe2(p, warnings);
  if (!info.empty()) {
    const Bytes text = LenEncString(info);
    p.insert(p.end(), text.begin(), text.end());
  }
  return p;
}

inline Bytes EndMarker41(uint16_t status = 2, uint16_t warnings = 0) {
  Bytes p{254};
  PushLe2(p, warnings);
  PushLe2(p, status);
  return p;
}

inline Bytes FieldPacket41(const std::string& db, const std::string& table, const std::string& orgTable,
                           const std::string& name, const std::string& orgName, uint16_t charset, uint32_t length,
                           uint8_t type, uint16_t flags = 0, uint8_t decimals = 0) {
  Bytes p = Concat({LenEncString("def"), LenEncString(db), LenEncString(table), LenEncString(orgTable),
                    LenEncString(name), LenEncString(orgName), {12}});
  PushLe2(p, charset);
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(length >> (8 * i)));
  p.push_back(type);
  PushLe2(p, flags);
  p.push_back(decimals);
  PushLe2(p, 0);
  return p;
}

// A result set of text columns; its closing end marker with `status`.
inline std::vector<Bytes> ResultSet41(const std::vector<std::string>& columns,
                                      const std::vector<std::vector<std::string>>& rows, uint16_t status = 2) {
  std::vector<Bytes> out{LenEnc(columns.size())};
  for (const std::string& c : columns) out.push_back(FieldPacket41("d", "t", "t", c, c, 45, 256, 253));
  out.push_back(EndMarker41(status));
  for (const auto& r : rows) out.push_back(RowPacket(r));
  out.push_back(EndMarker41(status));
  return out;
}

// Prepared statements: the preparation's first packet, a column of a
// 4.1 field packet by name and type, and a binary row of `columns` values
// (those in `nulls` NULL, the others' bytes in `values`).
inline Bytes PrepareOk(uint32_t id, uint16_t columns, uint16_t params, uint16_t warnings = 0) {
  Bytes p{0};
  PushLe2(p, id & 0xFFFF);
  PushLe2(p, id >> 16);
  PushLe2(p, columns);
  PushLe2(p, params);
  p.push_back(0);
  PushLe2(p, warnings);
  return p;
}

inline Bytes Column41(const std::string& name, uint8_t type, uint16_t flags = 0, uint8_t decimals = 0,
                      uint32_t length = 11) {
  return FieldPacket41("d", "t", "t", name, name, 63, length, type, flags, decimals);
}

inline Bytes BinaryRow(uint32_t columns, const std::vector<uint32_t>& nulls, const Bytes& values) {
  Bytes p{0};
  p.resize(1 + (columns + 9) / 8, 0);
  for (uint32_t i : nulls) p[1 + (i + 2) / 8] |= static_cast<uint8_t>(1u << ((i + 2) % 8));
  p.insert(p.end(), values.begin(), values.end());
  return p;
}

// A client logged in to a 4.1 peer that plays `after` after the login.
class Session41 {
 public:
  explicit Session41(Script after, uint32_t readTimeout = 0) : FPeer(Scripts(std::move(after))) {
    AimAt(Client, FPeer);
    Client.SetProtocol41(true);
    Client.SetShouldReconnect(false);
    Client.SetReadTimeout(readTimeout);
    LoggedIn = Client.Connect();
  }
  ~Session41() {
    Client.Close();
    FPeer.Stop();
  }
  std::vector<Received> Packets() { return FPeer.Packets(0); }
  void Join() {
    Client.Close();
    FPeer.Join();
  }

  TMysqlClient Client;
  bool LoggedIn = false;

 private:
  static std::vector<Script> Scripts(Script after) {
    Script script = {Greet(Greeting41()), Login(OkPacket41())};
    script.insert(script.end(), after.begin(), after.end());
    return {script};
  }
  ScriptedPeer FPeer;
};

inline std::vector<Bytes> Joined(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}


}  // namespace wirecask::test
