// What the tests share: a client logged in to the scripted peer, clients
// set up for the fake or the real server, and the one value of a statement
// on the real server.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "RealServer.h"
#include "ScriptedPeer.h"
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

// The answer to a query with a one-column, one-row result set.
inline std::vector<Bytes> OneRowResult() {
  return {{1}, FieldPacket("t", "a", 11, 3, 0, 0), EndMarker(), RowPacket({"1"}), EndMarker()};
}

// How long a call took, in seconds (time-out tests check only a generous
// margin of their bound).
inline double SecondsOf(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How long letting go of a used result still streaming takes: freeing it
// (`close` false) or closing its client (true).
inline double SecondsToLetGo(TMysqlClient& client, std::unique_ptr<TMysqlResult>& result, bool close) {
  return SecondsOf([&] {
    if (close)
      client.Close();
    else
      result.reset();
  });
}

// A client aimed at the scripted peer on loopback TCP.
inline void AimAt(TMysqlClient& client, const ScriptedPeer& peer) {
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetUser("u");
}

// A unique path for a local socket of a test.
inline std::string SocketPathFor(const std::string& tag) {
  return "/tmp/wc-" + tag + "-" + std::to_string(net::ProcessId()) + ".sock";
}

inline std::string CompressName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Compressed" : "Plain";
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

// A client logged in to the scripted peer. Each entry of `connections` is
// the script of one connection after its login, accepted in turn; the
// greeting of connection i carries thread id 42 + i.
class ScriptedSession {
 public:
  explicit ScriptedSession(std::vector<Script> connections, GreetingSpec spec = PlainGreeting(),
                           bool shouldReconnect = false)
      : FPeer(LoggedInScripts(std::move(connections), spec)) {
    AimAt(Client, FPeer);
    Client.SetShouldReconnect(shouldReconnect);
    LoggedIn = Client.Connect();
  }
  ~ScriptedSession() {
    Client.Close();
    FPeer.Stop();
  }

  // The packets the peer read after the logins, in order (commands and
  // uploaded data alike).
  std::vector<Bytes> Received() {
    std::vector<Bytes> all;
    for (int i = 0; i < FPeer.Made(); ++i) {
      for (const wirecask::test::Received& r : FPeer.Packets(i)) all.push_back(r.Payload);
    }
    return all;
  }
  // Closes the client and waits for the peer to finish its scripts.
  std::vector<Bytes> Finish() {
    Client.Close();
    FPeer.Join();
    return Received();
  }

  TMysqlClient Client;
  bool LoggedIn = false;

 private:
  static std::vector<Script> LoggedInScripts(std::vector<Script> connections, const GreetingSpec& spec) {
    for (size_t i = 0; i < connections.size(); ++i) {
      GreetingSpec mine = spec;
      mine.ThreadId = 42 + static_cast<uint32_t>(i);
      Script login = LogIn(mine);
      connections[i].insert(connections[i].begin(), login.begin(), login.end());
    }
    return connections;
  }

  ScriptedPeer FPeer;
};

// A command packet as the server receives it.
inline Bytes Command(uint8_t code, const Bytes& arg = {}) {
  Bytes out(arg.size() + 1, code);
  std::copy(arg.begin(), arg.end(), out.begin() + 1);
  return out;
}

// A client aimed at the real server over TCP, with compression as asked
// (its own port when `port` is not 0), without a database. The server is on
// this machine: compression is asked for there too.
inline void AimAtReal(TMysqlClient& client, const std::string& user, const std::string& password,
                      bool compress, uint32_t port = 0) {
  const RealServer& server = RealServer::Get();
  client.SetHost(server.Host);
  client.SetPort(port ? port : server.Port);
  client.SetUser(user);
  client.SetPassword(password);
  client.SetCompress(compress);
  client.SetCompressLocal(compress);
  if (server.Layout41) client.SetProtocol41(true);  // else as the test set it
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
