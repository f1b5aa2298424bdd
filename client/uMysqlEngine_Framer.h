// The protocol framer: packets to bytes and bytes to packets, with no
// transport under it. The caller feeds it what the transport read and takes
// whole packets out; it appends what is to be sent to a vector of its own.
// It never blocks, never throws, and holds bounded memory.
//
// Packets travel as pieces: a header of 4 bytes (the length, 3 bytes, and a
// sequence number) and up to MaxPiece - 1 bytes, or MaxPiece bytes followed by
// the next piece of the same packet. With compression the stream of pieces is
// cut into blocks (uMysqlNet_Block.h), which carry the sequence numbers; the
// pieces inside them carry 0 and their numbers are not looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "uMysqlCT.h"
#include "uMysqlNet_Bytes.h"
#include "uMysqlNet_Zlib.h"

namespace wirecask {

// What TMysqlFramer::Next found. The packet layer (TMysqlNet::SafeRead)
// reports each of these today with the error number named.
enum class TFramerStatus : uint8_t {
  Packet,     // a whole packet's payload
  NeedMore,   // no whole packet yet: feed more bytes
  Oversized,  // a packet longer than MaxPacketSize (2020, CrNetPacketTooLarge),
              // told from its pieces' lengths before its payload has come;
              // SkipOversized drops it as it arrives, else the stream is lost
  OutOfStep,  // a piece (plain) or a block (compressed) numbered other than
              // expected (2013, CrServerLost)
  BadBlock,   // a compressed block that does not inflate to its length, is
              // cut short, has bytes behind its zlib stream, or claims an
              // uncompressed length with no data (2013, CrServerLost)
  NoMemory,   // memory ran out (2008, CrOutOfMemory)
};

class TMysqlFramer {
 public:
  // The input taken in one go while no longer unit asks for more room.
  static constexpr uint32_t InitialInput = 64u << 10;
  // The block unit unless set: the pipeline's compressed blocks.
  static constexpr uint32_t DefaultBlockUnit = 64u << 10;

  TMysqlFramer() = default;
  ~TMysqlFramer();
  TMysqlFramer(const TMysqlFramer&) = delete;
  TMysqlFramer& operator=(const TMysqlFramer&) = delete;

  // Settings.
  void SetCompress(bool value) { FCompress = value; }
  bool Compress() const { return FCompress; }
  // The longest packet sent or taken: 0 is taken as the most
  // (MostMaxPacketSize), other values are kept between MinMaxPacketSize and
  // MostMaxPacketSize.
  void SetMaxPacketSize(uint64_t value);
  uint32_t MaxPacketSize() const { return FMaxPacketSize; }
  // Whether a payload of this many bytes may be sent.
  bool CanFrame(uint64_t payloadLength) const { return payloadLength <= FMaxPacketSize; }
  // How many plain bytes go into one compressed block at most (kept between
  // 1 and MaxPiece); TMysqlNet's blocking writes send one per buffer-full.
  // Refused (false) while bytes wait for a block (Unflushed).
  bool SetBlockUnit(uint32_t bytes);
  uint32_t BlockUnit() const { return FBlockUnit; }
  // The zlib streams used: the framer's own, or the connection's (which
  // must outlive it).
  void UseCodec(TBlockCodec& codec) { FCodec = &codec; }

  // The sequence number of the next piece (or block) either way: a plain
  // piece takes one, and with compression each block takes one while the
  // pieces inside carry 0.
  uint8_t SequenceNumber() const { return FNumber; }
  // A new command: the number back to 0, the input left over dropped, and
  // so are bytes waiting for a block.
  void StartCommand();
  // The answer to a command framed earlier starts with `number`; the input
  // stays.
  void BeginAnswer(uint8_t number) { FNumber = number; }

  // Sending. Each appends to `out`, or returns false with nothing appended
  // (and the number as it was) when the payload is longer than
  // MaxPacketSize or memory runs out. A payload of MaxPiece bytes or more
  // goes as pieces of MaxPiece bytes, the last one shorter (empty after an
  // exact multiple). With compression the pieces collect into blocks of
  // BlockUnit bytes; the bytes short of a full block wait for Flush.
  //
  // A command: its byte, then `data`; the blocks flushed.
  bool AppendCommand(uint8_t command, const uint8_t* data, uint32_t length, std::vector<uint8_t>& out);
  // A packet continuing the sequence (a login reply, file data, the empty
  // packet that ends a file); with compression it waits for Flush.
  bool AppendPacket(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out);
  // With compression: the bytes waiting as a last, shorter block.
  bool Flush(std::vector<uint8_t>& out);
  // Plain bytes waiting for a block (0 without compression).
  size_t Unflushed() const { return FUnitUsed; }

  // Receiving. Feed copies in what fits and returns how many bytes it took
  // (fewer than `n` once the room is full: take packets, then feed again).
  // InputSpace and Commit let the transport read straight into the framer:
  // `room` bytes at the place returned (null and 0 when no memory could be
  // had: Next then says NoMemory), of which Commit(n) takes the first n;
  // no other call may come between the two.
  size_t Feed(const uint8_t* data, size_t n);
  uint8_t* InputSpace(size_t& room);
  void Commit(size_t n);
  // The next whole packet: its payload and length, a zero byte behind it,
  // valid until the next call that feeds or takes. A packet that lies whole
  // in the input is handed out where it lies; joined pieces and packets
  // spanning compressed blocks are gathered elsewhere. For Oversized
  // `length` is its length as far as its pieces have shown it. OutOfStep,
  // BadBlock and NoMemory stay until the input is dropped.
  TFramerStatus Next(uint8_t*& payload, uint32_t& length);  // inline, below
  // After Oversized: that packet's bytes are dropped as they arrive, and
  // Next goes on with the packet after it.
  void SkipOversized();
  // The bytes fed and not handed out yet (as packets or skipped): received
  // bytes, the plain bytes of blocks opened and a packet gathered so far.
  size_t HeldInput() const;
  // Drops every byte held (the sequence number stays).
  void DropInput();
  // Drops every byte held and frees the memory.
  void Release();

  // The memory held for input, blocks and packets (not the zlib streams).
  size_t HeldBytes() const { return FIn.Size + FPlain.Size + FPacket.Size + FUnit.capacity(); }
  // What HeldBytes never passes: one packet of MaxPacketSize with its zero,
  // one piece or block whole in the input, with compression one block
  // inflated, and the compressed blocks' unit being filled.
  size_t MemoryBound() const;

 private:
  // A block of memory that grows to a size asked for, exactly.
  struct TBlock {
    uint8_t* Data = nullptr;
    size_t Size = 0;
    bool Reserve(size_t size) noexcept;
    void Free() noexcept;
  };
  // Where the plain packet stream is read from.
  struct TSpan {
    uint8_t* At;
    size_t Left;
    bool MayWait;  // a piece cut at its end is waited for where it lies
  };
  enum class TGather : uint8_t { None, Joining, Skipping };

  // Sending.
  bool PutPieces(const uint8_t* command, const uint8_t* data, uint32_t length, bool flush, std::vector<uint8_t>& out);
  bool ReserveFor(uint64_t plain, bool flush, std::vector<uint8_t>& out);
  void Put(const uint8_t* data, size_t length, std::vector<uint8_t>& out);
  void SealUnit(std::vector<uint8_t>& out);
  // Receiving.
  TFramerStatus NextOtherwise(uint8_t*& payload, uint32_t& length);
  void PutBackSaved() {
    if (FSavedAt == nullptr) return;
    *FSavedAt = FSaved;
    FSavedAt = nullptr;
  }
  void Compact();
  TFramerStatus Fail(TFramerStatus status) {
    FFailed = status;
    return status;
  }
  TFramerStatus NextPlain(uint8_t*& payload, uint32_t& length);
  TFramerStatus NextCompressed(uint8_t*& payload, uint32_t& length);
  TFramerStatus OpenBlock();
  TFramerStatus FromSpan(TSpan& span, uint8_t*& payload, uint32_t& length);
  TFramerStatus Whole(TSpan& span, uint8_t*& payload, uint32_t& length);
  void Advance(TSpan& span, size_t n) {
    span.At += n;
    span.Left -= n;
  }
  bool PieceHeader(uint32_t& length, TFramerStatus& status);
  TFramerStatus Gathered(TSpan& span, uint8_t*& payload, uint32_t& length);
  TFramerStatus NeedRoom(size_t unit);
  // `size` bytes at `at` as the packet handed out, a zero behind them.
  void HandOut(uint8_t* at, uint32_t size, uint8_t*& payload, uint32_t& length) {
    FSavedAt = at + size;
    FSaved = *FSavedAt;
    *FSavedAt = 0;
    payload = at;
    length = size;
  }

  bool FCompress = false;
  uint32_t FMaxPacketSize = DefaultMaxPacketSize;
  uint32_t FBlockUnit = DefaultBlockUnit;
  uint8_t FNumber = 0;
  TBlockCodec FOwnCodec;
  TBlockCodec* FCodec = &FOwnCodec;

  // Sending with compression: the plain bytes of the block being filled.
  std::vector<uint8_t> FUnit;
  size_t FUnitUsed = 0;

  // Input: FIn's bytes [FHead, FTail) are received and not taken; one byte
  // past FTail is always there for the zero behind a packet.
  TBlock FIn;
  size_t FHead = 0;
  size_t FTail = 0;
  // With compression: the plain bytes of a block sent as it is still at
  // FHead, and an inflated block's plain bytes [FPlainHead, FPlainTail).
  size_t FStoredLeft = 0;
  TBlock FPlain;
  size_t FPlainHead = 0;
  size_t FPlainTail = 0;
  // A packet gathered (joined pieces, or with compression a piece spanning
  // blocks) or skipped: its header's bytes so far, the payload bytes of the
  // current piece still to come, whether that piece is a full one, and the
  // payload gathered (or, skipping, counted).
  TGather FGather = TGather::None;
  uint8_t FHeader[4] = {};
  uint8_t FHeaderHave = 0;
  uint32_t FPieceLeft = 0;
  bool FInPiece = false;  // the current piece's header has been read
  bool FPieceFull = false;
  uint64_t FGathered = 0;
  TBlock FPacket;
  // Oversized: the length its pieces showed, until skipped or dropped.
  bool FOversized = false;
  uint64_t FOversizedLength = 0;
  TFramerStatus FFailed = TFramerStatus::NeedMore;  // NeedMore: none
  // The byte the zero behind the packet handed out covers.
  uint8_t* FSavedAt = nullptr;
  uint8_t FSaved = 0;
};

// The usual packet, plain and lying whole in the input with nothing being
// gathered, taken inline: what NextOtherwise would hand out, without its
// steps.
inline TFramerStatus TMysqlFramer::Next(uint8_t*& payload, uint32_t& length) {
  PutBackSaved();
  const size_t left = FTail - FHead;
  if (!FCompress && FGather == TGather::None && !FOversized && FFailed == TFramerStatus::NeedMore && left >= 4) {
    uint8_t* at = FIn.Data + FHead;
    const uint32_t size = Load3(at);
    if (at[3] == FNumber && size < MaxPiece && size <= FMaxPacketSize && left - 4 >= size) {
      ++FNumber;
      FHead += 4 + static_cast<size_t>(size);
      HandOut(at + 4, size, payload, length);
      return TFramerStatus::Packet;
    }
  }
  return NextOtherwise(payload, length);
}

}  // namespace wirecask
