// Packets of 16 MiB and more. Both ways a payload of 16777215 bytes or more
// travels as pieces of 16777215 bytes, each with its own header and sequence
// number, the last one shorter (possibly empty); inside compressed blocks
// the pieces are cut across blocks like any other bytes. MaxPacketSize
// bounds one packet: a longer one fails with 2020, and a row that long is
// dropped with the rest of its result within the read time-out (or the
// connection closed), so that the client goes on. MaxResultBytes still
// bounds a result as a whole. Uploads go in packets of 61440 bytes whatever
// the file's size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "LocalFiles.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// 13 bytes: a piece boundary misplaced by any number of bytes below 13
// shows in the values.
const std::string Pad = "abcdefghijklm";

std::string Padded(size_t length) {
  std::string s;
  s.reserve(length);
  while (s.size() < length) s.append(Pad, 0, std::min(Pad.size(), length - s.size()));
  return s;
}

::testing::AssertionResult IsPadded(const char* value, uint32_t length, size_t expected) {
  if (value == nullptr) return ::testing::AssertionFailure() << "no value";
  if (length != expected) return ::testing::AssertionFailure() << "length " << length << ", not " << expected;
  for (size_t i = 0; i < length; ++i)
    if (value[i] != Pad[i % Pad.size()]) return ::testing::AssertionFailure() << "byte " << i << " differs";
  if (value[length] != 0) return ::testing::AssertionFailure() << "no zero byte behind the value";
  return ::testing::AssertionSuccess();
}

// The payloads of the pieces that carry `payload`.
std::vector<Bytes> Pieces(const Bytes& payload) {
  std::vector<Bytes> pieces;
  size_t at = 0;
  for (;;) {
    const size_t n = std::min<size_t>(MaxPiece, payload.size() - at);
    pieces.emplace_back(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + n));
    at += n;
    if (n < MaxPiece) return pieces;
  }
}

std::vector<Bytes> Joined(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::string TooLongText =
    "Got packet bigger than 'max_allowed_packet': a packet of more than MaxPacketSize (65536 bytes)";

}  // namespace

// ---- the scripted peer: pieces byte for byte ----

// Pieces are joined in order of their sequence numbers, whatever they hold;
// the packet after them takes the next number. A piece out of sequence is a
// lost connection.
TEST(LargePacketRead, PiecesAreOnePacketAndKeepTheirSequence) {
  struct Case {
    const char* What;
    size_t Size;
    bool WrongSecondNumber;
  };
  const Case cases[] = {
      {"one full piece and an empty one", MaxPiece, false},
      {"two full pieces and 3 bytes", 2 * size_t{MaxPiece} + 3, false},
      {"second piece out of sequence", size_t{MaxPiece} + 3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    Bytes payload(k.Size);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i % 251);
    Bytes stream;
    uint8_t seq = 0;
    for (const Bytes& piece : Pieces(payload)) {
      const uint8_t number = k.WrongSecondNumber && seq == 1 ? 7 : seq;
      const Bytes framed = FramePacket(number, piece);
      stream.insert(stream.end(), framed.begin(), framed.end());
      ++seq;
    }
    const Bytes next = FramePacket(seq, ToBytes("next"));
    stream.insert(stream.end(), next.begin(), next.end());
    ScriptedPeer server({{Raw(stream), Silent()}});
    TMysqlNet net;
    ASSERT_EQ(net.Open(VioTcp, "127.0.0.1", "", server.Port(), 0, true), 0);
    const int32_t n = net.SafeRead();
    if (k.WrongSecondNumber) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(net.ErrorNumber(), CrServerLost);
      EXPECT_FALSE(net.Connected());
      continue;
    }
    ASSERT_EQ(n, static_cast<int32_t>(k.Size)) << net.ErrorMessage();
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), net.ReadPos()));
    EXPECT_EQ(net.ReadPos()[n], 0);
    ASSERT_EQ(net.SafeRead(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(net.ReadPos()), 4), "next");
    net.Close();
  }
}

// A statement of 16777214 bytes and more leaves in pieces numbered from 0;
// the answer carries the number after the last piece.
TEST(LargePacketWrite, StatementsGoInNumberedPieces) {
  struct Case {
    size_t Length;  // of the statement; the payload has the command byte too
    std::vector<size_t> Pieces;
  };
  const Case cases[] = {
      {MaxPiece - 2, {MaxPiece - 1}},
      {MaxPiece - 1, {MaxPiece, 0}},
      {2 * size_t{MaxPiece} + 9, {MaxPiece, MaxPiece, 10}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Length);
    Script script;
    for (size_t i = 1; i < k.Pieces.size(); ++i) script.push_back(Take());
    script.push_back(Answer({OkPacket()}));
    script.push_back(AnswerEach(AlwaysOk));
    ScriptedSession s({script});
    ASSERT_TRUE(s.LoggedIn);
    const std::string sql = Padded(k.Length);
    bool executed = false;
    EXPECT_EQ(s.Client.Query(sql, true, executed), nullptr);
    EXPECT_TRUE(executed) << s.Client.LastErrorNo() << " " << s.Client.LastError();
    EXPECT_TRUE(s.Client.Ping()) << s.Client.LastError();
    s.Client.Close();
    std::vector<Bytes> received = s.Finish();
    ASSERT_EQ(received.size(), k.Pieces.size() + 2);  // the pieces, the ping, the quit
    std::string joined;
    for (size_t i = 0; i < k.Pieces.size(); ++i) {
      EXPECT_EQ(received[i].size(), k.Pieces[i]) << "piece " << i;
      joined.append(received[i].begin(), received[i].end());
    }
    EXPECT_EQ(joined, static_cast<char>(CmdQuery) + sql);
    EXPECT_EQ(received[k.Pieces.size()], Bytes{CmdPing});
  }
}

// A statement past 32 bits of length is refused whole (2020), not cut to
// its low bits: nothing is sent, and the connection goes on.
// It takes 4 GiB: run by one program of the suite only (the build with
// TLS, its 3.23 run, without sanitizers), since the programs run at once.
TEST(LargePacketWrite, AStatementPastFourGibibytesIsRefusedWhole) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "no 4 GiB string on a 32-bit build";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "4 GiB under the address sanitizer's bookkeeping";
#endif
  if (!TMysqlClient::HasSsl() || RealServer::Get().Layout41) GTEST_SKIP() << "the suite's other program runs it";
  ScriptedSession s({{AnswerEach(AlwaysOk)}});
  ASSERT_TRUE(s.LoggedIn);
  std::string sql((size_t{1} << 32) + 9, ' ');
  sql.replace(sql.size() - 9, 9, "SELECT 1;");
  bool executed = true;
  EXPECT_EQ(s.Client.Query(sql, true, executed), nullptr);
  EXPECT_FALSE(executed);
  EXPECT_EQ(s.Client.LastErrorNo(), CrNetPacketTooLarge) << s.Client.LastError();
  sql = std::string();
  EXPECT_TRUE(s.Client.Ping()) << s.Client.LastError();
  const std::vector<Bytes> received = s.Finish();
  ASSERT_EQ(received.size(), 2u);  // the ping, the quit
  EXPECT_EQ(received[0], Bytes{CmdPing});
}

// A packet longer than MaxPacketSize among rows, plain and in compressed
// blocks: with a read time-out it is dropped with the rows after it, and
// the next packet is the one after their end marker; without one, or as
// anything else than a row, the transport is closed. Either way 2020.
TEST(LargePacketRead, PacketPastTheBoundIsDroppedWithItsRowsOrCloses) {
  const std::vector<Bytes> answer = Joined({
      {RowPacket({"a"})},
      {RowPacket({std::string(MinMaxPacketSize, 'x')})},  // one piece, too long
      Pieces(Bytes(size_t{MaxPiece} + 9, 'y')),            // two pieces, too long
      {RowPacket({"b"}), EndMarker(), ToBytes("after")},
  });
  struct Case {
    bool Compress;
    TOversized Oversized;
    uint32_t ReadTimeout;
    bool StaysOpen;
  };
  const Case cases[] = {
      {false, TOversized::DropRows, 5, true}, {true, TOversized::DropRows, 5, true},
      {false, TOversized::DropRows, 0, false}, {true, TOversized::Close, 5, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Compress ? "compressed" : "plain") + ", read time-out " +
                 std::to_string(k.ReadTimeout) + (k.Oversized == TOversized::Close ? ", not a row" : ""));
    // Compressed: the packets' bytes in blocks of 40000, which cut the pieces
    // and their headers at other places.
    Bytes stream;
    uint8_t seq = 0;
    for (const Bytes& p : answer) {
      const Bytes framed = FramePacket(k.Compress ? 0 : seq++, p);
      stream.insert(stream.end(), framed.begin(), framed.end());
    }
    Bytes sent;
    if (!k.Compress) sent = stream;
    for (size_t at = 0, block = 0; k.Compress && at < stream.size(); at += 40000, ++block) {
      const Bytes part(stream.begin() + static_cast<long>(at),
                       stream.begin() + static_cast<long>(std::min(stream.size(), at + 40000)));
      const Bytes framed = FrameBlock(static_cast<uint8_t>(block), part, block % 2 == 0);
      sent.insert(sent.end(), framed.begin(), framed.end());
    }
    ScriptedPeer server({{Raw(sent), Silent()}});
    TMysqlNet net;
    ASSERT_EQ(net.Open(VioTcp, "127.0.0.1", "", server.Port(), 0, true), 0);
    net.SetCompress(k.Compress);
    net.SetMaxPacketSize(MinMaxPacketSize);
    net.Vio().SetReadTimeout(k.ReadTimeout);
    ASSERT_EQ(net.SafeRead(TOversized::DropRows), 2);  // the row "a"
    EXPECT_EQ(net.SafeRead(k.Oversized), -1);
    EXPECT_EQ(net.ErrorNumber(), CrNetPacketTooLarge);
    EXPECT_EQ(net.ErrorMessage(), TooLongText);
    EXPECT_EQ(net.Connected(), k.StaysOpen);
    if (k.StaysOpen) {
      ASSERT_EQ(net.SafeRead(), 5) << net.ErrorMessage();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(net.ReadPos()), 5), "after");
    }
    net.Close();
  }
}

// The client over it: a stored result breaks off (HadErrors, still
// executed), a used one ends at the long row; a field packet too long fails
// the query. 2020 every time, the client Ready; dropped within the read
// time-out, the connection goes on and the next command gets its own answer.
TEST(LargePacketRead, ClientReportsAPacketPastTheBoundOneWay) {
  const std::vector<Bytes> rows = ResultSet({"v"}, {{"a"}, {std::string(100000, 'x')}, {"b"}});
  std::vector<Bytes> longField = ResultSet({std::string(100000, 'n')}, {{"a"}});
  struct Case {
    const char* What;
    std::vector<Bytes> Answer;
    bool Store;
    uint32_t ReadTimeout;
    bool Executed;
    bool StaysOpen;
  };
  const Case cases[] = {
      {"stored row", rows, true, 5, true, true},
      {"used row", rows, false, 5, true, true},
      {"stored row, no read time-out", rows, true, 0, true, false},
      {"field packet", longField, true, 5, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    ScriptedSession s({{Answer(k.Answer), AnswerEach(AlwaysOk)}});
    ASSERT_TRUE(s.LoggedIn);
    s.Client.SetMaxPacketSize(MinMaxPacketSize);
    s.Client.SetReadTimeout(k.ReadTimeout);
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = s.Client.Query("SELECT v", k.Store, executed);
    EXPECT_EQ(executed, k.Executed);
    if (k.Executed) {
      ASSERT_NE(result, nullptr);
      if (!k.Store) {
        EXPECT_STREQ(result->FieldValue(0), "a");
        result->Next();
      }
      EXPECT_TRUE(result->HadErrors());
      EXPECT_TRUE(result->Eof());
      EXPECT_EQ(result->RowsCount(), k.Store ? 0u : 1u);
    } else {
      EXPECT_EQ(result, nullptr);
    }
    EXPECT_EQ(s.Client.LastErrorNo(), CrNetPacketTooLarge);
    EXPECT_EQ(s.Client.LastError(), TooLongText);
    EXPECT_EQ(s.Client.Status(), TMysqlStatus::Ready);
    EXPECT_EQ(s.Client.Connected(), k.StaysOpen);
    result.reset();
    EXPECT_EQ(s.Client.Ping(), k.StaysOpen) << s.Client.LastError();
  }
}

// A long row that stalls half-way: the drop ends with the read time-out.
TEST(LargePacketRead, DropThatStallsEndsWithTheReadTimeout) {
  // A row of 65537 bytes announced (sequence number 4), 100 of them sent.
  const Bytes cut = Concat({{0x01, 0x00, 0x01, 4}, Bytes(100, 'x')});
  ScriptedSession s({{Take(), Then({{1}, FieldPacket("t", "v", 64, 254, 0, 0), EndMarker()}), Raw(cut), Silent()}});
  ASSERT_TRUE(s.LoggedIn);
  s.Client.SetMaxPacketSize(MinMaxPacketSize);
  s.Client.SetReadTimeout(1);
  bool executed = false;
  std::unique_ptr<TMysqlResult> result;
  const double seconds = SecondsOf([&] { result = s.Client.Query("SELECT v", true, executed); });
  EXPECT_LT(seconds, 1 + 3.0);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->HadErrors());
  EXPECT_EQ(s.Client.LastErrorNo(), CrNetPacketTooLarge);
  EXPECT_FALSE(s.Client.Connected());
}

// ---- the real server ----

class LargePacketsReal : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    ASSERT_TRUE(ConnectReal(Client, GetParam()));
  }
  TMysqlClient Client;
};

INSTANTIATE_TEST_SUITE_P(Compression, LargePacketsReal, ::testing::Bool(), CompressName);

// Values of 16 MiB - 1 and more, between two small ones, stored and used;
// the connection stays in step after each.
TEST_P(LargePacketsReal, ValuesOfSixteenMiBAndMoreAreRead) {
  // 16777205: the row packet is one full piece and an empty one.
  for (size_t length : {size_t{16777205}, size_t{16777215}, size_t{20000000}, size_t{40000000}}) {
    for (bool store : {true, false}) {
      SCOPED_TRACE(std::to_string(length) + (store ? " stored" : " used"));
      const uint32_t thread = Client.ThreadId();
      bool executed = false;
      std::unique_ptr<TMysqlResult> result = Client.Query(
          "SELECT 7, RPAD('', " + std::to_string(length) + ", '" + Pad + "'), 'end'", store, executed);
      ASSERT_NE(result, nullptr) << Client.LastErrorNo() << " " << Client.LastError();
      EXPECT_FALSE(result->HadErrors()) << Client.LastError();
      result->FetchLengths();
      EXPECT_STREQ(result->FieldValue(0), "7");
      EXPECT_TRUE(IsPadded(result->FieldValue(1), result->FieldLength(1), length));
      EXPECT_STREQ(result->FieldValue(2), "end");
      if (store) {
        EXPECT_EQ(result->FieldDef(1)->Max_Length, length);
      }
      result->Next();
      EXPECT_TRUE(result->Eof());
      EXPECT_FALSE(result->HadErrors());
      result.reset();
      EXPECT_EQ(QueryValue(Client, "SELECT 42"), "42");
      EXPECT_EQ(Client.ThreadId(), thread);
    }
  }
}

// Statements of 16 MiB and more reach the server whole: it sees their
// length and checksum.
TEST_P(LargePacketsReal, StatementsOfSixteenMiBAndMoreAreSent) {
  const std::string head = "SELECT LENGTH(x), CRC32(x) FROM (SELECT '";
  const std::string tail = "' AS x) AS t";
  // The first: a command payload of exactly one full piece.
  for (size_t length : {size_t{MaxPiece} - 1 - head.size() - tail.size(), size_t{30000000}}) {
    SCOPED_TRACE(length);
    const std::string value = Padded(length);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(value.data()), static_cast<uInt>(value.size()));
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = Client.Query(head + value + tail, true, executed);
    ASSERT_NE(result, nullptr) << Client.LastErrorNo() << " " << Client.LastError();
    EXPECT_EQ(std::string(result->FieldValue(0)), std::to_string(length));
    EXPECT_EQ(std::string(result->FieldValue(1)), std::to_string(crc));
    EXPECT_EQ(QueryValue(Client, "SELECT 42"), "42");
  }
}

// MaxPacketSize below the values: the first piece too long (1 MiB) or the
// second (16 MiB). Three rows too long are dropped within the read time-out
// and the same connection goes on; without one the connection is closed
// and the next statement opens a new one. A statement longer is not sent.
TEST_P(LargePacketsReal, PacketsPastMaxPacketSizeFailAndTheClientGoesOn) {
  for (uint32_t bound : {1u << 20, 16u << 20}) {
    for (uint32_t readTimeout : {10u, 0u}) {
      for (bool store : {true, false}) {
        SCOPED_TRACE("bound " + std::to_string(bound) + ", read time-out " + std::to_string(readTimeout) +
                     (store ? ", stored" : ", used"));
        Client.SetMaxPacketSize(bound);
        Client.SetReadTimeout(readTimeout);
        const uint32_t thread = Client.ThreadId();
        bool executed = false;
        std::unique_ptr<TMysqlResult> result =
            Client.Query("SELECT RPAD('', 20000000, 'x') FROM seq_1_to_3", store, executed);
        EXPECT_TRUE(executed);
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(result->HadErrors());
        EXPECT_EQ(result->RowsCount(), 0u);
        EXPECT_EQ(Client.LastErrorNo(), CrNetPacketTooLarge);
        EXPECT_EQ(Client.Connected(), readTimeout != 0);
        result.reset();
        EXPECT_EQ(QueryValue(Client, "SELECT 42"), "42");
        EXPECT_EQ(Client.ThreadId() == thread, readTimeout != 0);
      }
    }
    const uint32_t thread = Client.ThreadId();
    bool executed = true;
    EXPECT_EQ(Client.Query("SELECT '" + std::string(bound, 's') + "'", true, executed), nullptr);
    EXPECT_FALSE(executed);
    EXPECT_EQ(Client.LastErrorNo(), CrNetPacketTooLarge);
    EXPECT_EQ(QueryValue(Client, "SELECT 42"), "42");
    EXPECT_EQ(Client.ThreadId(), thread);
  }
}

// MaxResultBytes bounds the result, whatever its packets: two rows of 20 MB
// pass 30 MB, one of 40 MB too.
TEST_P(LargePacketsReal, MaxResultBytesStillBoundsTheWholeResult) {
  Client.SetMaxResultBytes(30000000);
  Client.SetReadTimeout(10);
  for (const char* sql : {"SELECT RPAD('', 20000000, 'x') FROM seq_1_to_2", "SELECT RPAD('', 40000000, 'x')"}) {
    SCOPED_TRACE(sql);
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = Client.Query(sql, true, executed);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->HadErrors());
    EXPECT_EQ(Client.LastErrorNo(), CrOutOfMemory);
    EXPECT_EQ(QueryValue(Client, "SELECT 42"), "42");
  }
}

// An upload of 20 MB (in packets of 61440 bytes, as every upload) into one
// value, read back whole.
TEST_P(LargePacketsReal, UploadOfTwentyMegabytesIsLoadedWhole) {
  const std::string table = "wc_large_" + Suffix(GetParam());
  Exec(Client, "DROP TABLE IF EXISTS " + table);
  Exec(Client, "CREATE TABLE " + table + " (v LONGBLOB) ENGINE=MyISAM");
  TempDir dir;
  const std::string value = Padded(20000000);
  const std::string path = dir.Write("value.txt", value + "\n");
  bool executed = false;
  const std::string load = "LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE " + table + " (v)";
  EXPECT_EQ(Client.Query(load, true, executed), nullptr);
  EXPECT_TRUE(executed) << Client.LastErrorNo() << " " << Client.LastError();
  std::unique_ptr<TMysqlResult> result = Client.Query("SELECT v FROM " + table, true, executed);
  ASSERT_NE(result, nullptr) << Client.LastErrorNo() << " " << Client.LastError();
  ASSERT_EQ(result->RowsCount(), 1u);
  result->FetchLengths();
  EXPECT_TRUE(IsPadded(result->FieldValue(0), result->FieldLength(0), value.size()));
  result.reset();
  Exec(Client, "DROP TABLE " + table);
}
