/*
 * Serves the pipe interface with Unix-domain stream sockets. PipeTarget picks the socket's path,
 * OpenPipe makes a single attempt to connect, and WaitPipe repeats it while the listener is busy.
 * A pipe comes out of either in non-blocking mode and stays so until SetPipeState; reads, writes
 * and looks go to the socket layer.
 */
#include "npipe.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "wsock.h"

namespace wirecask::platform {

namespace {

constexpr const char* DefaultPipeSocket = "/run/mysqld/mysqld.sock";
constexpr int DefaultPipeWaitMs = 2000;  // the wait for a busy pipe when none is given

}  // namespace

TPipeTarget PipeTarget(const std::string& /*host*/, const std::string& pipeName) {
  if (!pipeName.empty() && pipeName[0] == '/') return {".", pipeName, pipeName};
  return {".", DefaultPipeName, DefaultPipeSocket};
}

TPipeHandle OpenPipe(const std::string& path, bool& busy, int& error) {
  busy = false;
  sockaddr_un to{};
  // The closing zero needs a place too: where sun_path has 108 bytes, a path of 107 fits and one
  // of 108 is refused.
  if (path.size() >= sizeof to.sun_path) {
    error = ENAMETOOLONG;
    return InvalidPipe;
  }
  // Non-blocking, so that a full backlog fails the connect at once instead of holding the caller
  // past its time-out.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return InvalidPipe;
  }
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return fd;
  // Saved before the close, which may change errno.
  error = errno;
  busy = (error == EAGAIN || error == EWOULDBLOCK);
  ::close(fd);
  return InvalidPipe;
}

TPipeHandle WaitPipe(const std::string& path, int timeoutMs, int& error) {
  const int64_t deadline = MonotonicMs() + (timeoutMs != 0 ? timeoutMs : DefaultPipeWaitMs);
  for (;;) {
    bool busy = false;
    TPipeHandle pipe = OpenPipe(path, busy, error);
    if (pipe != InvalidPipe) return pipe;
    if (!busy) return InvalidPipe;
    // Looked at only after an attempt, so even the shortest time-out gets one try.
    if (MonotonicMs() >= deadline) {
      error = ETIMEDOUT;
      return InvalidPipe;
    }
    SleepMs(5);
  }
}

int SetPipeState(TPipeHandle pipe, int& error) {
  if (SetNonBlocking(pipe, false) != 0) {
    error = errno;
    return -1;
  }
  return 0;
}

int ClosePipe(TPipeHandle pipe) { return ::close(pipe); }

// The stand-in pipe is a stream socket: it is read and written as one.
long ReadPipe(TPipeHandle pipe, void* buffer, size_t count, int64_t deadline) {
  return RecvWithin(pipe, buffer, count, deadline);
}

long WritePipe(TPipeHandle pipe, const void* buffer, size_t count, int64_t deadline) {
  return SendWithin(pipe, buffer, count, deadline);
}

int PipeReadableNow(TPipeHandle pipe) { return ReadableNow(pipe); }

}  // namespace wirecask::platform
