/*
 * Builds the byte sequences of a MySQL server's side of the wire protocol and plays them to a
 * client over a real socket. The packet builders return bare payloads; FramePacket and FrameBlock
 * put the plain or the compressed header in front, and FakeConnection sends the result or reads
 * the client's bytes back apart. FakeServer accepts connections on a thread of its own and hands
 * them to a script one after another. The sequence numbers come from the script and are not
 * checked here, so a test can send wrong ones.
 */
#include "FakeServer.h"

#include <cstdio>
#include <cstring>
#include <zlib.h>

#include "TestNet.h"

namespace wirecask::test {

// The explicit length keeps the embedded zero bytes; built from the bare literal, the string would
// end at the first one and be empty. RowPacket compares values with it.
const std::string Null = std::string("\0NULL\0", 6);

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Hex(const Bytes& bytes) {
  std::string out;
  // Room for a space, two digits and the terminating zero.
  char part[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(part, sizeof part, i ? " %02X" : "%02X", bytes[i]);
    out += part;
  }
  return out;
}

// Values below 251 are their own single byte, since 251 stands for NULL in a row and 252 to 254
// announce 2, 3 or 8 bytes, lowest first. So 250 gives FA, and 300 gives FC 2C 01.
Bytes LenEnc(uint64_t value) {
  if (value < 251) return {static_cast<uint8_t>(value)};
  Bytes out;
  int size;
  if (value < 65536) {
    out.push_back(252);
    size = 2;
  } else if (value < 16777216) {
    out.push_back(253);
    size = 3;
  } else {
    out.push_back(254);
    size = 8;
  }
  for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

Bytes LenEncString(const std::string& text) {
  Bytes out = LenEnc(text.size());
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Greeting(const GreetingSpec& spec) {
  Bytes g{spec.Protocol};
  g.insert(g.end(), spec.Version.begin(), spec.Version.end());
  g.push_back(0);
  for (int i = 0; i < 4; ++i) g.push_back(static_cast<uint8_t>(spec.ThreadId >> (8 * i)));
  // Always eight bytes and a closing zero: a shorter scramble is padded with zeros, a longer one
  // is cut.
  Bytes scramble(9, 0);
  std::memcpy(scramble.data(), spec.Scramble.data(), spec.Scramble.size() < 8 ? spec.Scramble.size() : 8);
  g.insert(g.end(), scramble.begin(), scramble.end());
  g.push_back(static_cast<uint8_t>(spec.Capabilities));
  g.push_back(static_cast<uint8_t>(spec.Capabilities >> 8));
  g.push_back(spec.Language);
  g.push_back(static_cast<uint8_t>(spec.Status));
  g.push_back(static_cast<uint8_t>(spec.Status >> 8));
  g.push_back(static_cast<uint8_t>(spec.UpperCapabilities));
  g.push_back(static_cast<uint8_t>(spec.UpperCapabilities >> 8));
  g.push_back(spec.ChallengeLength);
  g.insert(g.end(), 10, 0);
  // An empty part is left out together with its terminator, so the greeting then ends earlier.
  if (!spec.Scramble2.empty()) {
    g.insert(g.end(), spec.Scramble2.begin(), spec.Scramble2.end());
    g.push_back(0);
  }
  if (!spec.AuthMethod.empty()) {
    g.insert(g.end(), spec.AuthMethod.begin(), spec.AuthMethod.end());
    g.push_back(0);
  }
  return g;
}

// A negative status leaves out the two status bytes, and an empty info leaves out its length byte
// too.
Bytes OkPacket(uint64_t affected, uint64_t insertId, int status, const std::string& info) {
  Bytes p = Concat({{0}, LenEnc(affected), LenEnc(insertId)});
  if (status >= 0) {
    p.push_back(static_cast<uint8_t>(status));
    p.push_back(static_cast<uint8_t>(status >> 8));
  }
  if (!info.empty()) {
    Bytes i = LenEncString(info);
    p.insert(p.end(), i.begin(), i.end());
  }
  return p;
}

Bytes ErrPacket(uint16_t code, const std::string& text) {
  Bytes p{0xFF, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

// The numbers travel as length-prefixed strings as well: type 254 becomes 01 FE. Without longFlag
// the flags have one byte, so bits above the eighth are dropped.
Bytes FieldPacket(const std::string& table, const std::string& name, uint32_t length, uint8_t type,
                  uint32_t flags, uint8_t decimals, bool longFlag) {
  std::string len{static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16)};
  std::string typ(1, static_cast<char>(type));
  std::string fl = longFlag ? std::string{static_cast<char>(flags), static_cast<char>(flags >> 8),
                                          static_cast<char>(decimals)}
                            : std::string{static_cast<char>(flags), static_cast<char>(decimals)};
  return Concat({LenEncString(table), LenEncString(name), LenEncString(len), LenEncString(typ),
                 LenEncString(fl)});
}

Bytes RowPacket(const std::vector<std::string>& values) {
  Bytes p;
  for (const std::string& v : values) {
    // NULL is the lone byte 251, while an empty string is a length byte of 0.
    Bytes part = v == Null ? Bytes{251} : LenEncString(v);
    p.insert(p.end(), part.begin(), part.end());
  }
  return p;
}

Bytes EndMarker() { return {254}; }

FakeConnection::~FakeConnection() { Close(); }

void FakeConnection::Close() {
  if (FFd >= 0) {
    net::ShutdownBoth(FFd);
    net::CloseSocket(FFd);
    // Makes a second call harmless, such as the destructor's after a script has closed the
    // connection.
    FFd = -1;
  }
}

// Repeats after partial sends. A failed send ends it silently, so a script goes on even when the
// client has hung up.
void FakeConnection::SendRaw(const Bytes& bytes) {
  size_t done = 0;
  while (FFd >= 0 && done < bytes.size()) {
    long n = net::SendSome(FFd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The length has three bytes and nothing is split here, so the payload must stay below 16777216
// bytes. Five bytes with seq 1 get the header 05 00 00 01.
Bytes FramePacket(uint8_t seq, const Bytes& payload) {
  const size_t n = payload.size();
  Bytes p{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), seq};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

Bytes FrameBlock(uint8_t seq, const Bytes& data, bool compress) {
  Bytes body = data;
  // Zero in the header tells the reader that the body is stored uncompressed; ReadBlock relies on
  // the same rule.
  uint32_t uncompressed = 0;
  if (compress) {
    // The buffer starts at zlib's worst case; compress then sets size to the bytes really written.
    uLongf size = compressBound(data.size());
    body.resize(size);
    ::compress(body.data(), &size, data.data(), data.size());
    body.resize(size);
    uncompressed = static_cast<uint32_t>(data.size());
  }
  const size_t n = body.size();
  Bytes p{static_cast<uint8_t>(n),  static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16), seq,
          static_cast<uint8_t>(uncompressed), static_cast<uint8_t>(uncompressed >> 8),
          static_cast<uint8_t>(uncompressed >> 16)};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

void FakeConnection::SendPacket(uint8_t seq, const Bytes& payload) { SendRaw(FramePacket(seq, payload)); }

bool FakeConnection::ReadRaw(Bytes& bytes, size_t count) {
  bytes.resize(count);
  size_t done = 0;
  while (done < count) {
    long n = net::RecvSome(FFd, bytes.data() + done, count - done);
    if (n <= 0) {
      // Keeps just the bytes that arrived, so a caller can still look at a cut-off message.
      bytes.resize(done);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FakeConnection::ReadPacket(Bytes& payload, uint8_t* seq) {
  Bytes header;
  if (!ReadRaw(header, 4)) return false;
  if (seq) *seq = header[3];
  const size_t n = header[0] | (header[1] << 8) | (header[2] << 16);
  return ReadRaw(payload, n);
}

void FakeConnection::SendBlock(uint8_t seq, const Bytes& data, bool compress) {
  SendRaw(FrameBlock(seq, data, compress));
}

bool FakeConnection::ReadBlock(Bytes& data, uint8_t* seq, uint32_t* uncompressedLength) {
  Bytes header;
  if (!ReadRaw(header, 7)) return false;
  if (seq) *seq = header[3];
  const size_t n = header[0] | (header[1] << 8) | (header[2] << 16);
  const uint32_t u = header[4] | (header[5] << 8) | (header[6] << 16);
  // Set before the body is read, so it is valid even if the body then fails to arrive or unpack.
  if (uncompressedLength) *uncompressedLength = u;
  Bytes body;
  if (!ReadRaw(body, n)) return false;
  if (u == 0) {
    data = body;
    return true;
  }
  data.resize(u);
  uLongf size = u;
  if (::uncompress(data.data(), &size, body.data(), body.size()) != Z_OK) return false;
  data.resize(size);
  return true;
}

// Blocks until the other side closes or the read fails; both end it alike, with what came so far.
Bytes FakeConnection::ReadToEnd() {
  Bytes all;
  uint8_t chunk[4096];
  for (;;) {
    long n = net::RecvSome(FFd, chunk, sizeof chunk);
    if (n <= 0) return all;
    all.insert(all.end(), chunk, chunk + n);
  }
}

int ListenOnLoopback(uint16_t& port) { return net::ListenOnLoopback(port); }

FakeServer::FakeServer() { FListen = ListenOnLoopback(FPort); }

ClosedPort::ClosedPort() { FFd = net::BindUnlistened(FPort); }

ClosedPort::~ClosedPort() {
  if (FFd >= 0) net::CloseSocket(FFd);
}

FakeServer::FakeServer(const std::string& socketPath) : FPath(socketPath) {
  FListen = net::ListenOnLocal(socketPath);
}

FakeServer::~FakeServer() {
  // The thread must end before its listening socket is closed. This waits for the scripted
  // connections, so it blocks while one of them has yet to be made.
  Join();
  if (FListen >= 0) net::CloseSocket(FListen);
  if (!FPath.empty()) net::RemoveLocal(FPath);
}

// The script gets the connection's index from 0. Call Join before a second Run, because assigning
// to a std::thread that is still joinable terminates the program.
void FakeServer::Run(std::function<void(FakeConnection&, int)> script, int connections) {
  FThread = std::thread([this, script, connections] {
    for (int i = 0; i < connections; ++i) {
      int fd = net::Accept(FListen);
      if (fd < 0) return;
      // Closed at the end of each round, before the next accept.
      FakeConnection c(fd);
      script(c, i);
    }
  });
}

void FakeServer::Join() {
  if (FThread.joinable()) FThread.join();
}

}  // namespace wirecask::test
