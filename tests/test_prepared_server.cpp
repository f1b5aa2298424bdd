// Prepared statements against the real server (4.1 layout): every column
// type read from binary rows as a text query reads it, typed values, long
// data, stored and used results, the result limit, reconnection, a server
// that forgets the statement, Close, and the 3.23 layout's refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

constexpr uint8_t CmdResetConnection = 31;  // the server forgets the session's statements

class PreparedReal : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    client.SetProtocol41(true);
    ASSERT_TRUE(ConnectReal(client, GetParam()));
    ASSERT_TRUE(client.Layout41());
  }
  std::string Table(const std::string& prefix) { return prefix + Suffix(GetParam()); }
  std::unique_ptr<TMysqlStatement> PrepareOk(const std::string& sql) {
    std::unique_ptr<TMysqlStatement> statement = client.Prepare(sql);
    EXPECT_TRUE(statement) << sql << ": " << client.LastErrorNo() << " " << client.LastError();
    return statement;
  }
  // The rows of a result as text, values by '|', NULL as "NULL".
  static std::string RowsOf(TMysqlResult& result) {
    std::string out;
    for (TMysqlRowView row : result) {
      for (int32_t i = 0; i < result.FieldsCount(); ++i) {
        if (i > 0) out += '|';
        const auto value = row.Value(i);
        out += value ? std::string(*value) : "NULL";
      }
      out += '\n';
    }
    return out;
  }
  std::string TextRows(const std::string& sql) {
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = client.Query(sql, true, executed);
    EXPECT_TRUE(result) << sql << ": " << client.LastError();
    return result ? RowsOf(*result) : "";
  }
  std::string PreparedRows(const std::string& sql, bool store) {
    std::unique_ptr<TMysqlStatement> statement = PrepareOk(sql);
    if (!statement) return "";
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = statement->Execute({}, store, executed);
    EXPECT_TRUE(executed) << client.LastErrorNo() << " " << client.LastError();
    if (!result) return "";
    std::string rows = RowsOf(*result);
    EXPECT_FALSE(result->HadErrors()) << client.LastError();
    return rows;
  }
  TMysqlClient client;
};

// Every column type the server sends in binary rows, each value the text
// protocol's text, stored and used, with NULL in every column (row 2).
TEST_P(PreparedReal, EveryColumnTypeReadsAsTheTextQueryReadsIt) {
  const std::string table = Table("prep_types");
  Exec(client, "DROP TABLE IF EXISTS " + table);
  Exec(client, "CREATE TABLE " + table + " (id INT PRIMARY KEY, "
               "ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, su SMALLINT UNSIGNED, mi MEDIUMINT, "
               "mu MEDIUMINT UNSIGNED, i INT, iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED, "
               "zf INT(6) ZEROFILL, f FLOAT, d DOUBLE, de DECIMAL(30,10), dt DATE, dtt DATETIME, "
               "dt6 DATETIME(6), ts TIMESTAMP(3) NULL, tm TIME, tm6 TIME(6), y YEAR, b BIT(10), "
               "e ENUM('a','bee'), st SET('x','y','z'), j JSON, c CHAR(4), vc VARCHAR(20), "
               "bn BINARY(3), vb VARBINARY(10), tx TEXT, bl BLOB)");
  Exec(client, "INSERT INTO " + table + " VALUES (1, -128, 255, -32768, 65535, -8388608, 16777215, "
               "-2147483648, 4294967295, -9223372036854775808, 18446744073709551615, 42, 1.5, "
               "0.1, -12345678901234567890.0123456789, '2024-02-29', '1999-12-31 23:59:59', "
               "'2000-01-02 03:04:05.123456', '2038-01-19 03:14:07.5', '-838:59:59', '101:02:03.000004', "
               "2155, b'1010101010', 'bee', 'x,z', '{\"k\": [1, 2]}', 'ab', 'hello', 'a\\0b', 'x\\0y', "
               "'text', x'00FF10')");
  Exec(client, "INSERT INTO " + table + " (id) VALUES (2)");
  Exec(client, "INSERT INTO " + table + " VALUES (3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -0.25, -1e-300, 0, "
               "'0000-00-00', '0000-00-00 00:00:00', '2024-01-01 00:00:00', '1970-01-02 00:00:00', "
               "'00:00:00', '-00:00:01.5', 1901, b'0', 'a', '', '[]', '', '', '', '', '', '')");
  const std::string select = "SELECT * FROM " + table + " ORDER BY id";
  const std::string text = TextRows(select);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(PreparedRows(select, true), text);
  EXPECT_EQ(PreparedRows(select, false), text);
}

// DOUBLE and FLOAT values written as the server writes them: fixed or with
// an exponent, FLOAT to six digits.
TEST_P(PreparedReal, DoublesAndFloatsReadAsTheServerWritesThem) {
  const std::string select =
      "SELECT 100000e0, 1e14, 1e15, -1.5e15, 1.5e-7, 1e-15, 1e-16, 12345678901234567e0, 1/3e0, 1/3e-5, "
      "123456789.123456789e0, 1.7976931348623157e308, 2.2250738585072014e-308, 0e0, CAST(0.1 AS FLOAT), "
      "CAST(1/3 AS FLOAT), CAST(123456789 AS FLOAT), CAST(3.4e38 AS FLOAT), CAST(1e-16 AS FLOAT), "
      "CAST(12345.678 AS FLOAT), CAST(-1e-5 AS FLOAT)";
  const std::string text = TextRows(select);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(PreparedRows(select, true), text);
  EXPECT_EQ(PreparedRows(select, false), text);
  // Columns of fixed decimals.
  const std::string table = Table("prep_fixed");
  Exec(client, "DROP TABLE IF EXISTS " + table);
  Exec(client, "CREATE TABLE " + table + " (d DOUBLE(10,2), f FLOAT(7,3), z DOUBLE(8,0))");
  Exec(client, "INSERT INTO " + table + " VALUES (1.5, 2.25, 7), (-1234.567, -0.0005, -3.5), (0, 1, 1e7)");
  const std::string fixed = "SELECT * FROM " + table;
  EXPECT_EQ(PreparedRows(fixed, true), TextRows(fixed));
}

// The typed readers read the values of binary rows; a DOUBLE exact to the bit.
TEST_P(PreparedReal, TypedReadersTakeTheValues) {
  std::unique_ptr<TMysqlStatement> statement =
      PrepareOk("SELECT ?, ?, ?, CAST(? AS DATETIME(6)), CAST(? AS TIME(6)), ? + 0, ?");
  ASSERT_TRUE(statement);
  EXPECT_EQ(statement->ParamCount(), 7);
  EXPECT_EQ(statement->FieldsCount(), 7);
  const double third = 1.0 / 3.0;
  const TMysqlDateTime when{2024, 2, 29, 23, 59, 58, 123456};
  const TMysqlTime span{true, 100, 2, 3, 4};
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = statement->Execute(
        {int64_t{-9223372036854775807 - 1}, uint64_t{18446744073709551615u}, third, when, span, int8_t{-5},
         nullptr},
        store, executed);
    ASSERT_TRUE(result) << client.LastErrorNo() << " " << client.LastError();
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    TMysqlDateTime dt;
    TMysqlTime t;
    EXPECT_TRUE(result->GetInt64(0, i));
    EXPECT_EQ(i, -9223372036854775807 - 1);
    EXPECT_TRUE(result->GetUInt64(1, u));
    EXPECT_EQ(u, 18446744073709551615u);
    EXPECT_TRUE(result->GetDouble(2, d));
    EXPECT_EQ(std::memcmp(&d, &third, sizeof d), 0) << d;
    ASSERT_TRUE(result->GetDateTime(3, dt)) << *result->Value(3);
    EXPECT_EQ(dt.Year, 2024);
    EXPECT_EQ(dt.Second, 58);
    EXPECT_EQ(dt.Microsecond, 123456u);
    ASSERT_TRUE(result->GetTime(4, t)) << *result->Value(4);
    EXPECT_TRUE(t.Negative);
    EXPECT_EQ(t.Hours, 100u);
    EXPECT_EQ(t.Microsecond, 4u);
    EXPECT_TRUE(result->GetInt64(5, i));
    EXPECT_EQ(i, -5);
    EXPECT_TRUE(result->FieldIsNull(6));
    EXPECT_FALSE(result->Value(6));
  }
}

// Values of every kind go in typed and come back as they were; text and
// bytes are never read as SQL.
TEST_P(PreparedReal, TypedValuesAreStoredAsGiven) {
  const std::string table = Table("prep_values");
  Exec(client, "DROP TABLE IF EXISTS " + table);
  Exec(client, "CREATE TABLE " + table + " (id INT AUTO_INCREMENT PRIMARY KEY, s VARCHAR(40), b VARBINARY(40), "
               "i BIGINT, u BIGINT UNSIGNED, d DOUBLE, dt DATETIME(6), t TIME(6), n INT)");
  std::unique_ptr<TMysqlStatement> insert =
      PrepareOk("INSERT INTO " + table + " (s, b, i, u, d, dt, t, n) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert);
  bool executed = false;
  const std::string quote = "it's \\ a \"test\"; DROP TABLE x; --";
  const std::string bytes("\0\x01\xff'", 4);
  insert->Execute({quote, TMysqlValue::Bytes(bytes), int16_t{-300}, uint32_t{4000000000u}, -2.5,
                   TMysqlDateTime{1999, 12, 31, 23, 59, 59, 1}, TMysqlTime{false, 838, 59, 59, 0}, std::nullopt},
                  true, executed);
  ASSERT_TRUE(executed) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(insert->AffectedRows(), 1u);
  EXPECT_EQ(insert->LastInsertId(), 1u);
  EXPECT_EQ(TextRows("SELECT s, HEX(b), i, u, d, dt, t, n FROM " + table),
            quote + "|0001FF27|-300|4000000000|-2.5|1999-12-31 23:59:59.000001|838:59:59.000000|NULL\n");
  // The wrong number of values, and a value the server cannot take: nothing runs.
  EXPECT_FALSE(insert->Execute({1, 2}, true, executed));
  EXPECT_EQ(client.LastErrorNo(), WcPlaceholderCount);
  EXPECT_FALSE(insert->Execute({"", "", 0, 0, std::nan(""), nullptr, nullptr, nullptr}, true, executed));
  EXPECT_EQ(client.LastErrorNo(), WcValueNotWritable);
  EXPECT_EQ(QueryValue(client, "SELECT COUNT(*) FROM " + table), "1");
}

// Long data stands for its placeholder at the next execution only.
TEST_P(PreparedReal, LongDataStandsForItsPlaceholderOnce) {
  std::unique_ptr<TMysqlStatement> statement = PrepareOk("SELECT ?, LENGTH(?)");
  ASSERT_TRUE(statement);
  const std::string chunk(100000, 'q');
  ASSERT_TRUE(statement->SendLongData(1, chunk)) << client.LastError();
  ASSERT_TRUE(statement->SendLongData(1, chunk));
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = statement->Execute({"a", "ignored"}, true, executed);
  ASSERT_TRUE(result) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(*result->Value(0), "a");
  EXPECT_EQ(*result->Value(1), "200000");
  result = statement->Execute({"b", "four"}, true, executed);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result->Value(1), "4");
  // Reset forgets it.
  ASSERT_TRUE(statement->SendLongData(1, chunk));
  ASSERT_TRUE(statement->Reset()) << client.LastError();
  result = statement->Execute({"c", "xy"}, true, executed);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result->Value(1), "2");
  EXPECT_FALSE(statement->SendLongData(2, chunk));
  EXPECT_EQ(client.LastErrorNo(), WcPlaceholderCount);
}

// Binary rows count against MaxResultBytes as text rows do; the client goes
// on.
TEST_P(PreparedReal, MaxResultBytesBoundsBinaryRows) {
  client.SetReadTimeout(30);
  std::unique_ptr<TMysqlStatement> statement = PrepareOk("SELECT REPEAT('x', 1000) FROM seq_1_to_100");
  if (!statement) return;
  client.SetMaxResultBytes(20000);
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = statement->Execute({}, true, executed);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->HadErrors());
  EXPECT_EQ(client.LastErrorNo(), CrOutOfMemory);
  client.SetMaxResultBytes(0);
  result = statement->Execute({}, true, executed);
  ASSERT_TRUE(result) << client.LastError();
  EXPECT_EQ(result->RowsCount(), 100u);
}

// A statement outlives a lost connection outside a transaction (prepared
// again on the new one); inside one it fails as every statement does.
TEST_P(PreparedReal, SurvivesAReconnectionOutsideATransaction) {
  client.SetShouldReconnect(true);
  std::unique_ptr<TMysqlStatement> statement = PrepareOk("SELECT ? + 1");
  ASSERT_TRUE(statement);
  auto killOwnConnection = [&] {
    TMysqlClient killer;
    ASSERT_TRUE(ConnectReal(killer, false));
    ASSERT_TRUE(killer.Kill(client.ThreadId())) << killer.LastError();
  };
  killOwnConnection();
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = statement->Execute({41}, true, executed);
  ASSERT_TRUE(result) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(*result->Value(0), "42");
  EXPECT_EQ(client.ReconnectCount(), 1u);

  Exec(client, "START TRANSACTION");
  killOwnConnection();
  EXPECT_FALSE(statement->Execute({1}, true, executed));
  EXPECT_FALSE(executed);
  EXPECT_NE(client.LastErrorNo(), 0);
  // The next statement is refused once more, the one after connects.
  EXPECT_FALSE(statement->Execute({1}, true, executed));
  result = statement->Execute({2}, true, executed);
  ASSERT_TRUE(result) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(*result->Value(0), "3");
}

// A server that forgot the statement (here: a reset of the session) has it
// prepared again.
TEST_P(PreparedReal, AForgottenStatementIsPreparedAgain) {
  std::unique_ptr<TMysqlStatement> statement = PrepareOk("SELECT ? * 2");
  ASSERT_TRUE(statement);
  ASSERT_EQ(client.SimpleCommand(CmdResetConnection, "", 0, false, false), 0) << client.LastError();
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = statement->Execute({21}, true, executed);
  ASSERT_TRUE(result) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(*result->Value(0), "42");
}

// Close (and destruction) closes it on the server; a closed one fails with
// an error of its own and sends nothing.
TEST_P(PreparedReal, CloseEndsItOnTheServer) {
  auto closes = [&] { return QueryValue(client, "SHOW SESSION STATUS LIKE 'Com_stmt_close'", 1); };
  const std::string before = closes();
  std::unique_ptr<TMysqlStatement> statement = PrepareOk("SELECT 1");
  ASSERT_TRUE(statement);
  EXPECT_TRUE(statement->Close());
  EXPECT_TRUE(statement->Closed());
  EXPECT_EQ(std::stoi(closes()), std::stoi(before) + 1);
  bool executed = false;
  EXPECT_FALSE(statement->Execute({}, true, executed));
  EXPECT_EQ(client.LastErrorNo(), WcStatementClosed);
  EXPECT_FALSE(statement->Reset());
  EXPECT_EQ(client.LastErrorNo(), WcStatementClosed);
  statement = PrepareOk("SELECT 2");
  statement.reset();
  EXPECT_EQ(std::stoi(closes()), std::stoi(before) + 2);
  // The server's refusal of a statement it cannot prepare.
  EXPECT_FALSE(client.Prepare("SELEKT 1"));
  EXPECT_EQ(client.LastErrorNo(), 1064);
  EXPECT_EQ(QueryValue(client, "SELECT 5"), "5");
}

// A statement that outlives its client was closed with it: its calls fail,
// and freeing it reaches no client.
TEST_P(PreparedReal, AStatementOutlivingItsClientIsClosed) {
  auto other = std::make_unique<TMysqlClient>();
  other->SetProtocol41(true);
  ASSERT_TRUE(ConnectReal(*other, GetParam()));
  std::unique_ptr<TMysqlStatement> statement = other->Prepare("SELECT ?");
  ASSERT_TRUE(statement);
  std::unique_ptr<TMysqlStatement> freedFirst = other->Prepare("SELECT 1");
  ASSERT_TRUE(freedFirst);
  freedFirst.reset();
  other.reset();
  EXPECT_TRUE(statement->Closed());
  bool executed = true;
  EXPECT_EQ(statement->Execute({TMysqlValue(int64_t{1})}, true, executed), nullptr);
  EXPECT_FALSE(executed);
  EXPECT_FALSE(statement->SendLongData(0, "x"));
  EXPECT_FALSE(statement->Reset());
  EXPECT_TRUE(statement->Close());
  statement.reset();
}

// A prepared CALL: each result's binary rows read as the first's, then
// the procedure's own OK.
TEST_P(PreparedReal, ACallsResultsAreReadInTurn) {
  const std::string name = Table("prep_results");
  Exec(client, "DROP PROCEDURE IF EXISTS " + name);
  Exec(client, "CREATE PROCEDURE " + name + "(IN n INT) BEGIN SELECT n * 2, 0.5e0; SELECT 'x', CAST('10:00:01' AS TIME); END");
  std::unique_ptr<TMysqlStatement> call = PrepareOk("CALL " + name + "(?)");
  ASSERT_TRUE(call);
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = call->Execute({21}, store, executed);
    ASSERT_TRUE(result) << client.LastErrorNo() << " " << client.LastError();
    EXPECT_EQ(RowsOf(*result), "42|0.5\n");
    result.reset();
    ASSERT_TRUE(client.MoreResults());
    result = client.NextResult(store);
    ASSERT_TRUE(result) << client.LastErrorNo() << " " << client.LastError();
    EXPECT_EQ(RowsOf(*result), "x|10:00:01\n");
    result.reset();
    ASSERT_TRUE(client.MoreResults());
    EXPECT_FALSE(client.NextResult(store));
    EXPECT_EQ(client.LastErrorNo(), 0) << client.LastError();
    EXPECT_FALSE(client.MoreResults());
  }
  EXPECT_EQ(QueryValue(client, "SELECT 8"), "8");
}

// The 3.23 layout has no prepared statements: an error of its own, nothing sent.
TEST_P(PreparedReal, TheOlderLayoutRefusesPrepare) {
  TMysqlClient older;
  AimAtReal(older, NoPassUser, "", GetParam());
  older.SetProtocol41(false);
  ASSERT_TRUE(older.Connect()) << older.LastError();
  ASSERT_FALSE(older.Layout41());
  EXPECT_FALSE(older.Prepare("SELECT 1"));
  EXPECT_EQ(older.LastErrorNo(), WcNoPreparedStatements);
  EXPECT_EQ(QueryValue(older, "SELECT 7"), "7");
}

INSTANTIATE_TEST_SUITE_P(Both, PreparedReal, ::testing::Bool(), CompressName);

}  // namespace
