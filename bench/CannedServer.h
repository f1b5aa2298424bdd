// A server that is nothing but a recording: it greets, accepts any login,
// answers a ping with OK, and answers every statement with the same captured
// bytes, sent from memory over a unix socket by its own thread. The
// benchmarks use it to measure a client's own work with the server's work
// out of the picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace wcbench {

class TCannedServer {
 public:
  // `answer`: the packets that answer a statement, sequence numbers from 1.
  explicit TCannedServer(std::vector<uint8_t> answer);
  ~TCannedServer();
  TCannedServer(const TCannedServer&) = delete;
  TCannedServer& operator=(const TCannedServer&) = delete;

  bool Start(const std::string& socketPath);
  void Stop();
  const std::string& Path() const { return FPath; }
  uint64_t AnswerBytes() const { return FAnswer.size(); }

 private:
  void Run();
  void Serve(int fd);

  std::vector<uint8_t> FAnswer;
  std::string FPath;
  int FListen = -1;
  std::atomic<bool> FStopping{false};
  std::thread FThread;
};

}  // namespace wcbench
