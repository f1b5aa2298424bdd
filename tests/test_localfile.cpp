// LOAD DATA LOCAL INFILE: the upload in packets of at most 61440 bytes, its
// failures, and the refusal of a file that the statement did not name.
#include <gtest/gtest.h>

#include <atomic>
#include "ClientSessions.h"
#include "LocalFiles.h"
#include "uMysqlClient.h"
#include "uMysqlErrors.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Joins the payloads of the packets from index from up to, but not including, to. The caller must
// keep to within packets.size(). The result hides where one packet ended, so packet sizes need a
// check of their own.
std::string Joined(const std::vector<Bytes>& packets, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out.append(packets[i].begin(), packets[i].end());
  return out;
}

}  // namespace

// The scripted server answers the query with a request for the file and sends its OK once the
// upload has ended. The sizes sit on the edges of the chunk limit: 61440 fills one packet exactly,
// 61441 spills one byte into a second, and 150000 is 2 * 61440 + 27120. An empty file has no
// chunk, just the end packet.
TEST(LocalFileUpload, SendsTheFileInChunksThenAnEmptyPacket) {
  TempDir dir;
  struct Case {
    size_t Size;
    // Expected sizes of the packets that carry data; the empty end packet is not listed.
    std::vector<size_t> Chunks;
  } cases[] = {{0, {}}, {61440, {61440}}, {61441, {61440, 1}}, {150000, {61440, 61440, 27120}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::string content = Content(c.Size);
    const std::string path = dir.Write("f" + std::to_string(c.Size), content);
    ScriptedSession s({{RequestFile(path), Then({OkPacket(3, 0, -1, "Records: 3")})}});
    ASSERT_TRUE(s.LoggedIn);
    // Starts as the opposite of the expected outcome, so the check below passes only if Query
    // writes it.
    bool executed = false;
    // A load yields no result set, so nullptr comes back on success as well as on failure;
    // executed tells the two apart.
    EXPECT_EQ(s.Client.Query(LoadStatement(path), true, executed), nullptr);
    EXPECT_TRUE(executed) << s.Client.LastErrorNo() << " " << s.Client.LastError();
    // The count and the text come from the scripted OK packet, not from the content, so they are
    // the same for the empty file.
    EXPECT_EQ(s.Client.AffectedRows(), 3u);
    EXPECT_EQ(s.Client.Info(), "Records: 3");
    const auto received = s.Finish();
    // The query, the chunks, the empty end packet.
    ASSERT_EQ(received.size(), c.Chunks.size() + 2);
    // Index 0 holds the query, hence i + 1. For 61441 bytes the list is query, 61440, 1, empty:
    // four packets.
    for (size_t i = 0; i < c.Chunks.size(); ++i) EXPECT_EQ(received[i + 1].size(), c.Chunks[i]) << i;
    EXPECT_TRUE(received.back().empty());
    // Leaves out the query at the front and the end packet at the back. Comparing inside
    // EXPECT_TRUE keeps a mismatch from printing up to 150000 bytes.
    EXPECT_TRUE(Joined(received, 1, received.size() - 1) == content);
  }
}

// One statement sends at most one file: every further request, for the same
// file or another, after an upload or after a refused or failed one, gets an
// empty upload, and the statement fails with 2051. The exchange stays in
// step: the next command gets its own answer.
TEST(LocalFileUpload, OnlyTheFirstRequestOfAStatementIsHonoured) {
  TempDir dir;
  const std::string named = dir.Write("named.txt", "1\tone\n");
  const std::string other = dir.Write("other.txt", "secret\n");
  const std::string missing = dir.Path() + "/missing.txt";
  struct Case {
    const char* What;
    std::string Statement;  // names the file of the statement
    // The names the server asks for, in this order, whatever the statement names.
    std::string First, Second;
    // One entry for each packet between the query and the ping, end packets included. A file that
    // was sent gives its content and then "", a refused or failed request just "".
    std::vector<std::string> Uploads;
  } cases[] = {
      {"the same file again", named, named, named, {"1\tone\n", "", ""}},
      {"another file", named, named, other, {"1\tone\n", "", ""}},
      {"after a refused request", named, other, named, {"", ""}},
      {"after a failed upload", missing, missing, named, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Both requests belong to one statement. The server then reports success, yet the client must
    // still fail the statement; the last step answers the ping.
    ScriptedSession s({{RequestFile(c.First), RequestFile(c.Second, false), Then({OkPacket(2)}),
                        Answer({OkPacket()})}});
    ASSERT_TRUE(s.LoggedIn);
    s.Client.SetReadTimeout(10);  // a client out of step gives up waiting
    bool executed = true;
    EXPECT_EQ(s.Client.Query(LoadStatement(c.Statement), true, executed), nullptr);
    EXPECT_FALSE(executed);
    EXPECT_EQ(s.Client.LastErrorNo(), WcLocalFileRefused);
    // The message names the second file in each case, so this refusal replaces the error of the
    // first request, such as the missing file's.
    EXPECT_EQ(s.Client.LastError(), "Refused to send file '" + c.Second + "': one statement sends at most one file");
    EXPECT_TRUE(s.Client.Ping()) << s.Client.LastErrorNo();
    // Still the first connection: the ping was answered there and did not reconnect.
    EXPECT_EQ(s.Client.ThreadId(), 42u);
    const auto received = s.Finish();
    std::vector<std::string> uploads;
    // Starts after the query and stops before the ping. Writing i + 1 < size() avoids size() - 1,
    // which would wrap around for an empty list.
    for (size_t i = 1; i + 1 < received.size(); ++i) uploads.push_back(Joined(received, i, i + 1));
    EXPECT_EQ(uploads, c.Uploads);
  }
}

// A server that asks for the file again and again, whatever it gets: the
// client stops answering and gives the connection up; the next command
// reconnects.
TEST(LocalFileUpload, EndlessRequestsEndTheConnection) {
  TempDir dir;
  const std::string named = dir.Write("named.txt", "1\tone\n");
  // An upper bound for the script, not the client's own limit: the test asks just that the client
  // gives up earlier.
  constexpr int Asked = 100;
  // Shared by the peer's step and the test body. It is declared before the session because the
  // step holds a reference to it.
  std::atomic<int> answered{0};
  Step endless = [&](Peer& p) {
    p.Read();
    for (int i = 0; i < Asked; ++i) {
      // 251 is 0xFB, the first byte of a LOCAL INFILE request; the rest of the packet is the file
      // name without an end mark.
      p.Send(Concat({{251}, ToBytes(named)}));
      Bytes chunk;
      bool ended = false;
      // Reads one upload up to its empty packet. A failed read also ends the loop, and ended keeps
      // the two apart: true after the empty packet, false when the connection is gone.
      while ((ended = p.Read(&chunk)) && !chunk.empty()) {
      }
      if (!ended) return;  // the client closed
      ++answered;
    }
    p.Send(OkPacket());
  };
  // Two connections: the first runs the endless requests, the second serves the ping that
  // reconnects.
  ScriptedSession s({{endless}, {Answer({OkPacket()})}}, PlainGreeting(), true);
  ASSERT_TRUE(s.LoggedIn);
  // Off during the query, so that Connected() shows the state the query left behind; on again for
  // the ping, which needs a new connection.
  s.Client.SetShouldReconnect(false);
  bool executed = true;
  EXPECT_EQ(s.Client.Query(LoadStatement(named), true, executed), nullptr);
  EXPECT_FALSE(executed);
  EXPECT_EQ(s.Client.LastErrorNo(), WcLocalFileRefused);
  EXPECT_FALSE(s.Client.Connected());
  s.Client.SetShouldReconnect(true);
  EXPECT_TRUE(s.Client.Ping()) << s.Client.LastErrorNo();
  EXPECT_EQ(s.Client.ThreadId(), 43u);
  s.Finish();
  // Reaching 100 would mean that the client had answered every request and the step had run to its
  // end.
  EXPECT_LT(answered, Asked);
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body. The do/while makes it a single statement that takes a semicolon.
#define WIRECASK_REQUIRE_POSIX_ERRORS()                                                        \
  do {                                                                                       \
    if (!net::PosixErrorNumbers())                                                           \
      GTEST_SKIP() << "the messages carry errno values; tests/win32/ checks Windows's numbers"; \
  } while (0)

// A server that has asked for a file waits for the empty packet, so the client must send it even
// when it has nothing to upload. Its own error is reported although the server answers OK; an
// error packet from the server takes precedence.
TEST(LocalFileUpload, FailuresStillEndTheUpload) {
  WIRECASK_REQUIRE_POSIX_ERRORS();
  TempDir dir;
  const std::string missing = dir.Path() + "/missing.txt";
  struct Case {
    const char* What;
    std::string File;
    // The server's verdict after the empty upload, not the answer to the ping.
    Bytes Answer;
    int32_t Error;
    std::string Text;
  } cases[] = {
      {"missing file", missing, OkPacket(), WcLocalFileNotFound, "File '" + missing + "' not found (Errcode: 2)"},
      // A directory opens but cannot be read.
      {"unreadable file", dir.Path(), OkPacket(), WcLocalFileReadError, "Error reading file '" + dir.Path() + "' (Errcode: 21)"},
      {"the server's refusal wins", missing, ErrPacket(1300, "Invalid data"), 1300, "Invalid data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScriptedSession s({{RequestFile(c.File), Then({c.Answer}), Answer({OkPacket()})}});
    ASSERT_TRUE(s.LoggedIn);
    bool executed = true;
    EXPECT_EQ(s.Client.Query(LoadStatement(c.File), true, executed), nullptr);
    EXPECT_FALSE(executed);
    EXPECT_EQ(s.Client.LastErrorNo(), c.Error);
    EXPECT_EQ(s.Client.LastError(), c.Text);
    // The exchange stayed in step.
    EXPECT_TRUE(s.Client.Ping()) << s.Client.LastErrorNo();
    const auto received = s.Finish();
    // The query, a single empty packet and the ping. A second empty packet would make four and put
    // the ping out of step.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(received[1].empty());
  }
}

// Only the file that the statement names as its LOCAL INFILE is sent, read
// as an SQL string both with and without backslash escapes.
TEST(LocalFileUpload, RequestsAreCheckedAgainstTheStatement) {
  WIRECASK_REQUIRE_POSIX_ERRORS();
  TempDir dir;
  // This file exists and has content, so sending it by mistake would show up as a packet with
  // data.
  const std::string secret = dir.Write("secret.txt", "do not send\n");
  // Accepted names point at nothing, so their upload fails as "not found";
  // a refusal opens nothing at all.
  const std::string nx = dir.Path() + "/nx";
  // The first four statements must not release the file: one is no load, one names another file,
  // one lacks LOCAL, and one has the load inside a string literal. The others vary keywords,
  // quotes and a leading comment. A doubled quote stands for one, so it''s matches it's. The C++
  // text a\\tb is a, backslash, t, b in SQL; it matches in either reading, while atb matches
  // neither.
  struct Case {
    std::string Sql, Requested;
    bool Accepted;
  } cases[] = {
      {"SELECT 1", secret, false},
      {LoadStatement(nx + "/a.txt"), secret, false},
      {"LOAD DATA INFILE '" + secret + "' INTO TABLE t", secret, false},
      {"SELECT 'LOAD DATA LOCAL INFILE \"" + secret + "\"'", secret, false},
      {LoadStatement(nx + "/a.txt"), nx + "/a.txt", true},
      {"load data low_priority local infile \"" + nx + "/a.txt\" into table t", nx + "/a.txt", true},
      {"/* upload */ LOAD DATA CONCURRENT LOCAL INFILE '" + nx + "/a.txt' INTO TABLE t", nx + "/a.txt", true},
      {"LOAD XML LOCAL INFILE '" + nx + "/a.xml' INTO TABLE t ROWS IDENTIFIED BY '<row>'", nx + "/a.xml", true},
      {LoadStatement(nx + "/it''s"), nx + "/it's", true},
      // 'a\tb' is a tab with backslash escapes, backslash and t without them.
      {LoadStatement(nx + "/a\\tb"), nx + "/a\tb", true},
      {LoadStatement(nx + "/a\\tb"), nx + "/a\\tb", true},
      {LoadStatement(nx + "/a\\tb"), nx + "/atb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql + " -> " + c.Requested);
    ScriptedSession s({{RequestFile(c.Requested), Then({OkPacket()})}});
    ASSERT_TRUE(s.LoggedIn);
    bool executed = true;
    EXPECT_EQ(s.Client.Query(c.Sql, true, executed), nullptr);
    // Both outcomes fail the statement, so the error number is what separates them: "not found"
    // proves that the name was accepted and an open was tried.
    EXPECT_FALSE(executed);
    if (c.Accepted) {
      EXPECT_EQ(s.Client.LastErrorNo(), WcLocalFileNotFound);
      EXPECT_EQ(s.Client.LastError(), "File '" + c.Requested + "' not found (Errcode: 2)");
    } else {
      EXPECT_EQ(s.Client.LastErrorNo(), WcLocalFileRefused);
      // Checks just the quoted name, which leaves the wording of the refusal free.
      EXPECT_NE(s.Client.LastError().find("'" + c.Requested + "'"), std::string::npos) << s.Client.LastError();
    }
    const auto received = s.Finish();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[1].empty());
  }
}

// Runs against a real server; the parameter turns compression on or off. A new fixture is built
// for each test, so client, table and directory are not carried over.
class LocalFileReal : public ::testing::TestWithParam<bool> {
 protected:
  // A skip or a failed ASSERT here keeps the test body from running. The first DROP clears a table
  // left by an interrupted run.
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    ASSERT_TRUE(ConnectReal(Client, GetParam()));
    Table = "wc_load_" + Suffix(GetParam());
    Exec(Client, "DROP TABLE IF EXISTS " + Table);
    Exec(Client, "CREATE TABLE " + Table + " (id INT PRIMARY KEY, word VARCHAR(40))");
  }
  // Runs even if SetUp skipped or failed to connect, hence the check before using the client.
  void TearDown() override {
    if (Client.Connected()) Exec(Client, "DROP TABLE IF EXISTS " + Table);
  }
  TMysqlClient Client;
  std::string Table;
  TempDir Dir;
};

INSTANTIATE_TEST_SUITE_P(Compression, LocalFileReal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

// The content needs at least five chunks of 61440 bytes. The checks go from the server's own
// report to sums over the table and then to a single row.
TEST_P(LocalFileReal, LoadsAFileOfSeveralHundredKilobytes) {
  constexpr int Rows = 20000;
  std::string content;
  uint64_t lengths = 0;
  for (int i = 1; i <= Rows; ++i) {
    // Spreads the words without a random source, so an expected word can be computed again from
    // its id: 1 gives word-7919, 13 gives 102947 - 100003, word-2944.
    const std::string word = "word-" + std::to_string(i * 7919 % 100003);
    lengths += word.size();
    // Tab and newline are the default field and line ends of LOAD DATA, so the statement needs no
    // FIELDS or LINES clause.
    content += std::to_string(i) + "\t" + word + "\n";
  }
  ASSERT_GT(content.size(), 250000u);
  const std::string path = Dir.Write("rows.tsv", content);
  bool executed = false;
  EXPECT_EQ(Client.Query("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE " + Table, true, executed), nullptr);
  ASSERT_TRUE(executed) << Client.LastErrorNo() << " " << Client.LastError();
  EXPECT_EQ(Client.AffectedRows(), static_cast<uint64_t>(Rows));
  // The 20000 is written out and must change together with Rows.
  EXPECT_EQ(Client.Info(), "Records: 20000  Deleted: 0  Skipped: 0  Warnings: 0");
  // Count and sum of ids reveal lost or repeated rows, here 20000 and 200010000; the summed
  // lengths reveal words cut at a packet border.
  EXPECT_EQ(QueryValue(Client, "SELECT CONCAT(COUNT(*), ' ', SUM(id), ' ', SUM(LENGTH(word))) FROM " + Table),
            std::to_string(Rows) + " " + std::to_string(Rows * (Rows + 1ull) / 2) + " " + std::to_string(lengths));
  // A row from the middle of the file: 97760055 % 100003 is 57124, so word-57124.
  EXPECT_EQ(QueryValue(Client, "SELECT word FROM " + Table + " WHERE id = 12345"),
            "word-" + std::to_string(12345 * 7919 % 100003));
}

TEST_P(LocalFileReal, MissingFileLoadsNothing) {
  const std::string path = Dir.Path() + "/missing.tsv";
  bool executed = true;
  EXPECT_EQ(Client.Query("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE " + Table, true, executed), nullptr);
  EXPECT_FALSE(executed);
  EXPECT_EQ(Client.LastErrorNo(), WcLocalFileNotFound);
  EXPECT_EQ(Client.LastError(), "File '" + path + "' not found (Errcode: 2)");
  // The query also shows that the connection is still in step after the failed upload.
  EXPECT_EQ(QueryValue(Client, "SELECT COUNT(*) FROM " + Table), "0");
}

// A gbk name with a character whose second byte is 0x5C (a backslash when
// read byte by byte), through a placeholder and through EscapeString: the
// statement's name is read in the connection's set.
TEST_P(LocalFileReal, ANameInTheConnectionsSetLoads) {
#if defined(_WIN32)
  GTEST_SKIP() << "a 0x5C byte separates a Windows path";
#endif
  Client.SetCharacterSet("gbk");
  ASSERT_EQ(Client.LastErrorNo(), 0) << Client.LastError();
  const std::string path = Dir.Write("\xBF\x5C'.tsv", "1\tone\n2\ttwo\n");
  bool executed = false;
  Client.Query("LOAD DATA LOCAL INFILE ? INTO TABLE " + Table, {path}, true, executed);
  ASSERT_TRUE(executed) << Client.LastErrorNo() << " " << Client.LastError();
  EXPECT_EQ(Client.AffectedRows(), 2u);
  std::string escaped;
  ASSERT_TRUE(Client.EscapeString(path, escaped)) << Client.LastError();
  Client.Query("LOAD DATA LOCAL INFILE '" + escaped + "' REPLACE INTO TABLE " + Table, true, executed);
  ASSERT_TRUE(executed) << Client.LastErrorNo() << " " << Client.LastError();
  EXPECT_EQ(QueryValue(Client, "SELECT GROUP_CONCAT(word ORDER BY id) FROM " + Table), "one,two");
}
