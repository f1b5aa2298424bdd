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
  std::string Host, User, Password, UnixSocket;
  uint32_t Port = DefaultPort;
  bool UseNamedPipe = false, TrySockets = false, SecureAuth = true;
  uint32_t ConnectTimeout = 0, ReadTimeout = 0, WriteTimeout = 0;
  bool UseSsl = false;
  std::string SslKey, SslCert, SslCa, SslCaPath, SslCipher;
};

std::shared_ptr<TCancelTarget> NewCancelTarget() { return std::make_shared<TCancelTarget>(); }

namespace {

void AimAtTarget(TMysqlClient& killer, const TCancelTarget& target) {
  killer.SetHost(target.Host);
  killer.SetPort(target.Port);
  killer.SetUser(target.User);
  killer.SetPassword(target.Password);
  killer.SetUseNamedPipe(target.UseNamedPipe);
  killer.SetUnixSocket(target.UnixSocket);
  killer.SetTrySockets(target.TrySockets);
  killer.SetSecureAuth(target.SecureAuth);
  killer.SetConnectTimeout(target.ConnectTimeout);
  killer.SetReadTimeout(target.ReadTimeout);
  killer.SetWriteTimeout(target.WriteTimeout);
  killer.SetUseSsl(target.UseSsl);
#if defined(WIRECASK_WITH_SSL)
  killer.SetSslKey(target.SslKey);
  killer.SetSslCert(target.SslCert);
  killer.SetSslCa(target.SslCa);
  killer.SetSslCaPath(target.SslCaPath);
  killer.SetSslCipher(target.SslCipher);
#endif
  killer.SetCompress(false);
  killer.SetShouldReconnect(false);
}

bool Fail(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

}  // namespace

void TMysqlClient::NoteCancelTarget() {
  TCancelTarget& target = *FCancelTarget;
  const std::lock_guard<std::mutex> hold(target.Lock);
  target.ThreadId = FThreadId;
  target.Host = FHost;
  target.User = FUser;
  target.Password = FPassword;
  target.UnixSocket = FUnixSocket;
  target.Port = FPort;
  target.UseNamedPipe = FUseNamedPipe;
  target.TrySockets = FTrySockets;
  target.SecureAuth = FSecureAuth;
  target.ConnectTimeout = FConnectTimeout;
  target.ReadTimeout = FReadTimeout;
  target.WriteTimeout = FWriteTimeout;
  target.UseSsl = FUseSsl;
  target.SslKey = FSslKey;
  target.SslCert = FSslCert;
  target.SslCa = FSslCa;
  target.SslCaPath = FSslCaPath;
  target.SslCipher = FSslCipherList;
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
      if (threadId != 0) AimAtTarget(killer, *FCancelTarget);
    }
    if (threadId == 0) return Fail(why, "The client has no connection to cancel a statement on");
    if (!killer.Connect()) return Fail(why, killer.LastError());
    bool executed = false;
    killer.Query("KILL QUERY " + std::to_string(threadId), true, executed);
    if (!executed) return Fail(why, killer.LastError());
    return true;
  } catch (...) {
    return false;  // memory ran out, perhaps for `why` itself
  }
}

}  // namespace wirecask
