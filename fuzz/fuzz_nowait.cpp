// The operations without waiting over the same answers as the blocking
// calls: a connect, stored and used results read as the transport lets them
// (ContinueNext), a pipeline and a ping, with every turn of the server
// arriving only after a wait, as from a socket that has nothing yet.
#include "harness.h"

#include "uMysqlVio.h"

using namespace wirecask;
using namespace wirecask::fuzz;

namespace {

constexpr int MaxSteps = 10000;

// An event loop's wait: it lets the memory transport's next turn come.
void Wait(TMysqlClient& c, TMysqlStep step) {
  TPollRecord record;
  record.Fd = static_cast<int32_t>(c.Socket());
  record.Events = step == TMysqlStep::WantWrite ? 4 : 1;
  WaitSocket(record, 1000);
}

TMysqlStep Drive(TMysqlClient& c) {
  for (int i = 0; i < MaxSteps; ++i) {
    const TMysqlStep step = c.Continue();
    if (step == TMysqlStep::Done || step == TMysqlStep::Failed) {
      if (c.Busy()) Broken("busy after the operation ended");
      return step;
    }
    if (c.Socket() < 0) Broken("a wait without a socket");
    Wait(c, step);
  }
  Broken("an operation that never ends");
  return TMysqlStep::Failed;
}

void RunQuery(TMysqlClient& c, const std::string& sql, bool store, uint8_t walk) {
  if (!c.StartQuery(sql, store)) return;
  Drive(c);
  bool executed = false;
  std::unique_ptr<TMysqlResult> result = c.TakeResult(executed);
  if (result && !executed) Broken("a result without execution");
  ExerciseClient(c);
  if (result && !store) {
    for (int i = 0; i < MaxSteps && !result->Eof(); ++i) {
      const TMysqlStep step = result->ContinueNext();
      if (step == TMysqlStep::WantRead) Wait(c, step);
      for (int32_t column = 0; column < result->FieldsCount(); ++column) (void)result->Value(column);
    }
  }
  ExerciseResult(result.get(), walk);
  result.reset();
  ExerciseClient(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input;
  if (!ParseInput(data, size, input)) return 0;
  TSession session(input, true);
  TMysqlClient& c = session.Client();
  const uint8_t mode = input.Mode();
  const uint8_t walk = static_cast<uint8_t>(mode >> 2);
  if (c.StartConnect()) Drive(c);
  ExerciseClient(c);
  RunQuery(c, "SELECT seq, REPEAT('x', seq * 3), IF(seq % 3 = 0, NULL, 'v') FROM seq_1_to_40", (mode & 1) == 0,
           walk);
  if (mode & 2) {
    if (c.StartPipeline({"SELECT 1", "DO 2", "SELECT seq FROM seq_1_to_5"})) {
      Drive(c);
      for (TMysqlOutcome& outcome : c.TakeOutcomes()) {
        if (outcome.Error.size() > 200) Broken("an error text longer than 200 characters");
        ExerciseResult(outcome.Result.get(), walk);
      }
    }
  } else if (c.StartPing()) {
    Drive(c);
  }
  ExerciseClient(c);
  RunQuery(c, "SELECT seq FROM seq_1_to_5", (mode & 1) != 0, walk);
  return 0;
}
