// Columns by name: Value(column) and operator[] on results and rows, NULL
// and an unknown column alike nullopt, the first column of a name, and the
// names kept per result giving what a search would, whatever the caller's
// text does between calls.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

using Maybe = std::optional<std::string_view>;

std::vector<Bytes> NamedRows() {
  return ResultSet({"id", "name", "id", "note", "a", "b"},
                   {{"1", "ann", "x", Null, "a1", "b1"}, {"2", Null, "y", "", "a2", "b2"}});
}

// Each row as "name=value" for `names` in turn, by the row's operator[].
std::string ByName(TMysqlResult& result, const std::vector<std::string>& names) {
  std::string out;
  for (TMysqlRowView row : result) {
    for (const std::string& name : names) {
      const Maybe value = row[name];
      out += name + "=" + (value ? std::string(*value) : "-") + " ";
    }
    out += "|";
  }
  return out;
}

}  // namespace

TEST(ColumnsByName, StoredAndUsedAlike) {
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    ScriptedSession s({{Answer(NamedRows()), AnswerEach(AlwaysOk)}});
    ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
    bool executed = false;
    auto result = s.Client.Query("SELECT 1", store, executed);
    ASSERT_NE(result, nullptr) << s.Client.LastError();
    const TMysqlResult& r = *result;
    struct Case {
      const char* Column;
      Maybe Value;
      int32_t Index;
    } cases[] = {
        {"id", "1", 0},           // the first of two columns named id
        {"name", "ann", 1},
        {"note", std::nullopt, 3},  // NULL: the column exists
        {"none", std::nullopt, -1},  // no such column
        {"ID", std::nullopt, -1},    // byte for byte
        {"", std::nullopt, -1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Column);
      EXPECT_EQ(r.Value(c.Column), c.Value);
      EXPECT_EQ(r[c.Column], c.Value);
      EXPECT_EQ(r.FieldIndex(c.Column), c.Index);
      EXPECT_EQ(TMysqlRowView(r)[c.Column], c.Value);
      EXPECT_EQ(TMysqlRowView(r).Value(c.Column), c.Value);
    }
    EXPECT_EQ(r[2], Maybe("x"));  // by index beside by name
    EXPECT_EQ(TMysqlRowView(r)[0], Maybe("1"));
    // The loop by name, from the current row on (a used result has read
    // its first row).
    EXPECT_EQ(ByName(*result, {"name", "note", "id"}), "name=ann note=- id=1 |name=- note= id=2 |");
  }
}

// More names than are kept, read in turn row after row, and a caller's
// buffer that holds another name at the same address: each lookup gives
// the column a search would.
TEST(ColumnsByName, KeptNamesNeverGiveAnotherColumn) {
  ScriptedSession s({{Answer(NamedRows()), AnswerEach(AlwaysOk)}});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  bool executed = false;
  auto result = s.Client.Query("SELECT 1", true, executed);
  ASSERT_NE(result, nullptr) << s.Client.LastError();
  EXPECT_EQ(ByName(*result, {"a", "b", "id", "name", "note", "nope", "b", "a"}),
            "a=a1 b=b1 id=1 name=ann note=- nope=- b=b1 a=a1 |a=a2 b=b2 id=2 name=- note= nope=- b=b2 a=a2 |");
  result->First();
  std::string buffer = "a";
  EXPECT_EQ((*result)[buffer], Maybe("a1"));
  buffer[0] = 'b';  // the same address and length, another name
  EXPECT_EQ((*result)[buffer], Maybe("b1"));
  buffer = "id";
  EXPECT_EQ((*result)[std::string_view(buffer)], Maybe("1"));
}

// A result without rows or columns: every name is unknown, nothing read.
TEST(ColumnsByName, NoRowNoValue) {
  ScriptedSession s({{Answer(ResultSet({"v"}, {})), AnswerEach(AlwaysOk)}});
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  bool executed = false;
  auto result = s.Client.Query("SELECT 1", true, executed);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->Value("v"), std::nullopt);
  EXPECT_EQ(result->FieldIndex("v"), 0);
  EXPECT_EQ(ByName(*result, {"v"}), "");
}
