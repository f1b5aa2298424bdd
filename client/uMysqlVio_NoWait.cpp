// Writing without waiting, and waiting for either direction: what lets a
// pipeline read answers while statements are still going out. Reading,
// writing, connecting and the switch to TLS without waiting: what the
// non-blocking operations are made of.
#include <strings.h>

#include "uMysqlCT.h"
#include "uMysqlErrors.h"
#include "uMysqlVio.h"
#include "uMysqlVio_Detail.h"
#include "uMysqlVio_Pending.h"
#include "npipe.h"
#include "wsock.h"

namespace wirecask {

int32_t TMysqlVio::WriteNoWait(const uint8_t* buffer, int32_t count) {
  if (FTransportType == VioClosed) return -1;
  if (FTransportType == VioNamedPipe) return Write(buffer, count);
  const bool wasBlocking = IsBlocking();
  if (SetBlocking(false) != 0) return -1;
  const int32_t n = Write(buffer, count);
  const int error = FLastError;
  SetBlocking(wasBlocking);
  if (n > 0) return n;
  // Nothing taken now (TLS: a record waits to go out, or the write was
  // interrupted): try again once the socket takes more.
  return n < 0 && platform::ErrorIsRetry(error) ? 0 : -1;
}

int32_t TMysqlVio::WaitReadOrWrite(bool read, bool write, int64_t deadline) {
  if (FTransportType == VioClosed || FTransportType == VioNamedPipe) return -1;
  // Bytes already read ahead, or held by the stream (TLS: a record
  // decrypted in part), are readable now.
  if (read && (FAheadPos < FAheadEnd || StreamHolds())) return platform::PollReadable;
  const uint16_t events = static_cast<uint16_t>((read ? platform::PollReadable : 0) |
                                                (write ? platform::PollWritable : 0));
  uint16_t found = 0;
  const int rc = platform::WaitReady(FSocket, events, deadline, found);
  if (rc <= 0) return rc < 0 ? -1 : 0;
  // A hang-up or error shows as readable: the read reports it. Only a
  // writer is told of it as room, so that its write fails.
  if (!read && found != 0) return platform::PollWritable;
  return found & events;
}

int32_t TMysqlVio::WaitForInput(int64_t deadline) {
  if (FTransportType != VioNamedPipe) return WaitReadOrWrite(true, false, deadline);
  if (FAheadPos < FAheadEnd) return 1;
  return PipeReadableWithin(deadline) ? 1 : 0;
}

int32_t TMysqlVio::WriteNow(const uint8_t* buffer, int32_t count) {
  if (FTransportType == VioClosed) return -1;
  if (FTransportType == VioNamedPipe) return Write(buffer, count);
  if (IsBlocking() && SetBlocking(false) != 0) return -1;
  const int32_t n = Write(buffer, count);
  if (n > 0) return n;
  return n < 0 && platform::ErrorIsRetry(FLastError) ? VioNotNow : -1;
}

int32_t TMysqlVio::PendingSocket() const { return FPending != nullptr ? FPending->Socket : -1; }

int32_t TMysqlVio::AbandonConnect(uint32_t bound) {
  if (FPending == nullptr) return VioNotAccepted;
  TPendingConnect& p = *FPending;
  if (p.Socket != platform::InvalidSocket) {
    NoteAttempt(p.Attempts, p.Addresses[p.Next - 1], platform::TimedOutError());
    platform::CloseSocket(p.Socket);
    p.Socket = platform::InvalidSocket;
  }
  p.Error = platform::TimedOutError();
  FTimedOutAfter = bound;
  return ConnectFailed();
}

void TMysqlVio::DropPending() {
  if (FPending != nullptr && FPending->Socket != platform::InvalidSocket) platform::CloseSocket(FPending->Socket);
  FPending.reset();
#if defined(WIRECASK_WITH_SSL)
  FSslPending.reset();
#endif
}

int32_t TMysqlVio::StartConnectNow(const std::string& host, uint32_t port) {
  if (FTransportType != VioClosed || FPending != nullptr) return VioAlreadyOpen;
  FTimedOutAfter = 0;
  FConnectDeadline = -1;
  FLoopbackPeer = false;
  if (platform::StartSockets() != 0) return VioSocketsNotStarted;
  FPending = std::make_unique<TPendingConnect>();
  if (const int32_t looked = LookUp(host, port, *FPending); looked != 0) {
    FPending.reset();
    return looked;
  }
  return NextAddress();
}

// Starts on the next address; VioNotNow while one is under way.
int32_t TMysqlVio::NextAddress() {
  TPendingConnect& p = *FPending;
  while (p.Next < p.Addresses.size()) {
    const platform::TSocketAddress& address = p.Addresses[p.Next++];
    const platform::TSocket attempt = platform::CreateStreamSocket(address.Family);
    if (attempt == platform::InvalidSocket) {
      p.Error = platform::LastSocketError();
      NoteAttempt(p.Attempts, address, p.Error);
      continue;
    }
    p.SocketMade = true;
    if (platform::SetNonBlocking(attempt, true) == 0) {
      const int started = platform::StartConnect(attempt, address);
      if (started >= 0) {
        p.Socket = attempt;
        if (started == 1) return VioNotNow;
        return ContinueConnect();
      }
    }
    p.Error = platform::LastSocketError();
    platform::CloseSocket(attempt);
    NoteAttempt(p.Attempts, address, p.Error);
  }
  return ConnectFailed();
}

int32_t TMysqlVio::ContinueConnect() {
  if (FPending == nullptr) return FTransportType != VioClosed ? VioConnectDone : VioNotAccepted;
  TPendingConnect& p = *FPending;
  const platform::TSocketAddress& address = p.Addresses[p.Next - 1];
  uint16_t found = 0;
  if (platform::PollDescriptor(p.Socket, platform::PollWritable, found, 0) == 0 && found == 0) return VioNotNow;
  if (platform::ConnectResult(p.Socket, address) == 0) {
    const platform::TSocket s = p.Socket;
    const bool loopback = strcasecmp(p.Name.c_str(), LocalHostName) == 0 || platform::IsLoopbackAddress(address);
    FPending.reset();
    UseSocket(s, loopback);
    FModeFlags |= 1u;  // made non-blocking above
    return VioConnectDone;
  }
  p.Error = platform::LastSocketError();
  platform::CloseSocket(p.Socket);
  p.Socket = platform::InvalidSocket;
  NoteAttempt(p.Attempts, address, p.Error);
  return NextAddress();
}

}  // namespace wirecask
