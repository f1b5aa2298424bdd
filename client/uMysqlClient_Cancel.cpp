// CancelQuery: ending the running statement from another thread, over a
// connection of its own. What it needs of the client is a copy made at each
// login, under a lock of its own: it reads nothing else of the client.
#include <mutex>
#include <string>

#include "uMysqlClient.h"

namespace wirecask {

struct TCancelTarget {
  std::mutex Lock;
  uint32_t ThreadId = 0;  // 0: no connection to cancel on
  TMysqlOptions Options;  // those of the login that made ThreadId's connection
  uint64_t Asked = 0;     // the cancels about to be sent, ever
};

std::shared_ptr<TCancelTarget> NewCancelTarget() { return std::make_shared<TCancelTarget>(); }

namespace {

bool Fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

}  // namespace

void TMysqlClient::NoteCancelTarget() {
  TCancelTarget& target = *FCancelTarget;
  const std::lock_guard<std::mutex> hold(target.Lock);
  target.ThreadId = FSession.ThreadId;
  target.Options = FOptions;
  // Through a list of hosts: the entry connected to, and nothing more.
  if (!FOptions.Hosts.empty()) {
    target.Options.Hosts.clear();
    target.Options.Host = Host();
    target.Options.Port = Port();
  }
  target.Options.TargetSession = TMysqlTarget::Any;
}

// The second connection: the options of the target's login, without
// compression, a database or a character set (one short statement that
// needs none) and never opened again.
void TMysqlClient::AimAt(const TMysqlOptions& options) {
  FOptions = options;
  FOptions.Db.clear();
  FOptions.CharacterSet.clear();
  FOptions.Compress = false;
  FOptions.ShouldReconnect = false;
  SetReadTimeout(FOptions.ReadTimeout);  // the transport keeps its own copies
  SetWriteTimeout(FOptions.WriteTimeout);
}

uint64_t TMysqlClient::CancelsAsked() const {
  const std::lock_guard<std::mutex> hold(FCancelTarget->Lock);
  return FCancelTarget->Asked;
}

void TMysqlClient::ForgetCancelTarget() noexcept {
  const std::lock_guard<std::mutex> hold(FCancelTarget->Lock);
  FCancelTarget->ThreadId = 0;
}

bool TMysqlClient::CancelQuery(std::string* why) {
  try {
    TMysqlClient killer;
    uint32_t threadId = 0;
    {
      const std::lock_guard<std::mutex> hold(FCancelTarget->Lock);
      threadId = FCancelTarget->ThreadId;
      if (threadId != 0) killer.AimAt(FCancelTarget->Options);
    }
    if (threadId == 0) return Fail(why, "The client has no connection to cancel a statement on");
    if (!killer.Connect()) return Fail(why, killer.LastError());
    {
      // Counted before it goes, so that the statement it ends sees it.
      const std::lock_guard<std::mutex> hold(FCancelTarget->Lock);
      ++FCancelTarget->Asked;
    }
    bool executed = false;
    killer.Query("KILL QUERY " + std::to_string(threadId), true, executed);
    if (!executed) return Fail(why, killer.LastError());
    return true;
  } catch (...) {
    return false;  // memory ran out, perhaps for `why` itself
  }
}

}  // namespace wirecask
