// The compressed block format: every unit the packet layer sends becomes one
// block, and reads take blocks apart again into plain packets.
#include <cstring>
#include <zlib.h>

#include "uMysqlNet.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

namespace {

constexpr int32_t MinCompressLength = 50;

}  // namespace

bool CompressPacket(uint8_t* data, int32_t& length, int32_t& uncompressedLength,
                    std::vector<uint8_t>& work) {
  uncompressedLength = 0;
  if (length < MinCompressLength) return true;
  // Room for zlib's worst case and more.
  const uint32_t scaled = static_cast<uint32_t>(length) * 120u;
  const auto room = static_cast<uLongf>(static_cast<double>(scaled) / 100.0 + 12.0);
  try {
    if (work.size() < room) work.resize(room);
  } catch (...) {
    return true;  // no room: send plain
  }
  uLongf produced = room;
  if (::compress(work.data(), &produced, data, static_cast<uLong>(length)) != Z_OK) return true;
  if (produced >= static_cast<uLongf>(length)) return true;
  std::memcpy(data, work.data(), produced);
  uncompressedLength = length;
  length = static_cast<int32_t>(produced);
  return true;
}

uint32_t SealBlock(uint8_t* block, uint32_t length, uint8_t number, std::vector<uint8_t>& work) {
  auto blockLength = static_cast<int32_t>(length);
  int32_t uncompressed = 0;
  CompressPacket(block + BlockHeaderSize, blockLength, uncompressed, work);
  Store3(block, static_cast<uint32_t>(blockLength));
  block[3] = number;
  Store3(block + 4, static_cast<uint32_t>(uncompressed));
  return static_cast<uint32_t>(blockLength) + BlockHeaderSize;
}

bool UncompressPacket(const uint8_t* data, int32_t length, uint8_t* out, int32_t room, int32_t& produced) {
  uLongf size = static_cast<uLongf>(room);
  if (::uncompress(out, &size, data, static_cast<uLong>(length)) != Z_OK) return false;
  produced = static_cast<int32_t>(size);
  return true;
}

// The zlib data is moved aside and uncompressed where it lay (the buffer
// has room for the larger of the two lengths): the work area holds the
// block as it came, mostly far less than what it becomes.
bool TMysqlNet::UncompressBlock(uint8_t* data, int32_t& length, int32_t uncompressedLength) {
  if (uncompressedLength == 0) return true;
  try {
    if (FWork.size() < static_cast<size_t>(length)) FWork.resize(static_cast<size_t>(length));
  } catch (...) {
    SetOutOfMemory();
    return false;
  }
  // A block of no zlib bytes that claims an uncompressed length is no block
  // (and an empty work area has no memory to copy into).
  if (length <= 0) return false;
  std::memcpy(FWork.data(), data, static_cast<size_t>(length));
  return UncompressPacket(FWork.data(), length, data, uncompressedLength, length);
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
