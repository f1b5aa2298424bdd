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

}  // namespace wirecask::test
