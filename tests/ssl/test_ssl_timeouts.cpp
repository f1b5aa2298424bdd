// Time-outs inside TLS: a handshake that stalls is bounded by ConnectTimeout,
// a TLS record that stops half-way by ReadTimeout, a peer that takes no more
// encrypted bytes by WriteTimeout. Each ends as a lost connection that says
// it timed out, and the client reconnects afterwards. The timing checks only
// that a call ended within a generous margin of its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ClientSessions.h"
#include "TlsSide.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

constexpr double Margin = 3.0;
const std::string TimedOutText = "Lost connection to MySQL server during query (timed out after 1 s)";

}  // namespace

TEST(TlsTimeouts, EndTheStalledExchange) {
  WIRECASK_REQUIRE_SERVER();
  struct Case {
    const char* Name;
    std::function<void(TlsSide&)> Stall;
    std::function<void(TMysqlClient&)> Setup;
    std::function<bool(TMysqlClient&)> Run;
  };
  // Two stalls that the transport's bounds and the call's both end: a handshake the
  // server never answers, and an answer whose record stops half-way.
  const auto neverAnswered = [](TlsSide& peer) { peer.Greet(); };
  const auto halfARecord = [](TlsSide& peer) {
    Bytes ping;
    uint8_t seq = 0;
    if (!peer.Login() || !peer.Read(ping, seq)) return;
    const Bytes records = peer.Seal(static_cast<uint8_t>(seq + 1), OkPacket());
    peer.Connection().SendRaw(Bytes(records.begin(), records.begin() + records.size() / 2));
  };
  const Case cases[] = {
      {"a handshake the server never answers", neverAnswered,
       [](TMysqlClient& client) { client.SetConnectTimeout(1); },
       [](TMysqlClient& client) { return client.Connect(); }},
      {"an answer whose TLS record stops half-way",
       halfARecord,
       [](TMysqlClient& client) { client.SetReadTimeout(1); },
       [](TMysqlClient& client) { return client.Connect() && client.Ping(); }},
      // The bound of a whole call holds inside TLS too, with no time-out of
      // the transport's own set.
      {"a handshake the server never answers, under CallTimeout", neverAnswered,
       [](TMysqlClient& client) { client.SetCallTimeout(1); },
       [](TMysqlClient& client) { return client.Connect(); }},
      {"an answer whose TLS record stops half-way, under CallTimeout",
       halfARecord,
       [](TMysqlClient& client) { client.SetCallTimeout(1); },
       [](TMysqlClient& client) { return client.Connect() && client.Ping(); }},
      {"a peer that takes no more encrypted bytes",
       [](TlsSide& peer) {
         peer.Login();
         // Reading nothing until the client must have given up: a peer that
         // woke up sooner would let a slow client's writes through.
         std::this_thread::sleep_for(std::chrono::duration<double>(1 + Margin + 0.5));
       },
       [](TMysqlClient& client) { client.SetWriteTimeout(1); },
       [](TMysqlClient& client) {
         bool executed = false;
         return client.Connect() &&
                (client.Query("SELECT '" + std::string(15 << 20, 'x') + "'", true, executed), executed);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // The first connection stalls and reads until the client closes; the
    // second one logs in and answers OK.
    const Step stall = [&k](Peer& p) {
      TlsSide peer(p.Conn);
      k.Stall(peer);
      p.Conn.ReadToEnd();
    };
    const Step serve = [](Peer& p) {
      TlsSide peer(p.Conn);
      if (peer.Login()) peer.AnswerOk();
    };
    ScriptedPeer server({{stall, Hangup()}, {serve, Hangup()}});
    TMysqlClient client;
    AimAt(client, server);
    client.SetUseSsl(true);
    client.SetSslCa(CertFile("ca.pem"));
    client.SetShouldReconnect(false);
    k.Setup(client);
    bool done = true;
    EXPECT_LT(SecondsOf([&] { done = k.Run(client); }), 1 + Margin);
    EXPECT_FALSE(done);
    EXPECT_EQ(client.LastErrorNo(), 2013);
    EXPECT_EQ(client.LastError(), TimedOutText);
    EXPECT_FALSE(client.Connected());
    client.SetShouldReconnect(true);
    EXPECT_TRUE(client.Ping()) << client.LastError();
    EXPECT_EQ(client.Net().TransportType(), VioSsl);
    client.Close();
  }
}
