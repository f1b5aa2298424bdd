#include "NoWaitLoop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

using wirecask::TMysqlClient;
using wirecask::TMysqlResult;
using wirecask::TMysqlStep;

namespace wcbench {
namespace {

// What epoll watches for one client: its socket and the events asked.
struct TWatch {
  int Fd = -1;
  uint32_t Events = 0;
};

class TLoop {
 public:
  TLoop(std::vector<std::unique_ptr<TMysqlClient>>& clients, const TStartNext& next)
      : FClients(clients), FNext(next), FWatches(clients.size()), FEpoll(epoll_create1(EPOLL_CLOEXEC)) {}
  ~TLoop() {
    if (FEpoll >= 0) close(FEpoll);
  }
  TLoop(const TLoop&) = delete;
  TLoop& operator=(const TLoop&) = delete;

  bool Run(std::string& error);

 private:
  bool Advance(size_t i, std::string& error);
  void Watch(size_t i, int fd, uint32_t events);
  void Unwatch(size_t i);
  bool AdvanceAll(std::string& error);

  std::vector<std::unique_ptr<TMysqlClient>>& FClients;
  const TStartNext& FNext;
  std::vector<TWatch> FWatches;
  size_t FActive = 0;
  int FEpoll;
};

// Moves client i on as far as its socket lets it, starting its next
// operations as the last ones end; then watches its socket for what the
// operation waits for.
bool TLoop::Advance(size_t i, std::string& error) {
  TMysqlClient& client = *FClients[i];
  TMysqlStep step = client.Continue();
  while (step == TMysqlStep::Done) {
    const TNext next = FNext(i, error);
    if (next == TNext::Failed) return false;
    if (next == TNext::Finished) {
      Unwatch(i);
      --FActive;
      return true;
    }
    step = client.Continue();
  }
  if (step == TMysqlStep::Failed) {
    error = "connection " + std::to_string(i) + ": " + std::to_string(client.LastErrorNo()) + " " +
            client.LastError();
    return false;
  }
  Watch(i, static_cast<int>(client.Socket()), step == TMysqlStep::WantWrite ? EPOLLOUT : EPOLLIN);
  return true;
}

// Registers the socket once and changes its events only when they change:
// level-triggered, so what is already waiting is reported again.
void TLoop::Watch(size_t i, int fd, uint32_t events) {
  TWatch& w = FWatches[i];
  if (w.Fd == fd && w.Events == events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = i;
  if (w.Fd != fd) {
    Unwatch(i);
    epoll_ctl(FEpoll, EPOLL_CTL_ADD, fd, &ev);
  } else {
    epoll_ctl(FEpoll, EPOLL_CTL_MOD, fd, &ev);
  }
  w = TWatch{fd, events};
}

void TLoop::Unwatch(size_t i) {
  TWatch& w = FWatches[i];
  if (w.Fd >= 0) epoll_ctl(FEpoll, EPOLL_CTL_DEL, w.Fd, nullptr);  // fails harmlessly once it is closed
  w = TWatch{};
}

bool TLoop::AdvanceAll(std::string& error) {
  for (size_t i = 0; i < FClients.size(); ++i)
    if (FClients[i]->Busy() && !Advance(i, error)) return false;
  return true;
}

bool TLoop::Run(std::string& error) {
  if (FEpoll < 0) {
    error = std::string("epoll_create1: ") + std::strerror(errno);
    return false;
  }
  for (size_t i = 0; i < FClients.size(); ++i) {
    const TNext next = FNext(i, error);
    if (next == TNext::Failed) return false;
    if (next == TNext::Finished) continue;
    ++FActive;
    if (!Advance(i, error)) return false;
  }
  std::vector<epoll_event> ready(FClients.size() + 1);
  while (FActive > 0) {
    const int n = epoll_wait(FEpoll, ready.data(), static_cast<int>(ready.size()), 1000);
    if (n < 0 && errno != EINTR) {
      error = std::string("epoll_wait: ") + std::strerror(errno);
      return false;
    }
    // Nothing for a second: every operation looks at its time-outs.
    if (n == 0 && !AdvanceAll(error)) return false;
    for (int k = 0; k < n; ++k)
      if (!Advance(static_cast<size_t>(ready[static_cast<size_t>(k)].data.u64), error)) return false;
  }
  return true;
}

}  // namespace

bool DriveAll(std::vector<std::unique_ptr<TMysqlClient>>& clients, const TStartNext& next, std::string& error) {
  TLoop loop(clients, next);
  return loop.Run(error);
}

namespace {

// The operation just started, or why it could not start.
TNext Started(bool started, size_t i, const TMysqlClient& client, std::string& error) {
  if (started) return TNext::Started;
  error = "connection " + std::to_string(i) + " cannot start: " + client.LastError();
  return TNext::Failed;
}

}  // namespace

bool ConnectAll(std::vector<std::unique_ptr<TMysqlClient>>& clients, std::string& error) {
  std::vector<bool> started(clients.size(), false);
  return DriveAll(
      clients,
      [&](size_t i, std::string& why) {
        if (started[i]) return TNext::Finished;
        started[i] = true;
        return Started(clients[i]->StartConnect(), i, *clients[i], why);
      },
      error);
}

bool QueryAll(std::vector<std::unique_ptr<TMysqlClient>>& clients, const std::string& sql, int count,
              std::string& error) {
  std::vector<int> done(clients.size(), -1);
  return DriveAll(
      clients,
      [&](size_t i, std::string& why) {
        TMysqlClient& client = *clients[i];
        if (done[i] >= 0) {
          bool executed = false;
          const std::unique_ptr<TMysqlResult> result = client.TakeResult(executed);
          if (!executed || !result || result->FieldValue(0) == nullptr) {
            why = "connection " + std::to_string(i) + ": " + sql + " failed: " + client.LastError();
            return TNext::Failed;
          }
        }
        if (++done[i] >= count) return TNext::Finished;
        return Started(client.StartQuery(sql, true), i, client, why);
      },
      error);
}

namespace {

// The calls the library makes for one statement beside its send and its
// read: the stale-input poll, the socket made non-blocking for the send and
// a read that finds nothing, and blocking again (the library switches back
// at the next statement's start, before the poll).
bool SendAsTheLibrary(TRawClient& raw, uint8_t command, const std::string& sql) {
  const int fd = raw.Socket();
  if (raw.InputWaiting()) return false;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  const bool sent = raw.SendCommand(command, sql);
  uint8_t byte = 0;
  (void)recv(fd, &byte, 1, MSG_PEEK);  // an answer already come stays for the read
  fcntl(fd, F_SETFL, 0);
  return sent;
}

}  // namespace

bool RawQueryAll(std::vector<std::unique_ptr<TRawClient>>& clients, const std::string& sql, int count,
                 bool asTheLibrary, std::string& error) {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) {
    error = std::string("epoll_create1: ") + std::strerror(errno);
    return false;
  }
  std::vector<int> done(clients.size(), 0);
  size_t active = 0;
  bool ok = true;
  auto send = [&](size_t i) {
    TRawClient& raw = *clients[i];
    if (asTheLibrary ? SendAsTheLibrary(raw, wirecask::CmdQuery, sql) : raw.SendCommand(wirecask::CmdQuery, sql))
      return true;
    error = "raw connection " + std::to_string(i) + ": " + clients[i]->Error();
    return false;
  };
  for (size_t i = 0; ok && i < clients.size() && count > 0; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    epoll_ctl(epoll, EPOLL_CTL_ADD, clients[i]->Socket(), &ev);
    ok = send(i);
    ++active;
  }
  std::vector<epoll_event> ready(clients.size() + 1);
  while (ok && active > 0) {
    const int n = epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), 1000);
    for (int k = 0; ok && k < n; ++k) {
      const size_t i = static_cast<size_t>(ready[static_cast<size_t>(k)].data.u64);
      TDrainFigures figures;
      if (!clients[i]->Drain(figures)) {
        error = "raw connection " + std::to_string(i) + ": " + clients[i]->Error();
        ok = false;
      } else if (++done[i] < count) {
        ok = send(i);
      } else {
        epoll_ctl(epoll, EPOLL_CTL_DEL, clients[i]->Socket(), nullptr);
        --active;
      }
    }
  }
  close(epoll);
  return ok;
}

}  // namespace wcbench
