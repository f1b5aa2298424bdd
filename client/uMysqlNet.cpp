#include "uMysqlNet.h"

#include <algorithm>
#include <cstring>

#include "uMysqlCT.h"
#include "uMysqlErrors.h"
#include "uMysqlNet_Bytes.h"
#include "uMysqlNet_ErrorPacket.h"
#include "uMysqlNet_Memory.h"
#include "wsock.h"

namespace wirecask {

namespace {

constexpr auto FullPiece = static_cast<int32_t>(MaxPiece);

}  // namespace

TMysqlNet::TMysqlNet() = default;

TMysqlNet::~TMysqlNet() {
  FVio.Close();
  FreeBlock(FBuffer, static_cast<size_t>(FBufferSize));
}

void TMysqlNet::SetOutOfMemory() {
  FOutOfMemory = true;
  SetClientError(CrOutOfMemory);
}

void TMysqlNet::SetMaxPacketSize(uint64_t value) { FMaxPacketSize = ClampMaxPacketSize(value); }

void TMysqlNet::SetPacketTooLarge() {
  SetError(CrNetPacketTooLarge, FormatError("%s: a packet of more than MaxPacketSize (%u bytes)",
                                            ClientErrorText(CrNetPacketTooLarge), FMaxPacketSize));
}

void TMysqlNet::SetClientError(int32_t number) {
  // A connection lost to a time-out says so, and which bound ran out.
  // (Into a buffer here: the error of a lost connection is set while memory
  // may be short, in a used result's destructor too.)
  if (number == CrServerLost && FVio.TimedOutAfter() != 0) {
    char text[256];
    FVio.SetError(number, text,
                  FormatErrorInto(text, sizeof text, "%s (timed out after %u s)", ClientErrorText(number),
                                  FVio.TimedOutAfter()));
    return;
  }
  const char* text = ClientErrorText(number);
  FVio.SetError(number, text, std::strlen(text));
}

int32_t TMysqlNet::Open(uint8_t requestedType, const std::string& host,
                        const std::string& unixSocket, uint32_t port, uint32_t connectTimeout,
                        bool trySockets) {
  if (Connected()) return 0;
  int32_t rc = FVio.Connect(requestedType, host, unixSocket, port, connectTimeout, trySockets);
  if (rc != 0) return rc;
  return Opened();
}

int32_t TMysqlNet::OpenNow(const std::string& host, uint32_t port) {
  if (Connected()) return 0;
  const int32_t rc = FVio.StartConnectNow(host, port);
  return rc == 0 ? Opened() : rc;
}

int32_t TMysqlNet::ContinueOpen() {
  const int32_t rc = FVio.ContinueConnect();
  return rc == 0 ? Opened() : rc;
}

// The transport is open: the packet buffer as made, the exchange's state
// as new.
int32_t TMysqlNet::Opened() {
  FreeBlock(FBuffer, static_cast<size_t>(FBufferSize));
  FBufferSize = 0;
  FBuffer = ResizeBlock(nullptr, 0, InitialBufferSize);
  if (FBuffer == nullptr) {
    FVio.Close();
    SetClientError(CrOutOfMemory);
    return -1;
  }
  FBufferSize = InitialBufferSize;
  FWritePos = FReadPos = FBuffer;
  FPacketNumber = 0;
  FCompress = false;
  FBufLength = InitialBufferSize;
  FWhereB = 0;
  FRemainInBuf = 0;
  FProtocolVersion = ClientProtocolVersion;
  FReadingOrWriting = 0;
  FSaveChar = 0;
  FCharSaved = false;
  FKeep = 0;
  return 0;
}

int32_t TMysqlNet::Close() {
  if (FNoWait) EndNoWait();
  if (!Connected()) return 0;
  int32_t rc = FVio.Close();
  FreeBlock(FBuffer, static_cast<size_t>(FBufferSize));
  FCodec.Release();
  FBuffer = FWritePos = FReadPos = nullptr;
  FBufferSize = 0;
  return rc;
}

int32_t TMysqlNet::WritePacket(const uint8_t* data, uint32_t length) {
  return WritePieces(nullptr, 0, data, length);
}

int32_t TMysqlNet::WriteCommand(uint8_t command, const uint8_t* data, uint32_t length) {
  // The usual command, one piece that fits the empty buffer, is framed in
  // place: what WritePieces and Flush would send.
  if (!FCompress && FBuffer != nullptr && FWritePos == FBuffer && length < MaxPiece - 1 &&
      length + 5 <= static_cast<uint32_t>(FBufferSize)) {
    Store3(FBuffer, length + 1);
    FBuffer[3] = FPacketNumber++;
    FBuffer[4] = command;
    if (length > 0) std::memcpy(FBuffer + 5, data, length);
    return WriteRaw(FBuffer, length + 5) != 0 ? 1 : 0;
  }
  if (WritePieces(&command, 1, data, length) != 0) return 1;
  return Flush() != 0 ? 1 : 0;
}

// Buffers the payload `head` and then `data` as pieces: every piece but the
// last MaxPiece bytes long, each with its own header and sequence number.
int32_t TMysqlNet::WritePieces(const uint8_t* head, uint32_t headLength, const uint8_t* data, uint32_t length) {
  uint64_t left = static_cast<uint64_t>(headLength) + length;
  if (!CanFrame(left)) return 1;
  for (;;) {
    const uint32_t piece = left < MaxPiece ? static_cast<uint32_t>(left) : MaxPiece;
    uint8_t header[4];
    Store3(header, piece);
    header[3] = FCompress ? 0 : FPacketNumber++;
    if (WriteBuffered(header, 4) != 0) return 1;
    const uint32_t fromHead = std::min(piece, headLength);
    const uint32_t fromData = piece - fromHead;
    if (fromHead != 0 && WriteBuffered(head, fromHead) != 0) return 1;
    if (fromData != 0 && WriteBuffered(data, fromData) != 0) return 1;
    head += fromHead;
    headLength -= fromHead;
    data += fromData;
    left -= piece;
    if (piece < MaxPiece) return 0;
  }
}

int32_t TMysqlNet::WriteBuffered(const uint8_t* data, uint32_t length) {
  if (FBuffer == nullptr) return 1;
  while (static_cast<uint32_t>(FBuffer + FBufferSize - FWritePos) < length) {
    uint32_t room = static_cast<uint32_t>(FBuffer + FBufferSize - FWritePos);
    std::memcpy(FWritePos, data, room);
    data += room;
    length -= room;
    FWritePos = FBuffer;
    if (WriteRaw(FBuffer, static_cast<uint32_t>(FBufferSize)) != 0) return 1;
  }
  if (length > 0) std::memcpy(FWritePos, data, length);
  FWritePos += length;
  return 0;
}

int32_t TMysqlNet::Flush() {
  if (FBuffer == nullptr || FWritePos == FBuffer) return 0;
  uint32_t length = static_cast<uint32_t>(FWritePos - FBuffer);
  FWritePos = FBuffer;
  return WriteRaw(FBuffer, length);
}

int32_t TMysqlNet::WriteRaw(const uint8_t* data, uint32_t length) {
  if (!Connected()) return NetWriteClosed;
  // A block's header says at most MaxPiece bytes: a longer unit (a buffer
  // grown by a large packet read before) goes as several blocks.
  if (FCompress && length > MaxPiece) {
    for (uint32_t done = 0; done < length; done += MaxPiece) {
      const int32_t rc = WriteRaw(data + done, std::min(length - done, MaxPiece));
      if (rc != NetWriteDone) return rc;
    }
    return NetWriteDone;
  }
  FReadingOrWriting = 2;
  const bool wasBlocking = FVio.IsBlocking();
  if (FCompress) {
    std::vector<uint8_t>& block = FBlock;
    try {
      if (block.size() < static_cast<size_t>(length) + BlockHeaderSize)
        block.resize(static_cast<size_t>(length) + BlockHeaderSize);
    } catch (...) {
      FReadingOrWriting = 0;
      SetOutOfMemory();
      return NetWriteNoMemory;
    }
    length = SealBlock(FCodec, data, length, FPacketNumber++, block.data());
    data = block.data();
  }
  uint32_t done = 0;
  while (done < length) {
    int32_t n = FVio.Write(data + done, static_cast<int32_t>(length - done));
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (!FVio.WasInterrupted()) break;
  }
  if (FVio.IsBlocking() != wasBlocking) FVio.SetBlocking(wasBlocking);
  FReadingOrWriting = 0;
  if (done != length && FVio.TimedOutAfter() != 0) {
    // Part of a packet may have gone: the stream is out of step for good.
    FVio.Close();
    SetClientError(CrServerLost);
  }
  return done == length ? NetWriteDone : NetWriteShort;
}

int32_t TMysqlNet::ReadFully(uint8_t* to, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    int32_t n = FVio.Read(to + done, count - done);
    if (n > 0) {
      done += n;
      continue;
    }
    if (!FVio.WasInterrupted() || n == 0) return -1;
  }
  return done;
}

bool TMysqlNet::EnsureRoom(uint32_t needed) {
  if (needed < static_cast<uint32_t>(FBufferSize)) return true;
  return GrowBuffer(needed + 1);
}

int32_t TMysqlNet::ReadRawPacket(int32_t& uncompressedLength) {
  if (!Connected() || FBuffer == nullptr) return -1;
  LetGoOfRow();
  const int32_t headerSize = FCompress ? 7 : 4;
  // A packet that lies whole in the read-ahead is taken in one copy.
  uint8_t* ahead = nullptr;
  uint32_t aheadLength = 0;
  uint32_t aheadUncompressed = 0;
  if (PacketAhead(ahead, aheadLength, aheadUncompressed)) {
    std::memcpy(FBuffer + FWhereB, ahead + headerSize, aheadLength);
    FVio.SkipReadAhead(static_cast<size_t>(headerSize) + aheadLength);
    ++FPacketNumber;
    uncompressedLength = static_cast<int32_t>(aheadUncompressed);
    return static_cast<int32_t>(aheadLength);
  }
  const bool wasBlocking = FVio.IsBlocking();
  FReadingOrWriting = 1;
  uncompressedLength = 0;
  int32_t result = -1;
  do {
    // The header lands behind any partial packet kept for the next block.
    if (!EnsureRoom(static_cast<uint32_t>(FWhereB + headerSize))) break;
    uint8_t* at = FBuffer + FWhereB;
    if (ReadFully(at, headerSize) < 0) break;
    if (at[3] != FPacketNumber) break;
    ++FPacketNumber;
    const uint32_t length = Load3(at);
    // Plain pieces land one behind the other: the packet so far is FWhereB bytes.
    if (!FCompress && Oversized(static_cast<uint32_t>(FWhereB), length)) break;
    if (FCompress) uncompressedLength = static_cast<int32_t>(Load3(at + 4));
    const uint32_t larger = length > static_cast<uint32_t>(uncompressedLength)
                                ? length
                                : static_cast<uint32_t>(uncompressedLength);
    if (!EnsureRoom(larger + static_cast<uint32_t>(FWhereB))) break;
    at = FBuffer + FWhereB;
    if (length > 0 && ReadFully(at, static_cast<int32_t>(length)) < 0) break;
    result = static_cast<int32_t>(length);
  } while (false);
  FVio.SetBlocking(wasBlocking);
  FReadingOrWriting = 0;
  return result;
}

// One piece at ReadPos. Without compression it lands behind the payload
// gathered so far (FKeep bytes), with a zero behind it.
int32_t TMysqlNet::ReadPiece() {
  if (FCompress) return ReadCompressedPiece();
  FWhereB = FKeep;
  int32_t uncompressed = 0;
  const int32_t length = ReadRawPacket(uncompressed);
  if (FBuffer == nullptr) return -1;
  FReadPos = FBuffer + FWhereB;
  FWhereB = 0;
  if (length != -1) FReadPos[length] = 0;
  return length;
}

// The read-ahead filled for ReadPacketAhead: the bytes read; a fill that
// fails ends the read as the general way's first read would end it (-1),
// but for an interrupted one, which the general way reads again (NotAhead).
int32_t TMysqlNet::FillReadAhead() {
  const int32_t got = FVio.FillReadAhead();
  if (got > 0) return got;
  if (got < 0 && FVio.WasInterrupted()) return NotAhead;
  FOversized = false;
  FKeep = 0;
  FWhereB = 0;
  FReadPos = FBuffer;
  return -1;
}

int32_t TMysqlNet::ReadPacket() {
  FOversized = false;
  FKeep = 0;
  int32_t length = ReadPiece();
  if (length != FullPiece) return length;
  // A packet of several pieces: their payloads are joined at the start of
  // the buffer (compressed pieces are moved there; the bytes before each one
  // have been handed out).
  for (;;) {
    if (FCompress) std::memmove(FBuffer + FKeep, FReadPos, static_cast<size_t>(length));
    FKeep += length;
    if (length != FullPiece) break;
    length = ReadPiece();
    if (length == -1) {
      FKeep = 0;
      return -1;
    }
  }
  const int32_t total = FKeep;
  FKeep = 0;
  FReadPos = FBuffer;
  FReadPos[total] = 0;
  return total;
}

int64_t TMysqlNet::ReadDeadline() const {
  uint32_t bound = 0;
  return FVio.DeadlineFor(FVio.ReadTimeout(), bound);
}

bool TMysqlNet::Overdue(int64_t deadline) {
  if (deadline == platform::NoDeadline || platform::MonotonicMs() < deadline) return false;
  FVio.CloseTimedOut(FVio.BoundOf(deadline, FVio.ReadTimeout()));
  return true;
}

// The packet too long to read: with a read time-out and a row, it and the
// rest of the rows are read and dropped by then; otherwise, or when that
// fails, the transport is closed. Either way 2020.
int32_t TMysqlNet::DropOversized(TOversized oversized) {
  FOversized = false;
  FKeep = 0;
  FReadLength = 0;
  const int64_t deadline = ReadDeadline();
  const bool dropped = oversized == TOversized::DropRows && deadline != platform::NoDeadline &&
                       SkipPieces(FOversizedLength, deadline) && DropRowsToEnd(deadline);
  if (!dropped) FVio.Close();
  FOutOfMemory = false;
  SetPacketTooLarge();
  return -1;
}

// Drops a piece whose header has been read (`length` bytes of payload) and,
// when it is a full one, the pieces after it.
bool TMysqlNet::SkipPieces(uint32_t length, int64_t deadline) {
  for (;;) {
    if (!TakeStream(nullptr, length, deadline)) return false;
    if (length < MaxPiece) return true;
    uint8_t header[4];
    if (!TakeStream(header, 4, deadline)) return false;
    // Inside compressed blocks the pieces' own numbers are not looked at.
    if (!FCompress && header[3] != FPacketNumber++) return false;
    length = Load3(header);
  }
}

// The next `count` bytes of the packet stream (the transport's, or the
// uncompressed blocks'), into `to`, or dropped when `to` is null.
bool TMysqlNet::TakeStream(uint8_t* to, uint32_t count, int64_t deadline) {
  if (!FCompress) {
    while (count > 0) {
      if (Overdue(deadline)) return false;
      const uint32_t n = std::min(count, static_cast<uint32_t>(FBufferSize));
      if (ReadFully(to != nullptr ? to : FBuffer, static_cast<int32_t>(n)) < 0) return false;
      if (to != nullptr) to += n;
      count -= n;
    }
    return true;
  }
  PutBackSavedChar();
  while (count > 0) {
    if (FRemainInBuf == 0) {
      if (Overdue(deadline)) return false;
      FWhereB = FBufLength = 0;
      if (!ReadBlockBehind()) return false;
      continue;
    }
    const uint32_t n = std::min(count, static_cast<uint32_t>(FRemainInBuf));
    if (to != nullptr) {
      std::memcpy(to, FBuffer + FBufLength - FRemainInBuf, n);
      to += n;
    }
    FRemainInBuf -= static_cast<int32_t>(n);
    count -= n;
  }
  return true;
}

// Reads and drops packets up to the end marker of the rows, or an error
// packet (which ends them too); packets too long are skipped.
bool TMysqlNet::DropRowsToEnd(int64_t deadline) {
  for (;;) {
    if (Overdue(deadline)) return false;
    const int32_t length = ReadPacket();
    if (length == -1) {
      if (!FOversized || !SkipPieces(FOversizedLength, deadline)) return false;
      continue;
    }
    if (length == 0) return false;
    if (FReadPos[0] == ErrorPacketMarker || IsEndMarker(FReadPos, length)) return true;
  }
}

int32_t TMysqlNet::SafeReadRest(int32_t length, TOversized oversized) {
  if (FNoWait) return SafeReadFramed(oversized);
  if (length == NotAhead) length = ReadPacket();
  if (length == -1 && FOversized) return DropOversized(oversized);
  FReadLength = length > 0 ? length : 0;
  if (length == -1 || length == 0) {
    FVio.Close();
    // A packet lost for want of memory leaves the stream out of step all the
    // same, but the cause is told as it is.
    SetClientError(FOutOfMemory ? CrOutOfMemory
                   : ErrorNumber() == static_cast<int32_t>(ErrPacketTooLarge) ? CrNetPacketTooLarge
                                                                               : CrServerLost);
    FOutOfMemory = false;
    return -1;
  }
  if (FReadPos[0] != ErrorPacketMarker) return length;
  return TakeErrorPacket(length);
}

// The error packet at ReadPos becomes the connection's error: -1.
int32_t TMysqlNet::TakeErrorPacket(int32_t length) {
  TErrorPacket error;
  if (!ParseErrorPacket(FReadPos, FReadPos + length, FProtocolVersion > 9, error)) {
    SetClientError(CrUnknownError);
    return -1;
  }
  if (FSqlStates) SkipSqlState(error);
  FVio.SetError(error.Number, error.Text, error.TextLength);
  if (error.SqlState != nullptr) FVio.SetSqlState(error.SqlState, SqlStateLength);
  return -1;
}

void TMysqlNet::ClearInput(bool dropWaiting) {
  // Drops whatever the server sent and was not read. A pipe is never
  // drained. Waiting with a zero time-out takes one system call where
  // switching the socket to non-blocking mode and back would take several.
  // A server that never stops sending is drained for the read time-out at
  // most; the transport is then closed as timed out.
  LetGoOfRow();
  if (FNoWait) EndNoWait();
  FVio.DropReadAhead();
  if (!dropWaiting) {
    // The caller has just looked: nothing waits.
  } else if (FBuffer != nullptr && TransportType() == VioTcp) {
    const int64_t deadline = ReadDeadline();
    while (!FVio.PollRead(0) && FVio.Read(FBuffer, FBufferSize) > 0 && !Overdue(deadline)) {
    }
  } else if (FBuffer != nullptr && TransportType() == VioSsl && !FVio.PollRead(0)) {
    const int64_t deadline = ReadDeadline();
    // Readable bytes may be TLS records that carry no data (a late session
    // ticket): only a non-blocking read is sure to come back.
    const bool wasBlocking = FVio.IsBlocking();
    FVio.SetBlocking(false);
    while (FVio.Read(FBuffer, FBufferSize) > 0 && !Overdue(deadline)) {
    }
    FVio.SetBlocking(wasBlocking);
  }
  // What is left of the last decompressed block is unread input as well:
  // the next answer must not begin with it.
  FRemainInBuf = 0;
  FBufLength = 0;
  FWhereB = 0;
  FCharSaved = false;
  FKeep = 0;
  FPacketNumber = 0;
  FWritePos = FBuffer;
  FOutOfMemory = false;
}

bool TMysqlNet::GrowBuffer(uint32_t needed) {
  // The longest packet, and with compression a piece waiting for the rest
  // of it and one block behind them.
  if (needed > FMaxPacketSize + 2 * (MaxPiece + 8)) {
    SetError(static_cast<int32_t>(ErrPacketTooLarge), ErrorMessage());  // the text stays
    return false;
  }
  const uint32_t size = (needed + 4095u) & ~4095u;
  uint8_t* grown = ResizeBlock(FBuffer, static_cast<size_t>(FBufferSize), size);
  if (grown == nullptr) {
    SetOutOfMemory();
    return false;
  }
  FBuffer = grown;
  FWritePos = FReadPos = FBuffer;
  FBufferSize = static_cast<int32_t>(size);
  return true;
}

bool TMysqlNet::ShrinkGrown() {
  // Grown compression work areas go as well; the next large block makes
  // them again. They hold nothing between two reads or sends.
  constexpr auto keep = static_cast<size_t>(InitialBufferSize);
  if (FWork.capacity() > keep) std::vector<uint8_t>().swap(FWork);
  if (FBlock.capacity() > keep) std::vector<uint8_t>().swap(FBlock);
  if (FBuffer == nullptr) return true;
  // Every grown buffer goes back to its first size, compressed reading or not;
  // bytes of a compressed block still waiting to be handed out keep it large.
  if (FBufferSize <= InitialBufferSize || FRemainInBuf != 0) return true;
  uint8_t* shrunk = ResizeBlock(FBuffer, static_cast<size_t>(FBufferSize), InitialBufferSize);
  if (shrunk == nullptr) return false;
  FBuffer = shrunk;
  FWritePos = FReadPos = FBuffer;
  FBufferSize = InitialBufferSize;
  FBufLength = InitialBufferSize;
  FWhereB = 0;
  return true;
}

}  // namespace wirecask
