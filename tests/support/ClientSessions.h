// Clients ready for a test: one logged in to a scripted fake server that
// answers each command from a list of steps, and one logged in to the real
// test server with compression on or off.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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

namespace wirecask::test {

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

// Long flag and connect-with-db, no compression.
inline GreetingSpec PlainGreeting(uint16_t capabilities = 0x000C, uint16_t status = 2) {
  GreetingSpec spec;
  spec.Capabilities = capabilities;
  spec.Status = status;
  return spec;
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

// Logs `client` in to the real test server (database wirecask_test) with
// compression on or off; false (with a test failure) when that fails.
inline bool ConnectReal(TMysqlClient& client, bool compress, const std::string& user = NoPassUser,
                        const std::string& password = "", uint32_t port = 0) {
  const RealServer& server = RealServer::Get();
  client.SetHost(server.Host);
  client.SetPort(port ? port : server.Port);
  client.SetUser(user);
  client.SetPassword(password);
  client.SetDb(server.Db);
  client.SetCompress(compress);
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

// The first value of the first row of a statement's stored result ("" when none).
inline std::string Scalar(TMysqlClient& client, const std::string& sql) {
  bool executed = false;
  auto result = client.Query(sql, true, executed);
  EXPECT_TRUE(executed) << sql << ": " << client.LastErrorNo() << " " << client.LastError();
  const char* value = result ? result->FieldValue(0) : nullptr;
  return value ? value : "";
}

// Tells the builds, compression modes and processes apart in names of
// tables and databases, since several test programs may run against one
// server at once.
inline std::string Suffix(bool compress) {
  return std::string(TMysqlClient::HasSsl() ? "s" : "p") + (compress ? "c" : "u") +
         std::to_string(net::ProcessId());
}

}  // namespace wirecask::test
