// Many connections driven from Asio's event loop (standalone Asio, header
// only): each connection's socket is watched through a
// posix::stream_descriptor, whose async_wait says when Continue can move the
// operation on, and a steady_timer bounds every wait by TimeLeftMs. Each
// connection logs in and runs SELECT 1 over and over on one thread.
//   asio_many HOST PORT USER [CONNECTIONS] [STATEMENTS]
// The password comes from the WIRECASK_PASSWORD environment variable.
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "uMysqlClient.h"

using wirecask::TMysqlClient;
using wirecask::TMysqlStep;

namespace {

struct TSettings {
  std::string Host;
  uint32_t Port = 0;
  std::string User;
  std::string Password;
  uint64_t Statements = 0;
};

// One connection and what the loop watches for it. The client owns the
// socket: the descriptor only borrows it, and gives it back (release) before
// the socket changes or the client closes it.
class TConnection {
 public:
  TConnection(asio::io_context& io, const TSettings& settings) : FSettings(settings), FSocket(io), FTimer(io) {
    FClient.SetHost(settings.Host);
    FClient.SetPort(settings.Port);
    FClient.SetUser(settings.User);
    FClient.SetPassword(settings.Password);
    FClient.SetCallTimeout(10);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  ~TConnection() { Borrow(-1); }

  bool Start() {
    if (!FClient.StartConnect()) {
      std::fprintf(stderr, "cannot start: %s\n", FClient.LastError().c_str());
      return false;
    }
    Advance();
    return true;
  }
  bool Failed() const { return FFailed; }

 private:
  // Continue until the operation waits, starting the next one each time
  // one ends; then wait for what it waits for.
  void Advance() {
    TMysqlStep step;
    while ((step = FClient.Continue()) == TMysqlStep::Done) {
      if (!StartNext()) {
        Borrow(-1);
        return;
      }
    }
    if (step == TMysqlStep::Failed) {
      std::fprintf(stderr, "%d %s\n", FClient.LastErrorNo(), FClient.LastError().c_str());
      FFailed = true;
      Borrow(-1);
      return;
    }
    Wait(step == TMysqlStep::WantWrite ? asio::posix::stream_descriptor::wait_write
                                       : asio::posix::stream_descriptor::wait_read);
  }

  // The next statement, once the last operation (the login first) has ended.
  bool StartNext() {
    if (!FConnected) {
      FConnected = true;
    } else {
      bool executed = false;
      const std::unique_ptr<wirecask::TMysqlResult> result = FClient.TakeResult(executed);
      if (!executed) {
        std::fprintf(stderr, "SELECT 1 failed: %s\n", FClient.LastError().c_str());
        FFailed = true;
        return false;
      }
      if (++FDone >= FSettings.Statements) return false;
    }
    if (FClient.StartQuery("SELECT 1", true)) return true;
    FFailed = true;
    return false;
  }

  // The socket's readiness or the operation's time-out, whichever comes
  // first, calls Advance again; past the time-out Continue fails.
  void Wait(asio::posix::stream_descriptor::wait_type what) {
    // While logging in, a failed TCP attempt closes its socket and the next
    // may get the same number: the descriptor is registered afresh.
    if (!FConnected) Borrow(-1);
    Borrow(static_cast<int>(FClient.Socket()));
    FSocket.async_wait(what, [this](const asio::error_code&) {
      FTimer.cancel();
      Advance();
    });
    const int32_t left = FClient.TimeLeftMs();
    if (left < 0) return;
    FTimer.expires_after(std::chrono::milliseconds(left));
    FTimer.async_wait([this](const asio::error_code& error) {
      if (!error) FSocket.cancel();  // the wait's handler runs, and Continue sees the time-out
    });
  }

  // Points the descriptor at `fd` (-1: at nothing), giving back the socket
  // it borrowed before.
  void Borrow(int fd) {
    if (FSocket.is_open() && FSocket.native_handle() == fd) return;
    if (FSocket.is_open()) FSocket.release();
    if (fd >= 0) FSocket.assign(fd);
  }

  const TSettings& FSettings;
  TMysqlClient FClient;
  asio::posix::stream_descriptor FSocket;
  asio::steady_timer FTimer;
  bool FConnected = false;
  bool FFailed = false;
  uint64_t FDone = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s HOST PORT USER [CONNECTIONS] [STATEMENTS]\n", argv[0]);
    return 2;
  }
  const char* password = std::getenv("WIRECASK_PASSWORD");
  TSettings settings{argv[1], static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), argv[3],
                     password ? password : "", argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1000};
  const size_t count = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 64;
  asio::io_context io(1);
  std::vector<std::unique_ptr<TConnection>> connections;
  for (size_t i = 0; i < count; ++i) connections.push_back(std::make_unique<TConnection>(io, settings));
  const auto start = std::chrono::steady_clock::now();
  for (auto& c : connections)
    if (!c->Start()) return 1;
  io.run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (auto& c : connections)
    if (c->Failed()) return 1;
  std::printf("%zu connections, %llu statements each: %.0f statements/s\n", count,
              static_cast<unsigned long long>(settings.Statements),
              static_cast<double>(count * settings.Statements) / seconds);
  return 0;
}
