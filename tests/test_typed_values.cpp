// Typed reading of a result: values with their full length, numbers,
// columns by name, the named field types, and rows in a range-for loop.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// The explicit length 4 keeps both zero bytes; made from the literal alone, the string would stop
// at the first one and be just a.
const std::string WithZero("a\0b\0", 4);

// The second id column shows which one a lookup by name finds, and the middle row puts NULL next
// to an empty string so that the two can be told apart.
std::vector<Bytes> TypedRows() {
  return ResultSet({"id", "text", "id"}, {{"42", WithZero, "x"}, {Null, "", "y"}, {"-7", "z", "w"}});
}

// Each row's values as "null" or the text, joined by '|'.
std::string Rows(TMysqlResult& result) {
  std::string out;
  for (TMysqlRowView row : result) {
    for (int32_t i = 0; i < result.FieldsCount(); ++i) {
      const std::optional<std::string_view> value = row.Value(i);
      out += value ? std::string(*value) : "null";
      // Values are parted by commas and each row ends with a bar: NULL, an empty text and y give
      // null,,y| and a result without rows gives an empty string.
      out += i + 1 < result.FieldsCount() ? "," : "|";
    }
  }
  return out;
}

}  // namespace

// Stored and used alike: full lengths without FetchLengths, NULL apart from
// empty, rows in a loop, the first column of a name.
TEST(TypedValues, ValuesRowsAndColumnsOfStoredAndUsedResults) {
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    ScriptedSession s({{Answer(TypedRows()), Answer(TypedRows()), Answer(ResultSet({"v"}, {})), AnswerEach(AlwaysOk)}});
    ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
    bool executed = false;
    auto result = s.Client.Query("SELECT 1", store, executed);
    ASSERT_NE(result, nullptr) << s.Client.LastError();
    EXPECT_EQ(result->Value(1), WithZero);
    EXPECT_EQ(result->FieldLength(1), store ? 0u : 4u);  // the raw accessors are as they were
    EXPECT_EQ(result->Value(3), std::nullopt);
    EXPECT_EQ(result->Value(-1), std::nullopt);
    // Of two columns with one name the first wins, and the case of the name counts, so ID finds
    // nothing.
    EXPECT_EQ(result->FieldIndex("id"), 0);
    EXPECT_EQ(result->FieldIndex("text"), 1);
    EXPECT_EQ(result->FieldIndex("ID"), -1);
    EXPECT_EQ(result->FieldIndex("none"), -1);
    result->Next();
    EXPECT_EQ(result->Value(0), std::nullopt);
    // The optional must hold a view of length zero here; a NULL would be an empty optional and
    // fail the comparison.
    EXPECT_EQ(result->Value(1), std::string_view());
    // Preset to 1 to show that a refused conversion leaves the caller's variable as it was.
    int64_t n = 1;
    EXPECT_FALSE(result->GetInt64(0, n));
    EXPECT_EQ(n, 1);
    // A stored result's loop starts at its first row; a used one's at its
    // current row.
    EXPECT_EQ(Rows(*result), store ? std::string("42,") + WithZero + ",x|null,,y|-7,z,w|" : "null,,y|-7,z,w|");
    EXPECT_TRUE(result->Eof());
    EXPECT_FALSE(result->HadErrors());
    // A second loop starts over on a stored result, but a used one has been read to its end and
    // has nothing left to give.
    EXPECT_EQ(Rows(*result), store ? std::string("42,") + WithZero + ",x|null,,y|-7,z,w|" : "");
    result.reset();
    auto again = s.Client.Query("SELECT 2", store, executed);
    ASSERT_NE(again, nullptr);
    // Here the loop is the first to touch the result, so the used one gives all three rows too,
    // including the one Query already stands on.
    EXPECT_EQ(Rows(*again), "42," + WithZero + ",x|null,,y|-7,z,w|");
    again.reset();
    auto empty = s.Client.Query("SELECT 3", store, executed);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(Rows(*empty), "");
  }
}

TEST(TypedValues, NumbersWhollyOfTheirTypeOrFalse) {
  // An empty optional means that the getter must return false. The large texts sit on the limits:
  // 9223372036854775808 is one above INT64_MAX and fits only UInt and Double, 18446744073709551616
  // is one above the largest uint64_t and fits only Double, and 1e400 is too large even for that.
  struct Case {
    std::string Text;
    std::optional<int64_t> Int;
    std::optional<uint64_t> UInt;
    std::optional<double> Double;
  } cases[] = {
      {"42", 42, 42u, 42.0},
      {"-7", -7, std::nullopt, -7.0},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u, 9223372036854775807.0},
      {"-9223372036854775808", INT64_MIN, std::nullopt, -9223372036854775808.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808u, 9223372036854775808.0},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
      {"1.5", std::nullopt, std::nullopt, 1.5},
      {"-2.5e-3", std::nullopt, std::nullopt, -2.5e-3},
      {"1e400", std::nullopt, std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt, std::nullopt},
      {"nan", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt, std::nullopt},
      {std::string("1\0", 2), std::nullopt, std::nullopt, std::nullopt},
  };
  std::vector<std::vector<std::string>> rows;
  for (const Case& c : cases) rows.push_back({c.Text});
  ScriptedSession s({{Answer(ResultSet({"v"}, rows)), AnswerEach(AlwaysOk)}});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  bool executed = false;
  auto result = s.Client.Query("SELECT v", true, executed);
  ASSERT_NE(result, nullptr);
  size_t i = 0;
  for (TMysqlRowView row : *result) {
    const Case& c = cases[i++];
    SCOPED_TRACE("\"" + c.Text + "\"");
    int64_t n = 0;
    uint64_t u = 0;
    double d = 0;
    // The getter runs in the condition before n is read, so one comparison covers both its return
    // value and the number.
    EXPECT_EQ(row.GetInt64(0, n) ? std::optional<int64_t>(n) : std::nullopt, c.Int);
    EXPECT_EQ(row.GetUInt64(0, u) ? std::optional<uint64_t>(u) : std::nullopt, c.UInt);
    EXPECT_EQ(row.GetDouble(0, d) ? std::optional<double>(d) : std::nullopt, c.Double);
  }
  // Rows that never arrive fail no check inside the loop; this count does notice them.
  EXPECT_EQ(i, std::size(cases));
}

// The named types of what today's server sends, DECIMAL included.
TEST(TypedValues, FieldTypesOfARealServer) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, false));
  Exec(client,
       "CREATE TEMPORARY TABLE typed (i INT UNSIGNED NOT NULL, b BIGINT, d DECIMAL(8,2), f DOUBLE, v VARCHAR(9), "
       "t TEXT, bl BLOB, dt DATETIME, e ENUM('a'), ti TINYINT)");
  bool executed = false;
  auto result = client.Query("SELECT * FROM typed", true, executed);
  ASSERT_NE(result, nullptr) << client.LastError();
  // In the order of the columns. TEXT and BLOB share one type and ENUM comes as a plain string, so
  // the flags checked below are needed to tell them apart.
  const uint8_t expected[] = {FieldTypeLong,       FieldTypeLongLong, FieldTypeNewDecimal, FieldTypeDouble,
                              FieldTypeVarString,  FieldTypeBlob,     FieldTypeBlob,       FieldTypeDateTime,
                              FieldTypeString,     FieldTypeTiny};
  ASSERT_EQ(result->FieldsCount(), static_cast<int32_t>(std::size(expected)));
  for (int32_t i = 0; i < result->FieldsCount(); ++i)
    EXPECT_EQ(result->FieldDef(i)->FieldType, expected[i]) << result->FieldDef(i)->Name;
  EXPECT_EQ(result->FieldDef(0)->Flags & (NotNullFlag | UnsignedFlag), NotNullFlag | UnsignedFlag);
  EXPECT_TRUE(result->FieldDef(6)->Flags & BinaryFlag);
  EXPECT_TRUE(result->FieldDef(8)->Flags & EnumFlag);
}

// A used result of many rows read in a loop, its values as numbers.
TEST(TypedValues, AUsedResultInALoopOnARealServer) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, true));
  bool executed = false;
  auto result = client.Query("SELECT seq, seq * 0.5 FROM seq_1_to_10000", false, executed);
  ASSERT_NE(result, nullptr) << client.LastError();
  int64_t sum = 0, rows = 0;
  double halves = 0;
  for (TMysqlRowView row : *result) {
    int64_t n = 0;
    double d = 0;
    ASSERT_TRUE(row.GetInt64(0, n));
    ASSERT_TRUE(row.GetDouble(1, d));
    sum += n;
    halves += d;
    ++rows;
  }
  EXPECT_EQ(rows, 10000);
  // 10000 * 10001 / 2 = 50005000, and half of that is 25002500. Multiples of 0.5 of this size are
  // exact in a double, so the sum can be compared without a tolerance.
  EXPECT_EQ(sum, 50005000);
  EXPECT_EQ(halves, 25002500.0);
  EXPECT_FALSE(result->HadErrors());
  // Reading to the last row leaves the client ready for its next command, even though the result
  // object still exists.
  EXPECT_EQ(client.Status(), TMysqlStatus::Ready);
}
