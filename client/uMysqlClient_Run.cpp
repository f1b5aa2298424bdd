// One outcome per statement: Run, which says in one record whether a
// statement ran and everything it answered arrived.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

// An error packet's number, as opposed to the client's own and OpenSSL's.
bool FromServer(int32_t number) { return (number >= 1000 && number < 2000) || number >= 3000; }

}  // namespace

bool TMysqlOutcome::Ok() const {
  return Answered && Executed && ErrorNo == 0 && (Result == nullptr || !Result->HadErrors());
}

TMysqlOutcome TMysqlClient::Run(std::string_view sql, std::initializer_list<TMysqlValue> values, bool store) {
  return Run(sql, std::span<const TMysqlValue>(values.begin(), values.size()), store);
}

TMysqlOutcome TMysqlClient::Run(std::string_view sql, std::span<const TMysqlValue> values, bool store) {
  TOperation operation(*this);
  TMysqlOutcome outcome;
  try {
    RunOutcome(sql, values, store, outcome);
  } catch (const std::bad_alloc&) {
    // Whatever the record holds, the failure is what it says.
    outcome.Result.reset();
    LoseStreamOutOfMemory();
    outcome.Executed = false;
    outcome.ErrorNo = CrOutOfMemory;
    outcome.Answered = false;
    try {
      outcome.Error = FNet->ErrorMessage();
    } catch (const std::bad_alloc&) {
      outcome.Error.clear();  // the number says it
    }
  }
  return outcome;
}

// The statement as Query runs it, its further results dropped when stored;
// then the record: what the first result said, and the error state as the
// statement and its further results left it. A cancel asked for while it
// ran is its failure, whatever the server answered.
void TMysqlClient::RunOutcome(std::string_view sql, std::span<const TMysqlValue> values, bool store,
                              TMysqlOutcome& outcome) {
  const uint64_t cancels = CancelsAsked();
  bool executed = false;
  outcome.Result = values.empty() ? Query(std::string(sql), store, executed) : Query(sql, values, store, executed);
  outcome.Executed = executed;
  outcome.AffectedRows = FAffectedRows;
  outcome.LastInsertId = FLastInsertId;
  outcome.Info = FInfo;
  if (executed && store && FMoreResults) DropFurtherResults();
  if (CancelsAsked() != cancels && FNet->ErrorNumber() == 0) {
    FNet->SetError(WcStatementCancelled,
                   "The statement was cancelled while it ran (CancelQuery): its answer may not be whole");
  }
  outcome.ErrorNo = FNet->ErrorNumber();
  outcome.Error = FNet->ErrorMessage();
  outcome.Answered = executed || FromServer(outcome.ErrorNo);
}

// Reads and drops the results that follow a statement's first (as used
// results, whose rows go as they are freed). False at the first that
// fails, its error in the error state.
bool TMysqlClient::DropFurtherResults() {
  while (FMoreResults) {
    std::unique_ptr<TMysqlResult> result = RunNextResult(false);
    result.reset();
    if (FNet->ErrorNumber() != 0) return false;
  }
  return true;
}

}  // namespace wirecask
