// What the scripted peer (ScriptedPeer.h) is made of: the packet builders,
// one connection's framed reads and writes, and the loop that accepts
// connections on a loopback port (or a local socket) and runs a script on
// each on a thread of its own. Tests write their scripts for the scripted
// peer; the connection is at hand in a step for bytes of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace wirecask::test {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text);
std::string Hex(const Bytes& bytes);
Bytes LenEnc(uint64_t value);
Bytes LenEncString(const std::string& text);
Bytes Concat(std::initializer_list<Bytes> parts);

// Packet builders.
struct GreetingSpec {
  uint8_t Protocol = 10;
  std::string Version = "3.23.58-fake";
  uint32_t ThreadId = 42;
  std::string Scramble = "abcdefgh";
  uint16_t Capabilities = 0x002C;  // long flag, connect with db, compress
  uint8_t Language = 8;
  uint16_t Status = 2;
  // The rest of a 20-byte challenge, as current servers send it after the
  // 13 bytes behind the status (NUL-ended); none when empty.
  std::string Scramble2;
  // 4.1 servers: the upper capability bits and the length of the whole
  // challenge (the first 3 of the 13 bytes), and the method's name behind
  // the challenge (none when empty).
  uint16_t UpperCapabilities = 0;
  uint8_t ChallengeLength = 0;
  std::string AuthMethod;
};
Bytes Greeting(const GreetingSpec& spec = GreetingSpec());
Bytes OkPacket(uint64_t affected = 0, uint64_t insertId = 0, int status = 2, const std::string& info = "");
Bytes ErrPacket(uint16_t code, const std::string& text);
Bytes FieldPacket(const std::string& table, const std::string& name, uint32_t length, uint8_t type,
                  uint32_t flags, uint8_t decimals, bool longFlag = true);
// A row of values; a value of nullptr-like marker `Null` is sent as NULL.
extern const std::string Null;
Bytes RowPacket(const std::vector<std::string>& values);
Bytes EndMarker();

// Wire forms: one packet with its 4-byte header, and one compressed block
// with its 7-byte header holding `data` (zlib-packed when `compress`, else
// plain with an uncompressed length of 0).
Bytes FramePacket(uint8_t seq, const Bytes& payload);
Bytes FrameBlock(uint8_t seq, const Bytes& data, bool compress);

class FakeConnection {
 public:
  explicit FakeConnection(int fd) : FFd(fd) {}
  ~FakeConnection();

  // Plain framing.
  void SendPacket(uint8_t seq, const Bytes& payload);
  void SendRaw(const Bytes& bytes);
  // Reads one packet; false on end of stream.
  bool ReadPacket(Bytes& payload, uint8_t* seq = nullptr);
  bool ReadRaw(Bytes& bytes, size_t count);
  // Compressed framing: one block holding `data`; uncompressedLength 0 = plain.
  void SendBlock(uint8_t seq, const Bytes& data, bool compress);
  // Reads one compressed block and returns its decompressed bytes.
  bool ReadBlock(Bytes& data, uint8_t* seq = nullptr, uint32_t* uncompressedLength = nullptr);
  // Reads until the peer closes; returns what came.
  Bytes ReadToEnd();
  void Close();
  int Fd() const { return FFd; }

 private:
  int FFd;
};

// A listening socket on 127.0.0.1 and an ephemeral port.
int ListenOnLoopback(uint16_t& port);

// A loopback port where nothing listens, kept bound (not listening) while
// the object lives: a connect to it is refused, and the system cannot pick
// it as the connecting socket's own port (which would connect the socket to
// itself).
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t Port() const { return FPort; }

 private:
  int FFd = -1;
  uint16_t FPort = 0;
};

class FakeServer {
 public:
  FakeServer();                                   // loopback TCP, ephemeral port
  explicit FakeServer(const std::string& socketPath);  // local socket
  ~FakeServer();

  uint16_t Port() const { return FPort; }
  const std::string& SocketPath() const { return FPath; }
  // Accepts `connections` connections one after another and runs the
  // script on each (the index tells which).
  void Run(std::function<void(FakeConnection&, int)> script, int connections = 1);
  void Join();

 private:
  int FListen = -1;
  uint16_t FPort = 0;
  std::string FPath;
  std::thread FThread;
};

}  // namespace wirecask::test
