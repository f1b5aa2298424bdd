// The floor of the benchmarks: a minimal client that logs in the way
// Wirecask does (same greeting parse, same login reply, same statement bytes)
// and then reads an answer in large blocks, looking at nothing but packet
// headers (and, with compression, inflating every block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_st SSL;

namespace wcbench {

// Size of every transport read of the raw client (and of Wirecask's
// read-ahead).
inline constexpr size_t RawReadSize = 64 * 1024;

// recv calls made by the calling thread so far (the benchmark binary is
// linked with --wrap=recv, so the library's calls are counted as well).
uint64_t RecvCalls();

// Walks a stream of plain packets that answer one statement: the result
// header, the field packets up to their end marker, the row packets up to the
// final end marker. Only headers are parsed (and the first byte of a packet,
// to tell the answer's kind and the end markers).
class TPacketWalker {
 public:
  // Consumes bytes up to the final end marker at most; returns how many.
  size_t Feed(const uint8_t* data, size_t size);
  bool Done() const { return FPhase >= 3; }
  bool Failed() const { return FPhase == 4; }
  uint64_t RowPackets() const { return FRowPackets; }
  // Bytes of the row packets, their 4-byte headers included.
  uint64_t RowPacketBytes() const { return FRowPacketBytes; }

 private:
  void Complete(uint32_t length, int first);

  uint8_t FHeader[4] = {0, 0, 0, 0};
  uint32_t FHeaderHave = 0;
  bool FInPayload = false;
  uint32_t FLength = 0;
  uint32_t FLeft = 0;
  int FFirst = -1;
  int FPhase = 0;  // 0 result header, 1 fields, 2 rows, 3 done, 4 no result set
  uint64_t FRowPackets = 0;
  uint64_t FRowPacketBytes = 0;
};

struct TRawOptions {
  std::string Host;  // TCP host (an address)
  uint32_t Port = 0;
  std::string UnixPath;  // a unix socket instead of TCP when not empty
  std::string User;
  std::string Password;
  std::string Db;
  bool Compress = false;
  bool Ssl = false;
  std::string SslCa;
};

// What one drain saw.
struct TDrainFigures {
  uint64_t WireBytes = 0;   // bytes taken from the transport (after TLS, before inflation)
  uint64_t PlainBytes = 0;  // the answer's packets, inflated
  uint64_t RowPackets = 0;
  uint64_t RowPacketBytes = 0;
};

class TRawClient {
 public:
  TRawClient();
  ~TRawClient();
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  // Transport, greeting, optional TLS switch, login reply, verdict, and the
  // database command when the login could not carry the database.
  bool Connect(const TRawOptions& options);
  // Sends one command packet (inside a compressed block when compression is on).
  bool SendCommand(uint8_t command, const std::string& argument);
  // Whether the server sent something not read yet, asked of the socket with
  // one poll of zero time-out (the check the library makes before every
  // command).
  bool InputWaiting();
  // Reads the answer to a statement up to its final end marker; `capture`
  // receives the plain packet bytes when given.
  bool Drain(TDrainFigures& figures, std::vector<uint8_t>* capture = nullptr);
  // How much DrainValues does for every row.
  enum class TValueWork {
    // values located and touched (length and first byte, summed into the
    // checksum) in place in the read buffer: no copy, no terminating zeros
    Locate,
    // the same, and each value ended with a zero written over the next
    // value's length (the byte after the row saved and put back), the
    // row's values and lengths put in arrays and handed, a row per call,
    // to a function that is not inlined, which touches them: the least a
    // client handing out zero-ended values a row at a time pays
    HandOut,
    // Locate, and every row payload copied once into blocks of fresh
    // memory, freed at the end: the least a client storing the rows pays
    Keep,
    // Keep (the packet with its header, so that the rows can be found
    // again), then, after the last row, every kept row handed out from its
    // copy as HandOut does: the least a client pays that stores the rows
    // and hands them out a row per call
    KeepThenHandOut,
  };
  // Reads the answer to a statement as a client must at the least to hand
  // out every value: whole packets in place in the read buffer, the work of
  // `work` for each row.
  bool DrainValues(TDrainFigures& figures, TValueWork work, uint64_t& checksum);
  // Receives `count` bytes into the read buffer and nothing else.
  bool Receive(uint64_t count, TDrainFigures& figures);
  // Sends the quit command when asked, then closes.
  void Close(bool quit);
  const std::string& Error() const { return FError; }
  // The connection's socket (-1 when closed), for an event loop's wait.
  int Socket() const { return FSocket; }

 private:
  bool Fail(const std::string& text);
  long RawRead(uint8_t* to, size_t count);
  bool RawWrite(const uint8_t* data, size_t count);
  bool ReadPlainPacket(std::vector<uint8_t>& payload, uint8_t& sequence);
  bool WritePlainPacket(const std::string& payload, uint8_t sequence);
  bool StartTls(const TRawOptions& options);
  bool DrainPlain(TDrainFigures& figures, std::vector<uint8_t>* capture);
  bool DrainCompressed(TDrainFigures& figures, std::vector<uint8_t>* capture);
  // Makes room for `bytes` more behind FInEnd, keeping what is held.
  void Reserve(size_t bytes);

  int FSocket = -1;
  SSL* FSsl = nullptr;
  bool FCompress = false;
  std::unique_ptr<uint8_t[]> FIn;  // received bytes
  size_t FInSize = 0;
  size_t FInPos = 0;
  size_t FInEnd = 0;
  std::vector<uint8_t> FOut;  // inflated block
  std::string FError;
};

}  // namespace wcbench
