#include "uMysqlEngine_Framer.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "uMysqlNet_Block.h"
#include "uMysqlNet_Bytes.h"
#include "uMysqlNet_Memory.h"

namespace wirecask {

namespace {

constexpr uint32_t PieceHeaderSize = 4;

// The pieces a payload of `length` bytes travels as: full ones and a
// shorter last one (empty after an exact multiple).
uint64_t PieceCount(uint64_t length) { return length / MaxPiece + 1; }

}  // namespace

bool TMysqlFramer::TBlock::Reserve(size_t size) noexcept {
  if (size <= Size) return true;
  uint8_t* grown = ResizeBlock(Data, Size, size);
  if (grown == nullptr) return false;
  Data = grown;
  Size = size;
  return true;
}

void TMysqlFramer::TBlock::Free() noexcept {
  FreeBlock(Data, Size);
  Data = nullptr;
  Size = 0;
}

TMysqlFramer::~TMysqlFramer() { Release(); }

void TMysqlFramer::SetMaxPacketSize(uint64_t value) { FMaxPacketSize = ClampMaxPacketSize(value); }

bool TMysqlFramer::SetBlockUnit(uint32_t bytes) {
  if (FUnitUsed != 0) return false;
  FBlockUnit = std::clamp<uint32_t>(bytes, 1, MaxPiece);
  if (FUnit.capacity() > FBlockUnit) std::vector<uint8_t>().swap(FUnit);
  return true;
}

void TMysqlFramer::StartCommand() {
  DropInput();
  FUnitUsed = 0;
  FNumber = 0;
}

// ---- Sending ----

bool TMysqlFramer::AppendCommand(uint8_t command, const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
  return PutPieces(&command, data, length, true, out);
}

bool TMysqlFramer::AppendPacket(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
  return PutPieces(nullptr, data, length, false, out);
}

bool TMysqlFramer::Flush(std::vector<uint8_t>& out) {
  if (!FCompress || FUnitUsed == 0) return true;
  if (!ReserveFor(0, true, out)) return false;
  SealUnit(out);
  return true;
}

// The payload (`command`, if any, then `data`) as pieces, each with its
// header: numbered without compression, 0 inside blocks.
bool TMysqlFramer::PutPieces(const uint8_t* command, const uint8_t* data, uint32_t length, bool flush,
                             std::vector<uint8_t>& out) {
  uint64_t left = static_cast<uint64_t>(length) + (command != nullptr ? 1 : 0);
  if (!CanFrame(left) || !ReserveFor(left + PieceHeaderSize * PieceCount(left), flush, out)) return false;
  for (;;) {
    const uint32_t piece = left < MaxPiece ? static_cast<uint32_t>(left) : MaxPiece;
    uint8_t header[PieceHeaderSize];
    Store3(header, piece);
    header[3] = FCompress ? 0 : FNumber++;
    Put(header, PieceHeaderSize, out);
    uint32_t fromData = piece;
    if (command != nullptr && piece > 0) {
      Put(command, 1, out);
      command = nullptr;
      --fromData;
    }
    Put(data, fromData, out);
    data += fromData;
    left -= piece;
    if (piece < MaxPiece) break;
  }
  if (flush && FCompress && FUnitUsed != 0) SealUnit(out);
  return true;
}

// Room for `plain` more bytes of pieces: in `out` for them, or with
// compression for the blocks they fill (and the last, shorter one when
// flushing), and the block being filled. Nothing else allocates after it.
bool TMysqlFramer::ReserveFor(uint64_t plain, bool flush, std::vector<uint8_t>& out) {
  uint64_t bytes = plain;
  if (FCompress) {
    const uint64_t total = FUnitUsed + plain;
    const uint64_t rest = total % FBlockUnit;
    bytes = total / FBlockUnit * (FBlockUnit + BlockHeaderSize) + (flush && rest != 0 ? rest + BlockHeaderSize : 0);
  }
  try {
    const uint64_t needed = out.size() + bytes;
    if (needed > out.capacity()) out.reserve(static_cast<size_t>(std::max<uint64_t>(needed, 2 * out.capacity())));
    if (FCompress && FUnit.size() < FBlockUnit) FUnit.resize(FBlockUnit);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TMysqlFramer::Put(const uint8_t* data, size_t length, std::vector<uint8_t>& out) {
  if (!FCompress) {
    out.insert(out.end(), data, data + length);
    return;
  }
  while (length > 0) {
    const size_t take = std::min<size_t>(length, FBlockUnit - FUnitUsed);
    std::memcpy(FUnit.data() + FUnitUsed, data, take);
    FUnitUsed += take;
    data += take;
    length -= take;
    if (FUnitUsed == FBlockUnit) SealUnit(out);
  }
}

// The bytes of the block being filled as one block, numbered.
void TMysqlFramer::SealUnit(std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + BlockHeaderSize + FUnitUsed);
  const uint32_t sealed = SealBlock(*FCodec, FUnit.data(), static_cast<uint32_t>(FUnitUsed), FNumber++, out.data() + at);
  out.resize(at + sealed);
  FUnitUsed = 0;
}

// ---- Receiving ----

void TMysqlFramer::Compact() {
  if (FHead == 0) return;
  std::memmove(FIn.Data, FIn.Data + FHead, FTail - FHead);
  FTail -= FHead;
  FHead = 0;
}

uint8_t* TMysqlFramer::InputSpace(size_t& room) {
  PutBackSaved();
  room = 0;
  if (!FIn.Reserve(InitialInput)) {
    if (FFailed == TFramerStatus::NeedMore) FFailed = TFramerStatus::NoMemory;
    return nullptr;
  }
  Compact();
  room = FIn.Size - 1 - FTail;
  return FIn.Data + FTail;
}

void TMysqlFramer::Commit(size_t n) {
  if (FIn.Size != 0) FTail += std::min(n, FIn.Size - 1 - FTail);
}

size_t TMysqlFramer::Feed(const uint8_t* data, size_t n) {
  size_t room = 0;
  uint8_t* to = InputSpace(room);
  const size_t taken = std::min(n, room);
  if (taken != 0) std::memcpy(to, data, taken);
  FTail += taken;
  return taken;
}

TFramerStatus TMysqlFramer::NextOtherwise(uint8_t*& payload, uint32_t& length) {
  payload = nullptr;
  length = 0;
  if (FFailed != TFramerStatus::NeedMore) return FFailed;
  if (FOversized) {
    length = static_cast<uint32_t>(FOversizedLength);
    return TFramerStatus::Oversized;
  }
  return FCompress ? NextCompressed(payload, length) : NextPlain(payload, length);
}

void TMysqlFramer::SkipOversized() {
  if (!FOversized) return;
  FOversized = false;
  FGather = TGather::Skipping;
}

// Without compression the pieces are read where they lie in the input; a
// piece cut at its end is waited for there, unless it is part of a packet
// being joined.
TFramerStatus TMysqlFramer::NextPlain(uint8_t*& payload, uint32_t& length) {
  TSpan span{FIn.Data + FHead, FTail - FHead, true};
  const TFramerStatus status = FromSpan(span, payload, length);
  FHead = FTail - span.Left;
  if (status != TFramerStatus::NeedMore) return status;
  const bool waiting = FGather == TGather::None && span.Left >= PieceHeaderSize;
  return NeedRoom(waiting ? PieceHeaderSize + Load3(span.At) + 1 : 0);
}

// With compression the plain stream is a block's bytes: where they lie in
// the input for a block sent as it is, else inflated. A packet cut at a
// block's end is gathered.
TFramerStatus TMysqlFramer::NextCompressed(uint8_t*& payload, uint32_t& length) {
  for (;;) {
    if (FStoredLeft != 0) {
      TSpan span{FIn.Data + FHead, FStoredLeft, false};
      const TFramerStatus status = FromSpan(span, payload, length);
      FHead += FStoredLeft - span.Left;
      FStoredLeft = span.Left;
      if (status != TFramerStatus::NeedMore) return status;
    } else if (FPlainHead != FPlainTail) {
      TSpan span{FPlain.Data + FPlainHead, FPlainTail - FPlainHead, false};
      const TFramerStatus status = FromSpan(span, payload, length);
      FPlainHead = FPlainTail - span.Left;
      if (status != TFramerStatus::NeedMore) return status;
    } else {
      const TFramerStatus status = OpenBlock();
      if (status != TFramerStatus::Packet) return status;
    }
  }
}

// The next block, once it lies whole in the input: Packet when its plain
// bytes are there to read.
TFramerStatus TMysqlFramer::OpenBlock() {
  const size_t have = FTail - FHead;
  if (have < BlockHeaderSize) return NeedRoom(0);
  const uint8_t* at = FIn.Data + FHead;
  const uint32_t blockLength = Load3(at);
  const uint32_t plainLength = Load3(at + 4);
  if (at[3] != FNumber) return Fail(TFramerStatus::OutOfStep);
  if (have - BlockHeaderSize < blockLength) return NeedRoom(BlockHeaderSize + blockLength + 1);
  ++FNumber;
  if (plainLength == 0) {
    FHead += BlockHeaderSize;
    FStoredLeft = blockLength;
    return TFramerStatus::Packet;
  }
  // Zlib data that claims bytes but has none is no block.
  if (blockLength == 0) return Fail(TFramerStatus::BadBlock);
  if (!FPlain.Reserve(static_cast<size_t>(plainLength) + 1)) return Fail(TFramerStatus::NoMemory);
  switch (FCodec->Inflate(at + BlockHeaderSize, blockLength, FPlain.Data, plainLength)) {
    case TBlockCodec::TInflated::Done:
      break;
    case TBlockCodec::TInflated::NoMemory:
      return Fail(TFramerStatus::NoMemory);
    case TBlockCodec::TInflated::Malformed:
      return Fail(TFramerStatus::BadBlock);
  }
  FHead += BlockHeaderSize + blockLength;
  FPlainHead = 0;
  FPlainTail = plainLength;
  return TFramerStatus::Packet;
}

// The input has room for a unit of `unit` bytes from its first unread one
// (its zero included), and at least InitialInput: NeedMore, or NoMemory.
TFramerStatus TMysqlFramer::NeedRoom(size_t unit) {
  Compact();
  if (!FIn.Reserve(std::max<size_t>(unit, InitialInput))) return Fail(TFramerStatus::NoMemory);
  return TFramerStatus::NeedMore;
}

// Packets out of the plain stream at `span`, which is advanced past what
// was taken. NeedMore when the span is used up or (MayWait) a piece waits
// whole in it.
TFramerStatus TMysqlFramer::FromSpan(TSpan& span, uint8_t*& payload, uint32_t& length) {
  for (;;) {
    if (FGather == TGather::None) {
      if (span.Left == 0 || (span.MayWait && span.Left < PieceHeaderSize)) return TFramerStatus::NeedMore;
      if (span.Left >= PieceHeaderSize) {
        const TFramerStatus status = Whole(span, payload, length);
        if (FGather == TGather::None) return status;
      } else {
        FGather = TGather::Joining;  // a header cut at a block's end
      }
    }
    const TFramerStatus status = Gathered(span, payload, length);
    // A packet skipped to its end: the next one follows.
    if (status == TFramerStatus::NeedMore && FGather == TGather::None) continue;
    return status;
  }
}

// A packet whose header lies whole at the span's start: handed out where it
// lies when its payload does too, waited for (MayWait), or gathered.
TFramerStatus TMysqlFramer::Whole(TSpan& span, uint8_t*& payload, uint32_t& length) {
  const uint32_t size = Load3(span.At);
  if (!FCompress && span.At[3] != FNumber) return Fail(TFramerStatus::OutOfStep);
  const bool onePiece = size < MaxPiece && size <= FMaxPacketSize;
  if (onePiece && span.Left - PieceHeaderSize >= size) {
    if (!FCompress) ++FNumber;
    HandOut(span.At + PieceHeaderSize, size, payload, length);
    Advance(span, PieceHeaderSize + size);
    return TFramerStatus::Packet;
  }
  if (onePiece && span.MayWait) return TFramerStatus::NeedMore;
  FGather = TGather::Joining;
  return TFramerStatus::NeedMore;
}

// A piece's header whole in FHeader: its number checked (plain), and the
// packet's length so far against MaxPacketSize when joining. False with
// `status` when the packet cannot go on.
bool TMysqlFramer::PieceHeader(uint32_t& length, TFramerStatus& status) {
  FHeaderHave = 0;
  if (!FCompress && FHeader[3] != FNumber) {
    status = Fail(TFramerStatus::OutOfStep);
    return false;
  }
  if (!FCompress) ++FNumber;
  FPieceLeft = Load3(FHeader);
  FPieceFull = FPieceLeft == MaxPiece;
  FInPiece = true;
  if (FGather != TGather::Joining) return true;
  const uint64_t total = FGathered + FPieceLeft;
  if (total > FMaxPacketSize) {
    FOversized = true;
    FOversizedLength = total;
    length = static_cast<uint32_t>(total);
    status = TFramerStatus::Oversized;
    return false;
  }
  if (!FPacket.Reserve(static_cast<size_t>(total) + 1)) {
    status = Fail(TFramerStatus::NoMemory);
    return false;
  }
  return true;
}

// The packet being joined or skipped, from the span's bytes: its headers
// into FHeader, its payload into FPacket (or dropped). Packet when a joined
// one is whole; NeedMore when the span is used up, or (FGather then None)
// when a skipped one has ended.
TFramerStatus TMysqlFramer::Gathered(TSpan& span, uint8_t*& payload, uint32_t& length) {
  for (;;) {
    if (!FInPiece) {
      const size_t n = std::min<size_t>(PieceHeaderSize - FHeaderHave, span.Left);
      std::memcpy(FHeader + FHeaderHave, span.At, n);
      FHeaderHave = static_cast<uint8_t>(FHeaderHave + n);
      Advance(span, n);
      if (FHeaderHave < PieceHeaderSize) return TFramerStatus::NeedMore;
      TFramerStatus status = TFramerStatus::NeedMore;
      if (!PieceHeader(length, status)) return status;
    }
    const size_t n = std::min<size_t>(FPieceLeft, span.Left);
    if (FGather == TGather::Joining && n != 0) std::memcpy(FPacket.Data + FGathered, span.At, n);
    FGathered += n;
    FPieceLeft -= static_cast<uint32_t>(n);
    Advance(span, n);
    if (FPieceLeft != 0) return TFramerStatus::NeedMore;
    FInPiece = false;
    if (FPieceFull) continue;
    const bool joined = FGather == TGather::Joining;
    const auto size = static_cast<uint32_t>(FGathered);
    FGather = TGather::None;
    FGathered = 0;
    if (!joined) return TFramerStatus::NeedMore;
    HandOut(FPacket.Data, size, payload, length);
    return TFramerStatus::Packet;
  }
}

size_t TMysqlFramer::HeldInput() const {
  const size_t gathered = FGather == TGather::Joining ? static_cast<size_t>(FGathered) : 0;
  return (FTail - FHead) + (FPlainTail - FPlainHead) + gathered + FHeaderHave;
}

void TMysqlFramer::DropInput() {
  PutBackSaved();
  FHead = FTail = 0;
  FStoredLeft = 0;
  FPlainHead = FPlainTail = 0;
  FGather = TGather::None;
  FHeaderHave = 0;
  FPieceLeft = 0;
  FInPiece = false;
  FPieceFull = false;
  FGathered = 0;
  FOversized = false;
  FOversizedLength = 0;
  FFailed = TFramerStatus::NeedMore;
}

void TMysqlFramer::Release() {
  DropInput();
  FUnitUsed = 0;
  std::vector<uint8_t>().swap(FUnit);
  FIn.Free();
  FPlain.Free();
  FPacket.Free();
  FOwnCodec.Release();
}

size_t TMysqlFramer::MemoryBound() const {
  const size_t packet = static_cast<size_t>(FMaxPacketSize) + 1;
  // The longest unit waited for whole in the input, with its zero.
  const size_t unit = FCompress ? BlockHeaderSize + static_cast<size_t>(MaxPiece) + 1
                                : PieceHeaderSize + static_cast<size_t>(std::min(FMaxPacketSize, MaxPiece - 1)) + 1;
  const size_t inflated = FCompress ? static_cast<size_t>(MaxPiece) + 1 : 0;
  return packet + std::max<size_t>(unit, InitialInput) + inflated + FBlockUnit;
}

}  // namespace wirecask
