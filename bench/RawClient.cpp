/*
 * Speaks just enough of the MySQL client protocol over a TCP or unix socket, optionally with TLS
 * or compressed blocks, to log in, send commands and read answers at little cost. Connect comes
 * first and settles how later bytes travel; SendCommand then writes a statement, and one of the
 * drains or Receive reads what comes back. The login reads and the drains share one input buffer,
 * FIn, whose unread bytes lie between FInPos and FInEnd, so bytes read past one packet wait there
 * for the next call. Failures that go through Fail also close the connection, after which Connect
 * can open it again.
 */
#include "RawClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include "uMysqlClient.h"
#include "uMysqlScramble.h"

// Every recv of the process goes through here (the binary is linked with
// --wrap=recv), so that the raw client and the library are counted alike.
namespace {
// One counter per thread, so it needs no lock, and a server running on another thread of the
// process doesn't add to the client's figure.
thread_local uint64_t tRecvCalls = 0;
}

// C linkage keeps both names unmangled, which the linker's wrapping needs: calls to recv land in
// __wrap_recv, and __real_recv is the C library's own function.
extern "C" ssize_t __real_recv(int fd, void* buffer, size_t count, int flags);
extern "C" ssize_t __wrap_recv(int fd, void* buffer, size_t count, int flags) {
  // Counted before the call, so reads that fail, are interrupted or find nothing count as well.
  ++tRecvCalls;
  return __real_recv(fd, buffer, count, flags);
}

namespace wcbench {

// Gives the calling thread's count since that thread began. It isn't reset here, so a measurement
// takes the difference of two readings made on the same thread.
uint64_t RecvCalls() { return tRecvCalls; }

namespace {

// The login of the library: its base flags and its limits.
constexpr uint32_t BaseFlags = wirecask::ClientBaseFlags;
constexpr size_t MaxUserBytes = 32;
constexpr size_t MaxDbBytes = 64;
// Compared with the whole packet, its 5 bytes of header and command included, so an argument of 45
// bytes is the shortest that SendCommand tries to compress.
constexpr size_t MinCompressLength = 50;

// Little-endian, as the protocol writes its lengths: the bytes 44, 1, 0 give 44 + 256 = 300.
uint32_t Load3(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}
void Store3(uint8_t* to, uint32_t value) {
  to[0] = static_cast<uint8_t>(value);
  to[1] = static_cast<uint8_t>(value >> 8);
  to[2] = static_cast<uint8_t>(value >> 16);
}

// A socket BIO that counts its reads through recv, as the library's does.
int BioWrite(BIO* bio, const char* data, int length) {
  // No retry flag is set afterwards, so OpenSSL takes a failed send or recv as a real error and
  // not as a request to call again; this fits the blocking socket the BIO works on.
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  return static_cast<int>(::send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}
int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
  return static_cast<int>(::recv(fd, data, static_cast<size_t>(length), 0));
}
// OpenSSL flushes the BIO during a handshake and needs success for it; nothing is buffered here,
// so 1 is the whole answer. Other control commands get 0, for not supported.
long BioCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
int BioCreate(BIO* bio) {
  // A BIO that isn't marked initialised refuses reads and writes. The descriptor itself comes
  // later, through BIO_set_data in StartTls.
  BIO_set_init(bio, 1);
  return 1;
}
BIO_METHOD* CountingBio() {
  // Built once, on the first call, and shared by the BIOs of later connections; it isn't freed,
  // since a live BIO keeps pointing to its method table. No destroy callback is set, so freeing a
  // BIO leaves the socket open for Close.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "bench socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

}  // namespace

// ---------------------------------------------------------------- walker

size_t TPacketWalker::Feed(const uint8_t* data, size_t size) {
  // Stops at the end of the answer even if more data follows, and returns how much it used, so
  // that the caller can keep the rest. Packets may be split anywhere between calls: the header
  // bytes and the payload length still due are kept in the object.
  size_t i = 0;
  while (i < size && !Done()) {
    if (!FInPayload) {
      // The whole header is taken at once when it lies in this piece; otherwise it is gathered
      // byte by byte. If a read ends after 2 header bytes, FHeaderHave stays 2 and the next call
      // adds the other 2.
      if (FHeaderHave == 0 && size - i >= 4) {
        std::memcpy(FHeader, data + i, 4);
        i += 4;
        FHeaderHave = 4;
      } else {
        FHeader[FHeaderHave++] = data[i++];
      }
      if (FHeaderHave < 4) continue;
      FHeaderHave = 0;
      FLength = Load3(FHeader);
      FLeft = FLength;
      FFirst = -1;
      // An empty payload has no byte that would bring the loop to the completion below, so it is
      // completed here, with -1 for the missing first byte.
      if (FLength == 0) {
        Complete(0, -1);
        continue;
      }
      FInPayload = true;
      continue;
    }
    if (FFirst < 0) FFirst = data[i];
    // Payload is skipped rather than copied; its first byte and its length are enough for
    // Complete.
    const size_t take = FLeft < size - i ? FLeft : size - i;
    i += take;
    FLeft -= static_cast<uint32_t>(take);
    if (FLeft == 0) {
      FInPayload = false;
      Complete(FLength, FFirst);
    }
  }
  return i;
}

void TPacketWalker::Complete(uint32_t length, int first) {
  // The length tells the marker from a row: 254 can also open a row, as the prefix of a value with
  // an 8-byte length, but such a row is longer than one byte.
  const bool endMarker = length == 1 && first == 254;
  switch (FPhase) {
    case 0:
      // Phase 0 waits for the first packet, 1 passes the column definitions, 2 counts rows, 3 is a
      // finished result set. An OK (0), an error (0xFF) or an empty packet leads straight to 4,
      // because no columns or rows follow it.
      FPhase = (first == 0 || first == 0xFF || first < 0) ? 4 : 1;
      break;
    case 1:
      if (endMarker) FPhase = 2;
      break;
    case 2:
      if (endMarker) {
        FPhase = 3;
      } else if (first == 0xFF) {
        FPhase = 4;
      } else {
        ++FRowPackets;
        FRowPacketBytes += length + 4u;
      }
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- client

TRawClient::TRawClient() : FIn(new uint8_t[RawReadSize]), FInSize(RawReadSize) {}

// Makes room for `bytes` more behind FInEnd, by the cheapest way that works: the free tail, then
// moving the unread bytes to the front, then a larger buffer. The last two move the data, so
// pointers into FIn taken before the call must be computed anew. The buffer doesn't shrink, so it
// holds at least RawReadSize, which DrainPlain and Receive rely on.
void TRawClient::Reserve(size_t bytes) {
  if (FInSize - FInEnd >= bytes) return;
  if (FInPos > 0) {
    std::memmove(FIn.get(), FIn.get() + FInPos, FInEnd - FInPos);
    FInEnd -= FInPos;
    FInPos = 0;
  }
  if (FInSize - FInEnd >= bytes) return;
  const size_t size = FInEnd + bytes;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[size]);
  std::memcpy(grown.get(), FIn.get(), FInEnd);
  FIn = std::move(grown);
  FInSize = size;
}

TRawClient::~TRawClient() { Close(false); }

// Returns false so that a caller can fail in one statement. The text is built before Close runs,
// so an strerror(errno) in it still describes the failed call.
bool TRawClient::Fail(const std::string& text) {
  FError = text;
  Close(false);
  return false;
}

long TRawClient::RawRead(uint8_t* to, size_t count) {
  // SSL_read's results of zero and below are folded into -1; the plain path can also return 0 at
  // end of stream. Callers therefore test for n <= 0 and don't tell a close from an error.
  if (FSsl != nullptr) {
    const int n = SSL_read(FSsl, to, static_cast<int>(count));
    return n > 0 ? n : -1;
  }
  long n;
  do {
    n = ::recv(FSocket, to, count, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

// A send may take part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL turns
// a write to a closed connection into an error result instead of a SIGPIPE that would end the
// program.
bool TRawClient::RawWrite(const uint8_t* data, size_t count) {
  while (count > 0) {
    long n;
    if (FSsl != nullptr)
      n = SSL_write(FSsl, data, static_cast<int>(count));
    else
      n = ::send(FSocket, data, count, MSG_NOSIGNAL);
    if (n < 0 && FSsl == nullptr && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Reads in large pieces, so bytes of later packets may end up in FIn behind this one; they stay
// for the next read or drain. The drains don't add such bytes to WireBytes, since they count their
// own reads.
bool TRawClient::ReadPlainPacket(std::vector<uint8_t>& payload, uint8_t& sequence) {
  auto need = [&](size_t bytes) {
    while (FInEnd - FInPos < bytes) {
      Reserve(RawReadSize);
      const long n = RawRead(FIn.get() + FInEnd, RawReadSize);
      if (n <= 0) return false;
      FInEnd += static_cast<size_t>(n);
    }
    return true;
  };
  if (!need(4)) return false;
  const uint32_t length = Load3(FIn.get() + FInPos);
  sequence = FIn[FInPos + 3];
  // This may move the buffer, which is why the payload's address is taken from FIn again below.
  if (!need(4 + static_cast<size_t>(length))) return false;
  payload.assign(FIn.get() + FInPos + 4, FIn.get() + FInPos + 4 + length);
  FInPos += 4 + length;
  return true;
}

// Header and payload go out in one write, so with TCP_NODELAY set the 4 header bytes don't leave
// as a packet of their own.
bool TRawClient::WritePlainPacket(const std::string& payload, uint8_t sequence) {
  std::vector<uint8_t> packet(4 + payload.size());
  Store3(packet.data(), static_cast<uint32_t>(payload.size()));
  packet[3] = sequence;
  std::memcpy(packet.data() + 4, payload.data(), payload.size());
  return RawWrite(packet.data(), packet.size());
}

namespace {

// The least a TLS login costs: one context for every connection of the
// program (the CA loaded once), offering X25519 first, the group a server
// takes without a second key exchange. Made at the first TLS login and kept
// for the life of the program; the benchmarks name one CA file.
SSL_CTX* SharedContext(const std::string& caFile) {
  static SSL_CTX* context = nullptr;
  static std::string madeFor;
  if (context != nullptr && madeFor == caFile) return context;
  // Open connections hold their own reference to the context, so replacing it for another CA file
  // doesn't disturb them. Freeing a null context does nothing.
  SSL_CTX_free(context);
  madeFor = caFile;
  context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set1_groups_list(context, "X25519:P-256:P-384:P-521");
  // With peer verification on, the handshake itself fails when the certificate doesn't lead to the
  // loaded CA.
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1) {
    // Leaving null behind makes the next call try again, even for the same file name.
    SSL_CTX_free(context);
    context = nullptr;
  }
  return context;
}

}  // namespace

bool TRawClient::StartTls(const TRawOptions& options) {
  SSL_CTX* context = SharedContext(options.SslCa);
  if (context == nullptr) return false;
  FSsl = SSL_new(context);
  if (FSsl == nullptr) return false;
  BIO* bio = BIO_new(CountingBio());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(FSocket)));
  // The connection takes over the BIO, and the same one serves both directions; SSL_free in Close
  // releases it.
  SSL_set_bio(FSsl, bio, bio);
  // On the TCP path Host has been through inet_pton, so it is a numeric address, and the
  // certificate is matched by IP address instead of by name.
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), options.Host.c_str());
  SSL_set_connect_state(FSsl);
  return SSL_do_handshake(FSsl) == 1;
}

bool TRawClient::Connect(const TRawOptions& options) {
  Close(false);
  FError.clear();
  FInPos = FInEnd = 0;
  // Has to be off before the login, which travels in plain packets even when compression is agreed
  // on; it is set from the flags once the server has accepted.
  FCompress = false;
  if (!options.UnixPath.empty()) {
    FSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, options.UnixPath.c_str(), sizeof to.sun_path - 1);
    if (FSocket < 0 || ::connect(FSocket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      return Fail("connect to " + options.UnixPath + ": " + std::strerror(errno));
  } else {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(options.Port));
    if (FSocket < 0 || ::inet_pton(AF_INET, options.Host.c_str(), &to.sin_addr) != 1 ||
        ::connect(FSocket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      return Fail("connect to " + options.Host + ": " + std::strerror(errno));
    // The library asks for the same: small packets leave at once.
    int one = 1;
    ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  // The greeting, parsed as the library parses it.
  std::vector<uint8_t> greeting;
  uint8_t sequence = 0;
  if (!ReadPlainPacket(greeting, sequence)) return Fail("no greeting");
  if (greeting.empty() || greeting[0] != 10) return Fail("not a protocol 10 greeting");
  const uint8_t* body = greeting.data();
  const size_t length = greeting.size();
  const auto* zero = static_cast<const uint8_t*>(std::memchr(body + 1, 0, length - 1));
  if (zero == nullptr) return Fail("greeting without version end");
  const size_t n = static_cast<size_t>(zero - (body + 1));
  // With a version of n characters, the 8 challenge bytes start at n + 6 and the capabilities at n
  // + 15. For n = 6 that is bytes 12 to 19 and 21 to 22, so 21 bytes are the least that hold a
  // challenge and the zero after it.
  if (length < n + 15) return Fail("short greeting");
  std::string challenge;
  for (size_t i = 0; i < 8 && body[n + 6 + i] != 0; ++i) challenge.push_back(static_cast<char>(body[n + 6 + i]));
  uint32_t serverCaps = 0;
  // The capability bytes may be missing: at a length of n + 15 there are none and serverCaps stays
  // 0, at n + 16 the low byte alone is used.
  if (length >= n + 16) serverCaps = body[n + 15] | (length > n + 16 ? body[n + 16] << 8 : 0);

  uint32_t flags = BaseFlags;
  if (options.Ssl) flags |= wirecask::ClientSsl;
  if (!options.Db.empty()) flags |= wirecask::ClientConnectWithDb;
  if ((serverCaps & wirecask::ClientCompress) && options.Compress) flags |= wirecask::ClientCompress;

  // Sequence numbers run on through the login: after a greeting numbered 0 the reply is 1, or 2
  // when the SSL request has taken 1.
  uint8_t next = static_cast<uint8_t>(sequence + 1);
  if (options.Ssl) {
    std::string request;
    request.push_back(static_cast<char>(flags & 0xFF));
    request.push_back(static_cast<char>((flags >> 8) & 0xFF));
    if (!WritePlainPacket(request, next++)) return Fail("SSL request not sent");
    if (!StartTls(options)) return Fail("TLS handshake failed");
  }

  // The login reply, byte for byte as the library builds it.
  std::string reply;
  reply.push_back(static_cast<char>(flags & 0xFF));
  reply.push_back(static_cast<char>((flags >> 8) & 0xFF));
  reply.append(3, '\0');
  reply.append(options.User, 0, MaxUserBytes);
  reply.push_back('\0');
  if (!options.Password.empty()) reply += wirecask::Scramble(options.Password, challenge);
  reply.push_back('\0');
  // The database name goes into the login if the server announces support for it; otherwise it is
  // chosen by a CmdInitDb command after the login.
  const bool dbInLogin = !options.Db.empty() && (serverCaps & wirecask::ClientConnectWithDb);
  if (dbInLogin)
    reply.append(options.Db, 0, MaxDbBytes);
  else
    reply.push_back('\0');
  if (!WritePlainPacket(reply, next)) return Fail("login reply not sent");

  std::vector<uint8_t> answer;
  if (!ReadPlainPacket(answer, sequence) || answer.empty()) return Fail("no login answer");
  if (answer[0] == 0xFE) {
    // An authentication switch, answered as the library answers it.
    std::string method;
    size_t i = 1;
    while (i < answer.size() && answer[i] != 0) method.push_back(static_cast<char>(answer[i++]));
    // Steps over the zero behind the method name. If the name ran to the end of the packet, i is
    // now past it and the loop below reads nothing.
    ++i;
    std::string newChallenge;
    for (size_t k = 0; k < 8 && i + k < answer.size() && answer[i + k] != 0; ++k)
      newChallenge.push_back(static_cast<char>(answer[i + k]));
    std::string response;
    // The old method answers with a scramble of the new challenge and a closing zero, or the zero
    // alone without a password. The native method is accepted for an empty password, whose answer
    // is an empty packet.
    if (method == "mysql_old_password") {
      if (!options.Password.empty()) response = wirecask::Scramble(options.Password, newChallenge);
      response.push_back('\0');
    } else if (method != "mysql_native_password" || !options.Password.empty()) {
      return Fail("authentication method " + method + " not spoken");
    }
    if (!WritePlainPacket(response, static_cast<uint8_t>(sequence + 1)) ||
        !ReadPlainPacket(answer, sequence) || answer.empty())
      return Fail("no verdict after the switch");
  }
  if (answer[0] == 0xFF) return Fail("login refused");
  FCompress = (flags & wirecask::ClientCompress) != 0;
  if (!options.Db.empty() && !dbInLogin) {
    if (!SendCommand(wirecask::CmdInitDb, options.Db)) return Fail("database command not sent");
    std::vector<uint8_t> ok;
    if (!ReadPlainPacket(ok, sequence) || ok.empty() || ok[0] != 0) return Fail("database refused");
  }
  return true;
}

// Sequence 0 marks the start of a new exchange, and the length counts the command byte: "SELECT 1"
// has 8 characters, so the length is 9 and the packet 13 bytes.
bool TRawClient::SendCommand(uint8_t command, const std::string& argument) {
  std::vector<uint8_t> packet(5 + argument.size());
  Store3(packet.data(), static_cast<uint32_t>(argument.size() + 1));
  packet[3] = 0;
  packet[4] = command;
  std::memcpy(packet.data() + 5, argument.data(), argument.size());
  if (!FCompress) return RawWrite(packet.data(), packet.size());
  // One block, compressed when that pays, as the library sends it.
  std::vector<uint8_t> block(7 + packet.size() + packet.size() / 5 + 64);
  uint32_t blockLength = static_cast<uint32_t>(packet.size());
  // Zero tells the receiver that the block holds its data as is. It stays zero for a short packet,
  // when compress fails and when the result isn't smaller; a 13-byte packet goes out as a 7-byte
  // block header and the same 13 bytes.
  uint32_t uncompressed = 0;
  uLongf produced = block.size() - 7;
  if (packet.size() >= MinCompressLength &&
      ::compress(block.data() + 7, &produced, packet.data(), packet.size()) == Z_OK &&
      produced < packet.size()) {
    blockLength = static_cast<uint32_t>(produced);
    uncompressed = static_cast<uint32_t>(packet.size());
  } else {
    std::memcpy(block.data() + 7, packet.data(), packet.size());
  }
  Store3(block.data(), blockLength);
  block[3] = 0;
  Store3(block.data() + 4, uncompressed);
  return RawWrite(block.data(), 7 + blockLength);
}

// Bytes already in the buffer count as waiting, and poll wouldn't see those. The zero time-out
// makes this a check without a wait; poll also reports a hang-up or an error, so true doesn't
// promise data.
bool TRawClient::InputWaiting() {
  if (FInPos < FInEnd) return true;
  pollfd record{};
  record.fd = FSocket;
  record.events = POLLIN;
  return ::poll(&record, 1, 0) > 0;
}

// Figures are added to what the caller passes in, so one object can total several answers.
bool TRawClient::Drain(TDrainFigures& figures, std::vector<uint8_t>* capture) {
  if (FSocket < 0) return false;
  return FCompress ? DrainCompressed(figures, capture) : DrainPlain(figures, capture);
}

bool TRawClient::DrainPlain(TDrainFigures& figures, std::vector<uint8_t>* capture) {
  TPacketWalker walker;
  for (;;) {
    if (FInPos == FInEnd) {
      FInPos = FInEnd = 0;
      const long n = RawRead(FIn.get(), RawReadSize);
      if (n <= 0) return Fail("connection lost while draining");
      FInEnd = static_cast<size_t>(n);
      // Over TLS, RawRead returns decrypted bytes, so this counts them without the TLS records
      // around them.
      figures.WireBytes += static_cast<uint64_t>(n);
    }
    const size_t used = walker.Feed(FIn.get() + FInPos, FInEnd - FInPos);
    figures.PlainBytes += used;
    if (capture != nullptr) capture->insert(capture->end(), FIn.get() + FInPos, FIn.get() + FInPos + used);
    FInPos += used;
    if (walker.Done()) break;
  }
  figures.RowPackets += walker.RowPackets();
  figures.RowPacketBytes += walker.RowPacketBytes();
  // False here leaves the connection open, unlike the failures that go through Fail.
  return !walker.Failed();
}

bool TRawClient::DrainCompressed(TDrainFigures& figures, std::vector<uint8_t>* capture) {
  TPacketWalker walker;
  for (;;) {
    const size_t have = FInEnd - FInPos;
    // If a block's header is in, the read is sized for the rest of it: with length 100 and 40
    // bytes present, 7 + 100 - 40 = 67 are due, plus RawReadSize.
    size_t want = RawReadSize;
    if (have >= 7) {
      const uint8_t* block = FIn.get() + FInPos;
      const uint32_t length = Load3(block);
      const uint32_t uncompressed = Load3(block + 4);
      if (have >= 7 + static_cast<size_t>(length)) {
        const uint8_t* data = block + 7;
        size_t size = length;
        if (uncompressed != 0) {
          if (FOut.size() < uncompressed) FOut.resize(uncompressed);
          // Goes in as the room available and comes back as the size actually unpacked, which is
          // what the walker is fed.
          uLongf produced = uncompressed;
          if (::uncompress(FOut.data(), &produced, data, length) != Z_OK) return Fail("bad block");
          data = FOut.data();
          size = produced;
        }
        const size_t used = walker.Feed(data, size);
        figures.PlainBytes += used;
        if (capture != nullptr) capture->insert(capture->end(), data, data + used);
        FInPos += 7 + length;
        if (walker.Done()) break;
        continue;
      }
      // Room for the rest of the block, and a whole read more.
      want = 7 + static_cast<size_t>(length) - have + RawReadSize;
    }
    Reserve(want);
    const long n = RawRead(FIn.get() + FInEnd, FInSize - FInEnd);
    if (n <= 0) return Fail("connection lost while draining");
    FInEnd += static_cast<size_t>(n);
    figures.WireBytes += static_cast<uint64_t>(n);
  }
  figures.RowPackets += walker.RowPackets();
  figures.RowPacketBytes += walker.RowPacketBytes();
  return !walker.Failed();
}

namespace {

// Blocks of fresh memory that rows are copied into, as a store must.
class TRowKeeper {
 public:
  void Keep(const uint8_t* data, size_t size) {
    std::memcpy(Room(size), data, size);
    FFree += size;
    FLeft -= size;
  }
  // A whole packet, its header included (the walk finds the rows by it),
  // with a byte spare behind it for the zero that ends its last value.
  void KeepPacket(const uint8_t* packet, size_t size) {
    std::memcpy(Room(size + 1), packet, size);
    FFree += size;
    FLeft -= size;
  }
  // Every packet kept by KeepPacket, in order: f(payload, end).
  template <typename F>
  bool ForEachPacket(F&& f) {
    // Packets lie back to back within a block, so each length leads to the next packet. The last
    // block has no entry in FEnds yet; it ends at FFree.
    for (size_t b = 0; b < FBlocks.size(); ++b) {
      uint8_t* p = FBlocks[b].get();
      uint8_t* const end = b + 1 < FBlocks.size() ? FEnds[b] : FFree;
      while (p < end) {
        const uint32_t length = Load3(p);
        if (!f(p + 4, p + 4 + length)) return false;
        p += 4 + static_cast<size_t>(length);
      }
    }
    return true;
  }

 private:
  // Returns room for `size` bytes without claiming it: the caller moves FFree and FLeft.
  // KeepPacket asks for one byte more than it claims, so the next packet overwrites the spare byte
  // and a block's last packet still has one. A row larger than BlockSize gets a block of its own
  // size.
  uint8_t* Room(size_t size) {
    if (size > FLeft) {
      if (!FBlocks.empty()) FEnds.push_back(FFree);
      const size_t block = size > BlockSize ? size : BlockSize;
      FBlocks.emplace_back(new uint8_t[block]);
      FFree = FBlocks.back().get();
      FLeft = block;
    }
    return FFree;
  }

  static constexpr size_t BlockSize = 1 << 20;
  std::vector<std::unique_ptr<uint8_t[]>> FBlocks;
  std::vector<uint8_t*> FEnds;  // where the rows of each block but the last end
  uint8_t* FFree = nullptr;
  size_t FLeft = 0;
};

// The hand-out floor's receiver of a row: touches every value as the
// benchmark's walk does. Called through a pointer, so that it stays a call.
void TouchRow(const char* const* values, const uint32_t* lengths, uint32_t columns, uint64_t& sum) {
  for (uint32_t c = 0; c < columns; ++c) {
    // Adds the same amounts as WorkRow without HandOut, so the checksums of both ways agree: "abc"
    // gives 3 + 97 = 100.
    sum += lengths[c];
    if (values[c] != nullptr) sum += static_cast<uint8_t>(values[c][0]);
  }
}
using TRowSink = void (*)(const char* const*, const uint32_t*, uint32_t, uint64_t&);
// Volatile makes the compiler load the pointer at run time, so it can't assume the target and
// inline it.
TRowSink volatile gRowSink = &TouchRow;
// Where the keep-then-hand-out floor puts what it located while receiving,
// so that the work is not left out.
volatile uint64_t gLocated = 0;

// The values of one row packet [p, end). Without `HandOut` each value's
// length and first byte are summed into `sum`; with it each value is ended
// with a zero written over the next value's length (the byte at `end` is
// saved and put back) and the row goes to `sink`. False for a malformed row.
template <bool HandOut>
bool WorkRow(uint8_t* p, uint8_t* const end, uint32_t columns, const char** values, uint32_t* lengths,
             TRowSink sink, uint64_t& sum) {
  for (uint32_t c = 0; c < columns; ++c) {
    values[c] = nullptr;
    lengths[c] = 0;
    if (p >= end) continue;
    // The length must be read before its byte is overwritten. In 3 a b c 1 x, the 1 is read as the
    // next length and then becomes the zero that ends "abc".
    uint64_t n = *p;
    if (HandOut) *p = 0;  // ends the value before
    ++p;
    // 251 stands for NULL and has no data; the value keeps the null pointer and zero length set
    // above. So do an empty value and columns missing at the end of the row.
    if (n == 251) continue;
    if (n >= 252) {
      // Prefixes 252, 253 and 254 announce lengths of 2, 3 and 8 bytes, low byte first: 252, 44, 1
      // means 300.
      const int bytes = n == 252 ? 2 : n == 253 ? 3 : 8;
      if (end - p < bytes) return false;
      n = 0;
      for (int k = 0; k < bytes; ++k) n |= static_cast<uint64_t>(p[k]) << (8 * k);
      p += bytes;
    }
    if (n == 0) continue;
    // Compared as the bytes remaining, since adding a huge n to p could overflow. It also keeps n
    // below the 3-byte packet length, so the cast to 32 bits loses nothing.
    if (static_cast<uint64_t>(end - p) < n) return false;
    if (HandOut) {
      values[c] = reinterpret_cast<const char*>(p);
      lengths[c] = static_cast<uint32_t>(n);
    } else {
      sum += n + p[0];
    }
    p += n;
  }
  if (HandOut) {
    const uint8_t after = *end;  // the next packet's first byte, or the spare byte
    *end = 0;
    sink(values, lengths, columns, sum);
    *end = after;
  }
  return true;
}

}  // namespace

bool TRawClient::DrainValues(TDrainFigures& figures, TValueWork work, uint64_t& checksum) {
  if (FSocket < 0 || FCompress) return false;
  constexpr uint32_t MaxColumns = 64;
  TRowKeeper keeper;
  const bool keepRows = work == TValueWork::Keep;
  const bool keepPackets = work == TValueWork::KeepThenHandOut;
  const bool handOut = work == TValueWork::HandOut;
  const char* values[MaxColumns];
  uint32_t lengths[MaxColumns];
  const TRowSink sink = gRowSink;
  uint64_t located = 0;
  int phase = 0;  // 0 result header, 1 fields, 2 rows, 3 done
  uint32_t columns = 0;
  uint64_t sum = 0;
  while (phase < 3) {
    while (phase < 3 && FInEnd - FInPos >= 4) {
      uint8_t* header = FIn.get() + FInPos;
      const uint32_t length = Load3(header);
      // An incomplete packet stays unread at FInPos, and its header is parsed again after the next
      // read, because Reserve may move it.
      if (FInEnd - FInPos - 4 < length) break;
      uint8_t* p = header + 4;
      uint8_t* const end = p + length;
      FInPos += 4 + static_cast<size_t>(length);
      const bool endMarker = length == 1 && p[0] == 254;
      if (phase == 0) {
        // A result set opens with its column count in one byte. 0 is an OK packet, and values from
        // 251 up, the error's 0xFF among them, aren't a plain count.
        if (length == 0 || p[0] == 0 || p[0] >= 251) return Fail("not a result set");
        columns = p[0];
        if (columns > MaxColumns) return Fail("too many columns");
        phase = 1;
      } else if (phase == 1) {
        if (endMarker) phase = 2;
      } else if (endMarker) {
        phase = 3;
      } else {
        if (length > 0 && p[0] == 0xFF) return Fail("error among the rows");
        ++figures.RowPackets;
        figures.RowPacketBytes += length + 4u;
        if (keepRows) keeper.Keep(p, length);
        if (keepPackets) keeper.KeepPacket(header, length + 4u);
        // HandOut writes zeros into the receive buffer itself, which is fine because FInPos is
        // already past this packet. When packets are kept, this pass sums into `located`, so the
        // checksum holds the later hand-out alone and no row counts twice.
        const bool good = handOut ? WorkRow<true>(p, end, columns, values, lengths, sink, sum)
                                  : WorkRow<false>(p, end, columns, values, lengths, sink,
                                                   keepPackets ? located : sum);
        if (!good) return Fail("bad row");
      }
    }
    // Leaves before the next read, which would block once the server has nothing more to send.
    if (phase == 3) break;
    // One byte spare behind what is read, for the hand-out floor's zero.
    Reserve(RawReadSize + 1);
    const long n = RawRead(FIn.get() + FInEnd, RawReadSize);
    if (n <= 0) return Fail("connection lost while draining");
    FInEnd += static_cast<size_t>(n);
    figures.WireBytes += static_cast<uint64_t>(n);
  }
  if (keepPackets) {
    gLocated = located;
    // The stored rows handed out, a row per call, from their copies.
    if (!keeper.ForEachPacket([&](uint8_t* p, uint8_t* end) {
          return WorkRow<true>(p, end, columns, values, lengths, sink, sum);
        }))
      return Fail("bad kept row");
  }
  checksum = sum;
  return true;
}

// Reads and discards exactly `count` bytes without looking at packets. It writes over the start of
// FIn and ignores FInPos and FInEnd, so nothing unread may be in the buffer when it is called.
bool TRawClient::Receive(uint64_t count, TDrainFigures& figures) {
  uint64_t got = 0;
  while (got < count) {
    const uint64_t left = count - got;
    const long n = RawRead(FIn.get(), left < RawReadSize ? static_cast<size_t>(left) : RawReadSize);
    if (n <= 0) return Fail("connection lost while receiving");
    got += static_cast<uint64_t>(n);
  }
  figures.WireBytes += got;
  return true;
}

void TRawClient::Close(bool quit) {
  // The quit command has to go out while TLS and the socket still stand; its result doesn't
  // matter, as the connection ends either way.
  if (FSocket >= 0 && quit) SendCommand(wirecask::CmdQuit, std::string());
  if (FSsl != nullptr) {
    // Comes before the socket is closed, because the closing notice is written through the BIO to
    // that descriptor.
    SSL_shutdown(FSsl);
    SSL_free(FSsl);
    FSsl = nullptr;
  }
  if (FSocket >= 0) ::close(FSocket);
  // Makes a second Close harmless and lets Drain and DrainValues refuse a closed client.
  FSocket = -1;
  // OpenSSL's error queue belongs to the thread, so entries left here could be taken for errors of
  // another connection on it.
  ERR_clear_error();
}

}  // namespace wcbench
