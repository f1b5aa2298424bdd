// The framer alone, over arbitrary bytes fed in arbitrary parts, plain and
// compressed. Byte 0: options (bit 0 compression, bit 1 oversized packets
// skipped rather than the stream given up, bit 2 MaxPacketSize at its least,
// bit 3 the parts fed through InputSpace/Commit); byte 1: the seed of the
// parts' sizes; the rest is the stream. Every packet handed out is read to
// its end and the zero behind it; held memory stays within the bound; the
// packets, framed again and fed to a second framer, come out the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "uMysqlEngine_Framer.h"

using namespace wirecask;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TParts {
  uint32_t State;
  // 1 to 64 bytes mostly, now and then up to 4 KiB.
  size_t Next() {
    State = State * 1103515245u + 12345u;
    const uint32_t r = State >> 16;
    return (r & 7) == 0 ? 1 + (r >> 3) % 4096 : 1 + (r >> 3) % 64;
  }
};

// Takes every whole packet; false once the framer has stopped.
bool TakeAll(TMysqlFramer& framer, bool skip, std::vector<std::vector<uint8_t>>& packets) {
  for (;;) {
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    const TFramerStatus status = framer.Next(payload, length);
    Check(framer.HeldBytes() <= framer.MemoryBound());
    switch (status) {
      case TFramerStatus::Packet: {
        Check(payload[length] == 0 && length <= framer.MaxPacketSize());
        packets.emplace_back(payload, payload + length);
        continue;
      }
      case TFramerStatus::NeedMore:
        return true;
      case TFramerStatus::Oversized:
        Check(length > framer.MaxPacketSize());
        if (!skip) return false;
        framer.SkipOversized();
        continue;
      default:
        Check(framer.Next(payload, length) == status);  // it stays
        return false;
    }
  }
}

// Feeds `stream` in parts; false when the framer stopped before its end.
bool FeedAll(TMysqlFramer& framer, const uint8_t* stream, size_t size, TParts parts, bool direct, bool skip,
             std::vector<std::vector<uint8_t>>& packets) {
  size_t at = 0;
  bool stuck = false;  // the last part found no room
  while (at < size) {
    const size_t part = std::min(parts.Next(), size - at);
    size_t taken = 0;
    if (direct) {
      size_t room = 0;
      uint8_t* space = framer.InputSpace(room);
      taken = std::min(part, room);
      if (taken != 0) std::memcpy(space, stream + at, taken);
      framer.Commit(taken);
    } else {
      taken = framer.Feed(stream + at, part);
    }
    at += taken;
    Check(framer.HeldBytes() <= framer.MemoryBound());
    if (!TakeAll(framer, skip, packets)) return false;
    // A framer that wants more has room for it once its packets are taken.
    Check(taken != 0 || !stuck);
    stuck = taken == 0;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const bool compress = (options & 1) != 0;
  const bool skip = (options & 2) != 0;
  const uint64_t max = (options & 4) != 0 ? MinMaxPacketSize : DefaultMaxPacketSize;
  const bool direct = (options & 8) != 0;
  TMysqlFramer framer;
  framer.SetCompress(compress);
  framer.SetMaxPacketSize(max);
  std::vector<std::vector<uint8_t>> packets;
  FeedAll(framer, data + 2, size - 2, TParts{data[1]}, direct, skip, packets);
  framer.DropInput();
  Check(framer.HeldInput() == 0);

  // The packets framed again, as one answer, come out the same.
  TMysqlFramer sender;
  sender.SetCompress(compress);
  sender.SetMaxPacketSize(max);
  sender.SetBlockUnit(1 + data[1] * 64u);
  std::vector<uint8_t> wire;
  for (const std::vector<uint8_t>& p : packets) Check(sender.AppendPacket(p.data(), static_cast<uint32_t>(p.size()), wire));
  Check(sender.Flush(wire));
  TMysqlFramer reader;
  reader.SetCompress(compress);
  reader.SetMaxPacketSize(max);
  std::vector<std::vector<uint8_t>> again;
  Check(FeedAll(reader, wire.data(), wire.size(), TParts{data[1] + 1u}, !direct, false, again));
  Check(again == packets && reader.HeldInput() == 0 && reader.SequenceNumber() == sender.SequenceNumber());
  return 0;
}
