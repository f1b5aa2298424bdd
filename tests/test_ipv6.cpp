// Hosts of either address family against the real server listening on ::1
// only, on :: and on both loopbacks: IPv6 literals with and without
// brackets, localhost reaching an IPv6-only server, every address tried in
// turn, and (in the build with TLS) the certificate checked against an IPv6
// address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

enum class Listens { Ipv6Loopback, AllIpv6, BothLoopbacks };

class Ipv6Real : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!RealServer::Get().Available()) return;
    // Started side by side: each takes a few seconds.
    std::thread ipv6([] { FServers[0] = std::make_unique<OwnServer>(true, "::1"); });
    std::thread all([] { FServers[1] = std::make_unique<OwnServer>(false, "::"); });
    std::thread both([] { FServers[2] = std::make_unique<OwnServer>(false, "127.0.0.1,::1"); });
    ipv6.join();
    all.join();
    both.join();
  }
  static void TearDownTestSuite() {
    for (auto& server : FServers) server.reset();
  }
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    for (const auto& server : FServers) ASSERT_TRUE(server && server->Started()) << (server ? server->LastLog() : "");
  }
  static const OwnServer& Server(Listens where) { return *FServers[static_cast<int>(where)]; }

  static bool ConnectTo(TMysqlClient& client, Listens where, const std::string& host, const char* user = NoPassUser) {
    client.SetShouldReconnect(false);
    return client.RealConnect(host, user, "", "", Server(where).Port(), "", false, client.ClientFlag());
  }

  static inline std::unique_ptr<OwnServer> FServers[3];
};

// The address the server saw the client come from.
std::string SeenFrom(TMysqlClient& client) { return QueryValue(client, "SELECT SUBSTRING_INDEX(USER(), '@', -1)"); }

}  // namespace

TEST_F(Ipv6Real, HostsOfEitherFamily) {
  struct Case {
    Listens Where;
    std::string Host;
    std::string From;  // empty: the connect fails
  };
  const Case cases[] = {
      {Listens::Ipv6Loopback, "::1", "::1"},
      {Listens::Ipv6Loopback, "[::1]", "::1"},
      {Listens::Ipv6Loopback, "localhost", "::1"},
      {Listens::Ipv6Loopback, "127.0.0.1", ""},
      {Listens::AllIpv6, "::1", "::1"},
      {Listens::AllIpv6, "[::1]", "::1"},
      {Listens::AllIpv6, "localhost", "::1"},
      {Listens::BothLoopbacks, "127.0.0.1", "127.0.0.1"},
      {Listens::BothLoopbacks, "::1", "::1"},
      {Listens::BothLoopbacks, "localhost", "127.0.0.1"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Host + " to the server on " + std::to_string(static_cast<int>(k.Where)));
    TMysqlClient client;
    const bool connected = ConnectTo(client, k.Where, k.Host);
    EXPECT_EQ(connected, !k.From.empty()) << client.LastError();
    if (connected) {
      EXPECT_EQ(SeenFrom(client), k.From);
      EXPECT_EQ(client.Host(), k.Host);
    } else {
      EXPECT_EQ(client.LastErrorNo(), 2003);
      EXPECT_EQ(client.LastError(), "Can't connect to MySQL server on '" + k.Host + "' (111)");
    }
  }
}

// localhost stands for both loopbacks: with nothing listening on either, the
// failure names the host and the last address's error (no server needed).
TEST(HostLookup, EveryAddressRefusedNamesTheLastFailure) {
  const ClosedPort closed;
  TMysqlClient client;
  client.SetShouldReconnect(false);
  EXPECT_FALSE(client.RealConnect("localhost", "u", "", "", closed.Port(), "", false, client.ClientFlag()));
  EXPECT_EQ(client.LastErrorNo(), 2003);
  EXPECT_EQ(client.LastError(), "Can't connect to MySQL server on 'localhost' (111)");
}

// A lost connection to an IPv6 host reconnects to it.
TEST_F(Ipv6Real, ReconnectsToAnIpv6Host) {
  TMysqlClient client;
  ASSERT_TRUE(ConnectTo(client, Listens::Ipv6Loopback, "[::1]")) << client.LastError();
  const uint32_t thread = client.ThreadId();
  client.Net().Close();
  client.SetShouldReconnect(true);
  EXPECT_TRUE(client.Ping()) << client.LastError();
  EXPECT_NE(client.ThreadId(), thread);
  EXPECT_EQ(SeenFrom(client), "::1");
}

#if defined(WIRECASK_WITH_SSL)
// The certificate names localhost, 127.0.0.1 and ::1: an IPv6 literal is
// checked as an address, with or without brackets.
TEST_F(Ipv6Real, TlsChecksAnIpv6AddressAsAnAddress) {
  for (const std::string host : {"::1", "[::1]", "localhost"}) {
    SCOPED_TRACE(host);
    TMysqlClient client;
    client.SetUseSsl(true);
    client.SetSslCa(Server(Listens::Ipv6Loopback).Certs() + "/ca.pem");
    ASSERT_TRUE(ConnectTo(client, Listens::Ipv6Loopback, host, SslUser)) << client.LastError();
    EXPECT_EQ(client.Net().TransportType(), VioSsl);
    EXPECT_EQ(SeenFrom(client), "::1");
  }
}
#endif
