// The zlib streams of one connection: a deflate stream for the blocks it
// sends and an inflate stream for the blocks it reads. Each is made at its
// first use and reset for every block after it, so that a block costs no
// allocation; Release frees both (the packet layer's Close).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace wirecask {

class TBlockCodec {
 public:
  TBlockCodec();
  ~TBlockCodec();
  TBlockCodec(const TBlockCodec&) = delete;
  TBlockCodec& operator=(const TBlockCodec&) = delete;

  // The zlib data of the `length` bytes at `data` into the `room` bytes at
  // `out`: how many bytes it took, or 0 when it does not fit there (or the
  // stream cannot be made).
  uint32_t Deflate(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t room);
  // What Inflate made of a block.
  enum class TInflated : uint8_t {
    Done,       // one whole zlib stream of exactly the bytes expected
    Malformed,  // not zlib data, more or fewer bytes, or bytes behind its end
    NoMemory,   // the stream could not be made
  };
  // The zlib data of `length` bytes at `data`, inflated into the `expected`
  // bytes at `out`.
  TInflated Inflate(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t expected);
  void Release();
  // The bytes zlib holds for the two streams.
  size_t HeldBytes() const;

 private:
  struct TStreams;
  std::unique_ptr<TStreams> FStreams;
};

}  // namespace wirecask
