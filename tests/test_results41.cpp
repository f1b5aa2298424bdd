// Answers in the 4.1 layout against the scripted peer: several results one
// after another, the commands refused until the last is read, Close that
// drops the rest within the read time-out; and every 4.1 packet cut short
// at every byte: nothing read outside it, 2013 with the connection closed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "Layout41.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

constexpr uint16_t More = 0x0008 | 0x0002;  // more results follow; autocommit

}  // namespace

TEST(Results41, EachResultInTurnThenTheFinalOk) {
  const std::vector<Bytes> answer =
      Joined({ResultSet41({"a"}, {{"1"}, {"2"}}, More), ResultSet41({"b", "c"}, {{"x", "y"}}, More),
              {OkPacket41(5, 6, 2, 3, "done")}});
  Session41 s({Answer(answer), AnswerEach([](const Received&) { return std::vector<Bytes>{OkPacket41()}; })});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = s.Client.Query("CALL p()", false, executed);
  ASSERT_TRUE(result) << s.Client.LastError();
  EXPECT_FALSE(s.Client.MoreResults());  // not before the rows' end
  // A used result streams: NextResult waits for it as every command does.
  EXPECT_EQ(s.Client.NextResult(true), nullptr);
  EXPECT_EQ(s.Client.LastErrorNo(), CrCommandsOutOfSync);
  result->Last();
  EXPECT_EQ(result->RowsCount(), 2u);
  EXPECT_TRUE(s.Client.MoreResults());
  EXPECT_TRUE(s.Client.ServerStatus() & 0x0008);
  for (bool store : {true, false}) {
    EXPECT_FALSE(s.Client.Ping());
    EXPECT_EQ(s.Client.LastErrorNo(), CrCommandsOutOfSync);
    bool ran = true;
    EXPECT_EQ(s.Client.Query("SELECT 1", store, ran), nullptr);
    EXPECT_FALSE(ran);
    EXPECT_EQ(s.Client.LastErrorNo(), CrCommandsOutOfSync);
  }
  result = s.Client.NextResult(true);
  ASSERT_TRUE(result) << s.Client.LastError();
  EXPECT_EQ(result->FieldDef(1)->OrgName, "c");
  EXPECT_STREQ(result->FieldValue(1), "y");
  EXPECT_TRUE(s.Client.MoreResults());
  EXPECT_EQ(s.Client.NextResult(false), nullptr);
  EXPECT_EQ(s.Client.LastErrorNo(), 0);
  EXPECT_EQ(s.Client.AffectedRows(), 5u);
  EXPECT_EQ(s.Client.LastInsertId(), 6u);
  EXPECT_EQ(s.Client.WarningCount(), 3u);
  EXPECT_EQ(s.Client.Info(), "done");
  EXPECT_FALSE(s.Client.MoreResults());
  EXPECT_TRUE(s.Client.Ping()) << s.Client.LastError();
  EXPECT_EQ(s.Client.WarningCount(), 0u);
  s.Join();
  const std::vector<Received> packets = s.Packets();
  // The query, the ping, the quit: nothing of the refused commands went out.
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[1].Payload, Bytes{CmdPing});
}

// The 4.1 layout's error packets carry an SQL state before the text.
TEST(Results41, ErrorTextsWithoutTheirSqlState) {
  Session41 s({Answer({ErrPacket(1054, "#42S22Unknown column 'x'")}), Answer({ErrPacket(1064, "#4200")}),
               Answer({ErrPacket(1105, "no state")})});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  const std::pair<int32_t, const char*> expected[] = {{1054, "Unknown column 'x'"}, {1064, "#4200"}, {1105, "no state"}};
  for (const auto& [number, text] : expected) {
    EXPECT_FALSE(s.Client.Ping());
    EXPECT_EQ(s.Client.LastErrorNo(), number);
    EXPECT_EQ(s.Client.LastError(), text);
    EXPECT_TRUE(s.Client.Connected());
  }
}

// An OK packet that says more results follow, in answer to a command that
// is no statement, holds nothing.
TEST(Results41, OnlyStatementsAnnounceMoreResults) {
  Session41 s({Answer({OkPacket41(0, 0, More)}), Answer({OkPacket41()})});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  EXPECT_TRUE(s.Client.Ping());
  EXPECT_FALSE(s.Client.MoreResults());
  EXPECT_TRUE(s.Client.Ping()) << s.Client.LastError();
}

// Close reads the results still to come before its quit; a server that
// stops sending is given up after ReadTimeout.
TEST(Results41, CloseDropsTheRestWithinTheReadTimeout) {
  {
    Session41 s({Answer(Joined({{OkPacket41(0, 0, More)}, ResultSet41({"a"}, {{"1"}, {"2"}}, More),
                                {OkPacket41()}})),
                 Take()});
    ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
    bool executed = false;
    EXPECT_EQ(s.Client.Query("DO 1; SELECT a; DO 2", true, executed), nullptr);
    EXPECT_TRUE(executed);
    EXPECT_TRUE(s.Client.MoreResults());
    s.Join();
    EXPECT_EQ(s.Client.LastErrorNo(), 0) << s.Client.LastError();
    const std::vector<Received> packets = s.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].Payload, Bytes{CmdQuit});
  }
  Session41 stalled({Answer({OkPacket41(0, 0, More)}), Silent()}, 1);
  ASSERT_TRUE(stalled.LoggedIn);
  bool executed = false;
  stalled.Client.Query("DO 1; DO SLEEP(100)", true, executed);
  EXPECT_TRUE(stalled.Client.MoreResults());
  EXPECT_LT(SecondsOf([&] { stalled.Client.Close(); }), 1 + 3.0);
  EXPECT_FALSE(stalled.Client.MoreResults());
  EXPECT_FALSE(stalled.Client.Connected());
}

// Each answer of the 4.1 layout cut short at every byte, in its place in an
// exchange. A cut that leaves a whole packet of another kind is no cut of
// this kind: the packets here have none (no info text, no spare bytes).
TEST(Results41, EveryPacketCutAtEveryByte) {
  enum class Place { Ok, Field, FieldsEnd, RowsEnd, PingOk };
  struct Kind {
    const char* Name;
    Place Where;
    Bytes Whole;
  };
  const Kind kinds[] = {
      {"OK packet of a statement", Place::Ok, OkPacket41(300, 70000, 2, 1)},
      {"field packet", Place::Field, FieldPacket41("db", "t", "ot", "n", "on", 45, 11, 3, 1, 0)},
      {"end marker of the fields", Place::FieldsEnd, EndMarker41()},
      {"end marker of the rows", Place::RowsEnd, EndMarker41(More, 1)},
      {"OK packet of a ping", Place::PingOk, OkPacket41(0, 0, 2, 0)},
  };
  for (const Kind& kind : kinds) {
    for (size_t cut = 0; cut < kind.Whole.size(); ++cut) {
      for (bool store : {true, false}) {
        SCOPED_TRACE(std::string(kind.Name) + " cut to " + std::to_string(cut) + (store ? ", stored" : ", used"));
        const Bytes part(kind.Whole.begin(), kind.Whole.begin() + static_cast<long>(cut));
        const Bytes field = FieldPacket41("d", "t", "t", "a", "a", 45, 11, 3);
        std::vector<Bytes> answer;
        switch (kind.Where) {
          case Place::Ok:
          case Place::PingOk: answer = {part}; break;
          case Place::Field: answer = {{1}, part, EndMarker41(), RowPacket({"1"}), EndMarker41()}; break;
          case Place::FieldsEnd: answer = {{1}, field, part, RowPacket({"1"}), EndMarker41()}; break;
          case Place::RowsEnd: answer = {{1}, field, EndMarker41(), RowPacket({"1"}), part}; break;
        }
        Session41 s({Answer(answer), Silent()});
        ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
        bool executed = false;
        if (kind.Where == Place::PingOk) {
          EXPECT_FALSE(s.Client.Ping());
        } else {
          std::unique_ptr<TMysqlResult> result = s.Client.Query("SELECT a", store, executed);
          if (result) result->Last();
          EXPECT_TRUE(!result || result->HadErrors());
        }
        EXPECT_EQ(s.Client.LastErrorNo(), CrServerLost) << s.Client.LastError();
        EXPECT_FALSE(s.Client.Connected());
        EXPECT_FALSE(s.Client.MoreResults());
      }
    }
  }
}
