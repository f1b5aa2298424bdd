// The framer when memory runs out at each of its allocations in turn:
// receiving says NoMemory (and nothing else goes wrong), sending returns
// false with nothing appended; with memory back, the same bytes go through.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FailingAllocator.h"
#include "FakeServer.h"
#include "uMysqlEngine_Framer.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// An answer that makes the framer allocate all it can: its input, a long
// packet spanning two blocks (gathered), a zlib block (inflated).
struct Answer {
  std::vector<Bytes> Packets;
  Bytes Wire;
};

Answer MakeAnswer(bool compress) {
  Answer a;
  a.Packets = {OkPacket(), Bytes(100000, 'v'), OkPacket(7)};
  Bytes plain;
  uint8_t number = 0;
  for (const Bytes& p : a.Packets) {
    const Bytes framed = FramePacket(number++, p);
    plain.insert(plain.end(), framed.begin(), framed.end());
  }
  if (!compress) {
    a.Wire = plain;
    return a;
  }
  const size_t cut = 50000;
  a.Wire = FrameBlock(0, Bytes(plain.begin(), plain.begin() + cut), false);
  const Bytes second = FrameBlock(1, Bytes(plain.begin() + cut, plain.end()), true);
  a.Wire.insert(a.Wire.end(), second.begin(), second.end());
  return a;
}

// Feeds the whole answer and takes its packets, allocating nothing of its
// own: how many came out right, and the status that stopped it.
TFramerStatus Receive(TMysqlFramer& framer, const Answer& a, size_t& right) {
  right = 0;
  size_t at = 0;
  for (;;) {
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    const TFramerStatus status = framer.Next(payload, length);
    if (status == TFramerStatus::Packet) {
      const Bytes& expected = a.Packets[right];
      if (length == expected.size() && std::memcmp(payload, expected.data(), length) == 0) ++right;
      continue;
    }
    if (status != TFramerStatus::NeedMore || at == a.Wire.size()) return status;
    const size_t taken = framer.Feed(a.Wire.data() + at, a.Wire.size() - at);
    if (taken == 0) return framer.Next(payload, length);
    at += taken;
  }
}

}  // namespace

TEST(FramerOutOfMemory, EveryFailingAllocationWhileReceivingIsNoMemory) {
  for (bool compress : {false, true}) {
    const Answer a = MakeAnswer(compress);
    bool reachedEnd = false;
    int failures = 0;
    for (uint64_t n = 1; n < 100 && !reachedEnd; ++n) {
      SCOPED_TRACE(std::to_string(n) + (compress ? " compressed" : " plain"));
      TMysqlFramer framer;
      framer.SetCompress(compress);
      size_t right = 0;
      TFramerStatus status;
      bool failed = false;
      {
        FailingAllocations failing(n);
        status = Receive(framer, a, right);
        failed = failing.Failed();
      }
      if (!failed) {
        reachedEnd = true;
        EXPECT_EQ(status, TFramerStatus::NeedMore);
        EXPECT_EQ(right, a.Packets.size());
        continue;
      }
      ++failures;
      EXPECT_EQ(status, TFramerStatus::NoMemory);
      EXPECT_LT(right, a.Packets.size());
      // With memory back and the input dropped, the answer goes through.
      framer.StartCommand();
      EXPECT_EQ(Receive(framer, a, right), TFramerStatus::NeedMore);
      EXPECT_EQ(right, a.Packets.size());
    }
    EXPECT_TRUE(reachedEnd);
    // The input, the packet gathered, and with compression the inflated
    // block and the inflate stream.
    EXPECT_GE(failures, compress ? 4 : 2);
  }
}

TEST(FramerOutOfMemory, EveryFailingAllocationWhileSendingAppendsNothing) {
  const Bytes data(200000, 's');
  for (bool compress : {false, true}) {
    std::vector<uint8_t> expected;
    {
      TMysqlFramer framer;
      framer.SetCompress(compress);
      ASSERT_TRUE(framer.AppendCommand(3, data.data(), static_cast<uint32_t>(data.size()), expected));
    }
    bool reachedEnd = false;
    int failures = 0;
    for (uint64_t n = 1; n < 100 && !reachedEnd; ++n) {
      SCOPED_TRACE(std::to_string(n) + (compress ? " compressed" : " plain"));
      TMysqlFramer framer;
      framer.SetCompress(compress);
      std::vector<uint8_t> out = {1, 2, 3};
      bool sent = false;
      bool failed = false;
      {
        FailingAllocations failing(n);
        sent = framer.AppendCommand(3, data.data(), static_cast<uint32_t>(data.size()), out);
        failed = failing.Failed();
      }
      reachedEnd = !failed;
      if (!sent) {
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(framer.SequenceNumber(), 0);
        out.resize(3);
        ASSERT_TRUE(framer.AppendCommand(3, data.data(), static_cast<uint32_t>(data.size()), out));
      }
      // A deflate stream that could not be made sends the blocks as they
      // are: other bytes, the same packets.
      if (!failed || !compress) {
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + 3));
      }
      if (failed) ++failures;
    }
    EXPECT_TRUE(reachedEnd);
    // The output, and with compression the block being filled and the
    // deflate stream.
    EXPECT_GE(failures, compress ? 3 : 1);
  }
}
