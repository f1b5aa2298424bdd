// The login without waiting: the TCP connect, the greeting, TLS, the reply
// and its answer, then the database, SET NAMES and the session's statements,
// each a stage of the operation. The packets and their checks are the
// blocking login's own (the greeting's record, the flags, the reply, the
// rounds of the authentication exchange).
#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Hosts.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlEngine_Operation.h"
#include "uMysqlNet.h"
#include "uMysqlScramble.h"

#if defined(WIRECASK_WITH_SSL)
#include <openssl/err.h>
#endif

namespace wirecask {

namespace {

// The set-up after the login, in order; the session's statements follow.
constexpr size_t SetupDb = 0;
constexpr size_t SetupCharset = 1;
constexpr size_t SetupTarget = 2;
constexpr size_t SetupStatements = 3;

}  // namespace

bool TMysqlClient::StartConnect() {
  return Guarded(false, [&] { return BeginConnect(); });
}

bool TMysqlClient::BeginConnect() {
  if (!StartOperation(static_cast<uint8_t>(TOpKind::Connect), false)) return false;
  TMysqlOperation& op = *FRunning;
  if (FNet->Connected()) {
    Finish(op, TMysqlStep::Done);
    return true;
  }
  op.Listed = !FOptions.Hosts.empty();
  std::string why;
  const bool target = op.Listed ? ParseHostList(FOptions.Hosts, FOptions.Port, op.Entries, why)
                                : TargetValid(FOptions.Host, FOptions.Port, FOptions.TrySockets);
  if (op.Listed && !target) FNet->SetError(WcBadHostList, why);
  if (!target || !CharacterSetNameValid()) return DropOperation();
  if (op.Listed && FOptions.HostOrder == TMysqlHostOrder::Random) ShuffleHostEntries(op.Entries);
  const TMysqlStep step = EntryEnded(op, StartEntry(op));
  if (step == TMysqlStep::Failed) Finish(op, step);
  return true;
}

// A connection to the next entry of the host list (or to Host and Port),
// within a connect time-out of its own: WantWrite while the TCP connect is
// under way, WantRead once the greeting is expected, Failed.
TMysqlStep TMysqlClient::StartEntry(TMysqlOperation& op) {
  BeginAttempt();
  op.StepIsConnect = true;
  op.StepBound = FOptions.ConnectTimeout;
  op.StepDeadline = platform::DeadlineIn(FOptions.ConnectTimeout);
  op.SetupStep = 0;
  if (!op.Listed && FOptions.UseNamedPipe) {
    // The pipe (or local socket) opens at once.
    if (!OpenTransport(FOptions.Host, FOptions.Port, false)) return TMysqlStep::Failed;
    LoginStarted(op);
    return TMysqlStep::WantRead;
  }
  const std::string& host = op.Listed ? op.Entries[op.Entry].Host : FOptions.Host;
  const uint32_t port = op.Listed ? op.Entries[op.Entry].Port : FOptions.Port;
  op.Stage = TOpStage::Opening;
  const int32_t opened = FNet->OpenNow(host, port);
  if (opened == TMysqlVio::VioNotNow) return TMysqlStep::WantWrite;
  if (opened != 0) return TMysqlStep::Failed;
  LoginStarted(op);
  return TMysqlStep::WantRead;
}

// An entry of the host list that did not log in, or did not fit the
// target: its outcome noted, the next one tried. With none left the last
// one's error stands, and the detail tells every entry's.
TMysqlStep TMysqlClient::EntryEnded(TMysqlOperation& op, TMysqlStep step) {
  while (step == TMysqlStep::Failed && op.Listed) {
    if (!op.EntryOutcomes.empty()) op.EntryOutcomes += "; ";
    op.EntryOutcomes += HostEntryName(op.Entries[op.Entry]) + ": " + std::to_string(LastErrorNo()) + " " +
                        LastError();
    FNet->Close();
    if (++op.Entry >= op.Entries.size()) {
      FNet->Vio().SetErrorDetail(op.EntryOutcomes);
      return TMysqlStep::Failed;
    }
    step = StartEntry(op);
  }
  return step;
}

// The transport is open: the greeting comes next.
bool TMysqlClient::LoginStarted(TMysqlOperation& op) {
  if (FNet->TransportType() != VioNamedPipe) {
    FSession.Opened.UseNamedPipe = false;
    FSession.Opened.UnixSocket.emplace();
  }
  // Host and Port read the entry of the list connected to.
  if (op.Listed) {
    FSession.Opened.Host = op.Entries[op.Entry].Host;
    FSession.Opened.Port = op.Entries[op.Entry].Port;
  }
  FNet->BeginNoWait(false);
  FNet->BeginAnswerNow(0);
  op.Stage = TOpStage::Greeting;
  return true;
}

TMysqlStep TMysqlClient::StepOpening(TMysqlOperation& op) {
  const int32_t opened = FNet->ContinueOpen();
  if (opened == TMysqlVio::VioNotNow) return TMysqlStep::WantWrite;
  if (opened != 0) return TMysqlStep::Failed;
  LoginStarted(op);
  return StepGreeting(op);
}

TMysqlStep TMysqlClient::FailLogin() {
  FNet->Close();
  return TMysqlStep::Failed;
}

TMysqlStep TMysqlClient::StepGreeting(TMysqlOperation& op) {
  const int32_t length = FNet->ReadNow();
  if (length == TMysqlNet::NetNotNow) return TMysqlStep::WantRead;
  if (length == -1) return FailLogin();
  if (!TakeGreeting(length)) return TMysqlStep::Failed;
#if defined(WIRECASK_WITH_SSL)
  if (LoginFlags() & ClientSsl) {
    if (!SslPossible()) return TMysqlStep::Failed;
    std::string request;
    (this->*FSession.Layout->AppendSslRequest)(request);
    if (!SendAuthData(request)) return TMysqlStep::Failed;
    op.Stage = TOpStage::TlsStart;
    return TMysqlStep::WantWrite;
  }
#endif
  return SendLoginReply(op);
}

TMysqlStep TMysqlClient::StepTls(TMysqlOperation& op) {
#if defined(WIRECASK_WITH_SSL)
  if (op.Stage == TOpStage::TlsStart) {
    if (!FNet->Vio().StartSslNow(FOptions.SslKey, FOptions.SslCert, FOptions.SslCa, FOptions.SslCaPath,
                                 FOptions.SslCipher, FOptions.ConnectTimeout, SslServerName())) {
      ReportSslFailure();
      return FailLogin();
    }
    op.Stage = TOpStage::TlsShake;
  }
  std::string cipher;
  const int32_t step = FNet->Vio().ContinueSsl(cipher);
  if (step == 1) return TMysqlStep::WantRead;
  if (step == 2) return TMysqlStep::WantWrite;
  if (step < 0) {
    ReportSslFailure();
    return FailLogin();
  }
  FSession.SslCipher = std::move(cipher);
  FNet->DropNoWaitInput();
  return SendLoginReply(op);
#else
  (void)op;
  return FailLogin();
#endif
}

TMysqlStep TMysqlClient::SendLoginReply(TMysqlOperation& op) {
  std::string reply;
  const bool built = (this->*FSession.Layout->BuildLoginReply)(reply);
  if (!built) {
    FailHandshake(CrOutOfMemory);
    return TMysqlStep::Failed;
  }
  const bool sent = SendAuthData(reply);
  WipeSecret(reply);
  if (!sent) return TMysqlStep::Failed;
  op.Auth = TAuthRound();
  op.Auth.Method = FSession.AuthMethod;
  op.Stage = TOpStage::LoginAnswer;
  return TMysqlStep::WantRead;
}

TMysqlStep TMysqlClient::StepLoginAnswer(TMysqlOperation& op) {
  for (;;) {
    const int32_t length = FNet->ReadNow();
    if (length == TMysqlNet::NetNotNow) return TMysqlStep::WantRead;
    if (length == -1) return FailLogin();
    const int32_t state = FSession.Layout->Is41 ? AuthRound41(op.Auth, FOptions.Password)
                                                : AuthRound(op.Auth, FOptions.Password);
    if (state < 0) return FailLogin();
    if (state == 0) {
      if (FNet->Queued()) return TMysqlStep::WantRead;  // the answer goes out first
      continue;
    }
    FNet->SetCompress((LoginFlags() & ClientCompress) != 0);
    SetStatus(TMysqlStatus::Ready);
    if (op.Waiting) return TMysqlStep::Done;
    op.Stage = TOpStage::Setup;
    op.SetupStep = SetupDb;
    return StepSetup(op);
  }
}

// The set-up commands, one at a time; each answer comes back through
// SetupAnswered.
TMysqlStep TMysqlClient::StepSetup(TMysqlOperation& op) {
  for (;;) {
    if (op.SetupStep == SetupDb) {
      if (!FOptions.Db.empty() && !(FSession.ServerCapabilities & ClientConnectWithDb)) {
        op.SetupOk = true;
        return QueueStatement(CmdInitDb, FOptions.Db, op) ? TMysqlStep::WantRead : FailLogin();
      }
      ++op.SetupStep;
      continue;
    }
    if (op.SetupStep == SetupCharset) {
      AfterLogin();
      if (!FOptions.CharacterSet.empty()) {
        op.SetupOk = true;
        return QueueStatement(CmdQuery, "SET NAMES " + FOptions.CharacterSet, op) ? TMysqlStep::WantRead
                                                                                  : FailLogin();
      }
      ++op.SetupStep;
      continue;
    }
    if (op.SetupStep == SetupTarget) {
      if (FOptions.TargetSession != TMysqlTarget::Any) {
        op.SetupOk = false;
        op.Store = true;
        return QueueStatement(CmdQuery, ReadOnlyQueryText(), op) ? TMysqlStep::WantRead : FailLogin();
      }
      ++op.SetupStep;
      continue;
    }
    const size_t index = op.SetupStep - SetupStatements;
    if (index < FSessionInit.size()) {
      op.SetupOk = false;
      op.Store = true;
      return QueueStatement(CmdQuery, FSessionInit[index], op) ? TMysqlStep::WantRead : FailLogin();
    }
    if (!FSessionInit.empty()) ForgetLastAnswer();
    FNet->Vio().EndConnect();
    op.StepIsConnect = false;
    op.StepDeadline = platform::NoDeadline;
    return TMysqlStep::Done;
  }
}

TMysqlStep TMysqlClient::SetupAnswered(TMysqlOperation& op, bool failed) {
  if (op.SetupStep == SetupTarget) {
    // A server that does not fit the target is refused (2072).
    const std::unique_ptr<TMysqlResult> answer = std::move(op.Result);
    if (failed || answer == nullptr) {
      if (LastErrorNo() == 0) SetClientError(CrServerLost);
      return FailLogin();
    }
    const bool readOnly = ReadsReadOnly(*answer);
    if (readOnly != (FOptions.TargetSession == TMysqlTarget::ReadOnly)) {
      // The quit goes out as far as the socket takes it at once.
      static const uint8_t nothing = 0;
      if (FNet->QueueCommand(CmdQuit, &nothing, 0)) FNet->SendQueued();
      RefuseTarget(readOnly);
      return TMysqlStep::Failed;
    }
    ++op.SetupStep;
    op.Stage = TOpStage::Setup;
    return StepSetup(op);
  }
  const bool statement = op.SetupStep >= SetupStatements;
  if (statement && !failed && op.Result != nullptr && op.Result->HadErrors()) failed = true;
  op.Result.reset();
  if (failed) {
    if (statement) {
      FNet->Vio().SetErrorDetail("session statement " + std::to_string(op.SetupStep - SetupStatements + 1) +
                                 " of " + std::to_string(FSessionInit.size()) + " failed");
    }
    return FailLogin();
  }
  if (op.SetupStep == SetupCharset) AdoptCharset(FOptions.CharacterSet);
  // The results after a session statement's first are read and dropped.
  if (statement && FMoreResults) {
    FMoreResults = false;
    ForgetLastAnswer();
    op.Stage = TOpStage::Header;
    op.Again = true;
    return TMysqlStep::WantRead;
  }
  ++op.SetupStep;
  op.Stage = TOpStage::Setup;
  return StepSetup(op);
}

// A blocking call's run of an operation: the waits between its steps are
// the blocking calls' own, each under the read or write time-out, the
// connect attempt's and the call's bounds; one that runs out closes the
// transport as timed out (2013, naming the bound).
TMysqlStep TMysqlClient::RunWaiting(TMysqlOperation& op) {
  for (;;) {
    const TMysqlStep step = Advance(op);
    if (step == TMysqlStep::Done || step == TMysqlStep::Failed) return step;
    if (!FNet->WaitTransport(step == TMysqlStep::WantWrite)) return TMysqlStep::Failed;
  }
}

}  // namespace wirecask
