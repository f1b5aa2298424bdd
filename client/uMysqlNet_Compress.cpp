// The compressed block format: every unit the packet layer sends becomes one
// block, and reads take blocks apart again into plain packets.
#include <cstring>

#include "uMysqlNet.h"
#include "uMysqlNet_Block.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

// The zlib data is moved aside and inflated where it lay (the buffer has
// room for the larger of the two lengths): the work area holds the block as
// it came, mostly far less than what it becomes.
bool TMysqlNet::UncompressBlock(uint8_t* data, int32_t& length, int32_t uncompressedLength) {
  if (uncompressedLength == 0) return true;
  // A block of no zlib bytes that claims an uncompressed length is no block
  // (and an empty work area has no memory to copy into).
  if (length <= 0) return false;
  try {
    if (FWork.size() < static_cast<size_t>(length)) FWork.resize(static_cast<size_t>(length));
  } catch (...) {
    SetOutOfMemory();
    return false;
  }
  std::memcpy(FWork.data(), data, static_cast<size_t>(length));
  // Data that inflates to more or fewer bytes than the header says is no
  // block either: the stream is out of step.
  const TBlockCodec::TInflated inflated =
      FCodec.Inflate(FWork.data(), static_cast<uint32_t>(length), data, static_cast<uint32_t>(uncompressedLength));
  if (inflated == TBlockCodec::TInflated::NoMemory) SetOutOfMemory();
  if (inflated != TBlockCodec::TInflated::Done) return false;
  length = uncompressedLength;
  return true;
}

void TMysqlNet::PutBackSavedChar() {
  if (FCharSaved && FRemainInBuf != 0) FBuffer[FBufLength - FRemainInBuf] = FSaveChar;
  FCharSaved = false;
}

// Reads the next block in behind what is in the buffer and uncompresses it.
bool TMysqlNet::ReadBlockBehind() {
  int32_t uncompressed = 0;
  int32_t length = ReadRawPacket(uncompressed);
  if (length == -1 || FBuffer == nullptr) return false;
  if (!UncompressBlock(FBuffer + FWhereB, length, uncompressed)) return false;
  FBufLength += length;
  FRemainInBuf += length;
  return true;
}

// One piece out of the uncompressed blocks, at ReadPos with a zero behind
// it. The first FKeep bytes of the buffer (a packet being gathered) stay
// where they are: the bytes not handed out yet are kept behind them.
int32_t TMysqlNet::ReadCompressedPiece() {
  if (FBuffer == nullptr) return -1;
  PutBackSavedChar();
  int32_t result = -1;
  for (;;) {
    if (FRemainInBuf != 0) {
      uint8_t* pos = FBuffer + FBufLength - FRemainInBuf;
      if (FRemainInBuf >= 4) {
        const uint32_t packetLength = Load3(pos);
        if (Oversized(static_cast<uint32_t>(FKeep), packetLength)) {
          FRemainInBuf -= 4;  // its header is read
          return -1;
        }
        if (packetLength <= static_cast<uint32_t>(FRemainInBuf - 4)) {
          result = static_cast<int32_t>(packetLength);
          FRemainInBuf -= result + 4;
          FReadPos = pos + 4;
          break;
        }
      }
      // A partial piece waits for the next block, which lands behind it.
      if (pos != FBuffer + FKeep) std::memmove(FBuffer + FKeep, pos, static_cast<size_t>(FRemainInBuf));
      FBufLength = FKeep + FRemainInBuf;
      FWhereB = FBufLength;
    } else {
      FWhereB = FKeep;
      FBufLength = FKeep;
    }
    if (!ReadBlockBehind()) return -1;
  }
  FSaveChar = FReadPos[result];
  FReadPos[result] = 0;
  FCharSaved = true;
  return result;
}

}  // namespace wirecask
