// A scripted peer on a Win32 named pipe, for the tests of the pipe
// transport: it creates the pipe \\.\pipe\<name> (by default the one the
// client opens, \\.\pipe\MySQL) and serves its connections one after
// another with a script on a thread of its own. (No windows.h here: its
// macros rename some of the client's members, SetPort among them.)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "FakeServer.h"

namespace wirecask::test {

class PipeConnection {
 public:
  explicit PipeConnection(void* pipe) : FPipe(pipe) {}

  void SendPacket(uint8_t seq, const Bytes& payload);
  void SendRaw(const Bytes& bytes);
  // Reads one packet; false when the client has gone.
  bool ReadPacket(Bytes& payload, uint8_t* seq = nullptr);
  bool ReadRaw(Bytes& bytes, size_t count);
  // Reads until the client closes its end.
  void ReadToEnd();
  // Waits until the client has read everything sent, then cuts the
  // connection: the client's next read finds the pipe gone.
  void HangUp();

 private:
  void* FPipe;  // HANDLE
};

class PipeServer {
 public:
  // The pipe takes one client at a time: a second finds it busy.
  explicit PipeServer(const std::string& name = "MySQL");
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  bool Created() const;
  // Serves `connections` clients one after another; each connection ends
  // when the script returns (after the client closed, unless it hung up).
  void Run(std::function<void(PipeConnection&, int)> script, int connections = 1);
  // Waits for the scripts to end; connections that never came are made
  // here, without a script, so that the server stops waiting.
  void Join();

 private:
  std::string FPath;
  void* FPipe;  // HANDLE
  std::thread FThread;
  int FConnections = 0;
  std::atomic<int> FServed{0};
  std::atomic<bool> FStopping{false};
};

// Greeting, the login reply, OK.
void ServePipeLogin(PipeConnection& c, const GreetingSpec& spec);

}  // namespace wirecask::test
