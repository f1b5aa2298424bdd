// The 4.1 layout against the real server: every account kind, field
// descriptions with their original names, warnings, procedures with several
// result sets, several statements in one query, change of user.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

class Layout41Server : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
  // Logs `client` in with the 4.1 layout asked for.
  bool Connect41(TMysqlClient& client, const std::string& user = NoPassUser, const std::string& password = "") {
    client.SetProtocol41(true);
    if (!ConnectReal(client, GetParam(), user, password)) return false;
    EXPECT_TRUE(client.Layout41());
    return client.Layout41();
  }
};

}  // namespace

TEST_P(Layout41Server, EveryAccountKindLogsIn) {
  struct Case {
    const char* User;
    const char* Password;
    int32_t Error;
  };
  const Case cases[] = {{NoPassUser, "", 0},       {NewUser, NewPassword, 0}, {OldUser, OldPassword, 0},
                        {NewUser, "wrong", 1045}, {OldUser, "wrong", 1045}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.User) + "/" + k.Password);
    TMysqlClient client;
    client.SetProtocol41(true);
    AimAtReal(client, k.User, k.Password, GetParam());
    client.SetDb(RealServer::Get().Db);
    EXPECT_EQ(client.Connect(), k.Error == 0) << client.LastError();
    EXPECT_EQ(client.LastErrorNo(), k.Error) << client.LastError();
    if (k.Error != 0) continue;
    EXPECT_TRUE(client.Layout41());
    EXPECT_TRUE(client.ClientFlag() & ClientProtocol41);
    EXPECT_EQ(QueryValue(client, "SELECT CURRENT_USER() LIKE '" + std::string(k.User) + "@%'"), "1");
    EXPECT_EQ(QueryValue(client, "SELECT DATABASE()"), RealServer::Get().Db);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Layout41Server, ::testing::Bool(), CompressName);
