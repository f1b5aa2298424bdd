// Local named pipes on Win32: a pipe is opened as a file on
// \\.\pipe\<name> and read and written with ReadFile and WriteFile. Handles
// are 32-bit on this platform and travel through the interface as integers;
// INVALID_HANDLE_VALUE is -1 there.
#include <windows.h>

#include "npipe.h"
#include "wsock.h"

namespace wirecask::platform {

namespace {

constexpr size_t MaxPipePath = 255;
constexpr int PipePeekIntervalMs = 2;

HANDLE Handle(TPipeHandle pipe) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(pipe)); }

TPipeHandle FromHandle(HANDLE handle) {
  return static_cast<TPipeHandle>(reinterpret_cast<intptr_t>(handle));
}

}  // namespace

std::string PipeSocketPath(const std::string& pipeName) {
  std::string path = "\\\\.\\pipe\\" + pipeName;
  if (path.size() > MaxPipePath) path.resize(MaxPipePath);
  return path;
}

TPipeHandle OpenPipe(const std::string& path, bool& busy, int& error) {
  busy = false;
  HANDLE pipe = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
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

long ReadPipe(TPipeHandle pipe, void* buffer, size_t count, int64_t deadline) {
  if (deadline != NoDeadline && WaitPipeReadable(pipe, deadline) == 0) {
    SetLastSocketError(TimedOutError());
    return -1;
  }
  DWORD done = 0;
  if (!::ReadFile(Handle(pipe), buffer, static_cast<DWORD>(count), &done, nullptr)) {
    SetLastSocketError(static_cast<int>(::GetLastError()));
    return -1;
  }
  return static_cast<long>(done);
}

// A Win32 pipe opened without overlapped I/O has no bounded write: WriteFile
// waits until the server has taken the bytes, whatever the deadline.
long WritePipe(TPipeHandle pipe, const void* buffer, size_t count, int64_t /*deadline*/) {
  DWORD done = 0;
  if (!::WriteFile(Handle(pipe), buffer, static_cast<DWORD>(count), &done, nullptr)) {
    SetLastSocketError(static_cast<int>(::GetLastError()));
    return -1;
  }
  return static_cast<long>(done);
}

int PipeReadableNow(TPipeHandle pipe) {
  DWORD waiting = 0;
  // A look that fails means the other end has gone: a read reports it at once.
  if (!::PeekNamedPipe(Handle(pipe), nullptr, 0, nullptr, &waiting, nullptr)) return 1;
  return waiting > 0 ? 1 : 0;
}

int WaitPipeReadable(TPipeHandle pipe, int64_t deadline) {
  // A pipe cannot be waited on with select: look at it until bytes wait,
  // the other end has gone, or the deadline has passed.
  for (;;) {
    if (PipeReadableNow(pipe) != 0) return 1;
    if (deadline != NoDeadline && MonotonicMs() >= deadline) return 0;
    SleepMs(PipePeekIntervalMs);
  }
}

int ClosePipe(TPipeHandle pipe) { return ::CloseHandle(Handle(pipe)) ? 0 : -1; }

}  // namespace wirecask::platform
