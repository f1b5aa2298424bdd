// Helpers shared by the connection, login, dispatch, packet and transport
// tests: scripted peers that record what the client sent, and clients set
// up for the fake or the real server.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "RealServer.h"
#include "TestNet.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

// The tests of the pipe transport's stand-in over a local socket; Windows
// has its own pipe tests (tests/win32/).
#define WIRECASK_REQUIRE_LOCAL_SOCKETS()                                  \
  do {                                                                  \
    if (!::wirecask::test::net::HasLocalSockets())                      \
      GTEST_SKIP() << "no local sockets: the pipes here are Win32 pipes"; \
  } while (0)

namespace wirecask::test {

// Greeting capabilities without compression: long flag and connect with db.
inline constexpr uint16_t PlainCaps = 0x000C;

// A fake peer never waits forever for a client that went wrong.
inline void LimitWaits(FakeConnection& c, int seconds = 20) {
  net::LimitReceiveWait(c.Fd(), seconds);
}

// One packet as the fake server received it.
struct Received {
  uint8_t Seq = 0;
  Bytes Payload;
};

// Reads packets until the client closes (or a wait runs out).
inline std::vector<Received> ReadUntilClosed(FakeConnection& c) {
  std::vector<Received> all;
  Received r;
  while (c.ReadPacket(r.Payload, &r.Seq)) all.push_back(r);
  return all;
}

// The command codes among the received packets.
inline std::vector<uint8_t> Commands(const std::vector<Received>& packets) {
  std::vector<uint8_t> codes;
  for (const Received& r : packets) codes.push_back(r.Payload.empty() ? 0 : r.Payload[0]);
  return codes;
}

// Answers every command with the packets `answer` gives for it (numbered
// from the command's sequence number on), until the client sends the quit or
// closes; returns every packet received.
using Answerer = std::function<std::vector<Bytes>(const Received&)>;
inline std::vector<Received> Answer(FakeConnection& c, const Answerer& answer) {
  std::vector<Received> all;
  Received r;
  while (c.ReadPacket(r.Payload, &r.Seq)) {
    all.push_back(r);
    if (!r.Payload.empty() && r.Payload[0] == CmdQuit) break;
    uint8_t seq = r.Seq;
    for (const Bytes& p : answer(r)) c.SendPacket(++seq, p);
  }
  return all;
}

// An OK packet for every command.
inline std::vector<Bytes> AlwaysOk(const Received&) { return {OkPacket()}; }

// The answer to a query with a one-column, one-row result set.
inline std::vector<Bytes> OneRowResult() {
  return {{1}, FieldPacket("t", "a", 11, 3, 0, 0), EndMarker(), RowPacket({"1"}), EndMarker()};
}

inline GreetingSpec PlainGreeting(uint32_t threadId = 42) {
  GreetingSpec g;
  g.Capabilities = PlainCaps;
  g.ThreadId = threadId;
  return g;
}

// Greeting, the login reply, OK; the script then goes on with `c`.
inline Bytes AcceptLogin(FakeConnection& c, const GreetingSpec& spec = PlainGreeting()) {
  LimitWaits(c);
  return ServeLogin(c, spec);
}

// A connection that the client never made would keep the server waiting in
// accept: knock once for each so that the script ends.
inline void KnockMissing(const FakeServer& server, int expected, int made) {
  for (int i = made; i < expected; ++i) net::Knock(server.Port());
}

// A client aimed at a fake server on loopback TCP.
inline void AimAt(TMysqlClient& client, const FakeServer& server) {
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.SetUser("u");
}

// A unique path for a local socket of a test.
inline std::string SocketPathFor(const std::string& tag) {
  return "/tmp/wc-" + tag + "-" + std::to_string(net::ProcessId()) + ".sock";
}

// A client aimed at the real server over TCP, with compression as asked.
inline void AimAtReal(TMysqlClient& client, const std::string& user, const std::string& password,
                      bool compress) {
  const RealServer& server = RealServer::Get();
  client.SetHost(server.Host);
  client.SetPort(server.Port);
  client.SetUser(user);
  client.SetPassword(password);
  client.SetCompress(compress);
}

// The one value of a one-row, one-column statement (real server); "<failed>"
// when the statement fails.
inline std::string QueryValue(TMysqlClient& client, const std::string& sql) {
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query(sql, true, executed);
  if (!result || result->RowsCount() != 1) return "<failed>";
  const char* value = result->FieldValue(0);
  return value ? value : "<null>";
}

inline std::string CompressName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Compressed" : "Plain";
}

}  // namespace wirecask::test
