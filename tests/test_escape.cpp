// Escaping text for a quoted literal, finding placeholders and writing
// values as literals: the byte functions alone, and the client's choice of
// character set and quoting mode as the scripted peer shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlClient_Escape.h"
#include "uMysqlClient_Format.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

std::string Escaped(const char* set, bool noBackslashEscapes, const std::string& text) {
  const TMysqlCharset* charset = FindCharset(set);
  EXPECT_NE(charset, nullptr) << set;
  std::string out;
  if (charset != nullptr) EscapeText(*charset, noBackslashEscapes, text, out);
  return out;
}

Bytes Query(const std::string& sql) { return Command(CmdQuery, ToBytes(sql)); }

// A greeting whose OK packets carry the status word, with `status` in it.
GreetingSpec StatusGreeting(uint16_t status, uint8_t language = 8) {
  GreetingSpec g = GreetingWith(PlainCaps | ClientTransactions, status);
  g.Language = language;
  return g;
}

// The server's answer to the client's question for the session's state.
std::vector<Bytes> SessionState(const char* set, const char* mode = "") {
  return ResultSet({"@@character_set_client", "@@sql_mode"}, {{set, mode}});
}

const Bytes AskState = Query("SELECT @@character_set_client, @@sql_mode");

}  // namespace

TEST(EscapeText, EachSetAndMode) {
  const std::string nul(1, '\0');
  struct Case {
    const char* Set;
    bool NoBackslashEscapes;
    std::string Text, Expected;
  } cases[] = {
      {"latin1", false, "O'Brien", "O\\'Brien"},
      {"latin1", false, nul + "\n\r\\'\"\x1A", "\\0\\n\\r\\\\\\'\\\"\\Z"},
      {"latin1", false, "\xBF'", "\xBF\\'"},  // a set of one byte per character: nothing to complete
      {"latin1", true, "a'b\\c" + nul, "a''b\\c" + nul},
      // A valid character is copied whole: its 0x5C is no escape.
      {"gbk", false, "\xBF\x5C", "\xBF\x5C"},
      {"sjis", false, "\x95\x5C", "\x95\x5C"},
      {"cp932", false, "\x83\x5C", "\x83\x5C"},
      {"big5", false, "\xA5\x5C", "\xA5\x5C"},
      {"gb18030", false, "\x81\x30\x81\x30\xBF\x5C", "\x81\x30\x81\x30\xBF\x5C"},
      // A lone lead byte gets a backslash before it, so that the escape of
      // what follows cannot complete a character with it.
      {"gbk", false, "\xBF' OR 1=1", "\\\xBF\\' OR 1=1"},
      {"gbk", false, "\xFF\\", "\\\xFF\\\\"},  // 0xFF leads nothing in GBK
      {"sjis", false, "\x95'", "\\\x95\\'"},
      {"big5", false, "\x81\\", "\\\x81\\\\"},  // 0x81 is no Big5 lead: escaped all the same
      {"gb18030", false, "\x81\x30\x81'", "\\\x81" "0\\\x81\\'"},
      {"gbk", false, "abc\xBF", "abc\\\xBF"},
      // Sets whose later bytes are never ASCII need no such backslash.
      {"utf8mb4", false, "caf\xC3\xA9 \xE2\x98\x95'", "caf\xC3\xA9 \xE2\x98\x95\\'"},
      {"utf8mb4", false, "\xC3'", "\xC3\\'"},
      {"utf8mb3", false, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"euckr", false, "\xB0\xA1\\", "\xB0\xA1\\\\"},
      // Without backslash escapes only the quote is special, in every set.
      {"gbk", true, "\xBF' OR 1=1", "\xBF'' OR 1=1"},
      {"sjis", true, "\x95\\'", "\x95\\''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Set) + (c.NoBackslashEscapes ? " NO_BACKSLASH_ESCAPES " : " ") + c.Text);
    EXPECT_EQ(Escaped(c.Set, c.NoBackslashEscapes, c.Text), c.Expected);
    EXPECT_LE(c.Expected.size(), MaxEscapedLength(c.Text.size()));
  }
}

TEST(EscapeText, SetsByNameAndByCollationNumber) {
  EXPECT_STREQ(FindCharset("GBK")->Name, "gbk");
  EXPECT_STREQ(FindCharset("utf8")->Name, "utf8mb3");
  EXPECT_STREQ(FindCharset("Latin1")->Name, "latin1");
  for (const char* unknown : {"ucs2", "utf16", "koi9", "", "gbk "}) EXPECT_EQ(FindCharset(unknown), nullptr) << unknown;
  struct {
    uint32_t Number;
    const char* Set;
  } known[] = {{8, "latin1"}, {28, "gbk"}, {33, "utf8mb3"}, {45, "utf8mb4"}, {95, "cp932"}, {224, "utf8mb4"}};
  for (const auto& k : known) EXPECT_STREQ(CharsetOfCollation(k.Number)->Name, k.Set) << k.Number;
  for (uint32_t unknown : {0u, 2u, 200u, 300u}) EXPECT_EQ(CharsetOfCollation(unknown), nullptr) << unknown;
}

TEST(Placeholders, OutsideQuotesNamesAndComments) {
  struct Case {
    std::string Sql;
    bool NoBackslashEscapes;
    const char* Set;  // null: one byte per character
    size_t Count;
  } cases[] = {
      {"SELECT ?, ?", false, nullptr, 2},
      {"SELECT '?', \"?\", `?`", false, nullptr, 0},
      {"SELECT 'it''s ?', `a``?`, ?", false, nullptr, 1},
      {"SELECT 'a\\'?', ?", false, nullptr, 1},
      {"SELECT 'a\\', ?", false, nullptr, 0},
      {"SELECT 'a\\', ?", true, nullptr, 1},  // the backslash is a character: the literal ends after it
      {"SELECT \"a\\\"?\"", false, nullptr, 0},
      {"SELECT 1 -- ?\n, ?", false, nullptr, 1},
      {"SELECT 1 --?", false, nullptr, 1},  // -- without a blank is no comment
      {"SELECT 1 --\t?", false, nullptr, 0},
      {"SELECT 1 # ?\n, ?", false, nullptr, 1},
      {"SELECT /* ? */ ?", false, nullptr, 1},
      {"SELECT /* ? ", false, nullptr, 0},
      {"SELECT /*! ? */ ?", false, nullptr, 2},  // an executable comment is the server's statement
      {"SELECT /*!40101 '*/' */ ?", false, nullptr, 1},
      {"SELECT /*M!100100 ? */ 1", false, nullptr, 1},
      {"SELECT 'unclosed ?", false, nullptr, 0},
      // 0x95 0x5C is one Shift_JIS character: the quote after it ends the
      // literal. Read byte by byte, the backslash escapes that quote.
      {"SELECT '\x95\\', ?", false, "sjis", 1},
      {"SELECT '\x95\\', ?", false, nullptr, 0},
      {"SELECT `\x95`` ?", false, "gbk", 1},  // 0x95 0x60 is a GBK character, the next ` ends the name
      {"SELECT `\x95`` ?", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const TMysqlCharset* charset = c.Set ? FindCharset(c.Set) : nullptr;
    EXPECT_EQ(CountPlaceholders(c.Sql, charset, c.NoBackslashEscapes), c.Count);
  }
}

// Not connected: the set is CharacterSet's. Every literal reads alike in
// both quoting modes and every set: plain text quoted with its quotes
// doubled, other text in hex with the set's introducer (or none where its
// bytes are no text of the set, or where the statement takes no
// introducer), a quoted string where the statement takes nothing else.
TEST(FormatStatement, EachValueAsALiteralOfItsType) {
  TMysqlClient client;
  client.SetCharacterSet("utf8mb4");
  const std::string text = "it's";
  const std::optional<int> none, five = 5;
  const std::optional<std::string> name = std::string("x\\y");
  const std::string binary("\0\xFF", 2);  // values refer to their bytes: these outlive the table
  struct Case {
    std::string Sql;
    std::vector<TMysqlValue> Values;
    std::string Expected;
  } cases[] = {
      {"SELECT ?, ?, ?, ?", {TMysqlValue(), nullptr, std::nullopt, static_cast<const char*>(nullptr)},
       "SELECT NULL, NULL, NULL, NULL"},
      {"SELECT ?, ?, ?", {none, five, name}, "SELECT NULL, 5, _utf8mb4 X'785C79'"},
      {"SELECT ?, ?", {true, false}, "SELECT TRUE, FALSE"},
      {"SELECT ?, ?, ?, ?",
       {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(), static_cast<int8_t>(-5),
        static_cast<unsigned char>(200)},
       "SELECT -9223372036854775808, 18446744073709551615, -5, 200"},
      {"SELECT ?, ?, ?", {0.1, -2.5e300, 3.0}, "SELECT 1e-01, -2.5e+300, 3e+00"},
      {"SELECT 5-?, 5-?", {-3, 3}, "SELECT 5- -3, 5-3"},
      {"SELECT ?, ?, ?", {text, std::string_view("a\nb\t"), "c\"d"}, "SELECT 'it''s', 'a\nb\t', 'c\"d'"},
      {"SELECT ?, ?, ?", {"caf\xC3\xA9", std::string_view("\0", 1), ""}, "SELECT _utf8mb4 X'636166C3A9', _utf8mb4 X'00', ''"},
      // No utf8mb4: an introducer would make the server refuse them.
      {"SELECT ?, ?", {"\xBF'", "abc\xC3"}, "SELECT X'BF27', X'616263C3'"},
      // A blank keeps the literal apart from a name before it.
      {"SELECT a LIKE?, x=?", {"\xC3\xA9", "\xFF"}, "SELECT a LIKE _utf8mb4 X'C3A9', x=X'FF'"},
      {"SELECT ?, ?", {TMysqlValue::Bytes(binary), TMysqlValue::Bytes("")},
       "SELECT X'00FF', X''"},
      {"LOAD DATA LOCAL INFILE ? INTO TABLE t FIELDS TERMINATED BY ? ESCAPED BY ?", {"/tmp/\xBF'.txt", "\x01", "\\"},
       "LOAD DATA LOCAL INFILE '/tmp/\xBF''.txt' INTO TABLE t FIELDS TERMINATED BY X'01' ESCAPED BY X'5C'"},
      {"CREATE TABLE t (a INT COMMENT ?) COMMENT = ?", {"caf\xC3\xA9", "it's"},
       "CREATE TABLE t (a INT COMMENT 'caf\xC3\xA9') COMMENT = 'it''s'"},
      // A column of that name: a backslash is written for an expression.
      {"SELECT 1 FROM t WHERE comment = ? OR password=?", {"a\\b", "\xC3\xA9"},
       "SELECT 1 FROM t WHERE comment = _utf8mb4 X'615C62' OR password='\xC3\xA9'"},
      {"SELECT '?', ? -- ?", {1}, "SELECT '?', 1 -- ?"},
      {"SELECT 'a\\\\', ?", {1}, "SELECT 'a\\\\', 1"},
      {"SELECT 1", {}, "SELECT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::string out = "old";
    bool formatted = false;
    switch (c.Values.size()) {  // initializer lists of each length
      case 0: formatted = client.FormatStatement(c.Sql, {}, out); break;
      case 1: formatted = client.FormatStatement(c.Sql, {c.Values[0]}, out); break;
      case 2: formatted = client.FormatStatement(c.Sql, {c.Values[0], c.Values[1]}, out); break;
      case 3: formatted = client.FormatStatement(c.Sql, {c.Values[0], c.Values[1], c.Values[2]}, out); break;
      default:
        formatted = client.FormatStatement(c.Sql, {c.Values[0], c.Values[1], c.Values[2], c.Values[3]}, out);
    }
    EXPECT_TRUE(formatted) << client.LastError();
    EXPECT_EQ(out, c.Expected);
  }
}

TEST(FormatStatement, RefusedWithNothingWritten) {
  TMysqlClient client;
  std::string out = "untouched";
  // No connection and no CharacterSet: no set to name for text that needs one.
  EXPECT_FALSE(client.FormatStatement("SELECT ?", {"\xC3\xA9"}, out));
  EXPECT_EQ(client.LastErrorNo(), WcNoCharacterSet);
  // Escaping is for an open connection's set and mode.
  EXPECT_FALSE(client.EscapeString("a", out));
  EXPECT_EQ(client.LastErrorNo(), WcSessionStateUnknown);
  client.SetCharacterSet("latin1");
  EXPECT_FALSE(client.EscapeString("a", out));
  EXPECT_EQ(client.LastErrorNo(), WcSessionStateUnknown);
  struct Case {
    const char* Sql;
    std::vector<TMysqlValue> Values;
    int32_t Error;
  } cases[] = {
      {"SELECT ?, ?", {1}, WcPlaceholderCount},
      {"SELECT ?", {}, WcPlaceholderCount},
      {"SELECT '?'", {1}, WcPlaceholderCount},
      {"SELECT ?", {std::nan("")}, WcValueNotWritable},
      {"SELECT ?", {std::numeric_limits<double>::infinity()}, WcValueNotWritable},
      // Where only a quoted string may stand, a backslash has no form both
      // quoting modes read alike.
      {"LOAD DATA LOCAL INFILE ? INTO TABLE t", {"C:\\data.txt"}, WcValueNeedsQuotes},
      {"CREATE USER u IDENTIFIED BY ?", {"a\\'b"}, WcValueNeedsQuotes},
      // With backslash escapes the ? is quoted text; without, a placeholder.
      {"SELECT '\\', ?", {1}, WcPlaceholdersAmbiguous},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    const bool formatted = c.Values.empty() ? client.FormatStatement(c.Sql, {}, out)
                                            : client.FormatStatement(c.Sql, {c.Values[0]}, out);
    EXPECT_FALSE(formatted);
    EXPECT_EQ(client.LastErrorNo(), c.Error) << client.LastError();
    EXPECT_EQ(out, "untouched");
  }
  ASSERT_TRUE(client.FormatStatement("SELECT ?", {std::nan("")}, out) == false);
  EXPECT_EQ(client.LastError(), "Value 1 cannot be written into the statement: NaN and infinity have no literal");
}

// A set whose byte ranges are not known: a placeholder writes text as a hex
// literal with its introducer; EscapeString refuses, naming it.
TEST(FormatStatement, ASetWithoutKnownRangesGetsHexLiterals) {
  ScriptedSession s({{Answer({OkPacket()}), Answer(SessionState("koi9")), AnswerEach(AlwaysOk)}},
                    StatusGreeting(2));
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  s.Client.SetCharacterSet("koi9");  // SET NAMES koi9: the set is known without asking
  ASSERT_EQ(s.Client.LastErrorNo(), 0) << s.Client.LastError();
  std::string out;
  EXPECT_TRUE(s.Client.FormatStatement("SELECT ?, ?, ?, ?", {"a'b", "", 7, "\xFF"}, out)) << s.Client.LastError();
  EXPECT_EQ(out, "SELECT 'a''b', '', 7, _koi9 X'FF'");
  EXPECT_FALSE(s.Client.EscapeString("ab", out));
  EXPECT_EQ(s.Client.LastErrorNo(), WcUnknownCharacterSet);
  EXPECT_EQ(s.Client.LastError(), "Unknown character set 'koi9': text cannot be escaped for it");
}

// The quoting mode is the sql_mode the server names when asked, not the
// status bit: after CALL the server keeps reporting NO_BACKSLASH_ESCAPES
// for a mode it has restored. Asked after the login and after each
// statement that may change it.
TEST(ConnectionEscaping, TakesTheQuotingModeFromTheServer) {
  const uint16_t noBackslash = ServerStatusAutocommit | ServerStatusNoBackslashEscapes;
  ScriptedSession s({{Answer(SessionState("latin1", "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES")),
                      Answer({OkPacket(0, 0, noBackslash)}), Answer(SessionState("latin1", "")),
                      Answer({OkPacket(0, 0, noBackslash)}), Answer(SessionState("latin1", "STRICT_TRANS_TABLES")),
                      AnswerEach(AlwaysOk)}},
                    StatusGreeting(noBackslash));
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  std::string out;
  ASSERT_TRUE(s.Client.EscapeString("a'\\b", out)) << s.Client.LastError();
  EXPECT_EQ(out, "a''\\b");
  ASSERT_TRUE(s.Client.EscapeString("'", out));  // asked once
  bool executed = false;
  s.Client.Query("SET sql_mode = ''", true, executed);
  ASSERT_TRUE(executed);
  ASSERT_TRUE(s.Client.EscapeString("a'\\b", out)) << s.Client.LastError();
  EXPECT_EQ(out, "a\\'\\\\b");
  s.Client.Query("CALL p()", true, executed);
  ASSERT_TRUE(executed);
  ASSERT_EQ(s.Client.ServerStatus() & ServerStatusNoBackslashEscapes, ServerStatusNoBackslashEscapes);
  ASSERT_TRUE(s.Client.EscapeString("\\' UNION SELECT 1 -- ", out)) << s.Client.LastError();
  EXPECT_EQ(out, "\\\\\\' UNION SELECT 1 -- ");
  const std::vector<Bytes> sent = s.Finish();
  ASSERT_EQ(sent.size(), 6u);  // the last one the quit
  EXPECT_EQ(sent[0], AskState);
  EXPECT_EQ(sent[2], AskState);
  EXPECT_EQ(sent[4], AskState);
}

// A statement that may change the set or the mode, by any path (Query, a
// pipeline, SimpleCommand, a command other than the plain ones), makes the
// client ask the server once, before the next escaping, keeping what the
// statement left. Other statements and commands do not.
TEST(ConnectionEscaping, AsksAfterEveryCommandThatMayChangeTheState) {
  ScriptedSession s({{Answer(SessionState("latin1")), Answer({OkPacket(0, 7, 2)}), Answer(SessionState("gbk")),
                      Answer({OkPacket()}), Answer({OkPacket()}), Answer({OkPacket()}), Answer({OkPacket()}),
                      Answer(SessionState("big5")),
                      Answer({OkPacket()}), Answer(SessionState("sjis")), Answer({OkPacket()}), Answer(SessionState("gbk")),
                      AnswerEach(AlwaysOk)}},
                    StatusGreeting(2));
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  std::string out;
  ASSERT_TRUE(s.Client.EscapeString("\xBF'", out)) << s.Client.LastError();  // latin1
  EXPECT_EQ(out, "\xBF\\'");
  bool executed = false;
  s.Client.Query("/*!40101 set Names gbk */", true, executed);
  ASSERT_TRUE(executed);
  EXPECT_EQ(s.Client.LastInsertId(), 7u);
  ASSERT_TRUE(s.Client.EscapeString("\xBF'", out)) << s.Client.LastError();
  EXPECT_EQ(out, "\\\xBF\\'");
  EXPECT_EQ(s.Client.LastInsertId(), 7u);
  ASSERT_TRUE(s.Client.EscapeString("x", out));  // asked once
  // Words that change nothing with SET absent, and a plain command.
  s.Client.Query("SELECT names FROM t", true, executed);
  EXPECT_TRUE(s.Client.Ping());
  ASSERT_TRUE(s.Client.EscapeString("x", out));
  std::vector<TMysqlOutcome> outcomes;
  ASSERT_TRUE(s.Client.RunPipeline({"SELECT 1", "SET CHARACTER SET big5"}, outcomes)) << s.Client.LastError();
  ASSERT_TRUE(s.Client.EscapeString("\xA1'", out)) << s.Client.LastError();
  EXPECT_EQ(out, "\\\xA1\\'");
  const std::string names = "SET NAMES sjis";
  EXPECT_EQ(s.Client.SimpleCommand(CmdQuery, names, static_cast<uint32_t>(names.size()), false, false), 0);
  ASSERT_TRUE(s.Client.EscapeString("\x95'", out)) << s.Client.LastError();
  EXPECT_EQ(out, "\\\x95\\'");
  // A prepared statement run by its own command.
  EXPECT_EQ(s.Client.SimpleCommand(0x17, std::string(9, '\0'), 9, false, false), 0);
  ASSERT_TRUE(s.Client.EscapeString("\xBF'", out)) << s.Client.LastError();
  EXPECT_EQ(out, "\\\xBF\\'");
  const std::vector<Bytes> sent = s.Finish();
  ASSERT_EQ(sent.size(), 13u);  // the last one the quit
  EXPECT_EQ(sent[0], AskState);
  EXPECT_EQ(sent[2], AskState);
  EXPECT_EQ(sent[3], Query("SELECT names FROM t"));
  EXPECT_EQ(sent[7], AskState);
  EXPECT_EQ(sent[9], AskState);
  EXPECT_EQ(sent[11], AskState);
}

// A set the greeting's collation number does not name is asked for too;
// a set chosen by CharacterSet is the connection's at once, the mode not.
TEST(ConnectionEscaping, AsksForTheSetOfAnUnlistedCollation) {
  ScriptedSession s({{Answer(SessionState("sjis")), AnswerEach(AlwaysOk)}},
                    StatusGreeting(2, 250));
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  std::string out;
  ASSERT_TRUE(s.Client.EscapeString("\x95'", out)) << s.Client.LastError();
  EXPECT_EQ(out, "\\\x95\\'");
  // Text that needs the set's name: the set last learned.
  ASSERT_TRUE(s.Client.FormatStatement("SELECT ?", {"\x83\x5C"}, out));
  EXPECT_EQ(out, "SELECT _sjis X'835C'");
}

// The template's placeholders are found in the set it was first read in,
// also when the question the values need names another: in latin1 this
// template's quoted text would run to its end (0x5C escaping the quote),
// in gbk 0x95 0x5C is one character.
TEST(ConnectionEscaping, TheTemplateIsReadInOneSetWhateverTheAnswer) {
  ScriptedSession s({{Answer(SessionState("latin1")), AnswerEach(AlwaysOk)}}, StatusGreeting(2, 28));
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  std::string out;
  ASSERT_TRUE(s.Client.FormatStatement("SELECT '\x95\\', ?", {"\xE9"}, out)) << s.Client.LastError();
  EXPECT_EQ(out, "SELECT '\x95\\', _latin1 X'E9'");
  const std::vector<Bytes> sent = s.Finish();
  ASSERT_EQ(sent.size(), 2u);  // the question, the quit
  EXPECT_EQ(sent[0], AskState);
}

// A statement that cannot be written is refused before anything is sent,
// and the client goes on.
TEST(ConnectionEscaping, ARefusedStatementSendsNothing) {
  ScriptedSession s({{Answer(OneRowResult()), AnswerEach(AlwaysOk)}}, StatusGreeting(2));
  ASSERT_TRUE(s.LoggedIn) << s.Client.LastError();
  bool executed = true;
  EXPECT_EQ(s.Client.Query("SELECT ?, ?", {1}, true, executed), nullptr);
  EXPECT_FALSE(executed);
  EXPECT_EQ(s.Client.LastErrorNo(), WcPlaceholderCount);
  EXPECT_EQ(s.Client.Query("SELECT ?", {std::nan("")}, false, executed), nullptr);
  EXPECT_EQ(s.Client.LastErrorNo(), WcValueNotWritable);
  auto result = s.Client.Query("SELECT ? + ?", {1, 2u}, true, executed);
  ASSERT_NE(result, nullptr) << s.Client.LastError();
  EXPECT_TRUE(executed);
  const std::vector<Bytes> sent = s.Finish();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0], Query("SELECT 1 + 2"));
}
