// CancelQuery from another thread, against a real server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

// SELECT SLEEP(20) cancelled after half a second returns long before its
// end, and the client goes on.
TEST(CancelQuery, EndsTheRunningStatementFromAnotherThread) {
  WIRECASK_REQUIRE_SERVER();
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    TMysqlClient client;
    ASSERT_TRUE(ConnectReal(client, compress, NewUser, NewPassword));
    bool cancelled = false;
    std::string why;
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      cancelled = client.CancelQuery(&why);
    });
    bool executed = false;
    std::unique_ptr<TMysqlResult> result;
    const double seconds = SecondsOf([&] { result = client.Query("SELECT SLEEP(20)", true, executed); });
    canceller.join();
    EXPECT_TRUE(cancelled) << why;
    EXPECT_LT(seconds, 10.0);
    // SLEEP's answer to the interruption (1), or the server's error, in
    // place of the row.
    if (result && !result->HadErrors())
      EXPECT_EQ(result->Value(0), "1");
    else
      EXPECT_EQ(client.LastErrorNo(), 1317) << client.LastError();
    EXPECT_EQ(QueryValue(client, "SELECT 6 * 7"), "42");
  }
}

TEST(CancelQuery, NothingToCancelOnAndAnIdleClient) {
  TMysqlClient closed;
  std::string why;
  EXPECT_FALSE(closed.CancelQuery(&why));
  EXPECT_EQ(why, "The client has no connection to cancel a statement on");
  EXPECT_EQ(closed.LastErrorNo(), 0);
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, false));
  EXPECT_TRUE(client.CancelQuery(&why)) << why;
  EXPECT_EQ(QueryValue(client, "SELECT 1"), "1");
  client.Close();
  EXPECT_FALSE(client.CancelQuery());
}
