#include "NoWaitCall.h"

#include <system_error>
#include <thread>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include "SocketLook.h"
#include "vcl/Cursors.h"
#include "vcl/InputHold.h"

using wirecask::TMysqlClient;
using wirecask::TMysqlResult;
using wirecask::TMysqlStep;

namespace {

bool Ended(TMysqlStep step) { return step == TMysqlStep::Done || step == TMysqlStep::Failed; }

// One operation driven from the message loop: a notifier for each way the
// socket may be waited for, and a timer for the time-out.
class TNoWaitCall {
 public:
  TNoWaitCall(TMysqlClient& client, TEscape escape);
  ~TNoWaitCall();
  TNoWaitCall(const TNoWaitCall&) = delete;
  TNoWaitCall& operator=(const TNoWaitCall&) = delete;

  TMysqlStep Run(const std::function<bool()>& start);

 private:
  void Advance();
  void WaitAsAsked();
  void Watch(QSocketNotifier& notifier, bool wanted, intptr_t socket);
  void Cancel();
  void CancelEnded();
  bool Over() const { return Ended(FStep) && !FCancelling; }

  TMysqlClient& FClient;
  const TEscape FEscape;
  TMysqlStep FStep = TMysqlStep::Failed;
  QEventLoop FLoop;
  QSocketNotifier FReadable{QSocketNotifier::Read};
  QSocketNotifier FWritable{QSocketNotifier::Write};
  QTimer FTimer;
  std::thread FCanceller;
  bool FCancelling = false;  // a cancel's second connection is under way
};

TNoWaitCall::TNoWaitCall(TMysqlClient& client, TEscape escape) : FClient(client), FEscape(escape) {
  FTimer.setSingleShot(true);
  QObject::connect(&FTimer, &QTimer::timeout, &FLoop, [this] { Advance(); });
  QObject::connect(&FReadable, &QSocketNotifier::activated, &FLoop, [this] { Advance(); });
  QObject::connect(&FWritable, &QSocketNotifier::activated, &FLoop, [this] { Advance(); });
}

TNoWaitCall::~TNoWaitCall() {
  if (FCanceller.joinable()) FCanceller.join();
}

TMysqlStep TNoWaitCall::Run(const std::function<bool()>& start) {
  const vcl::TCursorGuard wait;
  vcl::PaintWindowsNow();
  if (!start()) return TMysqlStep::Failed;
  const vcl::TInputHold hold([this] { Cancel(); });
  Advance();
  // The loop also ends when the application is asked to quit; the call
  // goes on to its end all the same, and the quit follows it.
  while (!Over()) FLoop.exec();
  return FStep;
}

void TNoWaitCall::Advance() {
  FTimer.stop();
  FStep = FClient.Continue();
  if (!Ended(FStep)) return WaitAsAsked();
  FReadable.setEnabled(false);
  FWritable.setEnabled(false);
  if (Over()) FLoop.quit();
}

// The socket may change between steps (the connect tries the next
// address); the time-out runs from the last bytes moved.
void TNoWaitCall::WaitAsAsked() {
  const intptr_t socket = FClient.Socket();
  Watch(FReadable, FStep == TMysqlStep::WantRead, socket);
  Watch(FWritable, FStep == TMysqlStep::WantWrite, socket);
  const int32_t left = FClient.TimeLeftMs();
  // Without a socket to wait for, the next step comes at once (and fails).
  if (socket < 0) FTimer.start(0);
  else if (left >= 0) FTimer.start(left);
}

void TNoWaitCall::Watch(QSocketNotifier& notifier, bool wanted, intptr_t socket) {
  if (!wanted || socket < 0) {
    notifier.setEnabled(false);
    return;
  }
  if (notifier.socket() != static_cast<qintptr>(socket) || !notifier.isValid()) {
    notifier.setEnabled(false);
    notifier.setSocket(static_cast<qintptr>(socket));
  }
  notifier.setEnabled(true);
}

// The cancel's result is not shown: the statement's own end tells.
void TNoWaitCall::Cancel() {
  if (FEscape != TEscape::CancelsStatement || Ended(FStep) || FCancelling) return;
  if (FCanceller.joinable()) FCanceller.join();
  try {
    FCanceller = std::thread([this] {
      FClient.CancelQuery();
      QMetaObject::invokeMethod(&FLoop, [this] { CancelEnded(); }, Qt::QueuedConnection);
    });
    FCancelling = true;
  } catch (const std::system_error&) {
    // No thread to make the second connection: the statement runs on.
  }
}

void TNoWaitCall::CancelEnded() {
  FCancelling = false;
  if (Over()) FLoop.quit();
}

// The socket or the pipe's stand-in, not a Windows pipe.
bool CanWaitFor(const TMysqlClient& client) { return !client.UseNamedPipe() || PipeCanBeWaitedFor(); }

// The blocking calls open a closed connection again, and with
// ShouldReconnect first look whether the server has spoken or hung up on
// an open one, to replace it; nothing that runs without waiting does.
bool RunsAsTheBlockingCall(const TMysqlClient& client) {
  if (!client.Connected() || !CanWaitFor(client)) return false;
  return !client.ShouldReconnect() || !SocketHasInput(client.Socket());
}

}  // namespace

TMysqlStep RunWithoutBlocking(TMysqlClient& client, const std::function<bool()>& start, TEscape escape) {
  TNoWaitCall call(client, escape);
  return call.Run(start);
}

// There is no statement to cancel while logging in.
bool ConnectClient(TMysqlClient& client) {
  if (client.Connected() || !CanWaitFor(client)) return vcl::WhileWaiting([&] { return client.Connect(); });
  return RunWithoutBlocking(client, [&] { return client.StartConnect(); }, TEscape::Ignored) == TMysqlStep::Done;
}

std::unique_ptr<TMysqlResult> QueryClient(TMysqlClient& client, const vcl::String& sql, bool store, bool& executed) {
  if (!RunsAsTheBlockingCall(client))
    return vcl::WhileWaiting([&] { return client.Query(sql, store, executed); });
  RunWithoutBlocking(client, [&] { return client.StartQuery(sql, store); }, TEscape::CancelsStatement);
  return client.TakeResult(executed);
}

bool PingClient(TMysqlClient& client) {
  if (!RunsAsTheBlockingCall(client)) return vcl::WhileWaiting([&] { return client.Ping(); });
  return RunWithoutBlocking(client, [&] { return client.StartPing(); }, TEscape::Ignored) == TMysqlStep::Done;
}
