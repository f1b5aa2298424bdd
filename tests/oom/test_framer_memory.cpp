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

// Runs `attempt` on a new framer with allocation number 1, 2, ... failing,
// until the one that fails is not reached: Prepare before the allocator is
// armed, Run while it is, Check after, told whether it failed. How many
// allocations were failed.
template <typename F>
int EachFailingAllocation(bool compress, F& attempt) {
  for (uint64_t n = 1; n < 100; ++n) {
    SCOPED_TRACE(std::to_string(n) + (compress ? " compressed" : " plain"));
    TMysqlFramer framer;
    framer.SetCompress(compress);
    attempt.Prepare();
    bool failed = false;
    {
      FailingAllocations failing(n);
      attempt.Run(framer);
      failed = failing.Failed();
    }
    attempt.Check(framer, failed);
    if (!failed) return static_cast<int>(n - 1);
  }
  ADD_FAILURE() << "allocations without end";
  return 0;
}

}  // namespace

TEST(FramerOutOfMemory, EveryFailingAllocationWhileReceivingIsNoMemory) {
  for (bool compress : {false, true}) {
    struct {
      const Answer A;
      size_t Right = 0;
      TFramerStatus Status = TFramerStatus::NeedMore;
      void Prepare() {}
      void Run(TMysqlFramer& framer) { Status = Receive(framer, A, Right); }
      void Check(TMysqlFramer& framer, bool failed) {
        if (!failed) {
          EXPECT_EQ(Status, TFramerStatus::NeedMore);
          EXPECT_EQ(Right, A.Packets.size());
          return;
        }
        EXPECT_EQ(Status, TFramerStatus::NoMemory);
        EXPECT_LT(Right, A.Packets.size());
        // With memory back and the input dropped, the answer goes through.
        framer.StartCommand();
        EXPECT_EQ(Receive(framer, A, Right), TFramerStatus::NeedMore);
        EXPECT_EQ(Right, A.Packets.size());
      }
    } receive{MakeAnswer(compress)};
    // The input, the packet gathered (plain: the input grown for it), and
    // with compression the inflated block and the inflate stream.
    EXPECT_GE(EachFailingAllocation(compress, receive), compress ? 4 : 2);
  }
}

TEST(FramerOutOfMemory, EveryFailingAllocationWhileSendingAppendsNothing) {
  const Bytes data(200000, 's');
  for (bool compress : {false, true}) {
    struct {
      const Bytes& Data;
      bool Compress;
      std::vector<uint8_t> Expected;
      std::vector<uint8_t> Out;
      bool Sent = false;
      bool Append(TMysqlFramer& framer, std::vector<uint8_t>& out) const {
        return framer.AppendCommand(3, Data.data(), static_cast<uint32_t>(Data.size()), out);
      }
      void Prepare() { Out = std::vector<uint8_t>{1, 2, 3}; }  // without the room of the last run
      void Run(TMysqlFramer& framer) { Sent = Append(framer, Out); }
      void Check(TMysqlFramer& framer, bool failed) {
        if (!Sent) {
          EXPECT_EQ(Out, (std::vector<uint8_t>{1, 2, 3}));
          EXPECT_EQ(framer.SequenceNumber(), 0);
          ASSERT_TRUE(Append(framer, Out));
        }
        // A deflate stream that could not be made sends the blocks as they
        // are: other bytes, the same packets.
        if (!failed || !Compress) {
          EXPECT_TRUE(std::equal(Expected.begin(), Expected.end(), Out.begin() + 3));
        }
      }
    } send{data, compress, {}, {}};
    {
      TMysqlFramer framer;
      framer.SetCompress(compress);
      ASSERT_TRUE(send.Append(framer, send.Expected));
    }
    // The output, and with compression the block being filled and the
    // deflate stream.
    EXPECT_GE(EachFailingAllocation(compress, send), compress ? 3 : 1);
  }
}
