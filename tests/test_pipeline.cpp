// RunPipeline: statements sent without waiting for their answers, read in
// order. The real server for what it shows (over TCP, compressed, TLS and
// the local socket); the scripted peer for the exact bytes, for a server that
// says more than it should, and for a stall.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ClientSessions.h"
#include "LocalFiles.h"
#include "uMysqlVio.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

enum class TMode { Plain, Compressed, Tls, TlsCompressed, LocalSocket };

std::string ModeName(const ::testing::TestParamInfo<TMode>& info) {
  constexpr const char* names[] = {"Plain", "Compressed", "Tls", "TlsCompressed", "LocalSocket"};
  return names[static_cast<int>(info.param)];
}

// Numbered INSERTs into `table`.
std::vector<std::string> Inserts(const std::string& table, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("INSERT INTO " + table + " (v) VALUES (" + std::to_string(i) + ")");
  return out;
}

class PipelineReal : public ::testing::TestWithParam<TMode> {
 protected:
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    const TMode mode = GetParam();
    const bool tls = mode == TMode::Tls || mode == TMode::TlsCompressed;
    if (tls && !TMysqlClient::HasSsl()) GTEST_SKIP() << "no TLS in this build";
    if (mode == TMode::LocalSocket) WIRECASK_REQUIRE_LOCAL_SOCKETS();
    Aim(Client);
    Client.SetDb(RealServer::Get().Db);
    ASSERT_TRUE(Client.Connect()) << Client.LastError();
    ASSERT_TRUE(ConnectReal(Admin, false));
    Table = "pl_" + Suffix(Compressed()) + (tls ? "t" : "") + (mode == TMode::LocalSocket ? "l" : "");
    Exec(Admin, "DROP TABLE IF EXISTS " + Table);
    Exec(Admin, "CREATE TABLE " + Table + " (id INT AUTO_INCREMENT PRIMARY KEY, v INT UNIQUE)");
  }
  void TearDown() override {
    if (!Table.empty()) Exec(Admin, "DROP TABLE IF EXISTS " + Table);
  }
  bool Compressed() const { return GetParam() == TMode::Compressed || GetParam() == TMode::TlsCompressed; }
  void Aim(TMysqlClient& client) const {
    AimAtReal(client, NoPassUser, "", Compressed());
    if (GetParam() == TMode::LocalSocket) {
      client.SetUseNamedPipe(true);
      client.SetUnixSocket(RealServer::Get().Socket);
    }
#if defined(WIRECASK_WITH_SSL)
    if (GetParam() == TMode::Tls || GetParam() == TMode::TlsCompressed) {
      client.SetUseSsl(true);
      client.SetSslCa(RealServer::Get().Certs + "/ca.pem");
    }
#endif
    // A pipeline that stalled would end here instead of hanging the suite.
    client.SetReadTimeout(60);
    client.SetWriteTimeout(60);
  }
  std::string Count() { return QueryValue(Admin, "SELECT COUNT(*) FROM " + Table); }

  TMysqlClient Client;
  TMysqlClient Admin;
  std::string Table;
  std::vector<TMysqlOutcome> Outcomes;
};

INSTANTIATE_TEST_SUITE_P(Transports, PipelineReal,
                         ::testing::Values(TMode::Plain, TMode::Compressed, TMode::Tls, TMode::TlsCompressed,
                                           TMode::LocalSocket),
                         ModeName);

// Each statement runs on its own, in order: the one that fails reports its
// own error, the others are executed, and the counts in between see the rows
// of the statements before them.
TEST_P(PipelineReal, AThousandInsertsWithOneFailing) {
  std::vector<std::string> statements = Inserts(Table, 1000);
  statements[500] = "INSERT INTO " + Table + " (v) VALUES (7)";  // v is unique
  statements[250] = "SELECT COUNT(*) FROM " + Table;
  ASSERT_TRUE(Client.RunPipeline(statements, Outcomes)) << Client.LastError();
  ASSERT_EQ(Outcomes.size(), 1000u);
  EXPECT_EQ(Client.LastErrorNo(), 0);
  uint64_t lastId = 0;
  for (size_t i = 0; i < Outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    const TMysqlOutcome& o = Outcomes[i];
    EXPECT_TRUE(o.Answered);
    if (i == 500) {
      EXPECT_FALSE(o.Executed);
      EXPECT_EQ(o.ErrorNo, 1062) << o.Error;
      EXPECT_NE(o.Error.find("Duplicate"), std::string::npos) << o.Error;
      continue;
    }
    EXPECT_TRUE(o.Executed) << o.ErrorNo << " " << o.Error;
    EXPECT_EQ(o.ErrorNo, 0);
    if (i == 250) {
      ASSERT_NE(o.Result, nullptr);
      EXPECT_STREQ(o.Result->FieldValue(0), "250");
      continue;
    }
    EXPECT_EQ(o.Result, nullptr);
    EXPECT_EQ(o.AffectedRows, 1u);
    EXPECT_GT(o.LastInsertId, lastId);
    lastId = o.LastInsertId;
  }
  EXPECT_EQ(Count(), "998");
  // The connection is in step: the next command gets its own answer.
  EXPECT_EQ(QueryValue(Client, "SELECT 6 * 7"), "42");
  EXPECT_EQ(Client.ReconnectCount(), 0u);
}

// Result sets inside the pipeline come back as stored results, whole, with
// the statements around them answered as usual; one past MaxResultBytes
// fails alone (its rest drained within the read time-out).
TEST_P(PipelineReal, StatementsWithRows) {
  Client.SetMaxResultBytes(100000);
  const std::vector<std::string> statements = {
      "SELECT seq, IF(seq = 2, NULL, REPEAT('r', seq)) FROM seq_1_to_5",
      "INSERT INTO " + Table + " (v) VALUES (1), (2)",
      "SELECT * FROM no_such_table",
      "SELECT REPEAT('x', 1000) FROM seq_1_to_1000",
      "SELECT v FROM " + Table + " ORDER BY v",
  };
  ASSERT_TRUE(Client.RunPipeline(statements, Outcomes)) << Client.LastError();
  ASSERT_NE(Outcomes[0].Result, nullptr);
  TMysqlResult& rows = *Outcomes[0].Result;
  EXPECT_EQ(rows.RowsCount(), 5u);
  EXPECT_EQ(rows.FieldsCount(), 2);
  rows.SetRecNo(1);
  EXPECT_TRUE(rows.FieldIsNull(1));
  rows.SetRecNo(4);
  EXPECT_STREQ(rows.FieldValue(1), "rrrrr");
  EXPECT_EQ(Outcomes[0].AffectedRows, 5u);
  EXPECT_EQ(Outcomes[1].AffectedRows, 2u);
  EXPECT_EQ(Outcomes[1].Info, "Records: 2  Duplicates: 0  Warnings: 0");
  EXPECT_FALSE(Outcomes[2].Executed);
  EXPECT_EQ(Outcomes[2].ErrorNo, 1146);
  EXPECT_EQ(Outcomes[3].ErrorNo, CrOutOfMemory) << Outcomes[3].Error;
  ASSERT_NE(Outcomes[4].Result, nullptr);
  EXPECT_EQ(Outcomes[4].Result->RowsCount(), 2u);
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(Client.ReconnectCount(), 0u);
}

// 2 000 statements of 4 KiB with answers of 16 KiB each: some 40 MB both
// ways, far past what the sockets hold, so neither side may wait to write
// while the other does.
TEST_P(PipelineReal, FarMoreThanTheSocketsHoldBothWays) {
  const std::string padding = "/* " + std::string(4096, 'p') + " */";
  std::vector<std::string> statements;
  for (int i = 0; i < 2000; ++i)
    statements.push_back("SELECT " + std::to_string(i) + ", REPEAT('a', 16384) " + padding);
  ASSERT_TRUE(Client.RunPipeline(statements, Outcomes)) << Client.LastErrorNo() << " " << Client.LastError();
  for (size_t i = 0; i < Outcomes.size(); ++i) {
    ASSERT_NE(Outcomes[i].Result, nullptr) << i << ": " << Outcomes[i].Error;
    TMysqlResult& r = *Outcomes[i].Result;
    ASSERT_EQ(r.RowsCount(), 1u);
    EXPECT_EQ(std::string(r.FieldValue(0)), std::to_string(i));
    r.FetchLengths();
    EXPECT_EQ(r.FieldLength(1), 16384u);
  }
}

// Packets past 16 MiB go out as pieces inside a pipeline too, compressed
// or not, and their answers are read after them. MaxPacketSize holds both
// ways: a statement longer is not sent, a row longer fails its statement
// alone (its rest dropped within the read time-out), and the others go on.
TEST_P(PipelineReal, LargePacketsAndMaxPacketSize) {
  const std::string big(17u << 20, 'b');
  ASSERT_TRUE(Client.RunPipeline({"SELECT 1", "SELECT LENGTH('" + big + "')", "SELECT 2"}, Outcomes))
      << Client.LastError();
  ASSERT_NE(Outcomes[1].Result, nullptr) << Outcomes[1].Error;
  EXPECT_STREQ(Outcomes[1].Result->FieldValue(0), std::to_string(big.size()).c_str());
  ASSERT_NE(Outcomes[2].Result, nullptr);
  EXPECT_STREQ(Outcomes[2].Result->FieldValue(0), "2");

  Client.SetMaxPacketSize(64u << 10);
  const std::string tooLong = "SELECT '" + std::string(70000, 's') + "'";
  ASSERT_TRUE(Client.RunPipeline({"SELECT 1", "SELECT REPEAT('x', 100000)", tooLong, "SELECT 3"}, Outcomes))
      << Client.LastError();
  EXPECT_TRUE(Outcomes[0].Executed);
  EXPECT_TRUE(Outcomes[1].Answered);
  EXPECT_EQ(Outcomes[1].ErrorNo, CrNetPacketTooLarge) << Outcomes[1].Error;
  EXPECT_TRUE(Outcomes[2].Answered);
  EXPECT_FALSE(Outcomes[2].Executed);
  EXPECT_EQ(Outcomes[2].ErrorNo, CrNetPacketTooLarge) << Outcomes[2].Error;
  ASSERT_NE(Outcomes[3].Result, nullptr) << Outcomes[3].Error;
  EXPECT_STREQ(Outcomes[3].Result->FieldValue(0), "3");
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(Client.ReconnectCount(), 0u);
}

// A KILL from another connection in the middle: the statements answered
// before it are reported, none after it, and nothing is sent again (the
// table holds exactly the rows answered). The next command reconnects.
TEST_P(PipelineReal, KillInTheMiddle) {
  std::vector<std::string> statements = Inserts(Table, 100);
  statements.insert(statements.begin() + 50, "DO SLEEP(10)");
  const uint32_t victim = Client.ThreadId();
  std::thread killer([&] {
    TMysqlClient watcher;
    if (!ConnectReal(watcher, false)) return;
    for (int i = 0; i < 2000; ++i) {
      if (QueryValue(watcher, "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " +
                                  std::to_string(victim) + " AND state = 'User sleep'") == "1") {
        watcher.Kill(victim);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_FALSE(Client.RunPipeline(statements, Outcomes));
  killer.join();
  EXPECT_EQ(Client.LastErrorNo(), CrServerLost) << Client.LastError();
  EXPECT_FALSE(Client.Connected());
  for (size_t i = 0; i < Outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Outcomes[i].Answered, i < 50);
    EXPECT_EQ(Outcomes[i].Executed, i < 50);
    if (i >= 50) {
      EXPECT_EQ(Outcomes[i].ErrorNo, CrServerLost);
    }
  }
  EXPECT_EQ(Count(), "50");
  EXPECT_EQ(QueryValue(Client, "SELECT 6 * 7"), "42");
  EXPECT_NE(Client.ThreadId(), victim);
  EXPECT_EQ(Client.ReconnectCount(), 1u);
  EXPECT_EQ(Count(), "50");
}

// A LOAD DATA LOCAL sends no file inside a pipeline. In the middle, the
// statements already sent behind it would be the file's data: the connection
// is closed at the request, they are not answered and did not run, and the
// next command reconnects. Last, the request gets the empty upload and the
// connection goes on.
TEST_P(PipelineReal, LoadDataLocalSendsNoFile) {
  TempDir dir;
  const std::string file = dir.Write("rows.txt", "0\t900\n0\t901\n");
  const std::string load = "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE " + Table;
  std::vector<std::string> statements = Inserts(Table, 4);
  statements.insert(statements.begin() + 2, load);
  EXPECT_FALSE(Client.RunPipeline(statements, Outcomes));
  EXPECT_TRUE(Outcomes[1].Executed);
  EXPECT_TRUE(Outcomes[2].Answered);
  EXPECT_FALSE(Outcomes[2].Executed);
  EXPECT_EQ(Outcomes[2].ErrorNo, WcLocalFileRefused) << Outcomes[2].Error;
  for (size_t i = 3; i < Outcomes.size(); ++i) EXPECT_FALSE(Outcomes[i].Answered) << i;
  EXPECT_FALSE(Client.Connected());
  EXPECT_EQ(Count(), "2");
  EXPECT_EQ(QueryValue(Client, "SELECT 6 * 7"), "42");
  EXPECT_EQ(Client.ReconnectCount(), 1u);

  ASSERT_TRUE(Client.RunPipeline({"INSERT INTO " + Table + " (v) VALUES (5)", load}, Outcomes));
  EXPECT_TRUE(Outcomes[0].Executed);
  EXPECT_TRUE(Outcomes[1].Answered);
  EXPECT_EQ(Outcomes[1].ErrorNo, WcLocalFileRefused) << Outcomes[1].Error;
  EXPECT_TRUE(Client.Connected());
  EXPECT_EQ(Count(), "3");
  EXPECT_EQ(QueryValue(Client, "SELECT 6 * 7"), "42");
  EXPECT_EQ(Client.ReconnectCount(), 1u);
}

// While a pipeline runs every command is refused (here from inside its
// writes); a pipeline is refused while a used result streams.
TEST_P(PipelineReal, CommandsRefusedWhileAPipelineRuns) {
  std::vector<int32_t> refusals;
  Client.Net().Vio().SetWriteObserver([&](int32_t) {
    bool executed = true;
    if (!Client.Query("SELECT 1", true, executed) && !executed) refusals.push_back(Client.LastErrorNo());
    if (!Client.Ping()) refusals.push_back(Client.LastErrorNo());
    std::vector<TMysqlOutcome> nested;
    if (!Client.RunPipeline({"SELECT 1"}, nested)) refusals.push_back(Client.LastErrorNo());
  });
  ASSERT_TRUE(Client.RunPipeline(Inserts(Table, 3), Outcomes)) << Client.LastError();
  Client.Net().Vio().SetWriteObserver(nullptr);
  ASSERT_GE(refusals.size(), 3u);
  for (int32_t number : refusals) EXPECT_EQ(number, CrCommandsOutOfSync);
  EXPECT_EQ(Count(), "3");

  bool executed = false;
  std::unique_ptr<TMysqlResult> used = Client.Query("SELECT seq FROM seq_1_to_10", false, executed);
  ASSERT_NE(used, nullptr);
  EXPECT_FALSE(Client.RunPipeline(Inserts(Table, 1), Outcomes));
  EXPECT_EQ(Client.LastErrorNo(), CrCommandsOutOfSync);
  EXPECT_FALSE(Outcomes[0].Answered);
  used.reset();
  EXPECT_EQ(Count(), "3");
}

// The pipeline's exact bytes: every statement goes out, each a command of
// its own at sequence number 0, before the first answer comes; a statement
// too long to frame is refused alone.
TEST(PipelineScripted, StatementsLeaveBeforeTheAnswers) {
  const Step answerAll = [](Peer& p) {
    for (int i = 0; i < 3; ++i) p.Read();
    for (int i = 0; i < 3; ++i) {
      p.Seq = 1;
      p.Send(OkPacket(static_cast<uint64_t>(i) + 1));
    }
  };
  ScriptedSession s({{answerAll}});
  ASSERT_TRUE(s.LoggedIn);
  s.Client.SetReadTimeout(5);
  std::vector<TMysqlOutcome> outcomes;
  ASSERT_TRUE(s.Client.RunPipeline({"A", "BB", "CCC"}, outcomes)) << s.Client.LastError();
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(outcomes[i].AffectedRows, i + 1);
  EXPECT_EQ(s.Finish(), (std::vector<Bytes>{Command(CmdQuery, ToBytes("A")), Command(CmdQuery, ToBytes("BB")),
                                           Command(CmdQuery, ToBytes("CCC"))}));
}

// A server that says more than its answer (an extra OK packet behind the
// first) loses the connection at the next answer, which is not answered; the
// next command, on a new connection, reads only its own answer.
TEST(PipelineScripted, AnAnswerTooManyEndsThePipeline) {
  const Step lie = [](Peer& p) {
    p.Read();
    p.Read();
    p.Seq = 1;
    p.Send(OkPacket(1));
    p.Send(OkPacket(7));
    p.Seq = 1;
    p.Send(OkPacket(2));
  };
  ScriptedSession s({{lie}, {Answer({OkPacket(3)})}}, PlainGreeting(), true);
  ASSERT_TRUE(s.LoggedIn);
  std::vector<TMysqlOutcome> outcomes;
  EXPECT_FALSE(s.Client.RunPipeline({"A", "B"}, outcomes));
  EXPECT_EQ(outcomes[0].AffectedRows, 1u);
  EXPECT_FALSE(outcomes[1].Answered);
  EXPECT_EQ(outcomes[1].ErrorNo, CrServerLost);
  bool executed = false;
  s.Client.Query("C", true, executed);
  EXPECT_TRUE(executed) << s.Client.LastError();
  EXPECT_EQ(s.Client.AffectedRows(), 3u);
}

// Not a byte of the file leaves: after the request, the client sends nothing
// more on that connection (it closes it), and the next command gets a new
// one. Nothing sent behind the request: the empty upload, and the connection
// goes on.
TEST(PipelineScripted, FileRequestUploadsNothing) {
  TempDir dir;
  const std::string secret = "SECRET-ROW-" + std::string(100, 's');
  const std::string file = dir.Write("secret.txt", secret);
  const Step middle = [file](Peer& p) {
    for (int i = 0; i < 3; ++i) p.Read();
    p.Seq = 1;
    p.Send(OkPacket(1));
    p.Seq = 1;
    p.Send(Concat({{251}, ToBytes(file)}));
  };
  const Step last = [file](Peer& p) {
    p.Read();
    p.Read();
    p.Seq = 1;
    p.Send(OkPacket(1));
    p.Seq = 1;
    p.Send(Concat({{251}, ToBytes(file)}));
    Bytes upload{1};
    p.Read(&upload);
    p.Send(upload.empty() ? OkPacket(0) : ErrPacket(1000, "a file came"));
  };
  ScriptedPeer peer({Script{Greet(), Login(), middle, TakeRest()}, Script{Greet(), Login(), last, Answer({OkPacket(5)})}});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetReadTimeout(5);
  ASSERT_TRUE(client.Connect());
  std::vector<TMysqlOutcome> outcomes;
  EXPECT_FALSE(client.RunPipeline({"A", LoadStatement(file), "B"}, outcomes));
  EXPECT_EQ(outcomes[1].ErrorNo, WcLocalFileRefused);
  EXPECT_FALSE(outcomes[2].Answered);
  EXPECT_TRUE(client.RunPipeline({"A", LoadStatement(file)}, outcomes));
  EXPECT_TRUE(outcomes[1].Answered);
  EXPECT_EQ(outcomes[1].ErrorNo, WcLocalFileRefused) << outcomes[1].Error;
  bool executed = false;
  client.Query("C", true, executed);
  EXPECT_EQ(client.AffectedRows(), 5u) << client.LastError();
  client.Close();
  peer.Join();
  EXPECT_TRUE(peer.Record(0).Rest.empty());
  const std::vector<Received> second = peer.Packets(1);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_TRUE(second[2].Payload.empty());
  EXPECT_EQ(second[2].Seq, 2);
}

// A server that stops answering ends the pipeline within the read time-out.
TEST(PipelineScripted, AStallEndsWithinTheReadTimeout) {
  ScriptedSession s({{Answer({OkPacket(1)}), Silent()}});
  ASSERT_TRUE(s.LoggedIn);
  s.Client.SetReadTimeout(1);
  std::vector<TMysqlOutcome> outcomes;
  const double seconds = SecondsOf([&] { EXPECT_FALSE(s.Client.RunPipeline({"A", "B", "C"}, outcomes)); });
  EXPECT_LT(seconds, 4.0);
  EXPECT_TRUE(outcomes[0].Answered);
  EXPECT_FALSE(outcomes[1].Answered);
  EXPECT_EQ(outcomes[2].ErrorNo, CrServerLost);
  EXPECT_NE(outcomes[2].Error.find("timed out after 1 s"), std::string::npos) << outcomes[2].Error;
}

}  // namespace
