// The 4.1 layout inside TLS on the real server: its 32-byte request for TLS,
// the accounts that need TLS, a procedure's results.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClientSessions.h"
#include "TlsSide.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlVio.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Runs one scenario twice, with compression off and on: each of three accounts logs in over TLS
// with the 4.1 layout on a fresh client, then reads two results from one query text.
class Layout41Tls : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
};

}  // namespace

TEST_P(Layout41Tls, AccountsAndResultsInsideTls) {
  struct Case {
    const char* User;
    const char* Password;
  };
  const Case cases[] = {{SslUser, ""}, {NewUser, NewPassword}, {OldUser, OldPassword}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.User);
    TMysqlClient client;
    client.SetProtocol41(true);
    // Lets one query text carry two statements; the SELECT pair below depends on it.
    client.SetMultiStatements(true);
    client.SetUseSsl(true);
    client.SetSslCa(CertFile("ca.pem"));
    ASSERT_TRUE(ConnectReal(client, GetParam(), k.User, k.Password)) << client.LastError();
    EXPECT_TRUE(client.Layout41());
    EXPECT_EQ(client.Net().TransportType(), VioSsl);
    EXPECT_NE(QueryValue(client, "SHOW SESSION STATUS LIKE 'Ssl_cipher'", 1), "");
    bool executed = false;
    // Passing false leaves the rows unstored, so they are still arriving through TLS while the
    // result is being read.
    std::unique_ptr<TMysqlResult> result =
        client.Query("SELECT seq FROM seq_1_to_3000; SELECT 'two'", false, executed);
    ASSERT_TRUE(result) << client.LastError();
    // Moving to the last row reads through all 3000, which completes RowsCount() and brings the
    // connection to the second statement's result.
    result->Last();
    EXPECT_EQ(result->RowsCount(), 3000u);
    result = client.NextResult(true);
    ASSERT_TRUE(result) << client.LastError();
    EXPECT_STREQ(result->FieldValue(0), "two");
    EXPECT_FALSE(client.MoreResults());
  }
}

INSTANTIATE_TEST_SUITE_P(Compression, Layout41Tls, ::testing::Bool(), CompressName);
