// The packet layer: frames protocol packets over a transport, checks their
// sequence numbers, recognises error packets, and carries the compressed
// block format when compression is on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uMysqlCT.h"
#include "uMysqlEngine_Framer.h"
#include "uMysqlNet_Block.h"
#include "uMysqlNet_Bytes.h"
#include "uMysqlNet_Zlib.h"
#include "uMysqlVio.h"

namespace wirecask {

// Holds a result row that still lies in the transport's read-ahead
// (TMysqlNet::TakeRow, HoldRow).
class TRowHolder {
 public:
  // Called before those bytes may be reused: copies what is still needed.
  // Must not throw.
  virtual void KeepRowBeforeRead() noexcept = 0;

 protected:
  ~TRowHolder() = default;
};

// What SafeRead does with a packet longer than MaxPacketSize.
enum class TOversized : uint8_t {
  Close,     // closes the transport: the answer cannot be followed past it
  DropRows,  // a row: it and the rows after it up to the end marker are
             // read and dropped within the read time-out (the transport is
             // closed when there is none, or when it runs out)
};

// What WriteRaw did.
enum TNetWrite : int32_t {
  NetWriteDone = 0,
  NetWriteNoMemory = 1,
  NetWriteShort = 2,
  NetWriteClosed = -1,
};

// The packet buffer as made, and as grown buffers become again.
inline constexpr int32_t InitialBufferSize = 8192;

class TMysqlNet {
 public:
  TMysqlNet();
  ~TMysqlNet();
  TMysqlNet(const TMysqlNet&) = delete;
  TMysqlNet& operator=(const TMysqlNet&) = delete;

  // Opens the transport (TMysqlVio::Connect, whose codes it returns) and
  // the packet buffer: 0, or -1 with 2008 when there is no memory for it.
  // 0 at once when already open.
  int32_t Open(uint8_t requestedType, const std::string& host, const std::string& unixSocket,
               uint32_t port, uint32_t connectTimeout, bool trySockets);
  // Open without waiting (TMysqlVio::StartConnectNow, ContinueConnect): 0
  // open, TMysqlVio::VioNotNow under way, else Open's failures.
  int32_t OpenNow(const std::string& host, uint32_t port);
  int32_t ContinueOpen();
  // Closes the transport and frees the buffer: 0, or -1 when the system's
  // close failed.
  int32_t Close();

  // Writing. Each returns 0 when done, else not 0:
  //   WritePacket, WriteCommand  1: longer than MaxPacketSize, or not sent
  //   WriteBuffered              1: not buffered (no buffer), or a full
  //                                 buffer not sent
  //   Flush                      WriteRaw's code
  //   WriteRaw                   a TNetWrite: all sent; not all sent (after
  //                              a time-out the transport is closed with
  //                              2013); no memory for the compressed block
  //                              (2008); not connected
  // WritePacket and WriteBuffered only buffer: Flush sends. A payload of
  // MaxPiece bytes or more goes as pieces of MaxPiece bytes, each with a
  // header of its own, the last one shorter (empty when the payload is a
  // multiple of MaxPiece).
  int32_t WritePacket(const uint8_t* data, uint32_t length);
  int32_t WriteCommand(uint8_t command, const uint8_t* data, uint32_t length);  // and flushes
  int32_t WriteBuffered(const uint8_t* data, uint32_t length);
  int32_t Flush();
  int32_t WriteRaw(const uint8_t* data, uint32_t length);

  // Reading. Each returns the payload length of the packet read, or -1:
  //   ReadRawPacket  one packet (a compressed block with compression on) at
  //                  FWhereB, its uncompressed length set (0 = not
  //                  compressed); -1 for a failed read, a wrong sequence
  //                  number or a plain piece past MaxPacketSize (its header
  //                  read), with no error set
  //   ReadPacket     one protocol packet at ReadPos, a zero byte behind it:
  //                  pieces of MaxPiece bytes and the shorter one after them
  //                  are one packet, their payloads joined; -1 also for a
  //                  packet longer than MaxPacketSize, its rest not read
  //   SafeRead       ReadPacket, then: -1 for a lost stream (the transport
  //                  is closed, 2013, or 2008 when memory was the cause),
  //                  for a packet longer than MaxPacketSize (2020, see
  //                  TOversized) and for an error packet (its number and
  //                  text; 2000 when it is too short to hold them), the
  //                  connection left open
  int32_t ReadRawPacket(int32_t& uncompressedLength);
  int32_t ReadPacket();
  int32_t SafeRead(TOversized oversized = TOversized::Close);
  // Result rows where they lie, without a copy. TakeRow hands out the next
  // packet when it lies whole in the transport's read-ahead, is neither an
  // error packet nor the end marker, and no compression is on: its payload
  // and length, valid until the next read (the caller may write over its
  // bytes), with a zero written behind it, over a byte that is put back
  // before the read-ahead is used again. ReadPos and ReadLength stay as they
  // were. False otherwise: SafeRead reads it.
  bool TakeRow(uint8_t*& payload, int32_t& length);
  // TakeRow for every row lying whole in the read-ahead, one after another:
  // take(payload, length) is called for each and returns false to stop after
  // it. A row handed to `take` is taken, whatever `take` does (it must not
  // read from this connection).
  template <typename F>
  void TakeRows(F&& take);
  // Whoever still needs the row taken last names itself here; it is told
  // once, before the next read from the transport (or the next exchange),
  // to copy what it needs. ReleaseRow forgets it (any other: nothing).
  void HoldRow(TRowHolder& holder) { FRowHolder = &holder; }
  void ReleaseRow(const TRowHolder* holder) {
    if (FRowHolder == holder) FRowHolder = nullptr;
  }
  // Drops unread input and starts a new exchange. `dropWaiting` false skips
  // looking at the transport for bytes waiting there, for a caller that has
  // just found none (InputWaiting).
  void ClearInput(bool dropWaiting = true);
  // Looks without waiting whether the server has sent anything not read yet
  // or hung up: bytes or the end of the stream at the transport (inside TLS
  // also what OpenSSL holds decrypted), in the read-ahead, or left of the
  // last decompressed block. True also when the transport cannot tell.
  bool InputWaiting() {
    return FRemainInBuf > 0 || (FNoWait && FFramer.HeldInput() > 0) || !FVio.NothingToReadNow();
  }

  // Exchanges without waiting (the non-blocking operations): the packets go
  // through the framer, fed with what the transport has now, and what is to
  // be sent is queued and sent as the socket takes it. Until the next
  // command of the blocking calls (ClearInput), every read goes through the
  // framer (a blocking read waits for the transport in between), so that no
  // byte it holds is passed over.
  static constexpr int32_t NetNotNow = -2;
  // A new exchange: input left over dropped as ClearInput drops it (none
  // looked for at the transport without `dropWaiting`: a new connection's
  // greeting may be there), the queue emptied, the framer set as the packet
  // layer is.
  void BeginNoWait(bool dropWaiting = true);
  bool NoWait() const { return FNoWait; }
  // Queues a command (its sequence from 0) or the next packet of the
  // exchange: false, with 2020 or 2008 set, when it cannot be framed.
  bool QueueCommand(uint8_t command, const uint8_t* data, uint32_t length);
  bool QueuePacket(const uint8_t* data, uint32_t length);
  // A command queued behind others (a pipeline's), input read so far kept:
  // `answerNumber` becomes the sequence number its answer starts with; then
  // BeginAnswerNow(answerNumber) before that answer is read.
  bool QueueCommandBehind(uint8_t command, const uint8_t* data, uint32_t length, int32_t& answerNumber);
  void BeginAnswerNow(uint8_t number) { FFramer.BeginAnswer(number); }
  bool Queued() const { return FOutSent < FOut.size(); }
  // The bytes sent since the exchange began, and where the queue's end
  // lies in that stream.
  uint64_t SentTotal() const { return FSentTotal; }
  uint64_t QueueEnd() const { return FSentTotal + (FOut.size() - FOutSent); }
  // Sends what the socket takes of the queue: 0 all sent, NetNotNow bytes
  // left, -1 a failure (the transport closed, 2013).
  int32_t SendQueued();
  // The next packet as SafeRead gives it (its length, or -1 with the
  // error set as SafeRead sets it, a packet longer than MaxPacketSize as
  // `oversized` says), or NetNotNow when the transport has no more bytes
  // now.
  int32_t ReadNow(TOversized oversized = TOversized::Close);
  // Waits until the transport can be written (`writing`) or has bytes to
  // read, under the write or read time-out, the connect attempt's and the
  // call's bounds: false when one ran out or the wait failed (the
  // transport closed, 2013 naming the bound).
  bool WaitTransport(bool writing);
  // Input bytes the framer holds (read, not handed out as packets).
  size_t HeldInput() const { return FFramer.HeldInput(); }
  // The transport's input is in TLS from here: what came before in clear is
  // no part of it.
  void DropNoWaitInput() { FFramer.DropInput(); }
  // The bytes held for exchanges without waiting (the framer's and the
  // queue's).
  size_t NoWaitBytes() const { return FFramer.HeldBytes() + FOut.capacity(); }
  // Starts reading the answer to a command sent past the packet buffer (a
  // pipeline's): its first packet carries `number`; input read ahead stays.
  // False when bytes of the last decompressed block are left over: they
  // belong to no answer.
  bool BeginAnswer(uint8_t number) {
    FPacketNumber = number;
    FWritePos = FBuffer;
    FOutOfMemory = false;
    return FRemainInBuf == 0;
  }
  bool GrowBuffer(uint32_t needed);
  bool ShrinkBuffer() {
    constexpr auto keep = static_cast<size_t>(InitialBufferSize);
    if (FReadingOrWriting != 0 ||
        (FBufferSize <= InitialBufferSize && FWork.capacity() <= keep && FBlock.capacity() <= keep))
      return true;
    return ShrinkGrown();
  }
  bool WaitReadable(uint32_t seconds) { return FVio.PollRead(seconds); }
  void SetCompress(bool value) {
    FCompress = value;
    FFramer.SetCompress(value);
  }
  bool Compress() const { return FCompress; }

  bool Connected() const { return FVio.TransportType() != VioClosed; }
  uint8_t TransportType() const { return FVio.TransportType(); }
  const std::string& ErrorMessage() const { return FVio.ErrorMessage(); }
  int32_t ErrorNumber() const { return FVio.ErrorNumber(); }
  void SetError(int32_t number, const std::string& text) { FVio.SetError(number, text); }
  void ClearError() { FVio.ClearError(); }
  // Sets a client error with its table text (no placeholders).
  void SetClientError(int32_t number);
  // Error 2008, remembered until the next read failure reports it, or the
  // next command begins.
  void SetOutOfMemory();

  // The longest packet sent or read, in bytes: 0 is taken as the most
  // (MostMaxPacketSize), other values are kept between MinMaxPacketSize and
  // MostMaxPacketSize.
  uint32_t MaxPacketSize() const { return FMaxPacketSize; }
  void SetMaxPacketSize(uint64_t value);
  // Whether a payload of this many bytes may be sent.
  bool CanFrame(uint64_t payloadLength) const { return payloadLength <= FMaxPacketSize; }
  // Error 2020, naming MaxPacketSize.
  void SetPacketTooLarge();

  // The payload of the packet last read, followed by a zero byte: in the
  // packet buffer or where it lies in the read-ahead, until the next read.
  uint8_t* ReadPos() const { return FReadPos; }
  // The payload length of the packet last returned by SafeRead.
  int32_t ReadLength() const { return FReadLength; }
  uint32_t ProtocolVersion() const { return FProtocolVersion; }
  void SetProtocolVersion(uint32_t value) { FProtocolVersion = value; }
  // Error packets carry an SQL state before their text (the 4.1 layout).
  void SetSqlStates(bool value) { FSqlStates = value; }
  uint8_t PacketNumber() const { return FPacketNumber; }
  int32_t BufferSize() const { return FBufferSize; }
  // Bytes held by the compression work areas (a block read, the block sent).
  size_t WorkAreaBytes() const { return FWork.capacity() + FBlock.capacity(); }
  // Bytes held by zlib's streams (none until the first block that needs one).
  size_t CodecBytes() const { return FCodec.HeldBytes(); }
  // The connection's zlib streams, for blocks framed past the packet buffer.
  TBlockCodec& Codec() { return FCodec; }
  TMysqlVio& Vio() { return FVio; }
  // The bound of one whole call (TMysqlVio::BeginCall).
  bool BeginCall(uint32_t seconds) { return FVio.BeginCall(seconds); }
  void EndCall() { FVio.EndCall(); }
  bool CallOverdue() const { return FVio.CallOverdue(); }

  // For a wait over several reads (a drain): the read time-out from now, or
  // the running call's bound when that comes first, platform::NoDeadline
  // when there is neither; and whether `deadline` has passed, when the
  // transport is closed as timed out after the bound that ran out.
  int64_t ReadDeadline() const;
  bool Overdue(int64_t deadline);

 private:
  bool ShrinkGrown();
  bool PacketAhead(uint8_t*& at, uint32_t& length, uint32_t& uncompressed);
  // The room the packet buffer has for a packet read the general way; 0 when
  // no row may be taken in place.
  uint32_t RowRoom() const {
    if (FCompress || FBuffer == nullptr || FNoWait) return 0;
    const auto room = static_cast<uint32_t>(FBufferSize - FWhereB);
    return room > 4 ? room : 0;
  }
  static uint32_t WholeRowAt(const uint8_t* packet, uint8_t first, size_t left, uint8_t number, uint32_t room);
  int32_t WritePieces(const uint8_t* head, uint32_t headLength, const uint8_t* data, uint32_t length);
  int32_t ReadPiece();
  static constexpr int32_t NotAhead = -2;
  int32_t ReadPacketAhead();
  // SafeRead past the usual packet: any other packet, an error packet, a
  // failure; `length` is what ReadPacketAhead gave.
  int32_t SafeReadRest(int32_t length, TOversized oversized);
  int32_t TakeErrorPacket(int32_t length);
  int32_t Opened();
  void EndNoWait();
  int32_t SafeReadFramed(TOversized oversized);
  bool SendQueuedWaiting();
  int32_t FramerFault(TFramerStatus status);
  int32_t FillReadAhead();
  int32_t ReadCompressedPiece();
  bool ReadBlockBehind();
  void PutBackSavedChar();
  bool UncompressBlock(uint8_t* data, int32_t& length, int32_t uncompressedLength);
  int32_t ReadFully(uint8_t* to, int32_t count);
  bool EnsureRoom(uint32_t needed);
  // A piece of `length` bytes that would make the packet gathered so far
  // (`gathered` bytes) longer than MaxPacketSize: noted, its payload unread.
  bool Oversized(uint32_t gathered, uint32_t length) {
    if (static_cast<uint64_t>(gathered) + length <= FMaxPacketSize) return false;
    FOversized = true;
    FOversizedLength = length;
    return true;
  }
  int32_t DropOversized(TOversized oversized);
  bool SkipPieces(uint32_t length, int64_t deadline);
  bool TakeStream(uint8_t* to, uint32_t count, int64_t deadline);
  bool DropRowsToEnd(int64_t deadline);
  // Tells the row holder, if any, that the read-ahead may be reused.
  void LetGoOfRow() {
    if (FRowHolder == nullptr) return;
    TRowHolder* holder = FRowHolder;
    FRowHolder = nullptr;
    holder->KeepRowBeforeRead();
  }

  TMysqlVio FVio;
  bool FCompress = false;
  // 1 while a packet is read, 2 while bytes are sent, else 0: the buffer
  // is not shrunk under either.
  uint8_t FReadingOrWriting = 0;
  uint8_t* FBuffer = nullptr;  // the packet buffer: packets read, and bytes to send
  uint8_t FPacketNumber = 0;   // the sequence number of the next packet, both ways
  int32_t FBufferSize = 0;
  uint8_t* FWritePos = nullptr;  // the end of what waits in FBuffer to be sent
  uint8_t* FReadPos = nullptr;   // the payload of the packet last read
  // With compression: the bytes of FBuffer that hold uncompressed blocks,
  // and, at their end, FRemainInBuf of them not handed out as packets yet.
  int32_t FBufLength = 0;
  // Where in FBuffer the next raw packet lands: 0, or behind a partial
  // packet kept for the next compressed block.
  int32_t FWhereB = 0;
  int32_t FRemainInBuf = 0;
  // With compression: the byte that the zero behind the packet handed out
  // covers (the next packet's first), put back before the next read.
  uint8_t FSaveChar = 0;
  bool FCharSaved = false;  // FSaveChar waits to be put back
  // While a packet of several pieces is gathered: the payload bytes joined
  // so far, at the start of FBuffer.
  int32_t FKeep = 0;
  // The last read met a piece that makes its packet too long: its length,
  // its payload not read yet (its header is).
  bool FOversized = false;
  uint32_t FOversizedLength = 0;
  uint32_t FMaxPacketSize = DefaultMaxPacketSize;
  uint32_t FProtocolVersion = 0;
  bool FSqlStates = false;
  int32_t FReadLength = 0;
  bool FOutOfMemory = false;  // a read or write failed for want of memory
  std::vector<uint8_t> FWork;   // a compressed block read, moved aside to be inflated
  std::vector<uint8_t> FBlock;  // outgoing compressed block, reused
  TBlockCodec FCodec;           // the connection's deflate and inflate streams
  TRowHolder* FRowHolder = nullptr;  // who holds the row TakeRow handed out last
  // Exchanges without waiting.
  bool FNoWait = false;
  TMysqlFramer FFramer;
  std::vector<uint8_t> FOut;  // queued to be sent
  size_t FOutSent = 0;
  uint64_t FSentTotal = 0;
  bool FDroppingRows = false;  // a row too long was met: the rest up to the end marker go
};

// The usual packet: one piece lying whole in the read-ahead, no compression
// on. It is taken where ReadPacket would take it (whole, with the expected
// sequence number, shorter than the buffer and MaxPacketSize), without the
// general way's steps or its copy. An empty read-ahead is
// filled first, as the general way's first read would fill it. NotAhead,
// with nothing else done, for any other packet.
inline int32_t TMysqlNet::ReadPacketAhead() {
  if (FCompress || FBuffer == nullptr || !Connected() || FNoWait) return NotAhead;
  LetGoOfRow();
  uint8_t* at = nullptr;
  size_t ahead = FVio.ReadAhead(at);
  if (ahead == 0) {
    const int32_t filled = FillReadAhead();
    if (filled <= 0) return filled;
    ahead = FVio.ReadAhead(at);
  }
  if (ahead < 4 || at[3] != FPacketNumber) return NotAhead;
  const uint32_t length = Load3(at);
  if (ahead - 4 < length || length >= MaxPiece || length >= static_cast<uint32_t>(FBufferSize) ||
      length > FMaxPacketSize)
    return NotAhead;
  FOversized = false;
  FKeep = 0;
  FWhereB = 0;
  // Handed out where it lies: the read-ahead keeps its bytes until the next
  // read, and the zero behind them covers a byte it puts back first.
  FVio.SkipReadAhead(4 + static_cast<size_t>(length));
  FVio.TerminateTaken();
  ++FPacketNumber;
  FReadPos = at + 4;
  return static_cast<int32_t>(length);
}

// The usual packet (ReadPacketAhead) is handed out inline, at every reader.
inline int32_t TMysqlNet::SafeRead(TOversized oversized) {
  const int32_t length = ReadPacketAhead();
  if (length > 0 && FReadPos[0] != ErrorPacketMarker) {
    FReadLength = length;
    return length;
  }
  return SafeReadRest(length, oversized);
}

// Taking result rows where they lie runs once per row: defined here, where
// the row readers can inline it.

// Whether the next raw packet (a compressed block with compression on) lies
// whole in the transport's read-ahead, carries the expected sequence number
// and fits the buffer as it is: then the general read (ReadRawPacket) would end the
// same way, and the packet can be taken from where it lies.
inline bool TMysqlNet::PacketAhead(uint8_t*& at, uint32_t& length, uint32_t& uncompressed) {
  const uint32_t headerSize = FCompress ? 7 : 4;
  const size_t aheadBytes = FVio.ReadAhead(at);
  if (FBuffer == nullptr || aheadBytes < headerSize || at[3] != FPacketNumber) return false;
  length = Load3(at);
  uncompressed = FCompress ? Load3(at + 4) : 0;
  const uint32_t larger = length > uncompressed ? length : uncompressed;
  const auto room = static_cast<uint64_t>(FBufferSize - FWhereB);
  return aheadBytes - headerSize >= length && larger < room && headerSize < room &&
         (FCompress || static_cast<uint64_t>(FWhereB) + length <= FMaxPacketSize);
}

// The payload length of the row packet at `packet` (`left` bytes of the
// read-ahead from there, the first of them `first`: a zero may cover it) when
// it can be taken where it lies: whole, with sequence number `number`, not
// empty, smaller than `room` (then the general read, ReadRawPacket, would
// take it as it is), neither an error packet nor the end marker (those take
// the general way, so that the error state and ReadPos come out as always).
// 0 otherwise.
inline uint32_t TMysqlNet::WholeRowAt(const uint8_t* packet, uint8_t first, size_t left, uint8_t number,
                                      uint32_t room) {
  if (left < 5) return 0;
  const uint32_t size = first | (Load2(packet + 1) << 8);
  if (left - 4 < size || packet[3] != number || size == 0 || size >= room) return 0;
  // Neither layout's end marker (in the 4.1 one shorter than 9 bytes: no
  // row that starts with 254 is that short) is taken as a row.
  if (packet[4] == ErrorPacketMarker || IsEndMarker41(packet + 4, static_cast<int32_t>(size))) return 0;
  return size;
}

inline bool TMysqlNet::TakeRow(uint8_t*& payload, int32_t& length) {
  // A closed transport has nothing read ahead.
  const uint32_t room = RowRoom();
  if (room == 0) return false;
  uint8_t* at = nullptr;
  uint8_t first = 0;
  const size_t ahead = FVio.ReadAheadToTake(at, first);
  const uint32_t size = WholeRowAt(at, first, ahead, FPacketNumber, room);
  if (size == 0) return false;
  FVio.SkipReadAhead(4 + static_cast<size_t>(size));
  ++FPacketNumber;
  payload = at + 4;
  length = static_cast<int32_t>(size);
  FVio.TerminateTaken();
  return true;
}

template <typename F>
inline void TMysqlNet::TakeRows(F&& take) {
  const uint32_t room = RowRoom();
  if (room == 0) return;
  uint8_t* at = nullptr;
  const size_t ahead = FVio.ReadAhead(at);
  // What was taken is passed on to the transport and the sequence number
  // however the loop ends.
  struct TTaken {
    TMysqlNet& Net;
    size_t Bytes;
    uint8_t Number;
    ~TTaken() {
      Net.FVio.SkipReadAhead(Bytes);
      Net.FPacketNumber = Number;
    }
  } taken{*this, 0, FPacketNumber};
  for (;;) {
    uint8_t* packet = at + taken.Bytes;
    const uint32_t size = WholeRowAt(packet, packet[0], ahead - taken.Bytes, taken.Number, room);
    if (size == 0) return;
    taken.Bytes += 4 + static_cast<size_t>(size);
    ++taken.Number;
    if (!take(static_cast<const uint8_t*>(packet + 4), size)) return;
  }
}

}  // namespace wirecask
