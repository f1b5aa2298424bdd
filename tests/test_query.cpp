// Running statements: the length-coded number, OK packets, result headers,
// field descriptors, answers that do not parse, and the process list;
// against a scripted server and against the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlErrors.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Greeting capability bit. With it an OK packet carries a two-byte status behind its two numbers;
// without it the client keeps the status that came in the greeting.
constexpr uint16_t Transactions = 0x2000;

// A field packet whose three coded columns are given as raw values.
Bytes RawFieldPacket(const std::string& length, const std::string& type, const std::string& flags) {
  // Each value gets a correct length prefix of its own, so a value of the wrong size still makes a
  // well-framed packet and only a check of that size can refuse it.
  return Concat({LenEncString("t"), LenEncString("c"), LenEncString(length), LenEncString(type),
                 LenEncString(flags)});
}

}  // namespace

// A first byte of 250 is the number itself, 251 stands for NULL, and 252, 253 and 254 announce 2,
// 3 and 8 bytes, low byte first: 253, 1, 2, 3 gives 0x030201.
TEST(LengthCodedNumber, FormsAndTheirSizes) {
  struct Case {
    Bytes Encoded;
    // NULL is -1 here, and an 8-byte number keeps its low 32 bits alone: the last case reads as 5,
    // with nothing to show that 2^32 was lost.
    int32_t Value32;
    // All 64 bits are kept, so the last case reads as 2^32 + 5, and NULL is the value with every
    // bit set.
    uint64_t Value64;
    // Bytes consumed, prefix included. Both readers must step over the same number, even where the
    // 32-bit one drops half the value, or the next value would be read from the wrong place.
    long Taken;
  } cases[] = {
      {{250}, 250, 250, 1},
      {{251}, -1, ~0ull, 1},
      {{252, 251, 0}, 251, 251, 3},
      {{253, 1, 2, 3}, 0x030201, 0x030201, 4},
      {{254, 5, 0, 0, 0, 1, 0, 0, 0}, 5, (1ull << 32) + 5, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.Encoded));
    const uint8_t* pos = c.Encoded.data();
    EXPECT_EQ(NetFieldLength(pos), c.Value32);
    EXPECT_EQ(pos - c.Encoded.data(), c.Taken);
    // The first reader moved the pointer past the number, so it goes back to the start for the
    // second.
    pos = c.Encoded.data();
    EXPECT_EQ(NetFieldLength64(pos), c.Value64);
    EXPECT_EQ(pos - c.Encoded.data(), c.Taken);
  }
}

// The packet behind its leading 0: affected rows, insert id, then the status if the capability is
// on, then an optional length-coded info text. An info of length 0 and no info at all both come
// out as an empty string.
TEST(OkPacket, ValuesStatusAndInfo) {
  struct Case {
    const char* What;
    uint16_t Capabilities;
    Bytes Packet;
    uint64_t Affected, InsertId;
    // Two bytes, low byte first: 3, 1 is 3 + 256 = 259. The cases without the capability expect
    // 0x0A, the status the greeting below announces.
    uint32_t Status;
    std::string Info;
  } cases[] = {
      {"no transactions: status kept", 0, {0, 5, 7}, 5, 7, 0x0A, ""},
      {"no transactions, with info", 0, Concat({{0, 1, 0}, LenEncString("abc")}), 1, 0, 0x0A, "abc"},
      {"status 2, 0", Transactions, {0, 1, 2, 2, 0}, 1, 2, 2, ""},
      {"status 3, 1", Transactions, {0, 1, 2, 3, 1}, 1, 2, 259, ""},
      {"with info", Transactions, Concat({{0, 3, 0, 2, 0}, LenEncString("Rows matched: 3")}), 3, 0, 2,
       "Rows matched: 3"},
      {"info length 0", Transactions, {0, 1, 0, 2, 0, 0}, 1, 0, 2, ""},
      {"wide numbers", Transactions, Concat({{0}, LenEnc(10000), LenEnc(1ull << 40), {2, 0}}), 10000,
       1ull << 40, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The same packet is scripted twice, one answer for each pass of the store loop.
    ScriptedSession s({{Answer({c.Packet}), Answer({c.Packet})}},
                      GreetingWith(static_cast<uint16_t>(0x000C | c.Capabilities), 0x0A));
    ASSERT_TRUE(s.LoggedIn);
    // The store flag decides how rows are handed over. A statement without rows must report the
    // same values either way, and be Ready at once because nothing is left to stream.
    for (bool store : {true, false}) {
      bool executed = false;
      EXPECT_EQ(s.Client.Query("UPDATE t SET a = 1", store, executed), nullptr);
      EXPECT_TRUE(executed);
      EXPECT_EQ(s.Client.AffectedRows(), c.Affected);
      EXPECT_EQ(s.Client.LastInsertId(), c.InsertId);
      EXPECT_EQ(s.Client.ServerStatus(), c.Status);
      EXPECT_EQ(s.Client.Info(), c.Info);
      EXPECT_EQ(s.Client.Status(), TMysqlStatus::Ready);
    }
  }
}

TEST(ResultHeader, ExtraNumberAndTransactionBit) {
  // Packet 0 of a result set is its header. Swapping that one alone keeps the field and row
  // packets behind it, so the client can read the answer to its end.
  auto withHeader = [](Bytes header) {
    std::vector<Bytes> packets = ResultSet({"a"}, {{"1"}});
    packets[0] = std::move(header);
    return packets;
  };
  // A header of the field count alone gives an extra number of 0.
  {
    // The header with the extra number comes first, so the 0 expected after the second statement
    // also shows that the 7 was not left over.
    ScriptedSession s({{Answer(withHeader({1, 7})), Answer(withHeader({1}))}});
    ASSERT_TRUE(s.LoggedIn);
    bool executed = false;
    EXPECT_NE(s.Client.Query("SELECT a", true, executed), nullptr);
    EXPECT_EQ(s.Client.ExtraInfo(), 7u);
    EXPECT_NE(s.Client.Query("SELECT a", true, executed), nullptr);
    EXPECT_EQ(s.Client.ExtraInfo(), 0u);
  }
  // A result set while autocommit is off opens a transaction.
  for (uint16_t status : {0, 2}) {
    SCOPED_TRACE(status);
    // The greeting is the only source of the starting status here: 0 means autocommit off, 2 means
    // on.
    ScriptedSession s({{Answer(ResultSet({"a"}, {{"1"}}))}}, GreetingWith(0x000C, status));
    ASSERT_TRUE(s.LoggedIn);
    bool executed = false;
    EXPECT_NE(s.Client.Query("SELECT a", true, executed), nullptr);
    // With autocommit off the result set turns 0 into the in-transaction bit; with autocommit on
    // the status stays as it was.
    EXPECT_EQ(s.Client.ServerStatus(), status == 0 ? ServerStatusInTrans : ServerStatusAutocommit);
  }
}

// The header alone, each packet in a buffer of its exact size (a read past
// it shows under ASan). OkAt is where the OK packet's numbers start, -1 for
// none.
TEST(ResultHeader, ParsedFromThePacket) {
  using K = TResultHeaderKind;
  // The defaults describe a header that gave nothing, so a malformed case need only state its
  // packet, the failed parse and the kind.
  struct Case {
    const char* What;
    Bytes Packet;
    // This and Kind are separate facts: when the extra number is cut short the parse fails
    // although Kind is already ResultSet and the count is 1. A caller has to test the return
    // value, not the kind.
    bool Parsed;
    K Kind;
    std::string FileName = "";
    // An offset from the start of the packet: {0, 1, 2} gives 1, while a zero count written as
    // 0xFC, 0, 0 takes three bytes and gives 3.
    long OkAt = -1;
    // The largest count accepted is 65535; 65536 is already malformed.
    uint32_t FieldsCount = 0;
    uint64_t ExtraInfo = 0;
  } cases[] = {
      {"empty packet", {}, false, K::Malformed},
      {"file request", {0xFB, 'a', '.', 't'}, true, K::FileRequest, "a.t"},
      {"file request with no name", {0xFB}, true, K::FileRequest, ""},
      {"file name up to its zero byte", {0xFB, 'a', 0, 'b'}, true, K::FileRequest, "a"},
      {"OK packet", {0, 1, 2}, true, K::NoResult, "", 1},
      {"OK packet with a count of 0 in 2 bytes", {0xFC, 0, 0, 5}, true, K::NoResult, "", 3},
      {"2-byte count cut short", {0xFC, 1}, false, K::Malformed},
      {"3-byte count cut short", {0xFD, 1, 0}, false, K::Malformed},
      {"8-byte count cut short", {0xFE, 1, 0, 0, 0, 0, 0, 0}, false, K::Malformed},
      {"count alone", {1}, true, K::ResultSet, "", -1, 1, 0},
      {"count and extra number", {3, 7}, true, K::ResultSet, "", -1, 3, 7},
      {"extra number NULL", {1, 0xFB}, true, K::ResultSet, "", -1, 1, NullLength},
      {"extra number of 8 bytes", {1, 0xFE, 1, 0, 0, 0, 1, 0, 0, 0}, true, K::ResultSet, "", -1, 1,
       (1ull << 32) + 1},
      {"extra number cut short", {1, 0xFD, 1, 2}, false, K::ResultSet, "", -1, 1, 0},
      {"count 65535", {0xFC, 0xFF, 0xFF}, true, K::ResultSet, "", -1, 65535, 0},
      {"count 65536", {0xFD, 0, 0, 1}, false, K::Malformed},
      // The whole 64 bits count, not the low 32 (which say 0 and 1).
      {"count 2^32", {0xFE, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, false, K::Malformed},
      {"count 2^32 + 1", {0xFE, 1, 0, 0, 0, 1, 0, 0, 0}, false, K::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const auto packet = std::make_unique<uint8_t[]>(c.Packet.size());
    std::copy(c.Packet.begin(), c.Packet.end(), packet.get());
    const uint8_t* end = packet.get() + c.Packet.size();
    TResultHeader header;
    // Leftovers from an earlier parse. The cases expect an empty name and 0 unless the packet
    // supplies them, so the parser has to clear both, even for an empty packet.
    header.FileName = "from before";
    header.ExtraInfo = 99;
    EXPECT_EQ(ParseResultHeader(TPacketCursor(packet.get(), end), header), c.Parsed);
    EXPECT_EQ(header.Kind, c.Kind);
    EXPECT_EQ(header.FileName, c.FileName);
    // OkPacket points into the packet buffer rather than at a copy, so it can be turned into an
    // offset here and is good only as long as the buffer lives.
    EXPECT_EQ(header.OkPacket == nullptr ? -1 : header.OkPacket - packet.get(), c.OkAt);
    EXPECT_EQ(header.FieldsCount, c.FieldsCount);
    EXPECT_EQ(header.ExtraInfo, c.ExtraInfo);
  }
}

// One scripted result set describes many column types at once, and the client's descriptors are
// compared with what was sent, with and without the long flag.
TEST(FieldDescriptors, FlagsDecimalsAndTheNumericTest) {
  struct Column {
    uint8_t Type;
    uint32_t Length;
    // Depends on the length as well as the type: type 7 is numeric at lengths 14 and 8 but not at
    // 19.
    bool Numeric;
  };
  std::vector<Column> columns{{0, 10, true},  {1, 4, true},   {2, 6, true},    {3, 11, true},
                              {4, 12, true},  {5, 22, true},  {6, 0, true},    {7, 14, true},
                              {7, 8, true},   {7, 19, false}, {8, 20, true},   {9, 9, true},
                              {10, 10, false}, {11, 8, false}, {12, 19, false}, {13, 4, true},
                              {14, 10, false}, {15, 20, false}, {246, 10, true},  {252, 65535, false},
                              {253, 64, false}, {254, 1, false}};
  // The long flag decides how wide the flags are in a field packet. The 0x0203 sent below arrives
  // whole as 515 with it, and as its low byte, 3, without it.
  for (bool longFlag : {true, false}) {
    SCOPED_TRACE(longFlag ? "long flag" : "no long flag");
    // Column 0 comes without a table name; one more column is announced
    // than described.
    std::vector<Bytes> packets{LenEnc(columns.size() + 1)};
    for (size_t i = 0; i < columns.size(); ++i)
      packets.push_back(FieldPacket(i == 0 ? "" : "t", "c" + std::to_string(i), columns[i].Length,
                                    columns[i].Type, 0x0203, 2, longFlag));
    // The end marker comes one descriptor earlier than the header announced; the client has to
    // accept that and still keep the announced number of columns.
    packets.push_back(EndMarker());
    // The row has a value for every announced column, the undescribed one included, because rows
    // are split by the announced count.
    packets.push_back(RowPacket(std::vector<std::string>(columns.size() + 1, "1")));
    packets.push_back(EndMarker());
    // The two capability values differ in bit 0x0004 alone, which is the long flag.
    ScriptedSession s({{Answer(packets)}}, GreetingWith(longFlag ? 0x000C : 0x0008));
    ASSERT_TRUE(s.LoggedIn);
    bool executed = false;
    auto result = s.Client.Query("SELECT *", true, executed);
    ASSERT_NE(result, nullptr) << s.Client.LastErrorNo();
    ASSERT_EQ(result->FieldsCount(), static_cast<int32_t>(columns.size() + 1));
    for (size_t i = 0; i < columns.size(); ++i) {
      SCOPED_TRACE("type " + std::to_string(columns[i].Type) + " length " + std::to_string(columns[i].Length));
      const TMysqlField* f = result->FieldDef(static_cast<int32_t>(i));
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->Name, "c" + std::to_string(i));
      EXPECT_EQ(f->Table, i == 0 ? "" : "t");
      EXPECT_EQ(f->FieldType, columns[i].Type);
      EXPECT_EQ(f->Length, columns[i].Length);
      // The packets carry no numeric bit. The client adds NumericFlag itself from the type and
      // length, on top of the server's flags.
      EXPECT_EQ(f->Flags, (longFlag ? 515u : 3u) | (columns[i].Numeric ? NumericFlag : 0u));
      EXPECT_EQ(f->Decimals, 2u);
      EXPECT_EQ(f->Max_Length, 1u);  // the stored row's values
    }
    // The record without a packet stays zero, numeric test included.
    const TMysqlField* last = result->FieldDef(static_cast<int32_t>(columns.size()));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Name, "");
    EXPECT_EQ(last->FieldType, 0);
    EXPECT_EQ(last->Flags, 0u);
    // An index outside the columns, past the end or negative, gives a null pointer.
    EXPECT_EQ(result->FieldDef(static_cast<int32_t>(columns.size() + 1)), nullptr);
    EXPECT_EQ(result->FieldDef(-1), nullptr);
  }
}

// An answer that cannot be parsed leaves the stream at an unknown place: the
// client reports a lost connection, closes the transport, and reconnects on
// the next command.
TEST(MalformedAnswer, IsALostConnection) {
  // A well-formed descriptor, for the cases where the count is wrong and not the field packet.
  const Bytes field = FieldPacket("t", "a", 10, 3, 0, 0);
  struct Case {
    const char* What;
    // One inner list per packet. In the first case 252 promises two bytes and only one follows; in
    // the 32-bit case the low half is 0x80000000, which is negative as a signed number.
    std::vector<Bytes> Answer;
    // Sends the answer to ListProcesses instead of Query, since both read a result header and must
    // refuse the same bad counts.
    bool ProcessList = false;
    // The default includes the long flag; 0x0008 leaves it out, which changes the size expected of
    // the flags value.
    uint16_t Capabilities = 0x000C;
  } cases[] = {
      {"field count running past the packet", {{252, 1}}},
      {"affected rows running past the packet", {{0, 253, 1, 2}}},
      {"info length running past the packet", {{0, 0, 0, 252, 5}}},
      {"extra number running past the packet", {{1, 254, 1, 2}}},
      {"field count negative through the 32-bit reader", {{254, 0, 0, 0, 0x80, 0, 0, 0, 0}}},
      {"field packet value running past the packet", {{1}, {1, 't', 5, 'a'}}},
      {"field packet with four values", {{1}, Concat({LenEncString("t"), LenEncString("a"), LenEncString("abc"),
                                                      LenEncString("x")})}},
      {"length value of 2 bytes", {{1}, RawFieldPacket("ab", "x", "abc"), EndMarker()}},
      {"flags value of 2 bytes with the long flag", {{1}, RawFieldPacket("abc", "x", "ab"), EndMarker()}},
      {"flags value of 1 byte without the long flag",
       {{1}, RawFieldPacket("abc", "x", "a"), EndMarker()},
       false,
       0x0008},
      {"more field packets than the count", {{1}, field, field, EndMarker()}},
      {"process list field count NULL", {{251}}, true},
      {"process list field count negative", {{254, 0, 0, 0, 0xFF, 0, 0, 0, 0}}, true},
      // The 8-byte count is checked whole, not its low 32 bits (0 and 1).
      {"field count 2^32 before the rest of an OK packet", {{254, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}}},
      {"field count 2^32 + 1", {{254, 1, 0, 0, 0, 1, 0, 0, 0}, field, EndMarker(), RowPacket({"1"}), EndMarker()}},
      {"process list field count 2^32 + 5",
       {{254, 5, 0, 0, 0, 1, 0, 0, 0}, field, field, field, field, field, EndMarker(), EndMarker()},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The first connection gives the bad answer. The second, reached because reconnecting is on,
    // holds one OK packet for the ping at the end.
    ScriptedSession s({{Answer(c.Answer)}, {Answer({OkPacket()})}}, GreetingWith(c.Capabilities), true);
    ASSERT_TRUE(s.LoggedIn);
    // Starts as true, so the check below fails unless Query clears it.
    bool executed = true;
    auto result = c.ProcessList ? s.Client.ListProcesses() : s.Client.Query("SELECT a", true, executed);
    EXPECT_EQ(result, nullptr);
    if (!c.ProcessList) {
      EXPECT_FALSE(executed);
    }
    EXPECT_EQ(s.Client.LastErrorNo(), CrServerLost);
    EXPECT_EQ(s.Client.LastError(), "Lost connection to MySQL server during query");
    EXPECT_FALSE(s.Client.Connected());
    // The client must return to Ready although the answer was never finished, or the next command
    // would be refused as out of order instead of reconnecting.
    EXPECT_EQ(s.Client.Status(), TMysqlStatus::Ready);
    EXPECT_TRUE(s.Client.Ping()) << s.Client.LastErrorNo();
    // The scripted server numbers its connections from 42, so 43 shows that the ping went over a
    // new one.
    EXPECT_EQ(s.Client.ThreadId(), 43u);
  }
}

// A process list answered with an OK packet: no result, an error of its own,
// and the connection goes on (the OK packet was the whole answer).
TEST(ListProcesses, AnOkPacketIsNoResult) {
  // The second OK packet is for the ping below. It pairs up only if the process list consumed
  // exactly the first.
  ScriptedSession s({{Answer({OkPacket()}), Answer({OkPacket()})}});
  ASSERT_TRUE(s.LoggedIn);
  s.Client.SetReadTimeout(10);  // a client that waits for field packets gives up
  EXPECT_EQ(s.Client.ListProcesses(), nullptr);
  EXPECT_EQ(s.Client.LastErrorNo(), WcNoProcessList);
  EXPECT_EQ(s.Client.LastError(), "The server answered the process list without a result set");
  EXPECT_TRUE(s.Client.Connected());
  EXPECT_EQ(s.Client.Status(), TMysqlStatus::Ready);
  EXPECT_TRUE(s.Client.Ping()) << s.Client.LastErrorNo();
  EXPECT_EQ(s.Client.ThreadId(), 42u);
}

// With ShouldReconnect on, a statement goes out without a ping first while
// the connection shows nothing from the server. Anything that waits before
// it (a packet nobody asked for, or the end of the stream) draws a ping,
// which finds a closed connection and replaces it before the statement.
TEST(StatementWithReconnection, PingsOnlyWhenTheServerHasSpoken) {
  const Bytes query = Command(CmdQuery, ToBytes("SELECT a"));
  const Bytes ping = {CmdPing};
  struct Case {
    const char* What;
    Step AfterFirstAnswer;  // on the first connection
    std::vector<Step> Second;  // the steps of a second connection, if any
    // Everything the server should receive over all connections, in order, quits aside. In the
    // hang-up case the ping listed is the one answered by the first step of the second connection.
    std::vector<Bytes> Commands;
    uint32_t ThreadId;
  } cases[] = {
      {"nothing waits", [](Peer&) {}, {}, {query, query, query}, 42},
      {"a packet waits", Then({ErrPacket(1927, "Connection was killed")}), {},
       {query, ping, query, query}, 42},
      {"the server hung up", Hangup(), {Answer({OkPacket()}), Answer(ResultSet({"a"}, {{"2"}}))},
       {query, ping, query, query}, 43},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    // Set by the scripted server's thread and read by the test, hence atomic. It is declared
    // before the session because a step of that session holds a reference to it.
    std::atomic<bool> spoken{false};
    // The flag is raised in a step after AfterFirstAnswer, so once it is seen the extra packet or
    // the hang-up has already happened.
    std::vector<Step> first = {Answer(ResultSet({"a"}, {{"1"}})), k.AfterFirstAnswer,
                               [&spoken](Peer&) { spoken = true; }};
    const bool stays = k.Second.empty();
    if (stays) {
      // On a connection that stays, the ping needs an answer of its own ahead of the second result
      // set; without it the ping would be given the rows.
      if (k.Commands[1] == ping) first.push_back(Answer({OkPacket()}));
      first.push_back(Answer(ResultSet({"a"}, {{"2"}})));
    }
    std::vector<std::vector<Step>> connections = {first};
    if (!stays) connections.push_back(k.Second);
    // The third result set belongs to whichever connection is last: the first if it stayed,
    // otherwise its replacement.
    connections.back().push_back(Answer(ResultSet({"a"}, {{"3"}})));
    ScriptedSession s(connections, PlainGreeting(), true);
    ASSERT_TRUE(s.LoggedIn);
    // Each statement has a different value, so an answer read one place late would show. The wait
    // before the later statements lasts at most 1000 times 5 ms, about 5 seconds, and then the
    // test goes on regardless.
    for (const char* expected : {"1", "2", "3"}) {
      SCOPED_TRACE(expected);
      // What the server sends after the first answer has arrived before the
      // next statement (on a loopback socket, once it has been sent).
      for (int i = 0; i < 1000 && expected[0] != '1' && !spoken; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      bool executed = false;
      auto result = s.Client.Query("SELECT a", true, executed);
      ASSERT_NE(result, nullptr) << s.Client.LastErrorNo() << " " << s.Client.LastError();
      EXPECT_STREQ(result->FieldValue(0), expected);
    }
    EXPECT_EQ(s.Client.ThreadId(), k.ThreadId);
    std::vector<Bytes> commands = s.Finish();
    // Quits belong to closing a connection and say nothing about pings, so they are dropped before
    // the comparison.
    commands.erase(std::remove(commands.begin(), commands.end(), Bytes{CmdQuit}), commands.end());
    EXPECT_EQ(commands, k.Commands);
  }
}

// Runs each test against the real server twice, the parameter switching compression. A fatal
// failure in SetUp keeps the test body from running on an unconnected client.
class QueryReal : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    WIRECASK_REQUIRE_SERVER();
    ASSERT_TRUE(ConnectReal(Client, GetParam()));
  }
  // A new client for each test. The temporary tables belong to its connection, so the plain and
  // compressed runs can use the same names without meeting.
  TMysqlClient Client;
};

INSTANTIATE_TEST_SUITE_P(Compression, QueryReal, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(QueryReal, StatementsWithoutResultSetReportTheirOkPacket) {
  Exec(Client, "CREATE TEMPORARY TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v INT)");
  // The cases share one table and depend on their order: ids 1 to 3, then 4, so "id > 2" matches
  // two rows.
  struct Case {
    const char* Sql;
    // For several rows InsertId is the first id generated, 1 for the three-row INSERT. UPDATE and
    // DELETE must report 0, not the 4 from before.
    uint64_t Affected, InsertId;
    std::string Info;
  } cases[] = {
      {"INSERT INTO t (v) VALUES (1), (2), (3)", 3, 1, "Records: 3  Duplicates: 0  Warnings: 0"},
      {"INSERT INTO t (v) VALUES (4)", 1, 4, ""},
      {"UPDATE t SET v = v + 1 WHERE id > 2", 2, 0, "Rows matched: 2  Changed: 2  Warnings: 0"},
      {"DELETE FROM t WHERE id = 1", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    bool executed = false;
    EXPECT_EQ(Client.Query(c.Sql, false, executed), nullptr);
    EXPECT_TRUE(executed) << Client.LastError();
    EXPECT_EQ(Client.AffectedRows(), c.Affected);
    EXPECT_EQ(Client.LastInsertId(), c.InsertId);
    EXPECT_EQ(Client.Info(), c.Info);
    EXPECT_EQ(Client.Status(), TMysqlStatus::Ready);
    EXPECT_TRUE(Client.ServerStatus() & ServerStatusAutocommit);
  }
}

TEST_P(QueryReal, RejectedStatementFailsAndTheClientGoesOn) {
  struct Case {
    // The empty statement is a case too: it fails with an error number like the others instead of
    // passing as a success with no result.
    const char* Sql;
    int32_t Error;
  } cases[] = {{"SELEC 1", 1064}, {"", 1065}, {"SELECT * FROM no_such_table", 1146}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    for (bool store : {true, false}) {
      bool executed = true;
      EXPECT_EQ(Client.Query(c.Sql, store, executed), nullptr);
      EXPECT_FALSE(executed);
      EXPECT_EQ(Client.LastErrorNo(), c.Error) << Client.LastError();
      EXPECT_FALSE(Client.LastError().empty());
      // A correct value here shows that the error was read to its end and the next answer was not
      // shifted.
      EXPECT_EQ(QueryValue(Client, "SELECT 6 * 7"), "42");
    }
  }
}

TEST_P(QueryReal, FieldDescriptorsOfATable) {
  Exec(Client, "CREATE TEMPORARY TABLE f (id INT NOT NULL PRIMARY KEY, price DECIMAL(8,2), name VARCHAR(20))");
  bool executed = false;
  // The table is empty on purpose: the descriptors arrive ahead of the rows and must be complete
  // without any.
  auto result = Client.Query("SELECT id, price, name, 1 + 1 AS two FROM f", true, executed);
  ASSERT_NE(result, nullptr) << Client.LastError();
  ASSERT_EQ(result->FieldsCount(), 4);
  const TMysqlField& id = *result->FieldDef(0);
  EXPECT_EQ(id.Name, "id");
  EXPECT_EQ(id.Table, "f");
  EXPECT_EQ(id.FieldType, 3);
  EXPECT_TRUE(id.IsNumeric());
  EXPECT_EQ(id.Flags & 3u, 3u);  // NOT NULL, primary key
  // The scale declared in DECIMAL(8,2).
  EXPECT_EQ(result->FieldDef(1)->Decimals, 2u);
  EXPECT_FALSE(result->FieldDef(2)->IsNumeric());
  EXPECT_EQ(result->FieldDef(3)->Name, "two");
  EXPECT_EQ(result->FieldDef(3)->Table, "");  // an expression has no table
  EXPECT_EQ(result->RowsCount(), 0u);
}

// Which of the server's column types count as numeric; DECIMAL comes as
// type 246.
TEST_P(QueryReal, NumericColumnsOfEveryType) {
  struct Column {
    const char* Declared;
    uint8_t Type;
    bool Numeric;
  } columns[] = {
      {"TINYINT", 1, true},        {"SMALLINT", 2, true},   {"INT", 3, true},
      {"FLOAT", 4, true},          {"DOUBLE", 5, true},     {"BIGINT", 8, true},
      {"MEDIUMINT", 9, true},      {"YEAR", 13, true},      {"DECIMAL(8,2)", 246, true},
      {"DECIMAL(40,0)", 246, true}, {"TIMESTAMP NULL", 7, false}, {"DATE", 10, false},
      {"TIME", 11, false},         {"DATETIME", 12, false}, {"VARCHAR(20)", 253, false},
      {"CHAR(3)", 254, false},     {"BLOB", 252, false},
  };
  // Columns are named c0, c1 and so on in array order, so a column's position in the result is
  // also its index in the array.
  std::string create = "CREATE TEMPORARY TABLE n (";
  for (size_t i = 0; i < std::size(columns); ++i)
    create += (i ? ", c" : "c") + std::to_string(i) + " " + columns[i].Declared;
  Exec(Client, create + ")");
  // Descriptors must be the same for a stored and a streamed result. The result lives inside the
  // loop body, so the streamed one is released before the client is used again.
  for (bool store : {true, false}) {
    bool executed = false;
    auto result = Client.Query("SELECT * FROM n", store, executed);
    ASSERT_NE(result, nullptr) << Client.LastError();
    ASSERT_EQ(result->FieldsCount(), static_cast<int32_t>(std::size(columns)));
    for (size_t i = 0; i < std::size(columns); ++i) {
      SCOPED_TRACE(columns[i].Declared);
      const TMysqlField& f = *result->FieldDef(static_cast<int32_t>(i));
      EXPECT_EQ(f.FieldType, columns[i].Type);
      EXPECT_EQ(f.IsNumeric(), columns[i].Numeric);
    }
  }
}

TEST_P(QueryReal, ResultSetWithAutocommitOffOpensATransaction) {
  Exec(Client, "SET autocommit = 0");
  EXPECT_FALSE(Client.ServerStatus() & ServerStatusAutocommit);
  EXPECT_EQ(QueryValue(Client, "SELECT 1"), "1");
  // SELECT 1 touches no table, yet the bit is set: a result set is enough while autocommit is off,
  // as in the scripted ResultHeader test.
  EXPECT_TRUE(Client.ServerStatus() & ServerStatusInTrans);
  Exec(Client, "ROLLBACK");
  Exec(Client, "SET autocommit = 1");
  // Masking both bits checks two things at once: autocommit is back on and the transaction bit is
  // gone.
  EXPECT_EQ(Client.ServerStatus() & (ServerStatusInTrans | ServerStatusAutocommit), ServerStatusAutocommit);
}

TEST_P(QueryReal, ProcessListShowsThisConnection) {
  auto list = Client.ListProcesses();
  ASSERT_NE(list, nullptr) << Client.LastErrorNo() << " " << Client.LastError();
  // The rows are already held by the client, which is why the connection can be Ready while the
  // list is still being walked.
  EXPECT_TRUE(list->Stored());
  ASSERT_GE(list->FieldsCount(), 8);
  EXPECT_EQ(list->FieldDef(0)->Name, "Id");
  EXPECT_EQ(list->FieldDef(1)->Name, "User");
  EXPECT_EQ(Client.Status(), TMysqlStatus::Ready);
  // Without this the loop could match no row, check nothing and still pass.
  bool found = false;
  for (list->First(); !list->Eof(); list->Next()) {
    if (std::to_string(Client.ThreadId()) == list->FieldValue(0)) {
      found = true;
      EXPECT_STREQ(list->FieldValue(1), NoPassUser);
      EXPECT_STREQ(list->FieldValue(3), RealServer::Get().Db.c_str());
    }
  }
  EXPECT_TRUE(found);
  // After a stored result the affected rows are the number of rows read.
  EXPECT_EQ(Client.AffectedRows(), list->RowsCount());
  EXPECT_EQ(QueryValue(Client, "SELECT 1"), "1");
}
