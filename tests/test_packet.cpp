// The packet layer: framing, buffer growth, sequence numbers, error packets,
// draining of stale input, and packets too large to frame.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Since 7 is odd, 256 bytes in a row all differ (3, 10, 17 and so on), so data that is shifted or
// lost by less than that shows up in a comparison.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// Returns void because ASSERT_EQ needs it. A failed open ends this helper, not the test that
// called it.
void OpenTo(TMysqlNet& net, const ScriptedPeer& server) {
  ASSERT_EQ(net.Open(VioTcp, "127.0.0.1", "", server.Port(), 0, true), 0) << net.ErrorMessage();
}

}  // namespace

TEST(PacketRead, BufferGrowsOnlyWhenThePayloadAndItsZeroDoNotFit) {
  struct Case {
    size_t Length;
    int32_t BufferSize;
  };
  // The buffer must hold the length plus one: 8191 + 1 just fits 8192, while 8192 + 1 needs more
  // and gets 12288, three times 4096. The lengths must rise, because all are read over one
  // connection and the buffer keeps its size. The last is the longest payload that fits one piece,
  // as a length of 16777215 announces another.
  const Case cases[] = {{8191, 8192}, {8192, 12288}, {12287, 12288}, {16777214, 16777216}};
  std::vector<Bytes> packets;
  for (const Case& k : cases) packets.push_back(Pattern(k.Length));
  ScriptedPeer server({{Then(packets), Silent()}});
  TMysqlNet net;
  OpenTo(net, server);
  for (const Case& k : cases) {
    ASSERT_EQ(net.SafeRead(), static_cast<int32_t>(k.Length)) << net.ErrorMessage();
    EXPECT_EQ(net.BufferSize(), k.BufferSize) << k.Length;
    const Bytes expected = Pattern(k.Length);
    EXPECT_EQ(std::memcmp(net.ReadPos(), expected.data(), k.Length), 0) << k.Length;
    // The zero behind the payload lies outside the length returned, and it is the reason for the
    // extra byte.
    EXPECT_EQ(net.ReadPos()[k.Length], 0) << k.Length;
  }
  net.Close();
}

TEST(PacketRead, BrokenStreamsCloseTheTransport) {
  struct Case {
    const char* Name;
    Bytes Raw;  // what the peer sends before it closes
    int32_t Error;
  };
  // A header is three bytes of length, low byte first, then the sequence number. So 05 00 00 00
  // promises five bytes, of which two arrive.
  const Case cases[] = {
      {"a first piece of 16777215 bytes, then nothing", {0xFF, 0xFF, 0xFF, 0x00}, 2013},
      {"sequence number 1 where 0 is due", {0x01, 0x00, 0x00, 0x01, 'x'}, 2013},
      {"empty packet", {0x00, 0x00, 0x00, 0x00}, 2013},
      {"stream ends inside the header", {0x05, 0x00}, 2013},
      {"stream ends inside the payload", {0x05, 0x00, 0x00, 0x00, 'a', 'b'}, 2013},
      {"nothing at all", {}, 2013},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // The hangup turns missing bytes into the end of the stream; without it the read would go on
    // waiting for them.
    ScriptedPeer server({{Raw(k.Raw), Hangup()}});
    TMysqlNet net;
    OpenTo(net, server);
    EXPECT_EQ(net.SafeRead(), -1);
    EXPECT_EQ(net.ErrorNumber(), k.Error);
    EXPECT_EQ(net.ErrorMessage(), ClientErrorText(k.Error));
    EXPECT_FALSE(net.Connected());
    EXPECT_EQ(net.ReadPacket(), -1);  // nothing more is read from a closed transport
  }
}

TEST(PacketRead, ErrorPacketsSetTheServersNumberAndText) {
  const std::string text20 = "No database selected";
  const std::string text300(300, 'e');
  struct Case {
    const char* Name;
    Bytes Payload;
    uint32_t Protocol;
    int32_t Number;
    std::string Text;
  };
  // Behind 0xFF come two bytes of number, low byte first, then the text. 1046 is 0x0416, so under
  // protocol 9, where no number is read, 0x16 0x04 become the start of the text and the number is
  // 2000. Under protocol 10 a packet needs at least four bytes: with three, even a complete number
  // is ignored.
  const std::vector<Case> cases = {
      {"protocol 10", ErrPacket(1046, text20), 10, 1046, text20},
      {"protocol 9: no number", ErrPacket(1046, text20), 9, 2000, "\x16\x04" + text20},
      {"text cut to 199", ErrPacket(1064, text300), 10, 1064, std::string(199, 'e')},
      {"text ends at a zero byte", ErrPacket(1105, std::string("abc\0def", 7)), 10, 1105, "abc"},
      {"four bytes", ErrPacket(1105, "x"), 10, 1105, "x"},
      {"three bytes", {0xFF, 0x16, 0x04}, 10, 2000, "Unknown MySQL error"},
      {"one byte", {0xFF}, 10, 2000, "Unknown MySQL error"},
  };
  std::vector<Bytes> packets;
  for (const Case& k : cases) packets.push_back(k.Payload);
  ScriptedPeer server({{Then(packets), Silent()}});
  TMysqlNet net;
  OpenTo(net, server);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // Set before the read, because the version decides how the error packet is taken apart.
    net.SetProtocolVersion(k.Protocol);
    EXPECT_EQ(net.SafeRead(), -1);
    EXPECT_EQ(net.ErrorNumber(), k.Number);
    EXPECT_EQ(net.ErrorMessage(), k.Text);
    EXPECT_TRUE(net.Connected());  // an error packet is an answer, not a failure of the stream
  }
  net.Close();
}

// A server that finds a packet too large reports 1153 and hangs up. The failed read that follows
// must keep that cause and give 2020, not the 2013 of an ordinary lost connection.
TEST(PacketRead, FailedReadAfterAnErrorPacketWith1153Gives2020) {
  ScriptedPeer server({{Then({ErrPacket(1153, "Got a packet bigger than")}), Hangup()}});
  TMysqlNet net;
  OpenTo(net, server);
  EXPECT_EQ(net.SafeRead(), -1);
  EXPECT_EQ(net.ErrorNumber(), 1153);
  EXPECT_EQ(net.SafeRead(), -1);
  EXPECT_EQ(net.ErrorNumber(), 2020);
  EXPECT_EQ(net.ErrorMessage(), "Got packet bigger than 'max_allowed_packet'");
  EXPECT_FALSE(net.Connected());
}

TEST(PacketWrite, LargeCommandLeavesInBufferSizedWrites) {
  const Bytes data = Pattern(20000);
  ScriptedPeer server({{Silent()}});
  TMysqlNet net;
  OpenTo(net, server);
  std::vector<int32_t> writes;
  net.Vio().SetWriteObserver([&](int32_t n) { writes.push_back(n); });
  EXPECT_EQ(net.WriteCommand(CmdQuery, data.data(), static_cast<uint32_t>(data.size())), 0);
  // 4 bytes of header, the command byte and 20000 of data make 20005 = 8192 + 8192 + 3621. The
  // buffer is filled and sent again and again rather than grown.
  EXPECT_EQ(writes, (std::vector<int32_t>{8192, 8192, 3621}));
  // Opening an open connection changes nothing.
  EXPECT_EQ(net.Open(VioTcp, "127.0.0.1", "", server.Port(), 0, true), 0);
  // Still 1 after the one packet sent as number 0: a second Open does not start the count again.
  EXPECT_EQ(net.PacketNumber(), 1);
  EXPECT_EQ(net.BufferSize(), 8192);
  net.Close();
  server.Join();
  const std::vector<Received> packets = server.Packets(0);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].Seq, 0);
  ASSERT_EQ(packets[0].Payload.size(), 20001u);
  EXPECT_EQ(packets[0].Payload[0], CmdQuery);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), packets[0].Payload.begin() + 1));
}

TEST(PacketWrite, ClearInputDropsStaleInputReadAheadAndUnsentOutput) {
  Checkpoint stale;
  // Two packets in one write: the client reads the first, and the second
  // lands in its read-ahead with it.
  ScriptedPeer server(
      {{Raw(Concat({{1, 0, 0, 0, 'A'}, {1, 0, 0, 1, 'B'}})), Reach(stale), Answer({ToBytes("C")}), Silent()}});
  TMysqlNet net;
  OpenTo(net, server);
  // Waits until both packets are written, so that the first read can pick up 'B' along with 'A'.
  stale.Wait();
  ASSERT_EQ(net.SafeRead(), 1);
  EXPECT_EQ(net.ReadPos()[0], 'A');
  const uint8_t partial[] = {'x', 'y', 'z'};
  ASSERT_EQ(net.WritePacket(partial, 3), 0);  // collected, not flushed
  net.ClearInput();
  // The next command must start at 0, whatever was read or collected before.
  EXPECT_EQ(net.PacketNumber(), 0);
  ASSERT_EQ(net.WriteCommand(CmdPing, nullptr, 0), 0);
  ASSERT_EQ(net.SafeRead(), 1);
  EXPECT_EQ(net.ReadPos()[0], 'C');  // not the stale 'B'
  net.Close();
  server.Join();
  const std::vector<Received> packets = server.Packets(0);
  // Only the ping arrived, so "xyz" was dropped from the buffer and did not go out ahead of it.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].Seq, 0);
  EXPECT_EQ(packets[0].Payload, Bytes{CmdPing});
}

// A statement whose packet would be longer than MaxPacketSize is refused
// before anything is sent; one of exactly that length goes.
TEST(PacketWrite, PacketLongerThanMaxPacketSizeIsRefusedBeforeSending) {
  struct Case {
    uint32_t ArgLength;
    bool Sent;
  };
  constexpr uint32_t Bound = 1 << 20;
  // The command byte counts too: Bound - 1 makes a packet of exactly 1048576 bytes, Bound one of
  // 1048577. The last length is also beyond what a single piece can frame and gets the same
  // refusal.
  const Case cases[] = {{Bound - 1, true}, {Bound, false}, {16777300, false}};
  ScriptedPeer server({{Greet(), Login(), AnswerEach(AlwaysOk)}});
  TMysqlClient client;
  AimAt(client, server);
  // With reconnecting off, Connected and the ping below prove that the first connection outlived
  // the refusals.
  client.SetShouldReconnect(false);
  client.SetMaxPacketSize(Bound);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ArgLength);
    const std::string statement(k.ArgLength, 's');
    EXPECT_EQ(client.SimpleCommand(CmdQuery, statement, k.ArgLength, false, false), k.Sent ? 0 : -1);
    EXPECT_EQ(client.LastErrorNo(), k.Sent ? 0 : 2020);
    EXPECT_EQ(client.LastError(), k.Sent ? ""
                                         : "Got packet bigger than 'max_allowed_packet': a packet of more than "
                                           "MaxPacketSize (1048576 bytes)");
    EXPECT_TRUE(client.Connected());
  }
  EXPECT_TRUE(client.Ping()) << client.LastError();
  client.Close();
  server.Join();
  const std::vector<Received> packets = server.Packets(0);
  // A single query for three statements: the two refused ones left no trace on the wire.
  EXPECT_EQ(Commands(packets), (std::vector<uint8_t>{CmdQuery, CmdPing, CmdQuit}));
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].Payload.size(), Bound);
}
