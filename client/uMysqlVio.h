// The byte stream under the packet layer: a TCP socket, a local pipe, or an
// SSL connection over the TCP socket. Holds the connection's error state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wirecask {

// Transport types.
inline constexpr uint8_t VioClosed = 0;
inline constexpr uint8_t VioTcp = 1;
inline constexpr uint8_t VioNamedPipe = 3;
inline constexpr uint8_t VioSsl = 4;

// TMysqlVio::Connect's results.
enum TVioConnect : int32_t {
  VioConnectDone = 0,
  VioAlreadyOpen = -20,
  VioSslRequested = -2,       // StartSslNow switches an open TCP connection
  VioSocketsNotStarted = -1,  // the socket library did not start
  VioPipeFailed = -9,         // and there is no fall-back (2016-2018 set)
  VioUnknownHost = -7,        // 2005
  VioNoSocket = -8,           // no socket could be made (2004)
  VioNotAccepted = -6,        // no address took the connection (2003, with the time-out when one ran out)
};

// The poll record of WaitSocket; event bits 1 readable, 2 exception, 4 writable.
struct TPollRecord {
  int32_t Fd = -1;
  uint16_t Events = 0;
  uint16_t REvents = 0;
};

// The host as looked up: an IPv6 address in brackets ("[::1]") without them.
std::string BareHost(const std::string& host);

// Waits for one descriptor; the number of records with a condition (0 or 1),
// or a negative result on failure. A negative time-out waits without limit.
int32_t WaitSocket(TPollRecord& record, int32_t timeoutMs);

// The calls through which the transport moves its bytes, one table per
// kind of stream: the socket and the pipe (uMysqlVio.cpp), TLS over the
// socket (uMysqlSSL.cpp). Each is called with the state the table was
// installed with.
struct TVioStream {
  // Bytes read, 0 at the end of the stream, negative for a failure.
  long (*Recv)(void* state, uint8_t* buffer, int32_t count);
  // Bytes written (perhaps fewer than given), negative for a failure.
  long (*Send)(void* state, const uint8_t* buffer, int32_t count);
  // Whether bytes already taken from the socket wait to be read (TLS: a
  // record decrypted in part); null when the stream keeps none.
  bool (*Pending)(void* state);
  // Ends the stream and frees its state; null when the state is not its own.
  void (*Free)(void* state);
};

class TMysqlVio {
 public:
  TMysqlVio();
  ~TMysqlVio();
  TMysqlVio(const TMysqlVio&) = delete;
  TMysqlVio& operator=(const TMysqlVio&) = delete;

  // Opens a pipe (VioNamedPipe; with trySockets TCP when it fails) or a TCP
  // connection (VioTcp) to every address of the host in turn; one of the
  // TVioConnect results below.
  int32_t Connect(uint8_t requestedType, const std::string& host, const std::string& unixSocket,
                  uint32_t port, uint32_t connectTimeout, bool trySockets);
  // 0, or -1 when the system's close failed; closed either way.
  int32_t Close();
  // Bytes read (served from the read-ahead first), 0 at the end of the
  // stream, -1 for a failure or a closed transport.
  int32_t Read(uint8_t* buffer, int32_t count);
  // Bytes written (perhaps fewer than asked), -1 for a failure or a closed
  // transport.
  int32_t Write(const uint8_t* buffer, int32_t count) {
    if (FTransportType == VioClosed) return -1;
    if (FWriteObserver) FWriteObserver(count);
    return static_cast<int32_t>(RawSend(buffer, count));
  }
  // These three: 0, or -1 when closed or the system refused (a pipe: 0).
  int32_t SetBlocking(bool blocking);
  bool IsBlocking() const { return (FModeFlags & 1) == 0; }
  int32_t FastSend();  // no delay for small writes
  int32_t KeepAlive(bool on);
  // False when bytes can be read: at once for 0 seconds (a look without
  // waiting), else within the time (a pipe, which has no wait of its own,
  // reads them ahead).
  bool PollRead(uint32_t seconds);
  // PollRead(0), the look before every command: what is read ahead or held
  // inside the stream is seen here, the transport is asked only without it.
  bool NothingToReadNow() { return !HeldOrClosed() && TransportQuietNow(); }
  // Closed, or bytes read ahead or held inside the stream: a look at the
  // transport has nothing to add.
  bool HeldOrClosed() const { return FTransportType == VioClosed || FAheadPos < FAheadEnd || StreamHolds(); }
  // Time-outs in seconds, 0 = none: the longest wait for the next bytes, and
  // for the socket or pipe to take more. Options: they outlive Close.
  void SetReadTimeout(uint32_t seconds) { FReadTimeout = seconds; }
  void SetWriteTimeout(uint32_t seconds) { FWriteTimeout = seconds; }
  uint32_t ReadTimeout() const { return FReadTimeout; }
  uint32_t WriteTimeout() const { return FWriteTimeout; }
  // Connect starts the connect time-out's clock (for a pipe once it is
  // open); every wait until EndConnect ends by then at the latest.
  void EndConnect() { FConnectDeadline = -1; }
  // A bound on the whole of one call of the client (CallTimeout, seconds; 0
  // none): every wait inside the call, connecting and TLS included, ends by
  // then, and a wait it ends is a time-out of `seconds`. Only the outermost
  // call starts the clock (BeginCall is true when it did).
  bool BeginCall(uint32_t seconds);
  void EndCall() { FCallDeadline = -1; }
  // Whether the running call's bound has passed.
  bool CallOverdue() const;
  // The deadline of a wait bounded by `timeout` seconds (0 none) from now,
  // by a connect attempt under way and by the running call, whichever comes
  // first (platform::NoDeadline: none); `bound` is the seconds of the one
  // that applies.
  int64_t DeadlineFor(uint32_t timeout, uint32_t& bound) const;
  // The seconds of the bound whose deadline `deadline` is (DeadlineFor's).
  uint32_t BoundOf(int64_t deadline, uint32_t timeout) const;
  // The bound in seconds of the time-out that ended the last read or write
  // of this connection; 0 when none did. Cleared by Connect.
  uint32_t TimedOutAfter() const { return FTimedOutAfter; }
  // Closes the transport because a wait of `bound` seconds ran out above it.
  void CloseTimedOut(uint32_t bound) {
    Close();
    FTimedOutAfter = bound;
  }
  // The socket's own reads and writes under the time-outs (the SSL layer
  // reads and writes the socket through these).
  long SocketRecv(uint8_t* buffer, int32_t count);
  long SocketSend(const uint8_t* buffer, int32_t count);
  bool WasInterrupted() const;
  // For a pipeline, which writes and reads by turns. WriteNoWait writes what
  // the socket takes at once: the bytes taken, 0 when it takes none now, -1
  // for a failure (a pipe has no such write: it waits as Write does).
  // WaitReadOrWrite waits until there are bytes to read (`read`) or room to
  // write (`write`), until `deadline` (MonotonicMs, or -1 for none): the
  // event bits found (1 readable, 4 writable), 0 when the deadline passed,
  // -1 on failure. Bytes read ahead or held decrypted are readable at once.
  int32_t WriteNoWait(const uint8_t* buffer, int32_t count);
  int32_t WaitReadOrWrite(bool read, bool write, int64_t deadline);

  // The calls that never wait (the non-blocking operations). The socket is
  // left in non-blocking mode; SetBlocking(true) puts it back. Each gives
  // the bytes moved, VioNotNow when none can move now, 0 at the end of the
  // stream (ReadNow) and -1 for a failure. The read-ahead is served first.
  // A Windows pipe has no such calls: it reads what it holds, and writes as
  // Write does.
  static constexpr int32_t VioNotNow = -2;
  int32_t ReadNow(uint8_t* buffer, int32_t count);
  // Waits until ReadNow has bytes to give (or the end of the stream) or
  // `deadline` passes: 1, 0 when it passed, -1 on failure.
  int32_t WaitForInput(int64_t deadline);
  int32_t WriteNow(const uint8_t* buffer, int32_t count);
  // A TCP connection opened without waiting: StartConnectNow looks the host
  // up (which may wait: a name that is not an address), then starts on the
  // first address; ContinueConnect goes on once the socket is writable (or
  // at once after a start that said VioNotNow), trying the next address
  // after one that refused. Each gives 0 connected, VioNotNow under way
  // (wait until Socket() is writable) or a TVioConnect failure with the
  // error set as Connect sets it.
  int32_t StartConnectNow(const std::string& host, uint32_t port);
  int32_t ContinueConnect();
  bool Connecting() const { return FPending != nullptr; }
  int32_t PendingSocket() const;
  // The connect under way ran out of `bound` seconds: it fails as Connect's
  // time-out does (2003, naming the bound).
  int32_t AbandonConnect(uint32_t bound);
#if defined(WIRECASK_WITH_SSL)
  // The switch to TLS without waiting: StartSslNow makes the connection
  // (false, with the error set, when it cannot be made), ContinueSsl shakes
  // hands as far as the socket lets it: 0 done (the transport is VioSsl,
  // `cipher` the suite agreed on), 1 it wants to read, 2 to write, -1 failed
  // (OpenSSL's queue or the error state says why; SslVerifyResult too).
  bool StartSslNow(const std::string& keyFile, const std::string& certFile, const std::string& caFile,
                   const std::string& caPath, const std::string& cipher, uint32_t timeout,
                   const std::string& serverName);
  int32_t ContinueSsl(std::string& cipher);
#endif
  // Drops the bytes read ahead of the packet layer.
  void DropReadAhead();
  // The bytes read ahead and not handed out yet, and taking some of them
  // without a copy through Read.
  size_t ReadAhead(uint8_t*& at) {
    PutBackTerminated();
    at = FAhead.get() + FAheadPos;
    return FAheadEnd - FAheadPos;
  }
  // ReadAhead for taking the next bytes where they lie, with their first
  // byte in `first`: the zero TerminateTaken wrote there is left in place
  // (those bytes are taken next, or anything else that uses the read-ahead
  // puts the byte back first).
  size_t ReadAheadToTake(uint8_t*& at, uint8_t& first) {
    at = FAhead.get() + FAheadPos;
    const size_t left = FAheadEnd - FAheadPos;
    if (FTerminated == at)
      first = FTerminatedByte;
    else
      first = left > 0 ? *at : 0;
    return left;
  }
  void SkipReadAhead(size_t count) { FAheadPos += count; }
  // Reads the stream's next bytes into the read-ahead, which must be empty
  // (what Read does first when it is): the bytes read, 0 at the end of the
  // stream, negative for a failure or a closed transport.
  int32_t FillReadAhead();
  // Ends the bytes just taken (SkipReadAhead of what ReadAhead gave) with a
  // zero written right behind them: inside the read-ahead, or on the spare
  // byte the buffer keeps behind it. The byte it covers is put back before
  // the read-ahead is used again; a zero that covered the first of the bytes
  // taken goes with them.
  void TerminateTaken() {
    FTerminated = FAhead.get() + FAheadPos;
    FTerminatedByte = *FTerminated;
    *FTerminated = 0;
  }

  // The connection's error state: a number and its text (at most 200
  // bytes), always set together; with them the server's SQL state and a
  // detail, each empty unless set after the error that they belong to.
  const std::string& ErrorMessage() const { return FErrorMessage; }
  int32_t ErrorNumber() const { return FErrorNumber; }
  const std::string& SqlState() const { return FSqlState; }
  const std::string& ErrorDetail() const { return FErrorDetail; }
  void SetError(int32_t number, const std::string& text) { SetError(number, text.data(), text.size()); }
  void SetError(int32_t number, const char* text, size_t length);
  // Five characters, within the string's own room: no allocation.
  void SetSqlState(const char* state, size_t length) {
    FSqlState.assign(state, length);
    FErrorExtras = true;
  }
  // The detail is kept only when there is memory for it.
  void SetErrorDetail(const std::string& detail) noexcept;
  void ClearError() {
    FErrorNumber = 0;
    FErrorMessage.clear();
    if (FErrorExtras) ClearErrorExtras();
  }

  uint8_t TransportType() const { return FTransportType; }
  int32_t Socket() const { return FSocket; }
  int32_t PipeHandle() const { return FPipeHandle; }
  // The host and pipe name a pipe connection opened (npipe.h: on Windows
  // "." for this machine and "MySQL" unless others were asked for; on the
  // stand-in "." and "MySQL" or a socket path).
  const std::string& PipeHost() const { return FPipeHost; }
  const std::string& PipeName() const { return FPipeName; }
  // Whether the open connection stays on this machine: a pipe (or the local
  // socket in its role), or TCP (TLS too) to the host named "localhost" or to
  // a loopback address.
  bool StaysOnThisMachine() const {
    return FTransportType == VioNamedPipe || (FTransportType != VioClosed && FLoopbackPeer);
  }

#if defined(WIRECASK_WITH_SSL)
  // The verification result of the last switch that failed (X509_V_OK when
  // the certificate was not the cause).
  long SslVerifyResult() const { return FSslVerifyResult; }
  // The context of the open TLS connection, which connections of the same
  // options share (only its identity: tests compare it); null without TLS.
  const void* SslContextInUse() const;
#endif

  // Test hook: called with the size of every transport write.
  void SetWriteObserver(std::function<void(int32_t)> observer) { FWriteObserver = std::move(observer); }

 private:
  bool ConnectPipe(const std::string& host, const std::string& pipeName, uint32_t connectTimeout,
                   bool trySockets, int32_t& code);
  int32_t ConnectTcp(const std::string& host, uint32_t port, uint32_t connectTimeout);
  struct TPendingConnect;
  int32_t LookUp(const std::string& host, uint32_t port, TPendingConnect& pending);
  int32_t NextAddress();
  void DropPending();
  int32_t ConnectFailed();
  void UseSocket(int32_t s, bool loopback);
  std::unique_ptr<TPendingConnect> FPending;  // a connect without waiting under way
#if defined(WIRECASK_WITH_SSL)
  struct TSslPending;
  std::unique_ptr<TSslPending> FSslPending;  // a handshake without waiting under way
#endif
  void StartConnectClock(uint32_t connectTimeout);
  void NoteTimeout(int64_t deadline, uint32_t bound);
  template <typename F>
  long WithinTimeout(uint32_t timeout, F&& io);
  void SetPipeError(int32_t number, const std::string& host, const std::string& pipe, int error);
  long RawRecv(uint8_t* buffer, int32_t count);
  uint8_t* AheadBuffer();
  bool PipeReadableWithin(int64_t deadline);
  long RawSend(const uint8_t* buffer, int32_t count);
  void NoteFailure();
  bool TransportQuietNow();
  int PipeWaitMs(int waitMs) const;

  int32_t FSocket = -1;
  int32_t FPipeHandle = -1;
  uint32_t FModeFlags = 0;  // bit 1: the socket is non-blocking
  uint8_t FTransportType = VioClosed;
  static constexpr size_t MaxErrorLength = 200;
  std::string FErrorMessage;
  int32_t FErrorNumber = 0;
  std::string FSqlState;
  std::string FErrorDetail;
  bool FErrorExtras = false;  // a state or a detail may be set
  void ClearErrorExtras() {
    FSqlState.clear();
    FErrorDetail.clear();
    FErrorExtras = false;
  }
  std::string FPipeHost;
  std::string FPipeName;
  bool FLoopbackPeer = false;  // TCP to "localhost" or a loopback address
  int FLastError = 0;  // the system error of the last failed read or write
  uint32_t FReadTimeout = 0;
  uint32_t FWriteTimeout = 0;
  uint32_t FConnectTimeout = 0;
  int64_t FConnectDeadline = -1;  // while connecting: when the attempt ends; -1 none
  int64_t FCallDeadline = -1;     // while a call runs under CallTimeout: when it ends; -1 none
  uint32_t FCallTimeout = 0;
  uint32_t FTimedOutAfter = 0;
  // The stream of the open transport (null while closed) and its state.
  const TVioStream* FStream = nullptr;
  void* FStreamState = nullptr;
  void UseStream(const TVioStream& stream, void* state) {
    FStream = &stream;
    FStreamState = state;
  }
  void FreeStream();
  // Whether the open stream holds bytes of its own not read yet (TLS: a
  // record decrypted in part).
  bool StreamHolds() const { return FStream->Pending != nullptr && FStream->Pending(FStreamState); }
  static const TVioStream SocketStream;
  static const TVioStream PipeStream;
  static long PipeRecv(void* vio, uint8_t* buffer, int32_t count);
  static long PipeSend(void* vio, const uint8_t* buffer, int32_t count);
#if defined(WIRECASK_WITH_SSL)
  long FSslVerifyResult = 0;
#endif
  // Read-ahead: the socket is read in large blocks and Read is served from here.
  std::unique_ptr<uint8_t[]> FAhead;  // ReadAheadSize bytes and the spare one, once read into
  size_t FAheadPos = 0;
  size_t FAheadEnd = 0;
  uint8_t* FTerminated = nullptr;  // where TerminateTaken wrote its zero
  uint8_t FTerminatedByte = 0;     // the byte it covered
  void PutBackTerminated() {
    if (FTerminated == nullptr) return;
    *FTerminated = FTerminatedByte;
    FTerminated = nullptr;
  }
  std::function<void(int32_t)> FWriteObserver;
};

}  // namespace wirecask
