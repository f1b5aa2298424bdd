// An answer as it arrives on the wire: its packets framed as after a command
// (numbered from 1), fed to the framer in two parts cut at one byte, each
// whole packet handed on as the framer gives it out.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "FakeServer.h"
#include "uMysqlEngine_Framer.h"

namespace wirecask::test {

inline void FeedFramedAnswer(const std::vector<Bytes>& packets, size_t cut,
                             const std::function<void(const uint8_t*, uint32_t)>& sink) {
  Bytes wire;
  uint8_t number = 1;
  for (const Bytes& p : packets) {
    const Bytes framed = FramePacket(number++, p);
    wire.insert(wire.end(), framed.begin(), framed.end());
  }
  TMysqlFramer framer;
  framer.BeginAnswer(1);
  auto feed = [&](size_t from, size_t to) {
    EXPECT_EQ(framer.Feed(wire.data() + from, to - from), to - from);
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    TFramerStatus status;
    while ((status = framer.Next(payload, length)) == TFramerStatus::Packet) sink(payload, length);
    EXPECT_EQ(status, TFramerStatus::NeedMore);
  };
  cut = std::min(cut, wire.size());
  feed(0, cut);
  feed(cut, wire.size());
}

// The bytes of those packets on the wire, headers included: the cuts to try.
inline size_t WireBytes(const std::vector<Bytes>& packets) {
  size_t bytes = 0;
  for (const Bytes& p : packets) bytes += p.size() + 4;
  return bytes;
}

}  // namespace wirecask::test
