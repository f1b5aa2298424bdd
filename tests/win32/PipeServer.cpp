/*
 * Plays the server's side of a named pipe with blocking calls on a single pipe instance. Run
 * starts a thread that waits for a client, lends the pipe handle to a PipeConnection for the
 * script, disconnects and waits for the next. Join makes up for missing clients by connecting
 * itself, and has to end the thread before the destructor closes the handle they share.
 */
#include "PipeServer.h"

#include <windows.h>

namespace wirecask::test {

namespace {

constexpr DWORD PipeBufferSize = 64 * 1024;
constexpr DWORD PipeDefaultWaitMs = 1000;  // what a client's default wait means here

}  // namespace

void PipeConnection::SendRaw(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(FPipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr) || n == 0)
      return;
    done += n;
  }
}

void PipeConnection::SendPacket(uint8_t seq, const Bytes& payload) { SendRaw(FramePacket(seq, payload)); }

// A byte pipe may hand over less than asked, hence the loop. On failure bytes keeps what did
// arrive; a count of 0 succeeds without reading, as an empty packet needs.
bool PipeConnection::ReadRaw(Bytes& bytes, size_t count) {
  bytes.resize(count);
  size_t done = 0;
  while (done < count) {
    DWORD n = 0;
    if (!::ReadFile(FPipe, bytes.data() + done, static_cast<DWORD>(count - done), &n, nullptr) || n == 0) {
      bytes.resize(done);
      return false;
    }
    done += n;
  }
  return true;
}

bool PipeConnection::ReadPacket(Bytes& payload, uint8_t* seq) {
  Bytes header;
  if (!ReadRaw(header, 4)) return false;
  if (seq) *seq = header[3];
  // The length is three bytes, lowest first: 5 0 0 gives 5 and 0 1 0 gives 256.
  return ReadRaw(payload, header[0] | (header[1] << 8) | (header[2] << 16));
}

void PipeConnection::ReadToEnd() {
  Bytes chunk(PipeBufferSize);
  DWORD n = 0;
  while (::ReadFile(FPipe, chunk.data(), PipeBufferSize, &n, nullptr) && n > 0) {
  }
}

// Disconnecting throws away what the client has not read, so the flush has to come first.
void PipeConnection::HangUp() {
  ::FlushFileBuffers(FPipe);
  ::DisconnectNamedPipe(FPipe);
}

PipeServer::PipeServer(const std::string& name) : FPath("\\\\.\\pipe\\" + name) {
  FPipe = ::CreateNamedPipeA(FPath.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                             1, PipeBufferSize, PipeBufferSize, PipeDefaultWaitMs, nullptr);
}

bool PipeServer::Created() const { return FPipe != INVALID_HANDLE_VALUE; }

PipeServer::~PipeServer() {
  Join();
  if (FPipe != INVALID_HANDLE_VALUE) ::CloseHandle(FPipe);
}

void PipeServer::Run(std::function<void(PipeConnection&, int)> script, int connections) {
  FConnections = connections;
  FThread = std::thread([this, script, connections] {
    for (int i = 0; i < connections; ++i) {
      // A client that came before the wait is connected already.
      if (!::ConnectNamedPipe(FPipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
      // Counted before the script runs, so that Join does not knock for a client already being
      // served.
      FServed = i + 1;
      PipeConnection c(FPipe);
      if (!FStopping) script(c, i);
      ::DisconnectNamedPipe(FPipe);
    }
  });
}

void PipeServer::Join() {
  if (!FThread.joinable()) return;
  FStopping = true;
  // One knock at a time: the pipe has one instance, busy while served.
  constexpr int MaxKnocks = 100;
  for (int knocks = 0; knocks < MaxKnocks && FServed < FConnections; ++knocks) {
    HANDLE knock = ::CreateFileA(FPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (knock != INVALID_HANDLE_VALUE) {
      ::CloseHandle(knock);
    } else if (::GetLastError() == ERROR_PIPE_BUSY) {
      ::WaitNamedPipeA(FPath.c_str(), 1000);
    } else {
      break;
    }
    ::Sleep(10);
  }
  FThread.join();
}

void ServePipeLogin(PipeConnection& c, const GreetingSpec& spec) {
  c.SendPacket(0, Greeting(spec));
  Bytes reply;
  uint8_t seq = 0;
  c.ReadPacket(reply, &seq);
  // The answer carries the number after the reply's: greeting 0, reply 1, OK 2.
  c.SendPacket(static_cast<uint8_t>(seq + 1), OkPacket());
}

}  // namespace wirecask::test
