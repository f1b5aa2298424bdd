// What the tests share: scripted peers that record what the client sent
// (one answering each command from a list of steps, and helpers for a
// hand-written script), clients set up for the fake or the real server, and
// the one value of a statement on the real server.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
inline std::vector<Received> AnswerCommands(FakeConnection& c, const Answerer& answer) {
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

// Long flag and connect-with-db, no compression; the thread id as given.
inline GreetingSpec PlainGreeting(uint32_t threadId = 42) {
  GreetingSpec g;
  g.Capabilities = PlainCaps;
  g.ThreadId = threadId;
  return g;
}

// A greeting with these capabilities and status flags.
inline GreetingSpec GreetingWith(uint16_t capabilities, uint16_t status = 2) {
  GreetingSpec g = PlainGreeting();
  g.Capabilities = capabilities;
  g.Status = status;
  return g;
}

// Greeting, the login reply, OK; the script then goes on with `c`.
inline Bytes AcceptLogin(FakeConnection& c, const GreetingSpec& spec = PlainGreeting()) {
  LimitWaits(c);
  return ServeLogin(c, spec);
}

// How long a call took, in seconds (time-out tests check only a generous
// margin of their bound).
inline double SecondsOf(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

inline std::string CompressName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Compressed" : "Plain";
}


// The server side of one scripted connection (runs on the server thread).
struct Peer {
  FakeConnection& Conn;
  std::vector<Bytes>& Received;
  std::mutex& Lock;
  uint8_t Seq = 0;

  // Reads one packet and records it; the next packet sent follows its number.
  bool Read(Bytes* payload = nullptr) {
    Bytes p;
    uint8_t seq = 0;
    if (!Conn.ReadPacket(p, &seq)) return false;
    Seq = static_cast<uint8_t>(seq + 1);
    {
      std::lock_guard<std::mutex> hold(Lock);
      Received.push_back(p);
    }
    if (payload) *payload = std::move(p);
    return true;
  }
  void Send(const Bytes& payload) { Conn.SendPacket(Seq++, payload); }
};

using Step = std::function<void(Peer&)>;

// Reads one command and answers it with `packets`.
inline Step Answer(std::vector<Bytes> packets) {
  return [packets](Peer& p) {
    p.Read();
    for (const Bytes& b : packets) p.Send(b);
  };
}
// Sends `packets` without reading first (they continue the last answer).
inline Step Then(std::vector<Bytes> packets) {
  return [packets](Peer& p) {
    for (const Bytes& b : packets) p.Send(b);
  };
}
// Drops the connection.
inline Step Hangup() {
  return [](Peer& p) { p.Conn.Close(); };
}

// A result set: header, one field packet per name (type 254), end marker,
// the rows, and (unless withEnd is false) the closing end marker.
inline std::vector<Bytes> ResultSet(const std::vector<std::string>& columns,
                                    const std::vector<std::vector<std::string>>& rows,
                                    bool withEnd = true) {
  std::vector<Bytes> out{LenEnc(columns.size())};
  for (const std::string& c : columns) out.push_back(FieldPacket("t", c, 64, 254, 0, 0));
  out.push_back(EndMarker());
  for (const auto& r : rows) out.push_back(RowPacket(r));
  if (withEnd) out.push_back(EndMarker());
  return out;
}

// A client logged in to a fake server. Each entry of `connections` is the
// script of one connection, accepted in turn; the greeting of connection i
// carries thread id 42 + i. After its steps a connection sends nothing more
// and reads until the client closes it.
class ScriptedSession {
 public:
  explicit ScriptedSession(std::vector<std::vector<Step>> connections,
                           GreetingSpec spec = PlainGreeting(), bool shouldReconnect = false)
      : FTotal(static_cast<int>(connections.size())) {
    FServer.Run(
        [this, connections, spec](FakeConnection& c, int index) {
          FServed = index + 1;
          if (FStopping) return;
          // Each scripted packet leaves at once rather than waiting for the
          // client's acknowledgement of the one before.
          net::NoDelay(c.Fd());
          GreetingSpec mine = spec;
          mine.ThreadId = 42 + static_cast<uint32_t>(index);
          ServeLogin(c, mine);
          Peer peer{c, FReceived, FLock};
          for (const Step& step : connections[static_cast<size_t>(index)]) step(peer);
          // Nothing more will come: a client that waits for more finds the
          // stream ended instead of hanging.
          if (c.Fd() >= 0) net::ShutdownWrite(c.Fd());
          c.ReadToEnd();
        },
        FTotal);
    Client.SetHost("127.0.0.1");
    Client.SetPort(FServer.Port());
    Client.SetUser("u");
    Client.SetShouldReconnect(shouldReconnect);
    LoggedIn = Client.Connect();
  }
  ~ScriptedSession() {
    Client.Close();
    FStopping = true;
    // Connections the client never made would keep the server waiting.
    for (int i = FServed; i < FTotal; ++i) Poke();
    FServer.Join();
  }

  // The packets the server read after the login, in order (commands and
  // uploaded data alike).
  std::vector<Bytes> Received() {
    std::lock_guard<std::mutex> hold(FLock);
    return FReceived;
  }
  // Closes the client and waits for the server to finish its scripts.
  std::vector<Bytes> Finish() {
    Client.Close();
    FServer.Join();
    return Received();
  }

  TMysqlClient Client;
  bool LoggedIn = false;

 private:
  void Poke() { net::Knock(FServer.Port()); }

  FakeServer FServer;
  int FTotal;
  std::atomic<int> FServed{0};
  std::atomic<bool> FStopping{false};
  std::mutex FLock;
  std::vector<Bytes> FReceived;
};

// A command packet as the server receives it.
inline Bytes Command(uint8_t code, const Bytes& arg = {}) {
  Bytes out(arg.size() + 1, code);
  std::copy(arg.begin(), arg.end(), out.begin() + 1);
  return out;
}

// A client aimed at the real server over TCP, with compression as asked
// (its own port when `port` is not 0), without a database.
inline void AimAtReal(TMysqlClient& client, const std::string& user, const std::string& password,
                      bool compress, uint32_t port = 0) {
  const RealServer& server = RealServer::Get();
  client.SetHost(server.Host);
  client.SetPort(port ? port : server.Port);
  client.SetUser(user);
  client.SetPassword(password);
  client.SetCompress(compress);
}

// Logs `client` in to the real test server (database wirecask_test) with
// compression on or off; false (with a test failure) when that fails.
inline bool ConnectReal(TMysqlClient& client, bool compress, const std::string& user = NoPassUser,
                        const std::string& password = "", uint32_t port = 0) {
  AimAtReal(client, user, password, compress, port);
  client.SetDb(RealServer::Get().Db);
  if (!client.Connect()) {
    ADD_FAILURE() << "connect: " << client.LastErrorNo() << " " << client.LastError();
    return false;
  }
  EXPECT_EQ(client.Net().Compress(), compress);
  return true;
}

// Runs a statement that must succeed without a result set.
inline void Exec(TMysqlClient& client, const std::string& sql) {
  bool executed = false;
  auto result = client.Query(sql, true, executed);
  EXPECT_TRUE(executed) << sql << ": " << client.LastErrorNo() << " " << client.LastError();
}

// The value in `column` of the one row of a statement's stored result:
// "<null>" for NULL; "<failed N>" when the statement fails with error N,
// "<rows N>" when it yields N rows but one.
inline std::string QueryValue(TMysqlClient& client, const std::string& sql, int32_t column = 0) {
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query(sql, true, executed);
  if (!result) return "<failed " + std::to_string(client.LastErrorNo()) + ">";
  if (result->RowsCount() != 1) return "<rows " + std::to_string(result->RowsCount()) + ">";
  const char* value = result->FieldValue(column);
  return value ? value : "<null>";
}

// Tells the builds, compression modes and processes apart in names of
// tables and databases, since several test programs may run against one
// server at once.
inline std::string Suffix(bool compress) {
  return std::string(TMysqlClient::HasSsl() ? "s" : "p") + (compress ? "c" : "u") +
         std::to_string(net::ProcessId());
}

}  // namespace wirecask::test
