#include "uMysqlVio.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "files.h"
#include "uMysqlCT.h"
#include "npipe.h"
#include "uMysqlErrors.h"
#include "uMysqlVio_Detail.h"
#include "uMysqlVio_Pending.h"
#include "wsock.h"

namespace wirecask {

namespace {

constexpr size_t ReadAheadSize = 64 * 1024;
constexpr int MaxPipeAttempts = 101;

constexpr const char* LoopbackAddresses[] = {"::1", "127.0.0.1"};

// "localhost" is the loopback of both families, whatever the host table
// says: a server that listens on ::1 only is reached too.
void AddLoopbacks(const std::string& host, std::vector<platform::TSocketAddress>& addresses,
                  uint16_t port) {
  if (strcasecmp(host.c_str(), LocalHostName) != 0) return;
  for (const char* literal : LoopbackAddresses) {
    std::vector<platform::TSocketAddress> loopback;
    if (platform::LookupAddresses(literal, port, loopback) != 0) continue;
    bool known = false;
    for (const auto& a : addresses)
      known = known || (a.Family == loopback[0].Family && a.Length == loopback[0].Length &&
                        std::memcmp(a.Data, loopback[0].Data, a.Length) == 0);
    if (!known) addresses.push_back(loopback[0]);
  }
}

}  // namespace

std::string BareHost(const std::string& host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

int32_t WaitSocket(TPollRecord& record, int32_t timeoutMs) {
  record.REvents = 0;
  uint16_t found = 0;
  int rc = platform::PollDescriptor(record.Fd, record.Events & 7, found, timeoutMs);
  if (rc < 0) return rc;
  if (record.Fd < 0) return 0;
  record.REvents = found;
  return record.REvents != 0 ? 1 : 0;
}

const TVioStream TMysqlVio::SocketStream = {
    [](void* vio, uint8_t* buffer, int32_t count) { return static_cast<TMysqlVio*>(vio)->SocketRecv(buffer, count); },
    [](void* vio, const uint8_t* buffer, int32_t count) {
      return static_cast<TMysqlVio*>(vio)->SocketSend(buffer, count);
    },
    nullptr,
    nullptr,
};

const TVioStream TMysqlVio::PipeStream = {PipeRecv, PipeSend, nullptr, nullptr};

TMysqlVio::TMysqlVio() { FErrorMessage.reserve(MaxErrorLength); }

TMysqlVio::~TMysqlVio() {
  if (FTransportType != VioClosed) Close();
}

void TMysqlVio::SetError(int32_t number, const char* text, size_t length) {
  FErrorNumber = number;
  if (FErrorExtras) ClearErrorExtras();
  // Into room reserved once: setting a text never allocates, so that even
  // "out of memory" can be reported. Every command empties it.
  if (length == 0) {
    FErrorMessage.clear();
    return;
  }
  FErrorMessage.assign(text, length > MaxErrorLength ? MaxErrorLength : length);
}

void TMysqlVio::SetPipeError(int32_t number, const std::string& host, const std::string& pipe, int error) {
  SetError(number, number == CrNamedPipeOpenError
                       ? FormatError(ClientErrorText(number), host.c_str(), pipe.c_str(),
                                     static_cast<unsigned>(error))
                       : FormatError(ClientErrorText(number), host.c_str(), pipe.c_str(),
                                     static_cast<unsigned long>(error)));
}

int32_t TMysqlVio::Connect(uint8_t requestedType, const std::string& host,
                           const std::string& unixSocket, uint32_t port, uint32_t connectTimeout,
                           bool trySockets) {
  if (FTransportType != VioClosed) return VioAlreadyOpen;
  if (requestedType == VioSsl) return VioSslRequested;
  FTimedOutAfter = 0;
  FConnectDeadline = -1;
  FLoopbackPeer = false;
  if ((requestedType == VioTcp || trySockets) && platform::StartSockets() != 0) return VioSocketsNotStarted;
  if (requestedType == VioNamedPipe) {
    int32_t code = 0;
    if (ConnectPipe(host, unixSocket, connectTimeout, trySockets, code)) return VioConnectDone;
    if (!trySockets) return code;
  }
  return ConnectTcp(host, port, connectTimeout);
}

namespace {

// `deadline` and its `bound` become `other`'s when that comes first.
void TakeEarlier(int64_t& deadline, uint32_t& bound, int64_t other, uint32_t otherBound) {
  if (other == platform::NoDeadline) return;
  if (deadline == platform::NoDeadline || other < deadline) {
    deadline = other;
    bound = otherBound;
  }
}

}  // namespace

// The attempt ends at its connect time-out, or with the running call.
void TMysqlVio::StartConnectClock(uint32_t connectTimeout) {
  FConnectTimeout = connectTimeout;
  FConnectDeadline = platform::DeadlineIn(connectTimeout);
  TakeEarlier(FConnectDeadline, FConnectTimeout, FCallDeadline, FCallTimeout);
}

int64_t TMysqlVio::DeadlineFor(uint32_t timeout, uint32_t& bound) const {
  int64_t deadline = FConnectDeadline;
  bound = FConnectTimeout;
  if (timeout != 0) TakeEarlier(deadline, bound, platform::DeadlineIn(timeout), timeout);
  TakeEarlier(deadline, bound, FCallDeadline, FCallTimeout);
  return deadline;
}

uint32_t TMysqlVio::BoundOf(int64_t deadline, uint32_t timeout) const {
  if (deadline != platform::NoDeadline && deadline == FCallDeadline) return FCallTimeout;
  if (deadline != platform::NoDeadline && deadline == FConnectDeadline) return FConnectTimeout;
  return timeout;
}

bool TMysqlVio::BeginCall(uint32_t seconds) {
  if (FCallDeadline != platform::NoDeadline || seconds == 0) return false;
  FCallTimeout = seconds;
  FCallDeadline = platform::DeadlineIn(seconds);
  return true;
}

// A wait for a busy pipe of `waitMs` (0: the pipe's default), ended by the
// running call's bound.
int TMysqlVio::PipeWaitMs(int waitMs) const {
  if (FCallDeadline == platform::NoDeadline) return waitMs;
  const int64_t left = std::max<int64_t>(1, FCallDeadline - platform::MonotonicMs());
  return waitMs == 0 || waitMs > left ? static_cast<int>(std::min<int64_t>(left, 0x7FFFFFFF)) : waitMs;
}

bool TMysqlVio::CallOverdue() const {
  return FCallDeadline != platform::NoDeadline && platform::MonotonicMs() >= FCallDeadline;
}

void TMysqlVio::NoteTimeout(int64_t deadline, uint32_t bound) {
  if (deadline != platform::NoDeadline && platform::LastSocketError() == platform::TimedOutError())
    FTimedOutAfter = bound;
}

bool TMysqlVio::ConnectPipe(const std::string& host, const std::string& pipeName, uint32_t connectTimeout,
                            bool trySockets, int32_t& code) {
  const platform::TPipeTarget target = platform::PipeTarget(host, pipeName);
  const std::string& pipeHost = target.Host;
  const std::string& pipe = target.Name;
  const std::string& path = target.Path;
  const int waitMs = static_cast<int>(connectTimeout) * 1000;  // 0: the pipe's own default wait
  code = VioPipeFailed;

  platform::TPipeHandle handle = platform::InvalidPipe;
  int error = 0;
  bool failedEarly = false;
  for (int attempt = 0; attempt < MaxPipeAttempts && handle == platform::InvalidPipe; ++attempt) {
    bool busy = false;
    handle = platform::OpenPipe(path, busy, error);
    if (handle != platform::InvalidPipe) break;
    if (!busy) {
      SetPipeError(CrNamedPipeOpenError, pipeHost, pipe, error);
      failedEarly = true;
      break;
    }
    handle = CallOverdue() ? platform::InvalidPipe : platform::WaitPipe(path, PipeWaitMs(waitMs), error);
    if (handle == platform::InvalidPipe) {
      SetPipeError(CrNamedPipeWaitError, pipeHost, pipe, error);
      if (!trySockets) return false;
      failedEarly = true;
      break;
    }
  }
  if (handle == platform::InvalidPipe) {
    if (!failedEarly || trySockets) SetPipeError(CrNamedPipeOpenError, pipeHost, pipe, error);
    return false;
  }
  if (platform::SetPipeState(handle, error) != 0) {
    platform::ClosePipe(handle);
    SetPipeError(CrNamedPipeSetStateError, pipeHost, pipe, error);
    return false;
  }
  FTransportType = VioNamedPipe;
  UseStream(PipeStream, this);
  FSocket = 0;
  FPipeHandle = handle;
  FPipeHost = pipeHost;
  FPipeName = pipe;
  DropReadAhead();
  StartConnectClock(connectTimeout);  // the busy wait above has its own rule
  return true;
}

// The host's addresses into `pending` ("localhost" is both loopbacks
// whatever the host table says): 0, or VioUnknownHost with the error set.
int32_t TMysqlVio::LookUp(const std::string& givenHost, uint32_t port, TPendingConnect& pending) {
  if (port == 0) port = DefaultPort;
  pending.Host = givenHost.empty() ? std::string(LocalHostName) : givenHost;
  pending.Name = BareHost(pending.Host);
  pending.Port = port;
  const bool local = strcasecmp(pending.Name.c_str(), LocalHostName) == 0;
  if (platform::LookupAddresses(pending.Name.c_str(), static_cast<uint16_t>(port), pending.Addresses) == 0 ||
      local)
    AddLoopbacks(pending.Name, pending.Addresses, static_cast<uint16_t>(port));
  if (!pending.Addresses.empty()) return 0;
  const int error = platform::LastSocketError();
  SetError(CrUnknownHost, FormatError(ClientErrorText(CrUnknownHost), pending.Host.c_str(), error));
  SetErrorDetail(LookupDetail(pending.Host, port, error));
  return VioUnknownHost;
}

// No address took the connection: the error names the host and the last
// address's error, the detail each address.
int32_t TMysqlVio::ConnectFailed() {
  const TPendingConnect& p = *FPending;
  const int32_t code = p.SocketMade ? VioNotAccepted : VioNoSocket;
  if (!p.SocketMade) {
    SetError(CrIpSockError, FormatError(ClientErrorText(CrIpSockError), p.Error));
  } else {
    std::string text = FormatError(ClientErrorText(CrConnHostError), p.Host.c_str(), p.Error);
    if (FTimedOutAfter != 0) text += FormatError(" (timed out after %u s)", FTimedOutAfter);
    SetError(CrConnHostError, text);
  }
  SetErrorDetail(ConnectDetail(p.Host, p.Port, p.Attempts));
  FPending.reset();
  return code;
}

// The connected socket becomes the transport.
void TMysqlVio::UseSocket(int32_t s, bool loopback) {
  FLoopbackPeer = loopback;
  FTransportType = VioTcp;
  UseStream(SocketStream, this);
  FSocket = s;
  FPipeHandle = 0;
  FPipeHost.clear();
  FPipeName.clear();
  SetError(0, std::string());
  DropReadAhead();
  FastSend();
  KeepAlive(true);
}

// Tries every address of the host in turn, all within the connect time-out;
// a failure names the host and the last address's error.
int32_t TMysqlVio::ConnectTcp(const std::string& givenHost, uint32_t port, uint32_t connectTimeout) {
  StartConnectClock(connectTimeout);
  FPending = std::make_unique<TPendingConnect>();
  TPendingConnect& p = *FPending;
  if (const int32_t looked = LookUp(givenHost, port, p); looked != 0) {
    FPending.reset();
    return looked;
  }
  for (const platform::TSocketAddress& address : p.Addresses) {
    const platform::TSocket attempt = platform::CreateStreamSocket(address.Family);
    if (attempt == platform::InvalidSocket) {
      p.Error = platform::LastSocketError();
      NoteAttempt(p.Attempts, address, p.Error);
      continue;
    }
    p.SocketMade = true;
    if (platform::ConnectWithin(attempt, address, FConnectDeadline) == 0) {
      const bool loopback =
          strcasecmp(p.Name.c_str(), LocalHostName) == 0 || platform::IsLoopbackAddress(address);
      FPending.reset();
      UseSocket(attempt, loopback);
      return VioConnectDone;
    }
    p.Error = platform::LastSocketError();
    platform::CloseSocket(attempt);
    NoteTimeout(FConnectDeadline, FConnectTimeout);
    NoteAttempt(p.Attempts, address, p.Error);
    if (FTimedOutAfter != 0) break;  // no time is left for the other addresses
  }
  return ConnectFailed();
}

int32_t TMysqlVio::Close() {
  DropPending();
  if (FTransportType == VioClosed) return 0;
  int32_t result = 0;
  FreeStream();
  if (FTransportType == VioNamedPipe) {
    if (platform::ClosePipe(FPipeHandle) != 0) result = -1;
  } else {
    if (platform::ShutdownBoth(FSocket) != 0) result = -1;
    if (platform::CloseSocket(FSocket) != 0) result = -1;
  }
  FTransportType = VioClosed;
  FSocket = -1;
  FPipeHandle = -1;
  FModeFlags = 0;
  DropReadAhead();
  return result;
}

void TMysqlVio::FreeStream() {
  if (FStream != nullptr && FStream->Free != nullptr) FStream->Free(FStreamState);
  FStream = nullptr;
  FStreamState = nullptr;
}

// A failure's system error: a time-out of the socket under a TLS stream
// stands even when the TLS call's own failure hides it.
// The plain socket, the usual stream, is called without the indirection.
[[gnu::always_inline]] inline long TMysqlVio::RawRecv(uint8_t* buffer, int32_t count) {
  const long n = FStream == &SocketStream ? SocketRecv(buffer, count) : FStream->Recv(FStreamState, buffer, count);
  if (n < 0) NoteFailure();
  return n;
}

long TMysqlVio::RawSend(const uint8_t* buffer, int32_t count) {
  const long n = FStream == &SocketStream ? SocketSend(buffer, count) : FStream->Send(FStreamState, buffer, count);
  if (n < 0) NoteFailure();
  return n;
}

void TMysqlVio::NoteFailure() {
  FLastError = FTimedOutAfter != 0 ? platform::TimedOutError() : platform::LastSocketError();
}

// Runs io(deadline), a read or write that gives up at the deadline of
// `timeout`, and notes the time-out when one ended it.
template <typename F>
long TMysqlVio::WithinTimeout(uint32_t timeout, F&& io) {
  uint32_t bound = 0;
  const int64_t deadline = DeadlineFor(timeout, bound);
  const long n = io(deadline);
  if (n < 0) NoteTimeout(deadline, bound);
  return n;
}

long TMysqlVio::PipeRecv(void* state, uint8_t* buffer, int32_t count) {
  TMysqlVio& vio = *static_cast<TMysqlVio*>(state);
  return vio.WithinTimeout(vio.FReadTimeout, [&](int64_t deadline) {
    return platform::ReadPipe(vio.FPipeHandle, buffer, static_cast<size_t>(count), deadline);
  });
}

long TMysqlVio::PipeSend(void* state, const uint8_t* buffer, int32_t count) {
  TMysqlVio& vio = *static_cast<TMysqlVio*>(state);
  return vio.WithinTimeout(vio.FWriteTimeout, [&](int64_t deadline) {
    return platform::WritePipe(vio.FPipeHandle, buffer, static_cast<size_t>(count), deadline);
  });
}

long TMysqlVio::SocketRecv(uint8_t* buffer, int32_t count) {
  // A socket put into non-blocking mode (a drain) never waits, and one
  // without a time-out (nor a connect attempt's) waits as long as it takes.
  if (!IsBlocking() ||
      (FReadTimeout == 0 && FConnectDeadline == platform::NoDeadline && FCallDeadline == platform::NoDeadline))
    return platform::Recv(FSocket, buffer, static_cast<size_t>(count));
  return WithinTimeout(FReadTimeout, [&](int64_t deadline) {
    return platform::RecvWithin(FSocket, buffer, static_cast<size_t>(count), deadline);
  });
}

long TMysqlVio::SocketSend(const uint8_t* buffer, int32_t count) {
  if (!IsBlocking()) return platform::SendNoWait(FSocket, buffer, static_cast<size_t>(count));
  if (FWriteTimeout == 0 && FConnectDeadline == platform::NoDeadline && FCallDeadline == platform::NoDeadline)
    return platform::Send(FSocket, buffer, static_cast<size_t>(count));
  return WithinTimeout(FWriteTimeout, [&](int64_t deadline) {
    return platform::SendWithin(FSocket, buffer, static_cast<size_t>(count), deadline);
  });
}

int32_t TMysqlVio::Read(uint8_t* buffer, int32_t count) {
  if (FTransportType == VioClosed) return -1;
  if (count <= 0) return 0;
  PutBackTerminated();
  if (FAheadPos < FAheadEnd) {
    size_t n = FAheadEnd - FAheadPos;
    if (n > static_cast<size_t>(count)) n = static_cast<size_t>(count);
    std::memcpy(buffer, FAhead.get() + FAheadPos, n);
    FAheadPos += n;
    return static_cast<int32_t>(n);
  }
  // Large reads go straight to the caller's buffer.
  if (static_cast<size_t>(count) >= ReadAheadSize) return static_cast<int32_t>(RawRecv(buffer, count));
  const int32_t got = FillReadAhead();
  if (got <= 0) return got;
  size_t n = static_cast<size_t>(got) < static_cast<size_t>(count) ? static_cast<size_t>(got)
                                                                  : static_cast<size_t>(count);
  std::memcpy(buffer, FAhead.get(), n);
  FAheadPos = n;
  return static_cast<int32_t>(n);
}

// Reading without waiting, beside Read for the plain socket's direct call.
int32_t TMysqlVio::ReadNow(uint8_t* buffer, int32_t count) {
  if (FTransportType == VioClosed) return -1;
  if (FAheadPos < FAheadEnd || count <= 0) return Read(buffer, count);
  if (FTransportType == VioNamedPipe) {
    // The pipe is read only when it holds bytes (or has ended), so that the
    // read takes what is there.
    const int ready = platform::PipeReadableNow(FPipeHandle);
    if (ready == 0) return VioNotNow;
    return Read(buffer, count);
  }
  if (IsBlocking() && SetBlocking(false) != 0) return -1;
  PutBackTerminated();
  const long n = RawRecv(buffer, count);
  if (n >= 0) return static_cast<int32_t>(n);
  return platform::ErrorIsRetry(FLastError) ? VioNotNow : -1;
}

int32_t TMysqlVio::FillReadAhead() {
  if (FTransportType == VioClosed) return -1;
  PutBackTerminated();
  const long got = RawRecv(AheadBuffer(), static_cast<int32_t>(ReadAheadSize));
  if (got <= 0) return static_cast<int32_t>(got);
  FAheadPos = 0;
  FAheadEnd = static_cast<size_t>(got);
  return static_cast<int32_t>(got);
}

uint8_t* TMysqlVio::AheadBuffer() {
  // One byte more than is ever read: a zero may end the bytes handed out
  // last even when they reach the end of the block. Its bytes are read only
  // once a read has filled them (the spare byte is only saved and put back),
  // so it is not cleared: a connection costs no 64 KiB of zeros.
  if (!FAhead) FAhead.reset(new uint8_t[ReadAheadSize + 1]);
  return FAhead.get();
}

// A pipe cannot be waited on without reading it: the wait is a read into the
// (empty) read-ahead that ends at the deadline. Readable unless the time ran
// out: a read that failed otherwise reports the fault when it is read again.
bool TMysqlVio::PipeReadableWithin(int64_t deadline) {
  PutBackTerminated();
  const long got = platform::ReadPipe(FPipeHandle, AheadBuffer(), ReadAheadSize, deadline);
  if (got > 0) {
    FAheadPos = 0;
    FAheadEnd = static_cast<size_t>(got);
  }
  return got >= 0 || platform::LastSocketError() != platform::TimedOutError();
}

void TMysqlVio::DropReadAhead() {
  // The bytes stay as they are (a row handed out in place may still point
  // into them) until the next fill; a zero written by TerminateTaken is
  // dropped with them.
  FTerminated = nullptr;
  FAheadPos = FAheadEnd = 0;
}


int32_t TMysqlVio::SetBlocking(bool blocking) {
  if (FTransportType == VioClosed) return -1;
  if (FTransportType == VioNamedPipe) return 0;
  uint32_t flags = blocking ? (FModeFlags & ~1u) : (FModeFlags | 1u);
  if (flags == FModeFlags) return 0;
  FModeFlags = flags;
  return platform::SetNonBlocking(FSocket, !blocking);
}

int32_t TMysqlVio::FastSend() {
  if (platform::SetTypeOfServiceEmpty(FSocket) == 0) return 0;
  return platform::SetNoDelay(FSocket) != 0 ? -1 : 0;
}

int32_t TMysqlVio::KeepAlive(bool on) {
  if (FTransportType == VioClosed) return -1;
  if (FTransportType == VioNamedPipe) return 0;
  return platform::SetKeepAlive(FSocket, on);
}

bool TMysqlVio::TransportQuietNow() {
  const int now =
      FTransportType == VioNamedPipe ? platform::PipeReadableNow(FPipeHandle) : platform::ReadableNow(FSocket);
  return now == 0;
}

bool TMysqlVio::PollRead(uint32_t seconds) {
  if (seconds == 0) return NothingToReadNow();
  if (HeldOrClosed()) return false;
  const int64_t deadline = platform::DeadlineIn(seconds);
  if (FTransportType == VioNamedPipe) return !PipeReadableWithin(deadline);
  uint16_t found = 0;
  const int rc = platform::WaitReady(FSocket, platform::PollReadable, deadline, found);
  if (rc < 0) return false;
  return rc == 0 || (found & platform::PollReadable) == 0;
}

bool TMysqlVio::WasInterrupted() const { return platform::ErrorIsInterrupt(FLastError); }

}  // namespace wirecask
