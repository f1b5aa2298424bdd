// The result set object: navigation over stored rows, the row stream of a
// used result, values, lengths and NULL marks, and rows cut off by a lost
// or garbled connection.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlErrors.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

std::string ValueOf(const TMysqlResult& r, int32_t index) {
  const char* v = r.FieldValue(index);
  return v ? v : "<none>";
}

}  // namespace

// FieldValue gives nullptr for a NULL and for an empty value alike, so FieldIsNull alone tells
// them apart. The third row shows that a zero byte inside a value does not end it: its length
// stays 5.
TEST(RowValues, NullEmptyAndZeroBytes) {
  const std::string zeros("a\0b\0c", 5);
  struct Row {
    std::string Sent;
    // Only tested for being nullptr; the bytes themselves are compared with Sent, so the "a" of
    // the zeros row is not its whole value.
    const char* Value;  // nullptr: none
    bool IsNull;
    uint32_t Length;
  } rows[] = {
      {Null, nullptr, true, 0},
      {"", nullptr, false, 0},
      {zeros, "a", false, 5},
      // A NULL after a row without one, and a row after that.
      {Null, nullptr, true, 0},
      {"x", "x", false, 1},
  };
  std::vector<std::vector<std::string>> sent;
  for (const Row& r : rows) sent.push_back({r.Sent});
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    // Built anew for each mode, so the stored and the used run each read the same rows from a
    // fresh session.
    ScriptedSession s({{Answer(ResultSet({"a"}, sent))}});
    ASSERT_TRUE(s.LoggedIn);
    bool executed = false;
    auto result = s.Client.Query("SELECT a", store, executed);
    ASSERT_NE(result, nullptr) << s.Client.LastErrorNo();
    for (size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(i);
      // Query already stands on the first row, so the move comes only before the second and later
      // ones.
      if (i > 0) result->Next();
      ASSERT_FALSE(result->Eof());
      // A stored result drops its lengths with every move, so they are fetched again on each row
      // before FieldLength is read.
      result->FetchLengths();
      const char* value = result->FieldValue(0);
      if (rows[i].Value == nullptr) {
        EXPECT_EQ(value, nullptr);
      } else {
        ASSERT_NE(value, nullptr);
        // Takes one byte more than the length to check the closing zero too: the zeros row
        // compares six bytes, its five and the terminator.
        EXPECT_EQ(std::string(value, result->FieldLength(0) + 1), rows[i].Sent + '\0');
      }
      EXPECT_EQ(result->FieldIsNull(0), rows[i].IsNull);
      EXPECT_EQ(result->FieldLength(0), rows[i].Length);
      // Out of range is never NULL.
      EXPECT_FALSE(result->FieldIsNull(-1));
      EXPECT_FALSE(result->FieldIsNull(1));
    }
    result->Next();
    EXPECT_TRUE(result->Eof());
    // Holds for both modes only because the loop has gone past the last row: a used result counts
    // just the rows read so far.
    EXPECT_EQ(result->RowsCount(), std::size(rows));
  }
}

// With no row to stand on, the valid indexes 0 and 1 answer just as the invalid -1 and 2 do: no
// value, and not NULL.
TEST(RowValues, NoCurrentRowHasNoNulls) {
  ScriptedSession s({{Answer(ResultSet({"a", "b"}, {}))}});
  ASSERT_TRUE(s.LoggedIn);
  bool executed = false;
  auto result = s.Client.Query("SELECT a, b", true, executed);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->CurrentRow(), nullptr);
  for (int32_t i : {-1, 0, 1, 2}) {
    EXPECT_FALSE(result->FieldIsNull(i));
    EXPECT_EQ(result->FieldValue(i), nullptr);
  }
}

// A row stream that breaks off: the stored result comes back empty with the
// error, the used result keeps the rows it had; either way the client is
// ready, the transport closed, and the next command reconnects.
TEST(RowsCutOff, ReportTheErrorInTheClient) {
  // Each case follows one good row ("1", "2") with a different fault. In the packet {1, '3', 5,
  // 'x'} the first value is whole, but the second claims five bytes where one is left.
  struct Case {
    const char* What;
    Step Break;
    // Looked at for used results only. A lost connection brings no new row, so the old one stays;
    // a malformed row has already taken its place and leaves nothing to read.
    bool KeepsLastRow;
  } cases[] = {
      {"connection lost", Hangup(), true},
      {"row with fewer values than columns", Then({RowPacket({"3"})}), false},
      {"value running past its packet", Then({{1, '3', 5, 'x'}}), false},
      // (followed by the end marker: the rows would otherwise look whole)
      {"row with more values than columns", Then({RowPacket({"3", "4", "5"}), EndMarker()}), false},
      {"row with more values than columns, one of them long",
       Then({RowPacket({"3", std::string(300, 'x'), "5"}), EndMarker()}), false},
  };
  for (const Case& c : cases) {
    for (bool store : {true, false}) {
      SCOPED_TRACE(std::string(c.What) + (store ? ", stored" : ", used"));
      // The first script serves the query and then breaks off. The second is for the connection
      // made afterwards and answers the Ping at the end of the loop.
      ScriptedSession s({{Answer(ResultSet({"a", "b"}, {{"1", "2"}}, false)), c.Break},
                         {Answer({OkPacket()})}},
                        PlainGreeting(), true);
      ASSERT_TRUE(s.LoggedIn);
      bool executed = false;
      auto result = s.Client.Query("SELECT a, b", store, executed);
      ASSERT_NE(result, nullptr);
      EXPECT_TRUE(executed);
      // A stored result has met the fault inside Query already. A used one has read only its first
      // row by then and meets the fault at Next.
      if (!store) {
        EXPECT_EQ(ValueOf(*result, 0), "1");
        EXPECT_EQ(s.Client.Status(), TMysqlStatus::UseResult);
        result->Next();
      }
      EXPECT_TRUE(result->HadErrors());
      EXPECT_TRUE(result->LastRowRead());
      EXPECT_TRUE(result->Eof());
      // Storing drops the good row as well, leaving no rows and record -1. The used result had
      // already handed out that row, so it still counts one and stays at record 0.
      EXPECT_EQ(result->RowsCount(), store ? 0u : 1u);
      EXPECT_EQ(result->RecNo(), store ? -1 : 0);
      // The descriptors stay, whatever broke the rows off.
      ASSERT_EQ(result->FieldsCount(), 2);
      EXPECT_EQ(result->FieldDef(1)->Name, "b");
      if (!store && c.KeepsLastRow) {
        EXPECT_EQ(ValueOf(*result, 1), "2");
      }
      // A malformed row leaves no current row, not even the values found
      // before the fault.
      if (!store && !c.KeepsLastRow) {
        // Even after an explicit fetch the lengths must be 0, or a caller could pair a stale
        // length with a missing value.
        result->FetchLengths();
        for (int32_t i : {0, 1}) {
          EXPECT_EQ(result->FieldValue(i), nullptr) << i;
          EXPECT_EQ(result->FieldLength(i), 0u) << i;
        }
      }
      // A malformed row is reported with the same error as a lost connection: after it the place
      // of the next packet can't be relied on, so the connection is given up in both cases.
      EXPECT_EQ(s.Client.LastErrorNo(), CrServerLost);
      EXPECT_FALSE(s.Client.Connected());
      EXPECT_EQ(s.Client.Status(), TMysqlStatus::Ready);
      EXPECT_EQ(s.Client.CurrentResult(), nullptr);
      EXPECT_TRUE(s.Client.Ping()) << s.Client.LastErrorNo();
      EXPECT_EQ(s.Client.ThreadId(), 43u);
    }
  }
}

// The parameter turns compression on or off, so each test runs over both kinds of connection, with
// a client of its own.
class ResultReal : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    ASSERT_TRUE(ConnectReal(Client, GetParam()));
  }
  // The EXPECTs here record a failure but do not stop the test, so callers must check the pointer
  // before using it. With store false the result holds Client until it is read to its end or
  // freed, and another Run before that is refused.
  std::unique_ptr<TMysqlResult> Run(const std::string& sql, bool store) {
    bool executed = false;
    auto result = Client.Query(sql, store, executed);
    EXPECT_TRUE(executed) << sql << ": " << Client.LastErrorNo() << " " << Client.LastError();
    EXPECT_NE(result, nullptr) << sql;
    return result;
  }
  // Results are locals of the test bodies and so go before this member: a used result left unread
  // can still drain through a living client.
  TMysqlClient Client;
};

INSTANTIATE_TEST_SUITE_P(Compression, ResultReal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

// The steps form one walk: each starts where the one before left off, so their order matters. Bof
// and Eof tell how the row was reached, not just where it is: Next onto record 2 leaves Eof false,
// while Last onto the same record sets it. A SetRecNo out of range changes nothing.
TEST_P(ResultReal, StoredNavigationWalk) {
  auto r = Run("SELECT seq FROM seq_1_to_3", true);
  ASSERT_NE(r, nullptr);
  struct Step {
    const char* Op;
    std::function<void(TMysqlResult&)> Move;
    int32_t RecNo;
    bool Bof, Eof;
  } walk[] = {
      {"start", [](TMysqlResult&) {}, 0, true, false},
      {"Next", [](TMysqlResult& x) { x.Next(); }, 1, false, false},
      {"Next", [](TMysqlResult& x) { x.Next(); }, 2, false, false},
      {"Next past the end", [](TMysqlResult& x) { x.Next(); }, 2, false, true},
      {"Prior", [](TMysqlResult& x) { x.Prior(); }, 1, false, false},
      {"First", [](TMysqlResult& x) { x.First(); }, 0, true, false},
      {"Prior before the start", [](TMysqlResult& x) { x.Prior(); }, 0, true, false},
      {"Last", [](TMysqlResult& x) { x.Last(); }, 2, false, true},
      {"RecNo := 5", [](TMysqlResult& x) { x.SetRecNo(5); }, 2, false, true},
      {"RecNo := -1", [](TMysqlResult& x) { x.SetRecNo(-1); }, 2, false, true},
      {"RecNo := 1", [](TMysqlResult& x) { x.SetRecNo(1); }, 1, false, false},
      {"First", [](TMysqlResult& x) { x.First(); }, 0, true, false},
      {"RecNo := 1 clears Bof", [](TMysqlResult& x) { x.SetRecNo(1); }, 1, false, false},
  };
  for (const Step& s : walk) {
    SCOPED_TRACE(s.Op);
    s.Move(*r);
    EXPECT_EQ(r->RecNo(), s.RecNo);
    EXPECT_EQ(r->Bof(), s.Bof);
    EXPECT_EQ(r->Eof(), s.Eof);
    // Record n holds the number n + 1, and a row stays current even with Eof set: after "Next past
    // the end" record 2 still reads "3".
    EXPECT_EQ(ValueOf(*r, 0), std::to_string(s.RecNo + 1));
    // Every move forgets the lengths.
    EXPECT_FALSE(r->HasLengths());
    // Without lengths the answer is 0 although the value is one character long, so a 0 alone does
    // not mean an empty value.
    EXPECT_EQ(r->FieldLength(0), 0u);
  }
  EXPECT_EQ(r->RowsCount(), 3u);
  // ReadState is 0 while a used result has rows to come, 1 once all are read, and -1 when reading
  // was cut off. A stored result is at 1 from the start.
  EXPECT_EQ(r->ReadState(), 1);
  EXPECT_EQ(Client.AffectedRows(), 3u);
}

// Results of one column and of many, stored and used, made one after
// another while the earlier ones are kept, and again after they are freed:
// each keeps its own descriptors and rows.
TEST_P(ResultReal, EachResultKeepsItsOwnColumnsAndRows) {
  // Builds, for example, statement(3, 300) as "SELECT 300 AS c0, 301 AS c1, 302 AS c2", so name
  // and value both follow from the column number.
  auto statement = [](int columns, int first) {
    std::string sql = "SELECT ";
    for (int i = 0; i < columns; ++i)
      sql += (i > 0 ? ", " : "") + std::to_string(first + i) + " AS c" + std::to_string(i);
    return sql;
  };
  // The descriptors, and the row while `values`.
  auto check = [](TMysqlResult& r, int columns, int first, bool values) {
    // A failed ASSERT leaves only this lambda, not the test; it keeps the loop below from asking
    // for columns that are not there.
    ASSERT_EQ(r.FieldsCount(), columns);
    for (int i = 0; i < columns; ++i) {
      SCOPED_TRACE(i);
      ASSERT_NE(r.FieldDef(i), nullptr);
      EXPECT_EQ(r.FieldDef(i)->Name, "c" + std::to_string(i));
      EXPECT_EQ(r.FieldIndex("c" + std::to_string(i)), i);
      if (values) {
        EXPECT_EQ(ValueOf(r, i), std::to_string(first + i));
      }
    }
  };
  const int counts[] = {1, 2, 3, 40};
  for (const bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    // The second round allocates after the first round's results were freed. Its values are one
    // higher (100, then 101), so anything left over from the first would show.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // Emptied from the back at the end of the round, so the results are freed newest first.
      std::vector<std::unique_ptr<TMysqlResult>> kept;
      for (const int columns : counts) {
        SCOPED_TRACE(columns);
        // The values of one round never overlap: 100, then 200 to 201, 300 to 302 and 4000 to 4039
        // in round 0. A value read from the wrong result therefore fails the check.
        kept.push_back(Run(statement(columns, columns * 100 + round), store));
        ASSERT_NE(kept.back(), nullptr);
        check(*kept.back(), columns, columns * 100 + round, true);
        // A used result reads to its end: it no longer holds the client.
        if (!store) kept.back()->Last();
      }
      // Looks at every result again after the later ones were made. Stored ones still stand on
      // their first row; used ones have moved to their end, so only their descriptors are
      // compared.
      for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(counts[i]);
        check(*kept[i], counts[i], counts[i] * 100 + round, store);
      }
      while (!kept.empty()) kept.pop_back();
    }
  }
}

// SetHasLengths works in one direction: true brings the lengths, false does nothing, whether they
// are there or not.
TEST_P(ResultReal, StoredLengthsComeWithFetchLengths) {
  auto r = Run("SELECT 'abc', NULL", true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->FieldLength(0), 0u);
  r->SetHasLengths(false);
  EXPECT_FALSE(r->HasLengths());
  r->SetHasLengths(true);
  EXPECT_TRUE(r->HasLengths());
  EXPECT_EQ(r->FieldLength(0), 3u);
  EXPECT_EQ(r->FieldLength(1), 0u);
  // Index 2 is past the last column and gives 0, the same as the NULL in column 1.
  EXPECT_EQ(r->FieldLength(2), 0u);
  r->SetHasLengths(false);  // leaves it true
  EXPECT_TRUE(r->HasLengths());
  ASSERT_NE(r->Lengths(), nullptr);
  EXPECT_EQ(r->Lengths()[0], 3u);
  ASSERT_NE(r->CurrentRow(), nullptr);
  EXPECT_STREQ(r->CurrentRow()[0], "abc");
  ASSERT_NE(r->FieldDefs(), nullptr);
  EXPECT_EQ(r->FieldDefs()[0].Max_Length, 3u);
}

// An empty result is at its beginning and its end at once, with record -1. A used one has met the
// end marker within Query, so it never holds the client.
TEST_P(ResultReal, EmptyResult) {
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    auto r = Run("SELECT seq FROM seq_1_to_3 WHERE seq > 5", store);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Stored(), store);
    EXPECT_EQ(r->RowsCount(), 0u);
    EXPECT_EQ(r->FieldsCount(), 1);
    EXPECT_TRUE(r->Eof());
    EXPECT_TRUE(r->Bof());
    EXPECT_EQ(r->RecNo(), -1);
    EXPECT_EQ(r->ReadState(), 1);
    EXPECT_FALSE(r->HadErrors());
    EXPECT_EQ(Client.Status(), TMysqlStatus::Ready);
    EXPECT_EQ(Client.CurrentResult(), nullptr);
    // First has no row to go to, so the record must stay -1 and not become 0.
    r->First();
    EXPECT_EQ(r->RecNo(), -1);
    EXPECT_TRUE(r->Bof());
    EXPECT_TRUE(r->Eof());
    r->FetchLengths();
    EXPECT_EQ(r->FieldValue(0), nullptr);
    EXPECT_EQ(r->FieldLength(0), 0u);
    EXPECT_FALSE(r->FieldIsNull(0));
  }
}

TEST_P(ResultReal, NullEmptyAndBinaryValues) {
  // The explicit 10 matters: without it the string would end at the zero byte and hold only
  // "abcd".
  const std::string binary("abcd\0efghi", 10);
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    auto r = Run("SELECT NULL, '', CONCAT('abcd', CHAR(0), 'efghi'), CHAR(0), 'x'", store);
    ASSERT_NE(r, nullptr);
    r->FetchLengths();
    struct Column {
      // None means that FieldValue gives nullptr, which is true of both NULL and ''; IsNull is
      // true of the first alone.
      bool None, IsNull;
      std::string Value;
    } columns[] = {{true, true, ""}, {true, false, ""}, {false, false, binary}, {false, false, std::string(1, '\0')},
                   {false, false, "x"}};
    for (int32_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      const Column& c = columns[i];
      EXPECT_EQ(r->FieldValue(i) == nullptr, c.None);
      EXPECT_EQ(r->FieldIsNull(i), c.IsNull);
      // An ASSERT, since the comparison below reads as many bytes from the value as this length
      // promises.
      ASSERT_EQ(r->FieldLength(i), c.Value.size());
      if (!c.None) {
        EXPECT_EQ(std::memcmp(r->FieldValue(i), c.Value.data(), c.Value.size()), 0);
        EXPECT_EQ(r->FieldValue(i)[c.Value.size()], '\0');
      }
    }
  }
}

// The longest value is known only after all rows are read. Stored, REPEAT gives 2, 4 and 6
// characters, so 6, and NULL and '' count 0. A used result has seen one row here and reports 0 for
// every column.
TEST_P(ResultReal, MaxLengthOnlyForStoredResults) {
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    auto r = Run("SELECT seq, REPEAT('x', seq * 2), NULL, '' FROM seq_1_to_3", store);
    ASSERT_NE(r, nullptr);
    const uint32_t expected[] = {1, 6, 0, 0};
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(r->FieldDef(i)->Max_Length, store ? expected[i] : 0u) << i;
  }
}

TEST_P(ResultReal, UsedResultStreamsAndBlocksOtherCommands) {
  auto r = Run("SELECT seq FROM seq_1_to_2", false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->RecNo(), 0);
  EXPECT_EQ(r->RowsCount(), 1u);
  EXPECT_TRUE(r->Bof());
  EXPECT_TRUE(r->HasLengths());
  EXPECT_EQ(r->ReadState(), 0);
  EXPECT_EQ(r->FieldLength(0), 1u);
  EXPECT_EQ(Client.Status(), TMysqlStatus::UseResult);
  EXPECT_EQ(Client.CurrentResult(), r.get());
  // Starts as true so that the check after the refused Query proves it was set to false.
  bool executed = true;
  EXPECT_EQ(Client.Query("SELECT 1", true, executed), nullptr);
  EXPECT_FALSE(executed);
  EXPECT_EQ(Client.LastErrorNo(), CrCommandsOutOfSync);
  EXPECT_FALSE(Client.Ping());
  EXPECT_EQ(Client.LastErrorNo(), CrCommandsOutOfSync);

  // The refused commands left the row stream alone, so reading goes on with row 2. Eof is still
  // false on this last row: the end shows only when the next read finds the marker.
  r->Next();
  EXPECT_EQ(r->RecNo(), 1);
  EXPECT_EQ(r->RowsCount(), 2u);
  EXPECT_FALSE(r->Bof());
  EXPECT_FALSE(r->Eof());
  EXPECT_EQ(ValueOf(*r, 0), "2");
  r->Next();  // the end marker
  EXPECT_TRUE(r->Eof());
  EXPECT_EQ(r->ReadState(), 1);
  EXPECT_TRUE(r->LastRowRead());
  EXPECT_FALSE(r->HadErrors());
  EXPECT_EQ(ValueOf(*r, 0), "2");
  EXPECT_EQ(r->RecNo(), 1);
  // Reading the end marker lets go of the client, though the result still exists and keeps its
  // last row.
  EXPECT_EQ(Client.Status(), TMysqlStatus::Ready);
  EXPECT_EQ(Client.CurrentResult(), nullptr);
  EXPECT_EQ(Client.AffectedRows(), 2u);
  // A used result cannot go back.
  r->First();
  EXPECT_TRUE(r->Bof());
  EXPECT_EQ(ValueOf(*r, 0), "2");
  EXPECT_EQ(QueryValue(Client, "SELECT 1"), "1");
}

// Freeing the result must read and drop the 999 rows still on their way, or the next command would
// take them for its own answer. AffectedRows stays 1: drained rows are not counted.
TEST_P(ResultReal, UsedResultFreedEarlyDrainsTheRest) {
  auto r = Run("SELECT seq FROM seq_1_to_1000", false);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(ValueOf(*r, 0), "1");
  r.reset();
  EXPECT_EQ(Client.Status(), TMysqlStatus::Ready);
  EXPECT_EQ(Client.CurrentResult(), nullptr);
  EXPECT_EQ(Client.AffectedRows(), 1u);
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(QueryValue(Client, "SELECT 'after'"), "after");
}

// Last has to read every remaining row to find the final one, which also ends the stream and frees
// the client for other commands.
TEST_P(ResultReal, LastOnAUsedResult) {
  auto r = Run("SELECT seq FROM seq_1_to_5", false);
  ASSERT_NE(r, nullptr);
  r->Last();
  EXPECT_EQ(r->RecNo(), 4);
  EXPECT_EQ(r->RowsCount(), 5u);
  EXPECT_TRUE(r->Eof());
  EXPECT_FALSE(r->Bof());
  EXPECT_EQ(r->ReadState(), 1);
  EXPECT_EQ(ValueOf(*r, 0), "5");
  EXPECT_EQ(Client.Status(), TMysqlStatus::Ready);
  EXPECT_EQ(Client.AffectedRows(), 5u);
}

TEST_P(ResultReal, ClientClosedUnderAUsedResult) {
  auto client = std::make_unique<TMysqlClient>();
  ASSERT_TRUE(ConnectReal(*client, GetParam()));
  bool executed = false;
  auto r = client->Query("SELECT seq FROM seq_1_to_10", false, executed);
  ASSERT_NE(r, nullptr);
  // Close cuts the tie from both sides: the result forgets its client and the client its result,
  // so neither can reach the other later.
  client->Close();
  EXPECT_EQ(r->Client(), nullptr);
  EXPECT_EQ(client->CurrentResult(), nullptr);
  EXPECT_EQ(client->Status(), TMysqlStatus::Ready);
  r->Next();
  // With no client to read from, Next reports an error instead of an ordinary end, and the row
  // count stays at the one row already read.
  EXPECT_EQ(r->ReadState(), -1);
  EXPECT_TRUE(r->Eof());
  EXPECT_TRUE(r->HadErrors());
  EXPECT_EQ(r->RowsCount(), 1u);
  // The client reconnects for its next statement; the result outlives it.
  EXPECT_EQ(QueryValue(*client, "SELECT 2"), "2");
  client.reset();
  // The client object is gone by now; Last has nothing left to read and the first row stays
  // current.
  r->Last();
  EXPECT_EQ(ValueOf(*r, 0), "1");
}

// A stored result and the process list hold all their rows: they name no
// client, and the client may go first.
TEST_P(ResultReal, StoredResultsOutliveTheirClient) {
  // A client of the test's own, not the fixture's, so that it can be destroyed before the results.
  auto client = std::make_unique<TMysqlClient>();
  ASSERT_TRUE(ConnectReal(*client, GetParam()));
  bool executed = false;
  auto stored = client->Query("SELECT seq FROM seq_1_to_3", true, executed);
  auto processes = client->ListProcesses();
  ASSERT_NE(stored, nullptr);
  ASSERT_NE(processes, nullptr);
  EXPECT_EQ(stored->Client(), nullptr);
  EXPECT_EQ(processes->Client(), nullptr);
  client.reset();
  stored->Last();
  EXPECT_EQ(ValueOf(*stored, 0), "3");
  stored->First();
  EXPECT_EQ(ValueOf(*stored, 0), "1");
  // The list has at least the connection that asked for it; other sessions on the server may add
  // more.
  EXPECT_GE(processes->RowsCount(), 1u);
  processes->Last();
  EXPECT_NE(processes->FieldDef(0), nullptr);
}

// Stored results of sizes around the store's internal limits (rows kept
// inside the store, the first index chunk growing, a second chunk): every
// row is found again, from the end backwards as well.
TEST_P(ResultReal, StoredRowsOfEverySizeAreFoundAgain) {
  for (const int rows : {1, 8, 9, 64, 73, 16392, 16393, 40000}) {
    SCOPED_TRACE(rows);
    auto r = Run("SELECT seq, REPEAT('r', seq % 50) FROM seq_1_to_" + std::to_string(rows), true);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->RowsCount(), static_cast<uint64_t>(rows));
    // Each row is reached by its number, not by Prior. ASSERT stops at the first wrong row, which
    // would otherwise be followed by up to 40000 failures.
    for (int i = rows - 1; i >= 0; --i) {
      r->SetRecNo(i);
      ASSERT_EQ(ValueOf(*r, 0), std::to_string(i + 1));
      r->FetchLengths();
      // Every fiftieth row has an empty second value: record 49 holds the number 50, and 50 % 50
      // is 0.
      ASSERT_EQ(r->FieldLength(1), static_cast<uint32_t>((i + 1) % 50));
    }
    // Forward from a row reached by a jump, over the ends of blocks.
    int i = rows / 3;
    // Both counters advance together, and Eof comes only with the move past the last row, so i
    // must end at exactly rows. With 40000 rows the walk starts at record 13333.
    for (r->SetRecNo(i); !r->Eof(); r->Next(), ++i) ASSERT_EQ(ValueOf(*r, 0), std::to_string(i + 1));
    ASSERT_EQ(i, rows);
  }
}

// Stored rows of every shape the store keeps apart: values whose lengths
// take one byte and the longer length forms, NULL and empty values side by
// side, rows short and long enough for every offset width. Each value comes
// back whole with its length and NULL mark, read from the end backwards and
// again in order.
TEST_P(ResultReal, StoredRowsOfEveryShapeKeepTheirValues) {
  // Hides the Null used for the scripted rows above. In this table -1 marks a NULL, while 0 is an
  // empty value.
  constexpr int Null = -1;
  // Each number is the length of one value. 250 and 251, and 65535 and 65536, are the neighbours
  // between which the protocol's length prefix grows.
  const std::vector<std::vector<int>> rows = {
      {1, 0, Null},    {Null, Null, Null}, {0, 0, 0},     {250, 1, Null}, {251, Null, 3},
      {Null, 300, 0},  {65535, 1, 2},      {70000, Null, 250}, {2, 3, 4},  {0, 65536, Null},
  };
  // The letter moves on with each column and by three with each row, so neighbouring values
  // differ: row 4, column 2 is filled with 'o'. A value found at a wrong offset would show.
  auto text = [](size_t row, size_t column, int length) {
    return std::string(static_cast<size_t>(length), static_cast<char>('a' + (row * 3 + column) % 26));
  };
  // Row 0 becomes "SELECT REPEAT('a', 1), REPEAT('b', 0), NULL", and each later row is joined on
  // with UNION ALL.
  std::string sql;
  for (size_t r = 0; r < rows.size(); ++r) {
    sql += r == 0 ? "SELECT " : " UNION ALL SELECT ";
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (c > 0) sql += ", ";
      sql += rows[r][c] == Null ? "NULL" : "REPEAT('" + text(r, c, 1) + "', " + std::to_string(rows[r][c]) + ")";
    }
  }
  auto result = Run(sql, true);
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->RowsCount(), rows.size());
  auto check = [&](size_t r) {
    SCOPED_TRACE("row " + std::to_string(r));
    result->FetchLengths();
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const int length = rows[r][c];
      const auto column = static_cast<int32_t>(c);
      EXPECT_EQ(result->FieldIsNull(column), length == Null) << "column " << c;
      // The test for a positive length keeps the -1 of a NULL from turning into 4294967295 in the
      // cast.
      EXPECT_EQ(result->FieldLength(column), length > 0 ? static_cast<uint32_t>(length) : 0u) << "column " << c;
      if (length > 0) {
        EXPECT_EQ(ValueOf(*result, column), text(r, c, length)) << "column " << c;
      } else {
        EXPECT_EQ(result->FieldValue(column), nullptr) << "column " << c;
      }
    }
  };
  // Tests before it decrements, so the body sees 9 down to 0 and the unsigned counter never goes
  // below zero within the loop.
  for (size_t r = rows.size(); r-- > 0;) {
    result->SetRecNo(static_cast<int32_t>(r));
    check(r);
  }
  result->First();
  // The tenth Next leaves the last row, which is what sets Eof for the check below.
  for (size_t r = 0; r < rows.size(); ++r, result->Next()) check(r);
  EXPECT_TRUE(result->Eof());
  const uint32_t longest[] = {70000, 65536, 250};
  for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(result->FieldDef(c)->Max_Length, longest[c]);
}

// Rows of many lengths over many fills of the transport's read-ahead: every
// value comes out whole and zero-ended, and the last row stays readable
// after the end and after the client has read on.
TEST_P(ResultReal, UsedRowsStayWholeAcrossReads) {
  // Works out the same text as the SQL, where 97 is the code of 'a'. Row 5000 is 200 times 'i', as
  // 5000 % 300 is 200 and 5000 % 26 is 8.
  auto expected = [](uint64_t n) { return std::string(n % 300, static_cast<char>('a' + n % 26)); };
  auto r = Run("SELECT seq, REPEAT(CHAR(97 + seq % 26), seq % 300), NULL FROM seq_1_to_5000", false);
  ASSERT_NE(r, nullptr);
  uint64_t n = 0;
  for (; !r->Eof(); r->Next()) {
    ++n;
    ASSERT_EQ(ValueOf(*r, 0), std::to_string(n));
    const std::string text = expected(n);
    ASSERT_EQ(r->FieldLength(1), text.size()) << "row " << n;
    // Rows 300, 600 and so on have an empty value, for which FieldValue gives nullptr and not "".
    if (text.empty()) {
      EXPECT_EQ(r->FieldValue(1), nullptr);
    } else {
      ASSERT_STREQ(r->FieldValue(1), text.c_str()) << "row " << n;
    }
    ASSERT_TRUE(r->FieldIsNull(2));
  }
  EXPECT_EQ(n, 5000u);
  EXPECT_FALSE(r->HadErrors());
  EXPECT_EQ(QueryValue(Client, "SELECT REPEAT('z', 100000)"), std::string(100000, 'z'));
  EXPECT_EQ(ValueOf(*r, 0), "5000");
  EXPECT_STREQ(r->FieldValue(1), expected(5000).c_str());
}

// A connection made again while a used result still reads (after a property
// write closed the old one) cuts the result off: it keeps its current row
// and never reads the new connection's answers.
TEST_P(ResultReal, UsedResultIsCutOffByANewConnection) {
  auto r = Run("SELECT seq, REPEAT('v', seq) FROM seq_1_to_3000", false);
  ASSERT_NE(r, nullptr);
  r->Next();
  ASSERT_EQ(ValueOf(*r, 1), "vv");
  // The opposite of the current setting, so that the write is a real change and closes the
  // connection in both runs.
  Client.SetCompress(!GetParam());  // closes the connection
  EXPECT_FALSE(Client.Connected());
  ASSERT_TRUE(Client.Connect()) << Client.LastError();
  EXPECT_EQ(Client.CurrentResult(), nullptr);
  EXPECT_EQ(r->Client(), nullptr);
  EXPECT_EQ(ValueOf(*r, 0), "2");
  EXPECT_EQ(ValueOf(*r, 1), "vv");
  // Left open on purpose: the new connection now has rows waiting that the old result could
  // wrongly take with its next read.
  auto other = Run("SELECT seq FROM seq_1_to_3", false);
  ASSERT_NE(other, nullptr);
  r->Next();
  EXPECT_TRUE(r->Eof());
  EXPECT_TRUE(r->HadErrors());
  // Freeing a cut-off result must not drain anything, or it would eat the rows of the other one,
  // which is still the client's current result.
  r.reset();
  EXPECT_EQ(Client.CurrentResult(), other.get());
  other->Last();
  EXPECT_EQ(other->RowsCount(), 3u);
  EXPECT_EQ(ValueOf(*other, 0), "3");
}

TEST_P(ResultReal, OneMillionRows) {
  const char* sql = "SELECT seq FROM seq_1_to_1000000";
  {
    // In a block of its own, so the million stored rows are freed before the same query runs again
    // as a used result.
    auto r = Run(sql, true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->RowsCount(), 1000000u);
    EXPECT_EQ(Client.AffectedRows(), 1000000u);
    r->SetRecNo(499999);
    EXPECT_EQ(ValueOf(*r, 0), "500000");
    r->Last();
    EXPECT_EQ(r->RecNo(), 999999);
    EXPECT_EQ(ValueOf(*r, 0), "1000000");
    EXPECT_EQ(r->FieldDef(0)->Max_Length, 7u);
  }
  {
    auto r = Run(sql, false);
    ASSERT_NE(r, nullptr);
    uint64_t sum = 0;
    for (; !r->Eof(); r->Next()) sum += std::strtoull(r->FieldValue(0), nullptr, 10);
    EXPECT_EQ(r->RowsCount(), 1000000u);
    // The sum from 1 to n is n * (n + 1) / 2, here 1000000 * 1000001 / 2. Together with the count
    // it catches a row that was lost, doubled or garbled.
    EXPECT_EQ(sum, 500000500000ull);
    EXPECT_FALSE(r->HadErrors());
    EXPECT_EQ(Client.AffectedRows(), 1000000u);
  }
}

TEST_P(ResultReal, SingleValueOfSeveralMiB) {
  // 6291456 bytes, which is 786432 repeats of the eight-character word.
  constexpr size_t Size = 6u << 20;
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    auto r = Run("SELECT REPEAT('wirecask', " + std::to_string(Size / 8) + "), 'tail'", store);
    ASSERT_NE(r, nullptr);
    r->FetchLengths();
    ASSERT_EQ(r->FieldLength(0), Size);
    const char* v = r->FieldValue(0);
    ASSERT_NE(v, nullptr);
    bool same = true;
    // Stops at the first wrong byte and is checked once after the loop, not with an EXPECT for
    // each of six million bytes.
    for (size_t i = 0; i < Size && same; ++i) same = v[i] == "wirecask"[i % 8];
    EXPECT_TRUE(same);
    // The short column after the long one shows that the end of the big value was found exactly.
    EXPECT_EQ(ValueOf(*r, 1), "tail");
    r->Next();
    EXPECT_TRUE(r->Eof());
    EXPECT_FALSE(r->HadErrors());
  }
  EXPECT_EQ(QueryValue(Client, "SELECT 1"), "1");
}
