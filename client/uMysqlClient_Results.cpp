// Multiple results (4.1 layout): the results after a statement's first, and
// the OK packets read in the connection's layout.
#include "uMysqlClient.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlClient_Answers41.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlNet.h"

namespace wirecask {

// An OK packet in the connection's layout; its status (and warnings) taken.
bool TMysqlClient::ParseOk(TPacketCursor cursor, TOkPacket& ok) {
  return FAnswer->ParseOk(cursor, ok);
}

std::unique_ptr<TMysqlResult> TMysqlClient::NextResult(bool store) {
  TOperation operation(*this);
  return Guarded(std::unique_ptr<TMysqlResult>(), [&] { return RunNextResult(store); });
}

// Reads the next result as Query reads the first: the server has sent it
// already, so nothing is sent and nothing reconnects.
std::unique_ptr<TMysqlResult> TMysqlClient::RunNextResult(bool store) {
  if (FStatus != TMysqlStatus::Ready) {
    SetClientError(CrCommandsOutOfSync);
    return nullptr;
  }
  FNet->SetError(0, std::string());
  if (!FMoreResults) return nullptr;
  FMoreResults = false;
  ForgetLastAnswer();
  if (!FNet->Connected()) {
    SetClientError(CrServerLost);
    return nullptr;
  }
  // The results after an execution's first have binary rows too.
  if (FBinaryResults ? FNet->SafeRead() == -1 || ReadExecuteAnswer() == -1 : ReadQueryResult() == -1) return nullptr;
  return store ? StoreResult() : UseResult();
}

// Memory ran out while an answer was read, the rest of its rows read and
// dropped: the results still to come go too (read and dropped when the
// client is ready, else with the transport), so that the next statement
// finds the connection in step. The error is 2008.
void TMysqlClient::EndAnswerOutOfMemory() {
  if (FMoreResults && FStatus == TMysqlStatus::Ready) {
    DropMoreResults();
  } else if (FMoreResults) {
    FMoreResults = false;
    FNet->Close();
  }
  SetClientError(CrOutOfMemory);
}

// Reads and drops the results still to come, within the read time-out
// (past it the transport is closed as timed out). Each result set is read
// as a used result whose rows are dropped as it is freed.
void TMysqlClient::DropMoreResults() {
  const int64_t deadline = FNet->ReadDeadline();
  try {
    while (FMoreResults && FStatus == TMysqlStatus::Ready && FNet->Connected() && !DrainTimedOut(deadline)) {
      std::unique_ptr<TMysqlResult> dropped = RunNextResult(false);
    }
  } catch (const std::bad_alloc&) {
    FNet->Close();  // called from Close, which lets nothing out
    SetClientError(CrOutOfMemory);
  }
  FMoreResults = false;
}

}  // namespace wirecask
