// A result object that cannot be made: the statement fails with 2008, and
// its rows are read and dropped so that the same connection goes on.
#include <gtest/gtest.h>

#include "ClientSessions.h"
#include "FailingAllocator.h"
#include "uMysqlClient.h"
#include "uMysqlErrors.h"

using namespace wirecask;
using namespace wirecask::test;

TEST(ResultSetThatCannotBeMade, FailsTheQueryAndLeavesTheClientUsable) {
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    ScriptedSession s({{Answer(ResultSet({"a"}, {{"1"}, {"2"}})), Answer({OkPacket()})}});
    ASSERT_TRUE(s.LoggedIn);
    bool executed = true;
    {
      FailingAllocations fail(1, sizeof(TMysqlResult));
      EXPECT_EQ(s.Client.Query("SELECT a", store, executed), nullptr);
      EXPECT_TRUE(fail.Failed());
    }
    EXPECT_FALSE(executed);
    EXPECT_EQ(s.Client.LastErrorNo(), CrOutOfMemory);
    EXPECT_EQ(s.Client.Status(), TMysqlStatus::Ready);
    // The rows were drained: the next command gets its own answer.
    EXPECT_TRUE(s.Client.Ping()) << s.Client.LastErrorNo();
    EXPECT_TRUE(s.Client.Connected());
  }
}
