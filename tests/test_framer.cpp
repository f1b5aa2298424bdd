// The framer alone: answers fed in every cut, the statuses of broken or
// oversized streams, its bounded memory, MaxPacketSize at its edges, and the
// bytes it frames against what the packet layer sends today.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ScriptedPeer.h"
#include "uMysqlEngine_Framer.h"
#include "uMysqlNet.h"
#include "uMysqlNet_Block.h"
#include "uMysqlNet_Bytes.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Bytes that compress in some stretches and not in others.
Bytes Mixed(size_t n, uint32_t seed = 1) {
  Bytes b(n);
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = (i / 4096) % 2 == 0 ? static_cast<uint8_t>("SELECT name FROM t WHERE id = "[i % 30])
                               : static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// A piece as it travels: its header (length and number) and its bytes.
Bytes Piece(uint8_t number, const Bytes& payload) { return FramePacket(number, payload); }

// How many pieces a payload of `length` bytes travels as.
size_t PieceCount(size_t length) { return length / MaxPiece + 1; }

// A header alone, for pieces whose payload a test sends later or never.
Bytes Header(uint32_t length, uint8_t number) {
  Bytes h(4);
  Store3(h.data(), length);
  h[3] = number;
  return h;
}

// The plain stream of `packets` numbered from `first` (inside blocks the
// numbers do not count; `numbered` false: all 0, as senders put them):
// pieces of MaxPiece joined by the reader.
Bytes PlainStream(const std::vector<Bytes>& packets, uint8_t first = 0, bool numbered = true) {
  Bytes out;
  uint8_t number = first;
  for (const Bytes& p : packets) {
    size_t at = 0;
    for (;;) {
      const size_t piece = std::min<size_t>(p.size() - at, MaxPiece);
      const Bytes h = Header(static_cast<uint32_t>(piece), numbered ? number++ : 0);
      out.insert(out.end(), h.begin(), h.end());
      out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(at),
                 p.begin() + static_cast<std::ptrdiff_t>(at + piece));
      at += piece;
      if (piece < MaxPiece) break;
    }
  }
  return out;
}

// A block of the plain stream's bytes, as the server may cut them.
struct BlockCut {
  size_t Length;  // plain bytes
  bool Zlib;
};

// The plain stream cut into blocks numbered from 0: as `cuts` says, the
// rest in one last block.
Bytes InBlocks(const Bytes& plain, const std::vector<BlockCut>& cuts, bool lastZlib = false) {
  Bytes out;
  size_t at = 0;
  uint8_t number = 0;
  auto add = [&](size_t length, bool zlib) {
    const Bytes part(plain.begin() + static_cast<std::ptrdiff_t>(at),
                     plain.begin() + static_cast<std::ptrdiff_t>(at + length));
    const Bytes block = FrameBlock(number++, part, zlib);
    out.insert(out.end(), block.begin(), block.end());
    at += length;
  };
  for (const BlockCut& c : cuts) add(c.Length, c.Zlib);
  if (at < plain.size()) add(plain.size() - at, lastZlib);
  return out;
}

// What came out of the framer: every packet's payload, and the status that
// stopped it.
struct Drained {
  std::vector<Bytes> Packets;
  TFramerStatus Last = TFramerStatus::NeedMore;
  bool ZerosBehind = true;  // a zero behind every payload handed out
};

// Takes every packet the framer has whole.
void TakeAll(TMysqlFramer& framer, Drained& d) {
  for (;;) {
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    d.Last = framer.Next(payload, length);
    if (d.Last != TFramerStatus::Packet) return;
    d.Packets.emplace_back(payload, payload + length);
    if (payload[length] != 0) d.ZerosBehind = false;
  }
}

// Feeds `stream` in the parts that `cuts` (positions, rising) make,
// taking packets after each part.
Drained FeedCut(TMysqlFramer& framer, const Bytes& stream, const std::vector<size_t>& cuts) {
  Drained d;
  size_t at = 0;
  auto feedTo = [&](size_t end) {
    bool retried = false;  // fed again after taking what a full input held
    while (at < end) {
      const size_t taken = framer.Feed(stream.data() + at, end - at);
      at += taken;
      TakeAll(framer, d);
      if (taken != 0 || (d.Last == TFramerStatus::NeedMore && !retried)) {
        retried = taken == 0;
        continue;
      }
      // No room even after taking: right only when the framer is stopped.
      if (d.Last == TFramerStatus::NeedMore) ADD_FAILURE() << "no room for more at byte " << at;
      return;
    }
  };
  for (size_t cut : cuts) feedTo(cut);
  feedTo(stream.size());
  return d;
}

Drained FeedByteByByte(TMysqlFramer& framer, const Bytes& stream) {
  std::vector<size_t> cuts;
  for (size_t i = 1; i < stream.size(); ++i) cuts.push_back(i);
  return FeedCut(framer, stream, cuts);
}

struct AnswerCase {
  const char* Name;
  std::vector<Bytes> Packets;
  bool Compress;
  std::vector<BlockCut> Cuts;  // with compression: the blocks
  bool LastZlib;
};

Bytes WireOf(const AnswerCase& k) {
  const Bytes plain = PlainStream(k.Packets);
  return k.Compress ? InBlocks(plain, k.Cuts, k.LastZlib) : plain;
}

std::vector<AnswerCase> Answers() {
  const Bytes ok = OkPacket();
  const Bytes row = RowPacket({"1", "abc", Null});
  const Bytes text300 = Mixed(300);
  const Bytes end = EndMarker();
  const std::vector<Bytes> result = {Bytes{1}, FieldPacket("t", "a", 11, 3, 0, 0), end, row, row, end};
  // The plain lengths of result's pieces: 5, then the field, ...
  const size_t first = 4 + 1;
  return {
      {"several packets", result, false, {}, false},
      {"an empty packet between two", {ok, Bytes{}, ok}, false, {}, false},
      {"a longer packet", {text300, ok}, false, {}, false},
      {"several packets in one stored block", result, true, {}, false},
      {"several packets in one zlib block", {text300, ok, row}, true, {}, true},
      {"a packet spanning stored blocks", {text300, ok}, true, {{100, false}, {150, false}}, false},
      {"a packet spanning a zlib and a stored block", {text300, ok}, true, {{290, true}}, false},
      {"a header cut across blocks", result, true, {{first + 2, false}, {3, true}}, true},
      {"an empty block between two", {ok, row}, true, {{4 + ok.size(), false}, {0, false}}, false},
      {"a block per packet, zlib and stored", {text300, row, text300}, true,
       {{304, true}, {4 + row.size(), false}}, true},
      {"an empty packet inside a zlib block", {text300, Bytes{}, ok}, true, {}, true},
  };
}

}  // namespace

TEST(FramerReceive, AnswersComeOutTheSameAtEveryCut) {
  for (const AnswerCase& k : Answers()) {
    SCOPED_TRACE(k.Name);
    const Bytes wire = WireOf(k);
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
      TMysqlFramer framer;
      framer.SetCompress(k.Compress);
      const Drained d = FeedCut(framer, wire, {cut});
      ASSERT_EQ(d.Packets, k.Packets) << "cut at " << cut;
      EXPECT_EQ(d.Last, TFramerStatus::NeedMore);
      EXPECT_TRUE(d.ZerosBehind);
      EXPECT_EQ(framer.HeldInput(), 0u);
      EXPECT_EQ(framer.SequenceNumber(), k.Compress ? k.Cuts.size() + 1 : k.Packets.size());
    }
    TMysqlFramer framer;
    framer.SetCompress(k.Compress);
    const Drained d = FeedByteByByte(framer, wire);
    EXPECT_EQ(d.Packets, k.Packets) << "byte by byte";
    EXPECT_TRUE(d.ZerosBehind);
  }
}

TEST(FramerReceive, JoinedPiecesComeOutWholeAtCutsAroundEveryHeader) {
  // Pieces of MaxPiece bytes and the shorter last one, plain and in blocks:
  // cut around each header, and into parts of 1 MiB.
  const Bytes big = Mixed(MaxPiece + 10, 7);
  const Bytes exact = Mixed(MaxPiece, 9);  // ends with an empty piece
  const std::vector<Bytes> packets = {OkPacket(), big, exact, OkPacket(3)};
  const Bytes plain = PlainStream(packets);
  const size_t ok = 4 + OkPacket().size();
  std::vector<size_t> headers = {0, ok, ok + 4 + MaxPiece, ok + 4 + MaxPiece + 4 + 10};
  headers.push_back(headers.back() + 4 + MaxPiece);
  headers.push_back(headers.back() + 4);
  struct Mode {
    bool Compress;
    Bytes Wire;
  };
  // In blocks: a block of 1 MiB stored, one of zlib data, and blocks that cut
  // the pieces' headers.
  const Mode modes[] = {
      {false, plain},
      {true, InBlocks(plain, {{ok + 2, false}, {1u << 20, true}, {MaxPiece - 200, false}, {ok + 1000, true}}, true)},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.Compress ? "compressed" : "plain");
    // Around every piece header, or every block header.
    std::vector<size_t> starts = headers;
    if (m.Compress) {
      starts.clear();
      for (size_t at = 0; at < m.Wire.size(); at += BlockHeaderSize + Load3(m.Wire.data() + at)) starts.push_back(at);
    }
    std::vector<size_t> around;
    for (size_t h : starts) {
      for (size_t c = h > 3 ? h - 3 : 0; c <= h + 5 && c < m.Wire.size(); ++c) {
        if (around.empty() || c > around.back()) around.push_back(c);
      }
    }
    for (size_t c : around) {
      TMysqlFramer framer;
      framer.SetCompress(m.Compress);
      const Drained d = FeedCut(framer, m.Wire, {c});
      ASSERT_EQ(d.Packets.size(), packets.size()) << "cut at " << c;
      EXPECT_TRUE(d.Packets == packets) << "cut at " << c;
      EXPECT_TRUE(d.ZerosBehind);
    }
    std::vector<size_t> mib;
    for (size_t c = 1u << 20; c < m.Wire.size(); c += 1u << 20) mib.push_back(c);
    TMysqlFramer framer;
    framer.SetCompress(m.Compress);
    const Drained d = FeedCut(framer, m.Wire, mib);
    EXPECT_TRUE(d.Packets == packets);
    EXPECT_LE(framer.HeldBytes(), framer.MemoryBound());
  }
}

TEST(FramerReceive, APacketLyingWholeInTheInputIsHandedOutWhereItLies) {
  const Bytes text300 = Mixed(300);
  struct Case {
    const char* Name;
    bool Compress;
    Bytes Wire;
    bool InPlace;  // the second packet
  };
  const Bytes plain = PlainStream({OkPacket(), text300});
  const Case cases[] = {
      {"plain", false, plain, true},
      {"a stored block", true, InBlocks(plain, {}), true},
      {"a zlib block (inflated elsewhere)", true, InBlocks(plain, {}, true), false},
      {"spanning two stored blocks (gathered)", true, InBlocks(plain, {{100, false}}), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TMysqlFramer framer;
    framer.SetCompress(k.Compress);
    size_t room = 0;
    uint8_t* space = framer.InputSpace(room);
    ASSERT_NE(space, nullptr);
    ASSERT_GE(room, k.Wire.size());
    std::memcpy(space, k.Wire.data(), k.Wire.size());
    framer.Commit(k.Wire.size());
    EXPECT_EQ(framer.HeldInput(), k.Wire.size());
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(framer.Next(payload, length), TFramerStatus::Packet);
    ASSERT_EQ(framer.Next(payload, length), TFramerStatus::Packet);
    ASSERT_EQ(Bytes(payload, payload + length), text300);
    EXPECT_EQ(payload >= space && payload < space + room, k.InPlace);
    EXPECT_EQ(payload[length], 0);
    EXPECT_EQ(framer.HeldInput(), 0u);
    EXPECT_EQ(framer.Next(payload, length), TFramerStatus::NeedMore);
  }
}

TEST(FramerReceive, TheZeroBehindAPacketCoversNoByteOfTheNext) {
  // The zero lands on the next packet's first header byte, which must be back
  // when that packet is read.
  const Bytes a = ToBytes("first");
  const Bytes b(200, 'b');  // its header's first byte is 200
  for (bool compress : {false, true}) {
    const Bytes plain = PlainStream({a, b});
    const Bytes wire = compress ? InBlocks(plain, {}) : plain;
    TMysqlFramer framer;
    framer.SetCompress(compress);
    ASSERT_EQ(framer.Feed(wire.data(), wire.size()), wire.size());
    Drained d;
    TakeAll(framer, d);
    EXPECT_EQ(d.Packets, (std::vector<Bytes>{a, b})) << compress;
  }
}

// ---- Statuses ----

TEST(FramerStatus, SequenceNumbersOutOfStep) {
  struct Case {
    const char* Name;
    bool Compress;
    Bytes Wire;
    size_t Before;  // packets that come out first
  };
  const Bytes ok = OkPacket();
  const Case cases[] = {
      {"a first packet numbered 1", false, Piece(1, ok), 0},
      {"a second packet numbered as the first", false, Concat({Piece(0, ok), Piece(0, ok)}), 1},
      {"the second piece of a joined packet", false, Concat({Header(MaxPiece, 0), Bytes(MaxPiece, 'x'), Piece(2, ok)}), 0},
      {"a first block numbered 1", true, FrameBlock(1, Piece(0, ok), false), 0},
      {"a second block numbered 3", true, Concat({FrameBlock(0, Piece(0, ok), false), FrameBlock(3, Piece(1, ok), true)}), 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TMysqlFramer framer;
    framer.SetCompress(k.Compress);
    const Drained d = FeedCut(framer, k.Wire, {});
    EXPECT_EQ(d.Packets.size(), k.Before);
    EXPECT_EQ(d.Last, TFramerStatus::OutOfStep);
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(framer.Next(payload, length), TFramerStatus::OutOfStep);  // it stays
    framer.StartCommand();
    EXPECT_EQ(framer.HeldInput(), 0u);
    EXPECT_EQ(framer.Next(payload, length), TFramerStatus::NeedMore);
  }
}

TEST(FramerStatus, PacketsInsideBlocksKeepTheirOwnNumbersUnchecked) {
  const Bytes plain = Concat({Piece(7, OkPacket()), Piece(0, OkPacket(2)), Piece(200, OkPacket(3))});
  TMysqlFramer framer;
  framer.SetCompress(true);
  const Drained d = FeedCut(framer, InBlocks(plain, {{10, false}}, true), {});
  EXPECT_EQ(d.Packets, (std::vector<Bytes>{OkPacket(), OkPacket(2), OkPacket(3)}));
  EXPECT_EQ(d.Last, TFramerStatus::NeedMore);
}

TEST(FramerStatus, BadBlocks) {
  const Bytes plain = PlainStream({Mixed(400)});
  const Bytes zlib = FrameBlock(0, plain, true);  // header and zlib data
  auto withPlainLength = [&](uint32_t length) {
    Bytes b = zlib;
    Store3(b.data() + 4, length);
    return b;
  };
  Bytes cut(zlib.begin(), zlib.end() - 3);  // the zlib stream cut short
  Store3(cut.data(), static_cast<uint32_t>(cut.size() - BlockHeaderSize));
  Bytes behind = zlib;  // bytes behind the zlib stream, inside the block
  behind.insert(behind.end(), {1, 2, 3});
  Store3(behind.data(), static_cast<uint32_t>(behind.size() - BlockHeaderSize));
  Bytes notZlib = FrameBlock(0, plain, false);
  Store3(notZlib.data() + 4, static_cast<uint32_t>(plain.size()));
  struct Case {
    const char* Name;
    Bytes Wire;
  };
  const Case cases[] = {
      {"inflates to more than it claims", withPlainLength(static_cast<uint32_t>(plain.size() - 1))},
      {"inflates to fewer than it claims", withPlainLength(static_cast<uint32_t>(plain.size() + 1))},
      {"its zlib stream cut short", cut},
      {"bytes behind its zlib stream", behind},
      {"an uncompressed length with no data", Bytes{0, 0, 0, 0, 5, 0, 0}},
      {"no zlib data at all", notZlib},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TMysqlFramer framer;
    framer.SetCompress(true);
    const Drained d = FeedCut(framer, k.Wire, {});
    EXPECT_TRUE(d.Packets.empty());
    EXPECT_EQ(d.Last, TFramerStatus::BadBlock);
  }
}

TEST(FramerStatus, OversizedIsToldFromTheHeaderAndSkippedAsItArrives) {
  // A packet one byte past MaxPacketSize, then one that fits: told as soon
  // as the header is in, its payload then dropped as it comes.
  constexpr uint32_t max = MinMaxPacketSize;
  const Bytes over = Mixed(max + 1);
  const Bytes after = OkPacket(9);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    const Bytes plain = PlainStream({over, after});
    const Bytes wire = compress ? InBlocks(plain, {{4, false}, {30000, true}}, false) : plain;
    const size_t headerEnd = compress ? BlockHeaderSize + 4 : 4;
    TMysqlFramer framer;
    framer.SetCompress(compress);
    framer.SetMaxPacketSize(max);
    ASSERT_EQ(framer.Feed(wire.data(), headerEnd), headerEnd);
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(framer.Next(payload, length), TFramerStatus::Oversized);
    EXPECT_EQ(length, max + 1);
    EXPECT_EQ(framer.Next(payload, length), TFramerStatus::Oversized);  // until skipped
    framer.SkipOversized();
    Drained d = FeedByteByByte(framer, Bytes(wire.begin() + static_cast<std::ptrdiff_t>(headerEnd), wire.end()));
    EXPECT_EQ(d.Packets, std::vector<Bytes>{after});
    EXPECT_EQ(framer.SequenceNumber(), compress ? 3 : 2);
    EXPECT_EQ(framer.HeldInput(), 0u);
  }
}

TEST(FramerStatus, JoinedPiecesPastMaxPacketSizeAreToldAtTheirSecondHeader) {
  // MaxPacketSize 20 MiB: the first piece fits, the second makes it too
  // long; the rest of the joined packet is skipped piece by piece, its
  // numbers still checked.
  constexpr uint32_t max = 20u << 20;
  const Bytes full(MaxPiece, 'x');
  const Bytes wire = Concat({Header(MaxPiece, 0), full, Header(MaxPiece, 1), full, Header(5, 2), ToBytes("tail!"),
                             Piece(3, OkPacket())});
  TMysqlFramer framer;
  framer.SetMaxPacketSize(max);
  const size_t secondHeader = 4 + MaxPiece + 4;
  Drained d = FeedCut(framer, Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(secondHeader)), {});
  EXPECT_TRUE(d.Packets.empty());
  ASSERT_EQ(d.Last, TFramerStatus::Oversized);
  uint8_t* payload = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(framer.Next(payload, length), TFramerStatus::Oversized);
  EXPECT_EQ(length, 2 * MaxPiece);
  framer.SkipOversized();
  d = FeedCut(framer, Bytes(wire.begin() + static_cast<std::ptrdiff_t>(secondHeader), wire.end()), {});
  EXPECT_EQ(d.Packets, std::vector<Bytes>{OkPacket()});
  EXPECT_EQ(framer.SequenceNumber(), 4);
  EXPECT_LE(framer.HeldBytes(), framer.MemoryBound());
}

// ---- Memory ----

TEST(FramerMemory, InputPastTheBoundIsNotTakenAndHeldMemoryStaysBounded) {
  // A megabyte of small packets fed without taking any: the framer takes
  // what fits its input and no more; taken, they make room again.
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    std::vector<Bytes> packets(20000, OkPacket(1, 2, 2, "some info"));
    const Bytes plain = PlainStream(packets);
    const Bytes wire = compress ? InBlocks(plain, {{60000, false}, {60000, true}, {60000, false}}) : plain;
    TMysqlFramer framer;
    framer.SetCompress(compress);
    const size_t taken = framer.Feed(wire.data(), wire.size());
    EXPECT_LT(taken, wire.size());
    EXPECT_EQ(framer.Feed(wire.data() + taken, wire.size() - taken), 0u);  // full
    EXPECT_EQ(framer.HeldInput(), taken);
    EXPECT_LE(framer.HeldBytes(), framer.MemoryBound());
    Drained d = FeedCut(framer, Bytes(wire.begin() + static_cast<std::ptrdiff_t>(taken), wire.end()), {});
    EXPECT_EQ(d.Packets.size(), packets.size());
    EXPECT_LE(framer.HeldBytes(), framer.MemoryBound());
  }
}

TEST(FramerMemory, HeldMemoryStaysWithinTheBoundForTheLongestPackets) {
  // The longest packet MaxPacketSize allows, plain and compressed, in parts
  // of every size from one byte on: held memory never passes the bound.
  constexpr uint32_t max = MinMaxPacketSize;
  const Bytes longest = Mixed(max);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    const Bytes plain = PlainStream({longest, OkPacket()});
    const Bytes wire = compress ? InBlocks(plain, {{40000, true}, {20000, false}}, true) : plain;
    for (size_t part : {size_t{1}, size_t{1000}, size_t{65536}, wire.size()}) {
      TMysqlFramer framer;
      framer.SetCompress(compress);
      framer.SetMaxPacketSize(max);
      Drained d;
      size_t most = 0;
      for (size_t at = 0; at < wire.size();) {
        at += framer.Feed(wire.data() + at, std::min(part, wire.size() - at));
        most = std::max(most, framer.HeldBytes());
        TakeAll(framer, d);
      }
      EXPECT_EQ(d.Packets, (std::vector<Bytes>{longest, OkPacket()})) << part;
      EXPECT_LE(most, framer.MemoryBound()) << part;
    }
    TMysqlFramer framer;
    framer.SetCompress(compress);
    framer.SetMaxPacketSize(max);
    ASSERT_EQ(framer.Feed(wire.data(), 10), 10u);
    EXPECT_EQ(framer.HeldInput(), 10u);
    framer.DropInput();
    EXPECT_EQ(framer.HeldInput(), 0u);
    framer.Release();
    EXPECT_EQ(framer.HeldBytes(), 0u);
  }
}

// ---- MaxPacketSize ----

TEST(FramerSettings, MaxPacketSizeIsClampedAsThePacketLayersIs) {
  const uint64_t values[] = {0, 1, MinMaxPacketSize - 1, MinMaxPacketSize, MinMaxPacketSize + 1, 1u << 20,
                             MostMaxPacketSize, uint64_t{MostMaxPacketSize} + 1, UINT64_MAX};
  for (uint64_t v : values) {
    TMysqlFramer framer;
    TMysqlNet net;
    framer.SetMaxPacketSize(v);
    net.SetMaxPacketSize(v);
    EXPECT_EQ(framer.MaxPacketSize(), net.MaxPacketSize()) << v;
    EXPECT_TRUE(framer.CanFrame(framer.MaxPacketSize())) << v;
    EXPECT_FALSE(framer.CanFrame(uint64_t{framer.MaxPacketSize()} + 1)) << v;
  }
}

TEST(FramerSettings, MaxPacketSizeAtItsEdgesBothWays) {
  constexpr uint32_t max = MinMaxPacketSize;
  const Bytes data = Mixed(max);
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress ? "compressed" : "plain");
    TMysqlFramer framer;
    framer.SetCompress(compress);
    framer.SetMaxPacketSize(max);
    std::vector<uint8_t> out = {0xAA};
    // A command of exactly MaxPacketSize bytes goes; one more byte is refused
    // with nothing appended and the number as it was.
    EXPECT_FALSE(framer.AppendCommand(CmdQuery, data.data(), max, out));
    EXPECT_FALSE(framer.AppendPacket(data.data(), max + 1, out));
    EXPECT_EQ(out, std::vector<uint8_t>{0xAA});
    EXPECT_EQ(framer.SequenceNumber(), 0);
    EXPECT_TRUE(framer.AppendCommand(CmdQuery, data.data(), max - 1, out));
    EXPECT_TRUE(framer.AppendPacket(data.data(), max, out));
    EXPECT_TRUE(framer.Flush(out));
    EXPECT_GT(out.size(), 1u);
    // Received: exactly MaxPacketSize comes out, one more is oversized.
    const Bytes fits(data.begin(), data.begin() + max);
    Bytes plain = PlainStream({fits});
    TMysqlFramer reader;
    reader.SetCompress(compress);
    reader.SetMaxPacketSize(max);
    Drained d = FeedCut(reader, compress ? InBlocks(plain, {}, true) : plain, {});
    EXPECT_EQ(d.Packets, std::vector<Bytes>{fits});
    Bytes more = fits;
    more.push_back('!');
    plain = PlainStream({more});
    TMysqlFramer tooLong;
    tooLong.SetCompress(compress);
    tooLong.SetMaxPacketSize(max);
    d = FeedCut(tooLong, compress ? InBlocks(plain, {}, true) : plain, {});
    EXPECT_TRUE(d.Packets.empty());
    EXPECT_EQ(d.Last, TFramerStatus::Oversized);
  }
}

// ---- Sending, byte for byte as the packet layer ----

namespace {

// What the packet layer sends for a command of `commandData` and then two
// packets continuing it (data, then the empty one that ends a file), as
// the scripted peer received it.
Bytes SentByPacketLayer(bool compress, const Bytes& commandData, const Bytes& packet) {
  ScriptedPeer peer({{TakeRest()}});
  Bytes rest;
  {
    TMysqlNet net;
    EXPECT_EQ(net.Open(VioTcp, "127.0.0.1", "", peer.Port(), 0, true), 0);
    net.SetMaxPacketSize(0);
    net.SetCompress(compress);
    EXPECT_EQ(net.WriteCommand(CmdQuery, commandData.data(), static_cast<uint32_t>(commandData.size())), 0);
    EXPECT_EQ(net.WritePacket(packet.data(), static_cast<uint32_t>(packet.size())), 0);
    EXPECT_EQ(net.WritePacket(nullptr, 0), 0);
    EXPECT_EQ(net.Flush(), 0);
    net.Close();
  }
  peer.Join();
  return peer.Record(0).Rest;
}

Bytes SentByFramer(bool compress, const Bytes& commandData, const Bytes& packet) {
  TMysqlFramer framer;
  framer.SetMaxPacketSize(0);
  framer.SetCompress(compress);
  framer.SetBlockUnit(InitialBufferSize);  // the packet layer's buffer-full
  std::vector<uint8_t> out;
  EXPECT_TRUE(framer.AppendCommand(CmdQuery, commandData.data(), static_cast<uint32_t>(commandData.size()), out));
  EXPECT_TRUE(framer.AppendPacket(packet.data(), static_cast<uint32_t>(packet.size()), out));
  EXPECT_TRUE(framer.AppendPacket(nullptr, 0, out));
  EXPECT_TRUE(framer.Flush(out));
  return out;
}

}  // namespace

TEST(FramerSend, BytesAreThePacketLayersForEveryPieceBoundary) {
  // Payload lengths around the piece boundary: a command's payload is its
  // byte and its data, so its data is one shorter.
  std::vector<size_t> lengths = {0, 1, 300, MaxPiece - 1, MaxPiece, MaxPiece + 1, 2 * size_t{MaxPiece}};
  for (bool compress : {false, true}) {
    for (size_t n : lengths) {
      SCOPED_TRACE((compress ? "compressed, " : "plain, ") + std::to_string(n));
      const Bytes data = Mixed(n, static_cast<uint32_t>(n));
      const Bytes commandData(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n > 0 ? n - 1 : 0));
      const Bytes expected = SentByPacketLayer(compress, commandData, data);
      const Bytes framed = SentByFramer(compress, commandData, data);
      ASSERT_EQ(framed.size(), expected.size());
      EXPECT_TRUE(framed == expected);
    }
  }
}

TEST(FramerSend, SequenceNumbersOfPiecesAndBlocks) {
  // Plain: each piece takes a number. Compressed: each block takes one,
  // the pieces inside carry 0, and the answer follows on.
  const Bytes data = Mixed(MaxPiece + 1);
  TMysqlFramer plain;
  std::vector<uint8_t> out;
  ASSERT_TRUE(plain.AppendCommand(CmdQuery, data.data(), MaxPiece - 1, out));  // one full piece, one empty
  EXPECT_EQ(plain.SequenceNumber(), 2);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4 + MaxPiece + 3], 1);
  EXPECT_EQ(out.size(), 4 + MaxPiece + 4);

  TMysqlFramer compressed;
  compressed.SetCompress(true);
  compressed.BeginAnswer(5);
  out.clear();
  ASSERT_TRUE(compressed.AppendPacket(data.data(), 100, out));
  EXPECT_TRUE(out.empty());  // waits for a block
  EXPECT_EQ(compressed.Unflushed(), 104u);
  ASSERT_TRUE(compressed.Flush(out));
  EXPECT_EQ(compressed.SequenceNumber(), 6);
  EXPECT_EQ(out[3], 5);
  EXPECT_EQ(Load3(out.data() + 4), 0u);  // short: sent as it is
  EXPECT_EQ(out[BlockHeaderSize + 3], 0);  // the piece inside
  compressed.StartCommand();
  out.clear();
  ASSERT_TRUE(compressed.AppendCommand(CmdQuery, data.data(), 3 * TMysqlFramer::DefaultBlockUnit, out));
  EXPECT_EQ(compressed.SequenceNumber(), 4);  // three full blocks and the last bytes
}

TEST(FramerSend, ThePipelinesStatementsAreTheirPiecesInBlocksOf64KiB) {
  // What the pipeline sends for one statement: the command's pieces,
  // numbered from 0 (each statement opens an exchange), or, compressed, the
  // pieces numbered 0 cut into blocks of 64 KiB numbered from 0, each sealed
  // on its own; the answer's number follows on.
  for (size_t n : {size_t{1}, size_t{300}, size_t{200000}, size_t{MaxPiece} + 5}) {
    SCOPED_TRACE(n);
    const Bytes sql = Mixed(n, 3);
    const Bytes command = Concat({Bytes{CmdQuery}, sql});
    for (bool compress : {false, true}) {
      const Bytes plain = PlainStream({command}, 0, !compress);
      Bytes expected = plain;
      uint8_t blocks = 0;
      if (compress) {
        expected.clear();
        TBlockCodec codec;
        const size_t unit = TMysqlFramer::DefaultBlockUnit;
        for (size_t at = 0; at < plain.size(); at += unit) {
          const auto length = static_cast<uint32_t>(std::min(unit, plain.size() - at));
          Bytes block(BlockHeaderSize + length);
          block.resize(SealBlock(codec, plain.data() + at, length, blocks++, block.data()));
          expected.insert(expected.end(), block.begin(), block.end());
        }
      }
      TMysqlFramer framer;
      framer.SetCompress(compress);
      framer.BeginAnswer(9);
      framer.StartCommand();
      std::vector<uint8_t> out;
      ASSERT_TRUE(framer.AppendCommand(CmdQuery, sql.data(), static_cast<uint32_t>(sql.size()), out));
      EXPECT_TRUE(out == expected) << compress;
      EXPECT_EQ(framer.SequenceNumber(), compress ? blocks : PieceCount(command.size())) << compress;
    }
  }
}
