// IPv6 through Windows Sockets: the real server, listening on both
// loopbacks (scripts/test-windows.sh starts it so), reached by an IPv6
// literal with and without brackets, and IPv4 by "localhost" (the system's
// first address for it) and by its literal.
#include <gtest/gtest.h>

#include <string>

#include "RealServer.h"
#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// The address the server saw the client come from.
std::string SeenFrom(TMysqlClient& client) { return QueryValue(client, "SELECT SUBSTRING_INDEX(USER(), '@', -1)"); }

bool ListensOnIpv6Loopback() {
  TMysqlClient client;
  const RealServer& server = RealServer::Get();
  if (!client.RealConnect(server.Host, NoPassUser, "", "", server.Port, "", false, client.ClientFlag()))
    return false;
  return QueryValue(client, "SELECT @@bind_address").find("::1") != std::string::npos;
}

}  // namespace

TEST(Ipv6Loopback, HostsOfEitherFamily) {
  WIRECASK_REQUIRE_SERVER();
  if (!ListensOnIpv6Loopback()) GTEST_SKIP() << "the test server does not listen on ::1";
  struct Case {
    std::string Host;
    std::string SeenFrom;
  } cases[] = {{"::1", "::1"}, {"[::1]", "::1"}, {"localhost", "127.0.0.1"}, {"127.0.0.1", "127.0.0.1"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Host);
    TMysqlClient client;
    client.SetShouldReconnect(false);
    ASSERT_TRUE(client.RealConnect(k.Host, NoPassUser, "", "", RealServer::Get().Port, "", false,
                                   client.ClientFlag()))
        << client.LastErrorNo() << " " << client.LastError();
    EXPECT_EQ(SeenFrom(client), k.SeenFrom);
    EXPECT_EQ(client.Host(), k.Host);
  }
}
