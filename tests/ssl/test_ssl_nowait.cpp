// The login without waiting inside TLS: the handshake runs as a stage of
// the operation, the certificate is checked as the blocking login checks
// it, and the statements after it travel encrypted.
#include <gtest/gtest.h>

#include "ClientSessions.h"
#include "NoWaitDriver.h"
#include "TlsClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// The bool parameter goes to AskForTls and is named by CompressName: true runs as Compressed,
// false as Plain.
class NoWaitTls : public ::testing::TestWithParam<bool> {
 protected:
  // A skip raised here keeps the test body from running, so neither test tries to connect without
  // a server.
  void SetUp() override {
    if (!RealServer::Get().Available()) GTEST_SKIP() << "no real server";
  }
};

TEST_P(NoWaitTls, HandshakeAndStatementsWithoutWaiting) {
  TMysqlClient client;
  AskForTls(client, GetParam());
  client.SetUser(SslUser);
  ASSERT_TRUE(client.StartConnect());
  // StartConnect only begins the login; its outcome is the step Drive ends with.
  const TDriven driven = Drive(client);
  ASSERT_EQ(driven.Step, TMysqlStep::Done) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(client.Net().TransportType(), VioSsl);
  EXPECT_FALSE(client.SslCipher().empty());
  // Asks the server for its own view of the session: the comparison yields 1 only if its
  // Ssl_cipher is not empty.
  ASSERT_TRUE(client.StartQuery("SELECT VARIABLE_VALUE <> '' FROM information_schema.SESSION_STATUS "
                                "WHERE VARIABLE_NAME = 'Ssl_cipher'",
                                true));
  EXPECT_EQ(Drive(client).Step, TMysqlStep::Done);
  bool executed = false;
  auto result = client.TakeResult(executed);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Value(0).value_or(""), "1");
  // The same connection must still serve an ordinary blocking query after the driven ones.
  EXPECT_EQ(QueryValue(client, "SELECT 'blocking inside TLS'"), "blocking inside TLS");
}

TEST_P(NoWaitTls, CertificateFromAnotherCaIsRefused) {
  TMysqlClient client;
  AskForTls(client, GetParam());
  // Set after AskForTls, so nothing that helper sets can replace this CA.
  client.SetSslCa(CertFile("other-ca.pem"));
  client.SetUser(SslUser);
  ASSERT_TRUE(client.StartConnect());
  EXPECT_EQ(Drive(client).Step, TMysqlStep::Failed);
  EXPECT_NE(client.LastError().find("certificate verify failed"), std::string::npos) << client.LastError();
  EXPECT_FALSE(client.Connected());
}

INSTANTIATE_TEST_SUITE_P(Both, NoWaitTls, ::testing::Bool(), CompressName);

}  // namespace
