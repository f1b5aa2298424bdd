// Named pipes on Win32: a pipe is opened as a file on
// \\<host>\pipe\<name> for overlapped I/O and read and written with ReadFile
// and WriteFile, each waited for on an event until its deadline. Handles are
// 32-bit on this platform and travel through the interface as integers;
// INVALID_HANDLE_VALUE is -1 there.
#include <windows.h>

#include "npipe.h"
#include "wsock.h"

namespace wirecask::platform {

namespace {

constexpr size_t MaxPipePath = 255;

HANDLE Handle(TPipeHandle pipe) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(pipe)); }

TPipeHandle FromHandle(HANDLE handle) {
  return static_cast<TPipeHandle>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace

TPipeTarget PipeTarget(const std::string& host, const std::string& pipeName) {
  TPipeTarget target;
  target.Host = host.empty() || ::_stricmp(host.c_str(), "localhost") == 0 ? "." : host;
  target.Name = pipeName.empty() ? DefaultPipeName : pipeName;
  target.Path = "\\\\" + target.Host + "\\pipe\\" + target.Name;
  if (target.Path.size() > MaxPipePath) target.Path.resize(MaxPipePath);
  return target;
}

TPipeHandle OpenPipe(const std::string& path, bool& busy, int& error) {
  busy = false;
  // Overlapped: every read and write can end at its deadline.
  HANDLE pipe = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe != INVALID_HANDLE_VALUE) return FromHandle(pipe);
  error = static_cast<int>(::GetLastError());
  busy = error == ERROR_PIPE_BUSY;
  return InvalidPipe;
}

TPipeHandle WaitPipe(const std::string& path, int timeoutMs, int& error) {
  // An instance that came free may be taken by another client before the
  // open: then wait again, for as long as waits succeed.
  for (;;) {
    const DWORD wait = timeoutMs != 0 ? static_cast<DWORD>(timeoutMs) : NMPWAIT_USE_DEFAULT_WAIT;
    if (!::WaitNamedPipeA(path.c_str(), wait)) {
      error = static_cast<int>(::GetLastError());
      return InvalidPipe;
    }
    bool busy = false;
    TPipeHandle pipe = OpenPipe(path, busy, error);
    if (pipe != InvalidPipe || !busy) return pipe;
  }
}

int SetPipeState(TPipeHandle pipe, int& error) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_WAIT;  // 0
  if (::SetNamedPipeHandleState(Handle(pipe), &mode, nullptr, nullptr)) return 0;
  error = static_cast<int>(::GetLastError());
  return -1;
}

namespace {

// The time left until `deadline` as a wait of WaitForSingleObject.
DWORD WaitLeft(int64_t deadline) {
  if (deadline == NoDeadline) return INFINITE;
  const int64_t left = deadline - MonotonicMs();
  if (left <= 0) return 0;
  return left >= static_cast<int64_t>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
}

// Ends a started read or write: waits for it until `deadline`; when that
// passes, cancels it and waits until the system has let go of the buffer
// (bytes it moved before the cancel still count). Bytes moved, or -1 with
// the last error set (TimedOutError() when the deadline passed with none).
long FinishTransfer(HANDLE pipe, OVERLAPPED& transfer, int64_t deadline) {
  const DWORD waited = ::WaitForSingleObject(transfer.hEvent, WaitLeft(deadline));
  if (waited != WAIT_OBJECT_0) ::CancelIo(pipe);
  const int waitError = waited == WAIT_TIMEOUT ? TimedOutError() : static_cast<int>(::GetLastError());
  DWORD done = 0;
  if (::GetOverlappedResult(pipe, &transfer, &done, TRUE) || done > 0) return static_cast<long>(done);
  SetLastSocketError(waited == WAIT_OBJECT_0 ? static_cast<int>(::GetLastError()) : waitError);
  return -1;
}

// One overlapped ReadFile or WriteFile, bounded by `deadline`.
template <typename Start>
long TransferWithin(TPipeHandle pipe, int64_t deadline, Start start) {
  OVERLAPPED transfer{};
  transfer.hEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (transfer.hEvent == nullptr) {
    SetLastSocketError(static_cast<int>(::GetLastError()));
    return -1;
  }
  long n;
  if (start(Handle(pipe), &transfer) || ::GetLastError() == ERROR_IO_PENDING) {
    n = FinishTransfer(Handle(pipe), transfer, deadline);
  } else {
    SetLastSocketError(static_cast<int>(::GetLastError()));
    n = -1;
  }
  ::CloseHandle(transfer.hEvent);
  return n;
}

}  // namespace

long ReadPipe(TPipeHandle pipe, void* buffer, size_t count, int64_t deadline) {
  return TransferWithin(pipe, deadline, [&](HANDLE h, OVERLAPPED* transfer) {
    return ::ReadFile(h, buffer, static_cast<DWORD>(count), nullptr, transfer);
  });
}

long WritePipe(TPipeHandle pipe, const void* buffer, size_t count, int64_t deadline) {
  return TransferWithin(pipe, deadline, [&](HANDLE h, OVERLAPPED* transfer) {
    return ::WriteFile(h, buffer, static_cast<DWORD>(count), nullptr, transfer);
  });
}

int PipeReadableNow(TPipeHandle pipe) {
  DWORD waiting = 0;
  // A look that fails means the other end has gone: a read reports it at once.
  if (!::PeekNamedPipe(Handle(pipe), nullptr, 0, nullptr, &waiting, nullptr)) return 1;
  return waiting > 0 ? 1 : 0;
}

int ClosePipe(TPipeHandle pipe) { return ::CloseHandle(Handle(pipe)) ? 0 : -1; }

}  // namespace wirecask::platform
