// The compressed block format, byte for byte against a scripted peer: what
// goes out plain and what compressed, how blocks are taken apart into
// packets and packets gathered from blocks, and the faults that end a read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlErrors.h"
#include "uMysqlNet.h"
#include "wsock.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// A block as it arrived: its three header fields and its data, undecoded.
struct RawBlock {
  uint32_t Length = 0;
  uint8_t Seq = 0;
  uint32_t Uncompressed = 0;
  Bytes Data;
};

bool ReadRawBlock(FakeConnection& c, RawBlock& block) {
  Bytes header;
  if (!c.ReadRaw(header, 7)) return false;
  block.Length = header[0] | (header[1] << 8) | (header[2] << 16);
  block.Seq = header[3];
  block.Uncompressed = header[4] | (header[5] << 8) | (header[6] << 16);
  return c.ReadRaw(block.Data, block.Length);
}

Bytes Inflate(const RawBlock& block) {
  if (block.Uncompressed == 0) return block.Data;
  Bytes out(block.Uncompressed);
  uLongf size = block.Uncompressed;
  if (::uncompress(out.data(), &size, block.Data.data(), block.Data.size()) != Z_OK) return {};
  out.resize(size);
  return out;
}

Bytes Deflate(const Bytes& data) {
  uLongf size = compressBound(data.size());
  Bytes out(size);
  ::compress(out.data(), &size, data.data(), data.size());
  out.resize(size);
  return out;
}

Bytes Header3(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16)};
}

// A block with any header values, compressed data given as is.
Bytes BlockBytes(uint32_t length, uint8_t seq, uint32_t uncompressed, const Bytes& data) {
  return Concat({Header3(length), {seq}, Header3(uncompressed), data});
}

// A plain packet with a chosen sequence byte (inside blocks it is not checked).
Bytes Framed(const Bytes& payload, uint8_t seq = 0) { return FramePacket(seq, payload); }

Bytes Pattern(size_t size) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>("wirecask row "[i % 13] + (i / 4096) % 7);
  return out;
}

Bytes Noise(size_t size) {
  Bytes out(size);
  uint32_t x = 2463534242u;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return out;
}

// A packet layer with compression on, connected to the scripted peer: the
// script reads and writes the blocks itself, then the peer hangs up.
class CompressedLink {
 public:
  explicit CompressedLink(std::function<void(FakeConnection&)> script)
      : FServer({{[script](Peer& p) { script(p.Conn); }, Hangup()}}) {
    EXPECT_EQ(Net.Open(VioTcp, "127.0.0.1", "", FServer.Port(), 0, true), 0);
    Net.SetCompress(true);
  }
  ~CompressedLink() { Finish(); }
  // Closes the client side and waits for the peer's script to end.
  void Finish() {
    Net.Close();
    FServer.Join();
  }

  TMysqlNet Net;

 private:
  ScriptedPeer FServer;
};

std::string ReadText(TMysqlNet& net) {
  const int32_t n = net.SafeRead();
  if (n < 0) return "<" + std::to_string(net.ErrorNumber()) + ">";
  EXPECT_EQ(net.ReadPos()[n], 0) << "no zero byte after the payload";
  return std::string(reinterpret_cast<const char*>(net.ReadPos()), static_cast<size_t>(n));
}

}  // namespace

TEST(CompressedSend, SmallOrIncompressibleUnitsGoOutPlain) {
  struct Case {
    const char* What;
    Bytes Payload;
    bool Compressed;
  } cases[] = {
      {"a 70-byte lookup", ToBytes("SELECT seq, CONCAT('name-', seq) FROM seq_1_to_100000 WHERE seq = 42"), false},
      {"255 collected bytes", Bytes(251, 'a'), false},
      {"256 collected bytes", Bytes(252, 'a'), true},
      {"300 bytes that do not shrink", Noise(300), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    RawBlock block;
    {
      CompressedLink link([&](FakeConnection& conn) {
        ReadRawBlock(conn, block);
        conn.ReadToEnd();
      });
      ASSERT_EQ(link.Net.WritePacket(c.Payload.data(), static_cast<uint32_t>(c.Payload.size())), 0);
      ASSERT_EQ(link.Net.Flush(), 0);
    }
    const uint32_t collected = static_cast<uint32_t>(c.Payload.size()) + 4;
    EXPECT_EQ(block.Seq, 0);
    if (c.Compressed) {
      EXPECT_EQ(block.Uncompressed, collected);
      EXPECT_LT(block.Length, collected);
    } else {
      EXPECT_EQ(block.Uncompressed, 0u);
      EXPECT_EQ(block.Length, collected);
    }
    // The plain packet inside carries sequence byte 0.
    EXPECT_EQ(Hex(Inflate(block)), Hex(Framed(c.Payload, 0)));
  }
}

TEST(CompressedRead, OneBlockOfThreePacketsNeedsNoFurtherRead) {
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed block" : "plain block");
    CompressedLink link([&](FakeConnection& conn) {
      // Inner sequence bytes are not examined.
      conn.SendBlock(0, Concat({Framed(ToBytes("first"), 7), Framed(ToBytes("second"), 200),
                                Framed(ToBytes("third"), 0)}),
                     compress);
      conn.Close();  // a second block read would find the stream closed
    });
    // Each payload ends in a zero written over the next packet's first
    // header byte, which has to be given back before that packet is found.
    EXPECT_EQ(ReadText(link.Net), "first");
    EXPECT_EQ(ReadText(link.Net), "second");
    EXPECT_EQ(ReadText(link.Net), "third");
    EXPECT_EQ(link.Net.ErrorNumber(), 0);
  }
}

TEST(CompressedRead, PacketSplitOverBlocksIsGathered) {
  const Bytes big = Pattern(100);
  const Bytes stream = Concat({Framed(big, 1), Framed(ToBytes("next"), 2)});
  // Split inside the packet header, and inside the payload.
  for (size_t split : {2u, 30u}) {
    for (bool compress : {false, true}) {
      SCOPED_TRACE("split at " + std::to_string(split) + (compress ? ", compressed" : ", plain"));
      CompressedLink link([&](FakeConnection& conn) {
        conn.SendBlock(0, Bytes(stream.begin(), stream.begin() + static_cast<long>(split)), compress);
        conn.SendBlock(1, Bytes(stream.begin() + static_cast<long>(split), stream.end()), compress);
        conn.ReadToEnd();
      });
      const int32_t n = link.Net.SafeRead();
      ASSERT_EQ(n, 100) << link.Net.ErrorNumber();
      EXPECT_EQ(Bytes(link.Net.ReadPos(), link.Net.ReadPos() + n), big);
      EXPECT_EQ(link.Net.ReadPos()[n], 0);
      EXPECT_EQ(ReadText(link.Net), "next");
    }
  }
}

// A block whose zlib data inflates to another length than its header
// claims, more or fewer bytes, is refused at once: nothing of it is handed
// out, and the read waits for nothing more.
Bytes DeflatedBlock(const Bytes& plain, uint32_t claimed, const Bytes& behind = {}) {
  const Bytes data = Concat({Deflate(plain), behind});
  return BlockBytes(static_cast<uint32_t>(data.size()), 0, claimed, data);
}

TEST(CompressedRead, FaultsEndTheReadAndCloseTheTransport) {
  const Bytes hello = Framed(ToBytes("hello"));  // 9 bytes
  const Bytes deflated = Deflate(hello);
  struct Case {
    const char* What;
    Bytes Sent;
    int32_t Error;
  } cases[] = {
      {"zlib data that does not decompress", BlockBytes(13, 0, 10, ToBytes("not zlib data")), CrServerLost},
      {"no zlib bytes with an uncompressed length", BlockBytes(0, 0, 10, {}), CrServerLost},
      {"an uncompressed length longer than the data inflates to", DeflatedBlock(hello, 100), CrServerLost},
      {"one byte longer", DeflatedBlock(hello, 10), CrServerLost},
      {"an uncompressed length shorter than the data inflates to", DeflatedBlock(hello, 8), CrServerLost},
      {"zlib data cut short", BlockBytes(6, 0, 9, Bytes(deflated.begin(), deflated.begin() + 6)), CrServerLost},
      {"bytes behind the end of the zlib data", DeflatedBlock(hello, 9, ToBytes("xyz")), CrServerLost},
      {"block sequence number 1 where 0 is due", BlockBytes(9, 1, 0, Framed(ToBytes("hello"))), CrServerLost},
      {"inner packet longer than MaxPacketSize", BlockBytes(4, 0, 0, Concat({Header3(MinMaxPacketSize + 1), {0}})),
       CrNetPacketTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CompressedLink link([&](FakeConnection& conn) {
      conn.SendRaw(c.Sent);
      conn.ReadToEnd();
    });
    link.Net.SetMaxPacketSize(MinMaxPacketSize);
    EXPECT_EQ(link.Net.SafeRead(), -1);
    EXPECT_EQ(link.Net.ErrorNumber(), c.Error);
    EXPECT_EQ(link.Net.ErrorMessage().rfind(ClientErrorText(c.Error), 0), 0u) << link.Net.ErrorMessage();
    EXPECT_FALSE(link.Net.Connected());
  }
}

TEST(CompressedLargePackets, OverSixteenKiBSpansSeveralBlocksBothWays) {
  const Bytes payload = Pattern(20000);
  std::vector<RawBlock> blocks;
  Bytes arrived;
  CompressedLink link([&](FakeConnection& conn) {
    RawBlock block;
    while (arrived.size() < payload.size() + 4 && ReadRawBlock(conn, block)) {
      blocks.push_back(block);
      const Bytes data = Inflate(block);
      arrived.insert(arrived.end(), data.begin(), data.end());
    }
    // Echo it back in blocks of 7000 bytes, the last one uncompressed; the
    // first block read takes the number after the three sent.
    for (size_t at = 0, seq = blocks.size(); at < arrived.size(); at += 7000, ++seq) {
      const size_t end = std::min(arrived.size(), at + 7000);
      conn.SendBlock(static_cast<uint8_t>(seq), Bytes(arrived.begin() + static_cast<long>(at),
                                                      arrived.begin() + static_cast<long>(end)),
                     end != arrived.size());
    }
    conn.ReadToEnd();
  });
  ASSERT_EQ(link.Net.WritePacket(payload.data(), 20000), 0);
  ASSERT_EQ(link.Net.Flush(), 0);
  const int32_t n = link.Net.SafeRead();
  ASSERT_EQ(n, 20000) << link.Net.ErrorNumber();
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), link.Net.ReadPos()));
  link.Finish();
  // A full packet buffer leaves as one block each: 8192, 8192, then the rest.
  ASSERT_EQ(blocks.size(), 3u);
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].Seq, i);
    EXPECT_NE(blocks[i].Uncompressed, 0u);
  }
  EXPECT_EQ(blocks[0].Uncompressed, 8192u);
  EXPECT_EQ(blocks[2].Uncompressed, 20004u - 2 * 8192);
  EXPECT_EQ(Hex(Bytes(arrived.begin(), arrived.begin() + 4)), "20 4E 00 00");
}

// The pieces of one packet in the uncompressed stream `s`: their payload
// lengths, up to the first one shorter than 16777215 bytes, and their
// payloads joined; empty when the stream does not hold them all yet.
std::vector<uint32_t> PiecesIn(const Bytes& s, Bytes& joined) {
  std::vector<uint32_t> lengths;
  joined.clear();
  for (size_t at = 0; at + 4 <= s.size();) {
    const uint32_t n = s[at] | (s[at + 1] << 8) | (s[at + 2] << 16);
    if (at + 4 + n > s.size()) break;
    lengths.push_back(n);
    joined.insert(joined.end(), s.begin() + static_cast<long>(at + 4), s.begin() + static_cast<long>(at + 4 + n));
    at += 4 + n;
    if (n < MaxPiece) return lengths;
  }
  return {};
}

// Packets of 16 MiB and more go out as pieces inside the blocks, and come
// back whole from blocks cut at other places, with the next packet of the
// same block after them.
TEST(CompressedLargePackets, PiecesOfSixteenMiBAndMoreBothWays) {
  struct Case {
    uint32_t Size;
    std::vector<uint32_t> Pieces;
    // The packet buffer grown first past what one block's header can say
    // (by a large packet read before): the buffer-fulls still go out as
    // blocks of at most MaxPiece bytes.
    uint32_t GrownTo = 0;
  } cases[] = {
      {MaxPiece - 1, {MaxPiece - 1}},
      {MaxPiece, {MaxPiece, 0}},
      {2 * MaxPiece + 5, {MaxPiece, MaxPiece, 5}},
      {2 * MaxPiece + 5, {MaxPiece, MaxPiece, 5}, 20u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size) + (c.GrownTo != 0 ? ", grown buffer" : ""));
    const Bytes payload = Pattern(c.Size);
    std::vector<uint32_t> pieces;
    Bytes joined;
    bool inOrder = true;
    CompressedLink link([&](FakeConnection& conn) {
      Bytes arrived;
      RawBlock block;
      uint8_t expected = 0;
      while (pieces.empty() && ReadRawBlock(conn, block)) {
        inOrder = inOrder && block.Seq == expected++;
        const Bytes data = Inflate(block);
        arrived.insert(arrived.end(), data.begin(), data.end());
        pieces = PiecesIn(arrived, joined);
      }
      const Bytes after = Concat({arrived, FramePacket(0, ToBytes("after"))});
      for (size_t at = 0, seq = expected; at < after.size(); at += 1 << 20, ++seq) {
        const size_t end = std::min(after.size(), at + (1 << 20));
        conn.SendBlock(static_cast<uint8_t>(seq),
                       Bytes(after.begin() + static_cast<long>(at), after.begin() + static_cast<long>(end)), true);
      }
      conn.ReadToEnd();
    });
    if (c.GrownTo != 0) {
      ASSERT_TRUE(link.Net.GrowBuffer(c.GrownTo));
    }
    ASSERT_EQ(link.Net.WritePacket(payload.data(), c.Size), 0);
    ASSERT_EQ(link.Net.Flush(), 0);
    const int32_t n = link.Net.SafeRead();
    ASSERT_EQ(n, static_cast<int32_t>(c.Size)) << link.Net.ErrorNumber();
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), link.Net.ReadPos()));
    EXPECT_EQ(link.Net.ReadPos()[n], 0);
    EXPECT_EQ(ReadText(link.Net), "after");
    link.Finish();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(pieces, c.Pieces);
    EXPECT_TRUE(joined == payload);
  }
}

// Whatever the server sent beyond an answer is dropped before the next
// command, also when it arrived in the same compressed block as the answer:
// the next statement reads its own answer, not the rest of the last one.
TEST(CompressedRead, LeftoversOfAnAnswerAreNotTheNextAnswer) {
  const Bytes field = FieldPacket("t", "a", 11, 3, 0, 0);
  struct Case {
    const char* What;
    std::vector<Bytes> First;  // packets of the first answer, one unit on the wire
    Bytes Trailer;             // raw bytes sent behind them
  } cases[] = {
      {"a stray packet after an OK packet", {OkPacket(1), OkPacket(99)}, {}},
      {"a second result set behind the first",
       {{1}, field, EndMarker(), RowPacket({"a"}), EndMarker(), {1}, field, EndMarker(), RowPacket({"b"}),
        EndMarker()},
       {}},
      {"an error packet among the field packets",
       {{2}, field, ErrPacket(1105, "cut"), field, EndMarker(), RowPacket({"1", "2"}), EndMarker()},
       {}},
      {"a header announcing 16 MiB behind an OK packet", {OkPacket(1)}, {0xFF, 0xFF, 0xFF, 5}},
  };
  for (bool compress : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.What) + (compress ? ", compressed" : ", plain"));
      GreetingSpec spec;
      spec.Capabilities = compress ? 0x002C : 0x000C;
      // Each answer in one unit: a plain run of packets, or one block.
      const Step answers = [&k, compress](Peer& p) {
        FakeConnection& c = p.Conn;
        const std::vector<Bytes> answers[] = {k.First, {OkPacket(7)}};
        for (const std::vector<Bytes>& answer : answers) {
          Bytes command;
          uint8_t seq = 0;
          if (!(compress ? c.ReadBlock(command, &seq) : c.ReadPacket(command, &seq))) return;
          Bytes unit;
          uint8_t inner = compress ? 1 : static_cast<uint8_t>(seq + 1);
          for (const Bytes& packet : answer) {
            const Bytes framed = FramePacket(inner++, packet);
            unit.insert(unit.end(), framed.begin(), framed.end());
          }
          if (&answer == &answers[0]) unit.insert(unit.end(), k.Trailer.begin(), k.Trailer.end());
          if (compress) c.SendBlock(static_cast<uint8_t>(seq + 1), unit, true);
          else c.SendRaw(unit);
        }
      };
      // After the answers, a client that waits for more finds the stream ended.
      ScriptedPeer server({{Greet(spec), Login(), answers}});
      TMysqlClient client;
      client.SetHost("127.0.0.1");
      client.SetPort(server.Port());
      client.SetUser("u");
      client.SetCompressLocal(true);
      client.SetShouldReconnect(false);
      ASSERT_TRUE(client.Connect()) << client.LastError();
      ASSERT_EQ(client.Net().Compress(), compress);
      bool executed = false;
      client.Query("SELECT a", true, executed);
      auto second = client.Query("UPDATE t SET a = 1", true, executed);
      EXPECT_TRUE(executed) << client.LastErrorNo() << " " << client.LastError();
      EXPECT_EQ(second, nullptr);
      EXPECT_EQ(client.AffectedRows(), 7u);
      EXPECT_EQ(client.LastErrorNo(), 0);
      client.Close();
      server.Join();
    }
  }
}

// After a large compressed answer the client gives back the memory it took
// for it: the packet buffer and the compression work areas, whether the
// result was stored or streamed.
TEST(CompressedReal, LargeValueLeavesNoLargeWorkArea) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, true));
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "stored" : "used");
    bool executed = false;
    auto result = client.Query("SELECT REPEAT('wirecask', 250000)", store, executed);
    ASSERT_NE(result, nullptr) << client.LastError();
    result->FetchLengths();
    EXPECT_EQ(result->FieldLength(0), 2000000u);
    if (!store) result->Next();  // reads the end marker: the stream is over
    EXPECT_EQ(client.Status(), TMysqlStatus::Ready);
    EXPECT_EQ(client.Net().BufferSize(), 8192);
    EXPECT_LE(client.Net().WorkAreaBytes(), 2u * 8192);
  }
}

// zlib's streams are made once per connection and only as needed: a
// connection whose statements are all short never makes the deflate
// stream (some 22 KB), and the inflate stream, made for the first answer
// and reset for every block after it, never makes zlib's window (32 KB).
// A long statement makes the deflate stream; Close frees both.
TEST(CompressedReal, StreamsAreMadeOnceAndOnlyAsNeeded) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  ASSERT_TRUE(ConnectReal(client, true));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(QueryValue(client, "SELECT REPEAT('abc', 1000)").size(), 3000u);
  const size_t inflating = client.Net().CodecBytes();
  EXPECT_GT(inflating, 0u);
  EXPECT_LT(inflating, 16u * 1024);
  const std::string longer = "SELECT LENGTH('" + std::string(1000, 'x') + "')";
  EXPECT_EQ(QueryValue(client, longer), "1000");
  const size_t both = client.Net().CodecBytes();
  EXPECT_GT(both, inflating);
  EXPECT_LT(both, inflating + 32u * 1024);
  EXPECT_EQ(QueryValue(client, longer), "1000");
  EXPECT_EQ(client.Net().CodecBytes(), both);
  client.Close();
  EXPECT_EQ(client.Net().CodecBytes(), 0u);
}

// Compression on, then off, then on again on one client against the real
// server (with CompressLocal, as it is on this machine): each login asks for
// what Compress says then (the server's own status shows it), and
// ClientFlag reads what that login sent.
TEST(CompressOption, DecidesEachLoginAgainstTheRealServer) {
  WIRECASK_REQUIRE_SERVER();
  TMysqlClient client;
  for (const bool compress : {true, false, true, false}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    ASSERT_TRUE(ConnectReal(client, compress));
    EXPECT_EQ(QueryValue(client, "SHOW SESSION STATUS LIKE 'Compression'", 1), compress ? "ON" : "OFF");
    EXPECT_EQ((client.ClientFlag() & ClientCompress) != 0, compress);
    EXPECT_EQ(client.ClientFlag() & ~0xFFFFu, 0u);
    client.Close();
  }
}

// A connection that stays on this machine is not compressed unless
// CompressLocal says so: the login's flags, byte for byte, over loopback
// TCP to an address and to "localhost", and over the local socket. Compress
// keeps reading what was written; Compressed says what the connection does.
TEST(CompressLocal, LoopbackLoginsAskForCompressionOnlyWhenTold) {
  GreetingSpec spec;
  spec.Capabilities = 0x002C;  // compression offered
  enum class Via { Address, LocalHost, LocalSocket };
  struct Case {
    const char* What;
    Via Where;
    bool Local;
    const char* Reply;
  } cases[] = {
      {"127.0.0.1", Via::Address, false, "85 20 00 00 00 75 00 00 00"},
      {"127.0.0.1 with CompressLocal", Via::Address, true, "A5 20 00 00 00 75 00 00 00"},
      {"localhost", Via::LocalHost, false, "85 20 00 00 00 75 00 00 00"},
      {"localhost with CompressLocal", Via::LocalHost, true, "A5 20 00 00 00 75 00 00 00"},
      {"the local socket", Via::LocalSocket, false, "85 20 00 00 00 75 00 00 00"},
      {"the local socket with CompressLocal", Via::LocalSocket, true, "A5 20 00 00 00 75 00 00 00"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    if (k.Where == Via::LocalSocket && !net::HasLocalSockets()) continue;  // Windows: Win32 pipes (tests/win32/)
    const std::vector<Script> scripts = {{Greet(spec), Login()}};
    std::unique_ptr<ScriptedPeer> peer = k.Where == Via::LocalSocket
                                             ? std::make_unique<ScriptedPeer>(SocketPathFor("compress-local"), scripts)
                                             : std::make_unique<ScriptedPeer>(scripts);
    TMysqlClient client;
    client.SetHost(k.Where == Via::LocalHost ? "localhost" : "127.0.0.1");
    client.SetPort(peer->Port());
    if (k.Where == Via::LocalSocket) {
      client.SetUseNamedPipe(true);
      client.SetUnixSocket(peer->SocketPath());
    }
    client.SetUser("u");
    client.SetShouldReconnect(false);
    client.SetCompressLocal(k.Local);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    EXPECT_TRUE(client.Compress());
    EXPECT_EQ(client.CompressLocal(), k.Local);
    EXPECT_EQ(client.Compressed(), k.Local);
    EXPECT_EQ((client.ClientFlag() & ClientCompress) != 0, k.Local);
    client.Close();
    EXPECT_FALSE(client.Compressed());
    peer->Join();
    EXPECT_EQ(Hex(peer->LoginReply(0)), k.Reply);
  }
}

// The same against the real server, whose own status says whether the
// session is compressed: the defaults over loopback are not; CompressLocal
// makes them so; Compress(false) wins over it.
TEST(CompressLocal, DecidesLoopbackConnectionsToTheRealServer) {
  WIRECASK_REQUIRE_SERVER();
  struct Case {
    bool Compress, Local;
    const char* Status;
  } cases[] = {{true, false, "OFF"}, {true, true, "ON"}, {false, true, "OFF"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Compress ? "Compress" : "no Compress") + (k.Local ? ", CompressLocal" : ""));
    TMysqlClient client;
    AimAtReal(client, NoPassUser, "", k.Compress);
    client.SetCompressLocal(k.Local);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    EXPECT_EQ(QueryValue(client, "SHOW SESSION STATUS LIKE 'Compression'", 1), k.Status);
    EXPECT_EQ(client.Compressed(), std::string(k.Status) == "ON");
    EXPECT_EQ(client.Compress(), k.Compress);
  }
}

// Which addresses count as this machine's.
TEST(CompressLocal, LoopbackAddresses) {
  struct Case {
    const char* Address;
    bool Loopback;
  } cases[] = {
      {"127.0.0.1", true},     {"127.255.3.9", true},  {"::1", true},           {"::ffff:127.0.0.1", true},
      {"::ffff:127.9.9.9", true}, {"128.0.0.1", false}, {"10.0.0.1", false},   {"192.168.1.127", false},
      {"::2", false},          {"::ffff:10.0.0.1", false}, {"fe80::1", false}, {"::127.0.0.1", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Address);
    std::vector<platform::TSocketAddress> found;
    ASSERT_EQ(platform::LookupAddresses(k.Address, 3306, found), 0);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(platform::IsLoopbackAddress(found[0]), k.Loopback);
  }
}
