// The socket layer of client/platform/wsock.h, served from memory (see
// memory_wsock.h). Only the fuzz targets link this file.
#include "memory_wsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "wsock.h"

namespace wirecask::fuzz {

namespace {

// Fake descriptors count up from here by the connections accepted so far: 1000 until the first
// connect succeeds, 1001 until the second, and so on.
constexpr int FirstFakeSocket = 1000;

struct TState {
  TTransportScript Script;
  bool Loaded = false;
  // The connection being served.
  int Socket = -1;
  bool NonBlocking = false;
  bool WaitedForTurn = false;  // a wait saw the next turn come
  int Connections = 0;
  size_t PrologueNext = 0;
  size_t TurnNext = 0;
  Bytes Current;
  size_t Pos = 0;
  uint8_t NextServerSeq = 0;  // sequence number of the next wrapped block
  uint32_t Random = 0;
  uint64_t Sent = 0;
  // Recording.
  bool Recording = false;
  uint16_t RecordPort = 0;
  std::vector<std::vector<Bytes>> Recorded;
  // Starts true so that the first bytes received open a turn even before the client has written
  // anything.
  bool SentSinceReceive = true;
};

TState& State() {
  static TState state;
  return state;
}

// A linear congruential step that wraps modulo 2^32. The upper 16 bits are returned (0 to 65535),
// and the same seed gives the same cuts on every run.
uint32_t NextRandom(TState& s) {
  s.Random = s.Random * 1103515245u + 12345u;
  return s.Random >> 16;
}

// The header holds the body length as sent (3 bytes, low byte first), the sequence number, and the
// length before compression (3 bytes). A zero there marks a body sent as is: 300 plain bytes under
// sequence 2 start with 2c 01 00 02 00 00 00.
void AppendBlock(Bytes& out, uint8_t seq, const uint8_t* data, size_t size, bool compress) {
  Bytes body(data, data + size);
  uint32_t uncompressed = 0;
  if (compress && size > 0) {
    uLongf room = compressBound(size);
    Bytes packed(room);
    if (::compress(packed.data(), &room, data, size) == Z_OK) {
      packed.resize(room);
      body.swap(packed);
      uncompressed = static_cast<uint32_t>(size);
    }
  }
  const size_t n = body.size();
  const uint8_t header[7] = {static_cast<uint8_t>(n),           static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n >> 16),     seq,
                             static_cast<uint8_t>(uncompressed), static_cast<uint8_t>(uncompressed >> 8),
                             static_cast<uint8_t>(uncompressed >> 16)};
  out.insert(out.end(), header, header + 7);
  out.insert(out.end(), body.begin(), body.end());
}

// Cuts a plain turn into compressed blocks.
Bytes WrapTurn(TState& s, const Bytes& plain) {
  Bytes out;
  size_t pos = 0;
  while (pos < plain.size()) {
    size_t size = plain.size() - pos;
    bool compress = true;
    // Seed 0 sends the turn as one compressed block. Otherwise a piece is 1 to 300 bytes and bit
    // 15 of the draw picks zlib: r = 32773 gives 1 + 73 = 74 bytes, compressed.
    if (s.Script.SplitSeed != 0) {
      const uint32_t r = NextRandom(s);
      const size_t piece = 1 + r % 300;
      if (piece < size) size = piece;
      compress = (r & 0x8000) != 0;
    }
    AppendBlock(out, s.NextServerSeq++, plain.data() + pos, size, compress);
    pos += size;
  }
  return out;
}

// Moves to the next turn of the connection; false when the input is used up.
bool AdvanceTurn(TState& s) {
  // Prologue turns go out unwrapped and start over on each connection, whereas TurnNext runs on
  // across connections.
  if (s.PrologueNext < s.Script.Prologue.size()) {
    s.Current = s.Script.Prologue[s.PrologueNext++];
  } else if (s.TurnNext < s.Script.Turns.size()) {
    const Bytes& turn = s.Script.Turns[s.TurnNext++];
    // Asked anew for each turn, because the client may switch to compression in the middle of a
    // connection.
    if (s.Script.Wrap && s.Script.ClientCompresses && s.Script.ClientCompresses())
      s.Current = WrapTurn(s, turn);
    else
      s.Current = turn;
  } else {
    return false;
  }
  s.Pos = 0;
  return true;
}

// Prologue turns are not counted. StartConnect demands an unserved turn, so this holds throughout
// the prologue.
bool InputLeft(const TState& s) { return s.TurnNext < s.Script.Turns.size() || s.Pos < s.Current.size(); }

}  // namespace

// The recording fields outlive the reset, so a target that loads its script between StartRecording
// and StopRecording goes on forwarding and loses no turns.
void LoadScript(TTransportScript script) {
  TState& s = State();
  const bool recording = s.Recording;
  const uint16_t port = s.RecordPort;
  auto recorded = std::move(s.Recorded);
  s = TState();
  s.Recording = recording;
  s.RecordPort = port;
  s.Recorded = std::move(recorded);
  s.Script = std::move(script);
  s.Random = s.Script.SplitSeed;
  s.Loaded = true;
}

void ResetTransport() {
  TState& s = State();
  // The recorded turns must last until StopRecording collects them.
  if (s.Recording) return;
  s = TState();
}

uint64_t BytesSent() { return State().Sent; }

void StartRecording(uint16_t port) {
  TState& s = State();
  s = TState();
  s.Recording = true;
  s.RecordPort = port;
}

std::vector<std::vector<Bytes>> StopRecording() {
  TState& s = State();
  auto out = std::move(s.Recorded);
  s = TState();
  return out;
}

}  // namespace wirecask::fuzz

namespace wirecask::platform {

using fuzz::State;

TSocket CreateStreamSocket(int family) {
  auto& s = State();
  if (s.Recording) return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The number moves on only when a connect succeeds, so a socket closed unconnected gives its
  // number to the next one.
  return fuzz::FirstFakeSocket + s.Connections;
}

int SetNonBlocking(TSocket sock, bool nonBlocking) {
  auto& s = State();
  if (s.Recording) {
    int flags = ::fcntl(sock, F_GETFL, 0);
    if (flags < 0) return -1;
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(sock, F_SETFL, flags) < 0 ? -1 : 0;
  }
  // Accepts the connected socket and the one created but not yet connected, which carries the next
  // number.
  if (sock != s.Socket && sock != fuzz::FirstFakeSocket + s.Connections) {
    errno = EBADF;
    return -1;
  }
  s.NonBlocking = nonBlocking;
  return 0;
}

int LookupAddresses(const char* name, uint16_t port, std::vector<TSocketAddress>& found) {
  found.clear();
  // No name service in a fuzz run: "localhost" and 127.0.0.1 are the only
  // hosts known, and they stand for the one scripted server.
  if (std::strcmp(name, "localhost") != 0 && std::strcmp(name, "127.0.0.1") != 0) {
    errno = ENOENT;
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  TSocketAddress address;
  address.Family = AF_INET;
  address.Length = sizeof to;
  std::memcpy(address.Data, &to, sizeof to);
  found.push_back(address);
  return 0;
}

// StartConnect succeeds or fails at once, so no connect is ever left pending with an error to
// fetch.
int ConnectResult(TSocket, const TSocketAddress&) { return 0; }

// In memory mode Send takes the whole buffer or fails, so it has nothing to wait for.
long SendNoWait(TSocket sock, const void* buffer, size_t count) { return Send(sock, buffer, count); }

int StartConnect(TSocket sock, const TSocketAddress& /*to*/) {
  auto& s = State();
  if (s.Recording) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(s.RecordPort);
    // The recording connects at once, in blocking mode.
    SetNonBlocking(sock, false);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return -1;
    s.Recorded.emplace_back();
    s.SentSinceReceive = true;
    return 0;
  }
  // A server that has nothing more to say no longer takes connections.
  if (!s.Loaded || s.Connections >= s.Script.MaxConnections ||
      s.TurnNext >= s.Script.Turns.size()) {
    errno = ECONNREFUSED;
    return -1;
  }
  ++s.Connections;
  s.Socket = sock;
  s.NonBlocking = false;
  s.WaitedForTurn = false;
  s.PrologueNext = 0;
  s.Current.clear();
  s.Pos = 0;
  s.NextServerSeq = 0;
  return 0;
}

long Recv(TSocket sock, void* buffer, size_t count) {
  auto& s = State();
  if (s.Recording) {
    const long n = ::recv(sock, buffer, count, 0);
    const int flags = ::fcntl(sock, F_GETFL, 0);
    if (n > 0 && !(flags & O_NONBLOCK) && !s.Recorded.empty()) {
      auto& turns = s.Recorded.back();
      if (s.SentSinceReceive || turns.empty()) turns.emplace_back();
      const auto* p = static_cast<const uint8_t*>(buffer);
      turns.back().insert(turns.back().end(), p, p + n);
      s.SentSinceReceive = false;
    }
    return n;
  }
  if (sock != s.Socket) {
    errno = EBADF;
    return -1;
  }
  while (s.Pos >= s.Current.size()) {
    // Without waiting, the next turn comes only once a wait has seen it.
    if (s.NonBlocking && !s.WaitedForTurn) {
      errno = EAGAIN;
      return -1;
    }
    s.WaitedForTurn = false;
    if (!fuzz::AdvanceTurn(s)) return 0;  // the server closed the connection
  }
  const size_t n = std::min(count, s.Current.size() - s.Pos);
  std::memcpy(buffer, s.Current.data() + s.Pos, n);
  s.Pos += n;
  return static_cast<long>(n);
}

long Send(TSocket sock, const void* buffer, size_t count) {
  auto& s = State();
  if (s.Recording) {
    s.SentSinceReceive = true;
    return ::send(sock, buffer, count, MSG_NOSIGNAL);
  }
  if (sock != s.Socket) {
    errno = EBADF;
    return -1;
  }
  // A server whose input is used up has gone: the write fails.
  if (!fuzz::InputLeft(s)) {
    errno = EPIPE;
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  // Byte 3 of a block header is its sequence number, and the answer continues from it: 0 gives 1,
  // 255 wraps to 0. Only WrapTurn uses the value, so setting it for plain packets does no harm.
  if (count >= 7) s.NextServerSeq = static_cast<uint8_t>(p[3] + 1);
  s.Sent += count;
  return static_cast<long>(count);
}

int ShutdownBoth(TSocket sock) {
  if (State().Recording) return ::shutdown(sock, SHUT_RDWR);
  return 0;
}

int CloseSocket(TSocket sock) {
  auto& s = State();
  if (s.Recording) return ::close(sock);
  // Later reads and writes on this number then fail with EBADF.
  if (sock == s.Socket) s.Socket = -1;
  return 0;
}

int SetTypeOfServiceEmpty(TSocket) {
  errno = EINVAL;
  return -1;
}
int SetNoDelay(TSocket) { return 0; }
int SetKeepAlive(TSocket, bool) { return 0; }

int PollDescriptor(int fd, uint16_t events, uint16_t& found, int timeoutMs) {
  auto& s = State();
  found = 0;
  if (s.Recording) {
    pollfd record{};
    record.fd = fd;
    if (events & PollReadable) record.events |= POLLIN;
    if (events & PollWritable) record.events |= POLLOUT;
    int rc = ::poll(&record, fd < 0 ? 0 : 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (rc <= 0) return rc;
    if ((events & PollReadable) && (record.revents & (POLLIN | POLLHUP | POLLERR))) found |= PollReadable;
    if ((events & PollWritable) && (record.revents & (POLLOUT | POLLERR))) found |= PollWritable;
    return rc;
  }
  if (fd < 0 || fd != s.Socket) return 0;
  // A look without waiting sees only what the server has already sent: the
  // rest of the current turn. A wait sees the next turn come (an exhausted
  // input reads as a closed connection, which is readable too).
  const bool readable = timeoutMs != 0 || s.Pos < s.Current.size();
  if (timeoutMs != 0 && (events & PollReadable)) s.WaitedForTurn = true;
  if (readable) found |= events & PollReadable;
  found |= events & PollWritable;
  return found != 0 ? 1 : 0;
}

// Returns at once, so pauses in the client cost a run no time.
void SleepMs(int) {}

}  // namespace wirecask::platform
