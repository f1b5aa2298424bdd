// What only the build without the SSL transport shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "RealServer.h"
#include "ScriptedPeer.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

constexpr uint16_t OffersSsl = 0x0800;

TEST(PlainBuild, UseSslStaysFalse) {
  EXPECT_FALSE(TMysqlClient::HasSsl());
  TMysqlClient client;
  client.SetUseSsl(true);
  EXPECT_FALSE(client.UseSsl());
}

// A server told to expect TLS would wait for a handshake this build cannot
// make: the SSL bit a caller left in ClientFlag is never sent.
TEST(PlainBuild, NeverAsksForSslEvenWhenClientFlagHasIt) {
  GreetingSpec spec;
  spec.Capabilities = 0x002C | OffersSsl;
  ScriptedPeer server({{Greet(spec), Login(), Silent()}});
  TMysqlClient client;
  client.SetUseSsl(true);
  client.SetCompressLocal(true);  // the peer is on this machine
  ASSERT_TRUE(client.RealConnect("127.0.0.1", "someone", "", "", server.Port(), "", false,
                                 ClientBaseFlags | ClientSsl))
      << client.LastError();
  // The first packet is the login reply itself (no 2-byte switch packet).
  const Received login = server.Record(0).LoginReply;
  const uint8_t seq = login.Seq;
  const Bytes& reply = login.Payload;
  EXPECT_EQ(seq, 1);
  ASSERT_EQ(reply.size(), 15u);
  EXPECT_EQ(Hex(Bytes(reply.begin(), reply.begin() + 2)), "A5 20");  // 0x20A5: no 0x0800
  EXPECT_EQ(client.ClientFlag() & ClientSsl, 0u);
  EXPECT_FALSE(client.UseSsl());
  client.Close();
  server.Join();
}

class PlainBuildRealServer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
};

INSTANTIATE_TEST_SUITE_P(Compression, PlainBuildRealServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(PlainBuildRealServer, LogsInInClearTextToServerOfferingTls) {
  const RealServer& server = RealServer::Get();
  TMysqlClient client;
  client.SetCompress(GetParam());
  client.SetCompressLocal(true);
  client.SetShouldReconnect(false);
  client.SetUseSsl(true);
  ASSERT_TRUE(client.RealConnect(server.Host, NoPassUser, "", "", server.Port, "", false,
                                 ClientBaseFlags | ClientSsl))
      << client.LastError();
  EXPECT_TRUE(client.ServerCapabilities() & OffersSsl);
  EXPECT_EQ(client.Net().TransportType(), VioTcp);
  EXPECT_EQ(client.Net().Compress(), GetParam());
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query("SHOW SESSION STATUS LIKE 'Ssl_cipher'", true, executed);
  ASSERT_TRUE(result) << client.LastError();
  ASSERT_EQ(result->RowsCount(), 1u);
  EXPECT_EQ(result->FieldValue(1), nullptr);  // an empty value: no cipher in use
  EXPECT_FALSE(result->FieldIsNull(1));
  client.Close();

  // An account that requires TLS is refused by the server.
  EXPECT_FALSE(client.RealConnect(server.Host, SslUser, "", "", server.Port, "", false, client.ClientFlag()));
  EXPECT_EQ(client.LastErrorNo(), 1045) << client.LastError();
}

}  // namespace
