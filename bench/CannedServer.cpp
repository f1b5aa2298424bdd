/*
 * Plays one fixed MySQL conversation to a client: greeting, login answer, then a reply to each
 * command until the client quits or the connection breaks. One thread accepts and serves, so a
 * second client waits in the listen backlog until the first has left. Start creates the socket and
 * the thread; Stop wakes that thread, joins it and only then closes the socket, so accept can't
 * run on a reused descriptor. Replies built here carry the request's sequence number plus one,
 * while the canned answer goes out as it is.
 */
#include "CannedServer.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "uMysqlCT.h"
#include "SendAll.h"

namespace wcbench {

namespace {

// A stream socket may hand over fewer bytes than asked, hence the loop. An end of stream gives
// false even when part of the data has arrived.
bool ReadExactly(int fd, uint8_t* to, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, to, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The header holds the length in three bytes, low byte first, then the sequence number: 05 00 00
// 03 is five bytes with number 3. An empty packet succeeds and leaves `payload` empty.
bool ReadPacket(int fd, std::vector<uint8_t>& payload, uint8_t& sequence) {
  uint8_t header[4];
  if (!ReadExactly(fd, header, 4)) return false;
  const uint32_t length = header[0] | (header[1] << 8) | (header[2] << 16);
  sequence = header[3];
  payload.resize(length);
  return length == 0 || ReadExactly(fd, payload.data(), length);
}

// Payloads aren't split, so their length must fit the three length bytes.
bool SendPacket(int fd, const std::vector<uint8_t>& payload, uint8_t sequence) {
  std::vector<uint8_t> packet(4 + payload.size());
  packet[0] = static_cast<uint8_t>(payload.size());
  packet[1] = static_cast<uint8_t>(payload.size() >> 8);
  packet[2] = static_cast<uint8_t>(payload.size() >> 16);
  packet[3] = sequence;
  std::memcpy(packet.data() + 4, payload.data(), payload.size());
  return SendAll(fd, packet.data(), packet.size());
}

std::vector<uint8_t> Greeting() {
  // Compression and TLS aren't offered, which lets Serve deal in plain packets only.
  const uint32_t caps = wirecask::ClientLongPassword | wirecask::ClientLongFlag |
                        wirecask::ClientConnectWithDb | wirecask::ClientTransactions;
  std::string g;
  g.push_back(10);
  g += "10.11.0-canned";
  g.push_back('\0');
  // The explicit length keeps the embedded zeros; from the literal alone the string would end
  // after its first byte.
  g += std::string("\x07\0\0\0", 4);  // thread id
  g += "abcdefgh";                       // challenge
  g.push_back('\0');
  g.push_back(static_cast<char>(caps & 0xFF));
  g.push_back(static_cast<char>(caps >> 8));
  g.push_back(8);  // language
  g.push_back(static_cast<char>(wirecask::ServerStatusAutocommit));
  g.push_back('\0');
  g.append(13, '\0');
  return std::vector<uint8_t>(g.begin(), g.end());
}

const std::vector<uint8_t> OkPayload = {0, 0, 0, 2, 0};

}  // namespace

TCannedServer::TCannedServer(std::vector<uint8_t> answer) : FAnswer(std::move(answer)) {}

TCannedServer::~TCannedServer() { Stop(); }

// Removes a file left at the path first, since bind refuses a path that exists. False leaves no
// socket open and no thread running.
bool TCannedServer::Start(const std::string& socketPath) {
  FPath = socketPath;
  ::unlink(FPath.c_str());
  FListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strncpy(at.sun_path, FPath.c_str(), sizeof at.sun_path - 1);
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(FListen, 8) != 0) {
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
    return false;
  }
  // Reset before the thread starts, or a server started again after Stop would leave its loop at
  // once.
  FStopping = false;
  FThread = std::thread([this] { Run(); });
  return true;
}

void TCannedServer::Stop() {
  if (FListen < 0) return;
  FStopping = true;
  ::shutdown(FListen, SHUT_RDWR);
  // Only the listening socket was shut down, so this waits until a client being served
  // disconnects.
  if (FThread.joinable()) FThread.join();
  ::close(FListen);
  FListen = -1;
  ::unlink(FPath.c_str());
}

void TCannedServer::Run() {
  while (!FStopping) {
    const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    Serve(fd);
    ::close(fd);
  }
}

void TCannedServer::Serve(int fd) {
  std::vector<uint8_t> packet;
  uint8_t sequence = 0;
  if (!SendPacket(fd, Greeting(), 0)) return;
  if (!ReadPacket(fd, packet, sequence)) return;
  if (!SendPacket(fd, OkPayload, static_cast<uint8_t>(sequence + 1))) return;
  while (ReadPacket(fd, packet, sequence)) {
    if (packet.empty()) return;
    switch (packet[0]) {
      case wirecask::CmdQuery:
        if (!SendAll(fd, FAnswer.data(), FAnswer.size())) return;
        break;
      case wirecask::CmdPing:
      case wirecask::CmdInitDb:
        if (!SendPacket(fd, OkPayload, static_cast<uint8_t>(sequence + 1))) return;
        break;
      case wirecask::CmdQuit:
        return;
      default: {
        // 0xFF marks an error packet; the code follows low byte first, 0x0417 or 1047, and then
        // the text.
        const std::vector<uint8_t> error = {0xFF, 0x17, 0x04, 'n', 'o'};
        if (!SendPacket(fd, error, static_cast<uint8_t>(sequence + 1))) return;
      }
    }
  }
}

}  // namespace wcbench
