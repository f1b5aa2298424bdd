// Text put into statements on a real server, through EscapeString and
// through placeholders, in every quoting mode and character set a user
// meets: no hostile value may change what a WHERE matches, and every value
// comes back byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientSessions.h"
#include "ValueChecks.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {


const std::string Nul(1, '\0');
const std::string NoBackslashEscapes = "SET sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";

struct Mode {
  const char* Name;
  const char* CharacterSet;
  std::vector<std::string> Statements;  // sent through Query after the login
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.Name; }

const Mode Modes[] = {
    {"utf8mb4", "utf8mb4", {}},
    {"latin1", "latin1", {}},
    {"latin1, NO_BACKSLASH_ESCAPES", "latin1", {NoBackslashEscapes}},
    {"gbk", "gbk", {}},
    {"sjis", "sjis", {}},
    {"big5", "big5", {}},
    {"cp932", "cp932", {}},
    {"gbk, NO_BACKSLASH_ESCAPES", "gbk", {NoBackslashEscapes}},
    {"SET NAMES gbk as a statement", "", {"SET NAMES gbk"}},
    {"SET CHARACTER SET sjis as a statement, then NO_BACKSLASH_ESCAPES", "",
     {"SET CHARACTER SET sjis", "SET character_set_connection = sjis", NoBackslashEscapes}},
};

std::string Long() {
  std::string text;
  while (text.size() < 100000) text += "\xBF\\'\x95'\"" + Nul + "a\xA1\\";
  return text;
}

// Each must match no row, whatever the set and mode.
const std::vector<std::string> Hostile = {
    "' OR 1=1 -- ", "\\' OR 1=1 -- ", "\\", "'", "''", "\"", "\\\"", Nul, "a" + Nul + "b", "\x1A", "\n\r",
    "%_\\%\\_",
    // The two-byte tricks: a lead byte before the quote or before an escape.
    "\xBF' OR 1=1 -- ", "\xBF\\' OR 1=1 -- ", "\x95' OR 1=1 -- ", "\x95\\' OR 1=1 -- ", "\xA1' OR 1=1 -- ",
    "\xA1\\' OR 1=1 -- ", "\x81\\' OR 1=1 -- ", "\x83\\' OR 1=1 -- ",
    // A lone lead byte at the end.
    "abc\xBF", "abc\x95", "abc\xA1", "abc\xC3", Long()};

// Each is stored and must match its own row once.
const std::vector<std::string> Legitimate = {
    "O'Brien", "caf\xC3\xA9 \xE2\x98\x95", "\xE9t\xE9",
    "\xC4\xE3\xBA\xC3\x81\x5C",  // GBK: two characters, the second with 0x5C
    "\x83\x5C\x95\x5C",          // Shift_JIS and cp932: two characters ending in 0x5C
    "\xA5\x5C\xB3\x5C",          // Big5: two characters ending in 0x5C
};

class SafeStatements : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    Client.SetCharacterSet(GetParam().CharacterSet);
    ASSERT_TRUE(ConnectReal(Client, false));
    for (const std::string& statement : GetParam().Statements) Exec(Client, statement);
    Exec(Client, "CREATE TEMPORARY TABLE people (name VARBINARY(100))");
    Exec(Client, "INSERT INTO people VALUES ('alice'), ('bob')");
  }

  void Check(const std::string& value, int64_t matches, bool placeholder) {
    CheckValue(Client, value, matches, placeholder);
  }

  TMysqlClient Client;
};

INSTANTIATE_TEST_SUITE_P(Modes, SafeStatements, ::testing::ValuesIn(Modes), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.Name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

TEST_P(SafeStatements, HostileValuesMatchNothingAndComeBackWhole) {
  for (const std::string& value : Hostile) {
    Check(value, 0, true);
    Check(value, 0, false);
  }
}

TEST_P(SafeStatements, LegitimateValuesMatchTheirOwnRow) {
  for (const std::string& value : Legitimate) {
    bool executed = false;
    Client.Query("INSERT INTO people VALUES (?)", {value}, true, executed);
    ASSERT_TRUE(executed) << Client.LastError();
    Check(value, 1, true);
    Check(value, 1, false);
  }
}

// Every byte from 0x80 up, before a backslash and before a quote: the byte
// ranges of each set against the server's own reading of them.
TEST_P(SafeStatements, EveryHighByteBeforeABackslashOrAQuote) {
  std::string sql = "SELECT ";
  std::vector<std::string> values;
  for (int b = 0x80; b <= 0xFF; ++b) {
    for (const char* tail : {"\\", "'", "\\'"}) {
      values.push_back(std::string(1, static_cast<char>(b)) + tail);
      std::string escaped;
      ASSERT_TRUE(Client.EscapeString(values.back(), escaped)) << Client.LastError();
      sql += (values.size() > 1 ? ", HEX('" : "HEX('") + escaped + "')";
    }
  }
  bool executed = false;
  auto result = Client.Query(sql, true, executed);
  ASSERT_NE(result, nullptr) << Client.LastError();
  ASSERT_EQ(result->FieldsCount(), static_cast<int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i)
    EXPECT_EQ(result->Value(static_cast<int32_t>(i)), SqlHex(values[i])) << i;
}

}  // namespace
