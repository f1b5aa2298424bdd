// Pipelines: statements sent one after another without waiting for their
// answers, which are read in order while the rest are still going out. The
// blocking call runs the pipeline's stages (uMysqlClient_NoWait.cpp) with
// the waits between them.
//
// The server takes each command in turn and answers it before it reads the
// next one, so a client that only wrote could stall: the server blocked
// writing answers nobody reads, the client blocked writing statements the
// server no longer reads. The client therefore waits as readable whenever an
// answer is owed, and reads an answer as soon as one can be read; the bytes
// in flight stay within a window (over a pipe, which cannot be waited on for
// room to write, below what the server's end of the pipe holds).
#include "uMysqlClient.h"
#include "uMysqlEngine_Operation.h"
#include "uMysqlNet.h"

namespace wirecask {

bool TMysqlClient::RunPipeline(const std::vector<std::string>& statements, std::vector<TMysqlOutcome>& outcomes) {
  TOperation operation(*this);
  return Guarded(false, [&] {
    outcomes.clear();
    outcomes.resize(statements.size());
    if (FStatus != TMysqlStatus::Ready || FBusy) {
      SetClientError(CrCommandsOutOfSync);
      return false;
    }
    if (statements.empty()) {
      FNet->SetError(0, std::string());
      return true;
    }
    // A connection found lost is opened again before anything is sent;
    // once the first statement has gone, none is.
    TLooked looked = TLooked::No;
    if (FOptions.ShouldReconnect && !ConnectionUsable(looked)) return false;
    if (!FNet->Connected() && !ReconnectOnce()) return false;
    FMayReconnect = false;
    FNet->SetError(0, std::string());
    TMysqlOperation op;
    op.Kind = TOpKind::Pipeline;
    op.Waiting = true;
    TMysqlStep step = BeginPipeline(op, statements, looked != TLooked::NothingWaiting);
    if (step == TMysqlStep::WantRead) {
      // Every command is refused while it runs (2014), as during an
      // operation without waiting; memory that runs out inside ends it.
      struct TBusy {
        bool& Flag;
        explicit TBusy(bool& flag) : Flag(flag) { Flag = true; }
        ~TBusy() { Flag = false; }
      } busy(FBusy);
      step = RunWaiting(op);
    }
    const bool all = EndPipeline(op, step);
    outcomes = std::move(op.Outcomes);
    return all;
  });
}

}  // namespace wirecask
