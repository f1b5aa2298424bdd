#include "uMysqlNet_Zlib.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <zlib.h>

namespace wirecask {

namespace {

// The fastest level: on statement text it saves within a few percent of
// the default level in half the time (bench/deflate_params.cpp).
constexpr int DeflateLevel = Z_BEST_SPEED;
// A block sent is at most the packet buffer (8 KiB, more only while it has
// grown); a 2 KiB window and the smallest hash table of that size save as
// much on statements as zlib's defaults, in 22 KB of state instead of
// 262 KB. Whoever inflates takes any window.
constexpr int DeflateWindowBits = 11;
constexpr int DeflateMemLevel = 4;
// The server deflates with zlib's default window: the inflate side takes
// the largest. An inflate that ends in one call, as every block does here,
// never makes zlib's window.
constexpr int InflateWindowBits = MAX_WBITS;

}  // namespace

struct TBlockCodec::TStreams {
  z_stream Deflater{};
  z_stream Inflater{};
  bool DeflaterMade = false;
  bool InflaterMade = false;
  size_t Held = 0;  // what zlib has allocated through Allocate and not freed

  // zlib's memory, counted: its size in front of each block, in a header
  // that keeps the block aligned as malloc's own.
  static constexpr size_t Header = alignof(std::max_align_t);
  static voidpf Allocate(voidpf self, uInt items, uInt size) {
    const size_t bytes = static_cast<size_t>(items) * size;
    auto* block = static_cast<uint8_t*>(std::malloc(bytes + Header));
    if (block == nullptr) return Z_NULL;
    std::memcpy(block, &bytes, sizeof bytes);
    static_cast<TStreams*>(self)->Held += bytes;
    return block + Header;
  }
  static void Free(voidpf self, voidpf address) {
    if (address == Z_NULL) return;
    uint8_t* block = static_cast<uint8_t*>(address) - Header;
    size_t bytes = 0;
    std::memcpy(&bytes, block, sizeof bytes);
    static_cast<TStreams*>(self)->Held -= bytes;
    std::free(block);
  }
  void Prepare(z_stream& stream) {
    stream = z_stream{};
    stream.zalloc = Allocate;
    stream.zfree = Free;
    stream.opaque = this;
  }
  bool MakeDeflater() {
    if (DeflaterMade) return deflateReset(&Deflater) == Z_OK;
    Prepare(Deflater);
    DeflaterMade = deflateInit2(&Deflater, DeflateLevel, Z_DEFLATED, DeflateWindowBits, DeflateMemLevel,
                                Z_DEFAULT_STRATEGY) == Z_OK;
    return DeflaterMade;
  }
  bool MakeInflater() {
    if (InflaterMade) return inflateReset(&Inflater) == Z_OK;
    Prepare(Inflater);
    InflaterMade = inflateInit2(&Inflater, InflateWindowBits) == Z_OK;
    return InflaterMade;
  }
  ~TStreams() {
    if (DeflaterMade) deflateEnd(&Deflater);
    if (InflaterMade) inflateEnd(&Inflater);
  }
};

TBlockCodec::TBlockCodec() = default;
TBlockCodec::~TBlockCodec() = default;

void TBlockCodec::Release() { FStreams.reset(); }

size_t TBlockCodec::HeldBytes() const { return FStreams ? FStreams->Held : 0; }

uint32_t TBlockCodec::Deflate(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t room) {
  if (!FStreams) FStreams.reset(new (std::nothrow) TStreams);
  if (!FStreams || !FStreams->MakeDeflater()) return 0;
  z_stream& z = FStreams->Deflater;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = length;
  z.next_out = out;
  z.avail_out = room;
  // Z_OK here means the room ran out before the end.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 0;
  return room - z.avail_out;
}

TBlockCodec::TInflated TBlockCodec::Inflate(const uint8_t* data, uint32_t length, uint8_t* out,
                                            uint32_t expected) {
  if (!FStreams) FStreams.reset(new (std::nothrow) TStreams);
  if (!FStreams) return TInflated::NoMemory;
  if (!FStreams->MakeInflater()) return FStreams->InflaterMade ? TInflated::Malformed : TInflated::NoMemory;
  z_stream& z = FStreams->Inflater;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = length;
  z.next_out = out;
  z.avail_out = expected;
  // More than `expected` bytes stop at the full room short of the stream's
  // end (Z_BUF_ERROR or Z_OK), fewer end it with room left over.
  const int rc = inflate(&z, Z_FINISH);
  if (rc == Z_MEM_ERROR) return TInflated::NoMemory;
  return rc == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0 ? TInflated::Done : TInflated::Malformed;
}

}  // namespace wirecask
