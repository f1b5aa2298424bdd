// Memory that runs out anywhere inside an operation: the allocator of this
// program fails the N-th allocation, for every N an operation makes. No
// exception may leave the library; a failed operation reports 2008 and
// leaves the client ready, and the next statement runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "FailingAllocator.h"
#include "RealServer.h"
#include "ClientSessions.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// 200 rows of growing values (several blocks of the row store and more than
// one read-ahead block), with names too long to be kept in place.
const std::string RowsSql =
    "SELECT seq AS a_column_with_a_long_name, REPEAT('x', seq * 20) AS another_long_column_name "
    "FROM seq_1_to_200 AS a_table_with_a_long_name";
constexpr uint64_t Rows = 200;
const std::string ValuesText = "a text long enough to be kept on the heap, with a ' and a \\";

struct Operation {
  const char* Name;
  bool Connected;  // whether the client is connected before the operation
  // True when the operation succeeded with everything it must give.
  std::function<bool(TMysqlClient&)> Run;
  // Run before, with memory to spare.
  std::function<void(TMysqlClient&)> Prepare = [](TMysqlClient&) {};
};

constexpr const char* NoSuchDb = "wirecask_there_is_no_such_database";

void Exec(TMysqlClient& client, const std::string& sql) {
  bool executed = false;
  client.Query(sql, true, executed);
  ASSERT_TRUE(executed) << sql << ": " << client.LastError();
}

// Statements made before any allocation is failed: making them allocates.
const std::string InsertSql = "INSERT INTO t VALUES (1), (2), (3)";
const std::string UploadPath = "/tmp/wirecask-oom-upload-" + std::to_string(::getpid()) + ".txt";
const std::string UploadSql = "LOAD DATA LOCAL INFILE '" + UploadPath + "' INTO TABLE t";

void MakeTable(TMysqlClient& client) { Exec(client, "CREATE TEMPORARY TABLE t (a INT)"); }

// The table, and the file the upload sends: two lines of numbers.
void MakeTableAndFile(TMysqlClient& client) {
  MakeTable(client);
  FILE* f = std::fopen(UploadPath.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("1\n2\n", f);
  std::fclose(f);
}

// A statement whose OK packet carries an info text.
bool StatementWithInfo(TMysqlClient& client) {
  bool executed = false;
  client.Query(InsertSql, true, executed);
  return executed && client.Info().find("Records: 3") != std::string::npos;
}

bool Upload(TMysqlClient& client) {
  bool executed = false;
  client.Query(UploadSql, true, executed);
  return executed && client.AffectedRows() == 2;
}

bool StoredQuery(TMysqlClient& client) {
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query(RowsSql, true, executed);
  if (!result || result->HadErrors() || result->RowsCount() != Rows) return false;
  result->Last();
  result->FetchLengths();
  const bool last = result->FieldLength(1) == Rows * 20;
  result->First();
  result->SetRecNo(7);
  return last && result->FieldDef(1) != nullptr && result->FieldDef(1)->Name == "another_long_column_name";
}

bool UsedQuery(TMysqlClient& client) {
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query(RowsSql, false, executed);
  if (!result) return false;
  for (uint64_t i = 0; i <= Rows && !result->Eof(); ++i) result->Next();
  return !result->HadErrors() && result->RowsCount() == Rows && result->FieldLength(1) == Rows * 20;
}

// A value whose row outgrows the packet buffer's first block by far: the
// buffer becomes a block mapped on its own (MapThreshold), and shrinks back
// after the result.
const std::string LargeValueSql = "SELECT REPEAT('x', 300000)";
constexpr uint32_t LargeValueLength = 300000;

bool LargeValue(TMysqlClient& client, bool store) {
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query(LargeValueSql, store, executed);
  if (!result) return false;
  result->FetchLengths();
  const bool whole = result->FieldLength(0) == LargeValueLength;
  result->Next();
  return whole && result->Eof() && !result->HadErrors() && result->RowsCount() == 1;
}

// Values put into a statement, read back typed.
bool StatementWithValues(TMysqlClient& client) {
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query(
      "SELECT ?, HEX(?), ?", {-42, TMysqlValue::Bytes(ValuesText), ValuesText}, true, executed);
  int64_t n = 0;
  return result && result->GetInt64(0, n) && n == -42 && result->Value(2) == ValuesText;
}

// Escaping after a statement that changed the character set: the client
// asks the server which set it is.
bool EscapeAfterSetNames(TMysqlClient& client) {
  std::string out;
  return client.EscapeString("\xBF'", out) && out == "\\\xBF\\'";
}

// Freed after its first row: the destructor reads the rest.
bool UsedQueryFreedEarly(TMysqlClient& client) {
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = client.Query(RowsSql, false, executed);
  return result && result->RowsCount() == 1 && !result->HadErrors();
}

// The 4.1 layout: its login and several results, each read in turn; memory
// that runs out drops the results still to come.
const std::string SeveralSql = "SELECT 1 AS a; " + RowsSql + "; DO 1";

bool SeveralResults41(TMysqlClient& client) {
  if (!client.Connect()) return false;
  bool executed = false;
  std::unique_ptr<TMysqlResult> first = client.Query(SeveralSql, true, executed);
  if (!first || first->HadErrors() || first->RowsCount() != 1) return false;
  for (int i = 0; i < 3 && client.MoreResults(); ++i) {
    std::unique_ptr<TMysqlResult> next = client.NextResult(false);
    if (client.LastErrorNo() != 0) return false;
    if (!next) continue;
    next->Last();
    if (next->HadErrors() || next->RowsCount() != Rows || next->FieldDef(0)->OrgName != "seq") return false;
  }
  return !client.MoreResults();
}

void Ask41(TMysqlClient& client) {
  client.SetProtocol41(true);
  client.SetMultiStatements(true);
}

const std::vector<std::string> PipelineStatements = {InsertSql, RowsSql, "SELECT 1"};

// Everything answered and kept; or, where memory ran out, 2008 reported:
// by the outcome it spoiled, or by the error state when it ended the
// pipeline (the statements after it then not answered).
bool Pipeline(TMysqlClient& client) {
  std::vector<TMysqlOutcome> outcomes;
  const bool answered = client.RunPipeline(PipelineStatements, outcomes);
  if (outcomes.size() != PipelineStatements.size()) return false;
  const bool whole = answered && outcomes[0].Info.find("Records: 3") != std::string::npos && outcomes[1].Result &&
                     !outcomes[1].Result->HadErrors() && outcomes[1].Result->RowsCount() == Rows &&
                     outcomes[2].Result && outcomes[2].Result->RowsCount() == 1;
  if (whole) return true;
  bool reported = !answered && client.LastErrorNo() == CrOutOfMemory;
  for (const TMysqlOutcome& o : outcomes) reported = reported || (o.Answered && o.ErrorNo == CrOutOfMemory);
  return reported;
}

// One outcome: the rows read by name and the figures; or 2008 in the
// outcome as in the error state.
const std::string RunSql = RowsSql + " WHERE seq > ?";
bool RunWithValues(TMysqlClient& client) {
  const TMysqlOutcome outcome = client.Run(RunSql, {0});
  if (!outcome.Ok()) return false;
  return outcome.Result && outcome.Result->RowsCount() == Rows && outcome.AffectedRows == Rows &&
         outcome.Result->Value("a_column_with_a_long_name") == "1";
}

// A login with session statements, which must all have run.
void SetSessionStatements(TMysqlClient& client) {
  client.SetSessionInit({"SET @wc_text = '" + ValuesText.substr(0, 40) + "'", "SET time_zone = '+01:00'"});
}

const std::string TimeZoneSql = "SELECT @@session.time_zone";
bool ConnectWithSessionStatements(TMysqlClient& client) {
  if (!client.Connect()) return false;
  bool executed = false;
  const std::unique_ptr<TMysqlResult> result = client.Query(TimeZoneSql, true, executed);
  return result && result->Value(0) == "+01:00";
}

// The text Configure reads, made before any allocation is failed: the
// real server's own place, as a URL with keys behind it.
std::string ConfigText;
void MakeConfigText(TMysqlClient&) {
  const RealServer& server = RealServer::Get();
  ConfigText = "mysql://" + std::string(NoPassUser) + "@" + server.Host + ":" + std::to_string(server.Port) + "/" +
               server.Db + "?read_timeout=30&session_init=SET%20%40wc_a%20%3D%201&max_result_bytes=100000000";
}

const Operation Operations[] = {
    {"one outcome", true, RunWithValues},
    {"connect with session statements", false, ConnectWithSessionStatements, SetSessionStatements},
    {"configure", false,
     [](TMysqlClient& c) { return c.Configure(ConfigText) && c.ReadTimeout() == 30 && c.SessionInit().size() == 1; },
     MakeConfigText},
    {"several results, 4.1 layout", false, SeveralResults41, Ask41},
    {"pipeline", true, Pipeline, MakeTable},
    {"stored query", true, StoredQuery},
    {"used query", true, UsedQuery},
    {"used query freed early", true, UsedQueryFreedEarly},
    {"stored large value", true, [](TMysqlClient& c) { return LargeValue(c, true); }},
    {"used large value", true, [](TMysqlClient& c) { return LargeValue(c, false); }},
    {"connect", false, [](TMysqlClient& c) { return c.Connect(); }},
    {"process list", true, [](TMysqlClient& c) { return c.ListProcesses() != nullptr; }},
    {"statistics", true, [](TMysqlClient& c) { return !c.Stat().empty(); }},
    {"change user", true,
     [](TMysqlClient& c) { return c.ChangeUser(NoPassUser, "", RealServer::Get().Db); }},
    {"character set", true,
     [](TMysqlClient& c) {
       c.SetCharacterSet("utf8mb4");
       return c.LastErrorNo() == 0;
     }},
    {"statement with info", true, StatementWithInfo, MakeTable},
    {"statement with values", true, StatementWithValues},
    {"escaping after SET NAMES", true, EscapeAfterSetNames,
     [](TMysqlClient& c) { Exec(c, "SET NAMES gbk"); }},
    {"transaction", true,
     [](TMysqlClient& c) {
       TMysqlTransaction tx(c);
       return tx.Active() && tx.Rollback();
     }},
    {"local file upload", true, Upload, MakeTableAndFile},
    // Reading the cause of an earlier failure.
    {"last error", true,
     [](TMysqlClient& c) { return c.LastError().find(NoSuchDb) != std::string::npos; },
     [](TMysqlClient& c) { c.SelectDb(NoSuchDb); }},
};

class OutOfMemory : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
};

INSTANTIATE_TEST_SUITE_P(Compression, OutOfMemory, ::testing::Bool(), CompressName);

TEST_P(OutOfMemory, EveryFailingAllocationIsReportedAndLeavesTheClientUsable) {
  for (const Operation& op : Operations) {
    SCOPED_TRACE(op.Name);
    // Every allocation of the operation in turn, until one run makes fewer
    // allocations than the one that was to fail (the bound only ends a
    // runaway loop).
    bool ranThrough = false;
    for (uint64_t n = 1; n < 100000 && !ranThrough; ++n) {
      SCOPED_TRACE("failing allocation " + std::to_string(n));
      TMysqlClient client;
      AimAtReal(client, NoPassUser, "", GetParam());
      client.SetDb(RealServer::Get().Db);
      if (op.Connected) {
        ASSERT_TRUE(client.Connect()) << client.LastError();
      }
      op.Prepare(client);
      bool ok = false;
      bool escaped = false;
      bool failed = false;
      {
        FailingAllocations fail(n);
        try {
          ok = op.Run(client);
        } catch (...) {
          escaped = true;
        }
        failed = fail.Failed();
      }
      ASSERT_FALSE(escaped);
      ranThrough = !failed;
      if (ranThrough) {
        EXPECT_TRUE(ok) << client.LastError();
      } else if (!ok) {
        EXPECT_EQ(client.LastErrorNo(), CrOutOfMemory) << client.LastError();
      }
      EXPECT_EQ(client.Status(), TMysqlStatus::Ready);
      EXPECT_EQ(client.CurrentResult(), nullptr);
      // Usable again, over the same connection or a new one.
      EXPECT_EQ(QueryValue(client, "SELECT 42"), "42") << client.LastError();
    }
    EXPECT_TRUE(ranThrough);
  }
  std::remove(UploadPath.c_str());
}

}  // namespace
