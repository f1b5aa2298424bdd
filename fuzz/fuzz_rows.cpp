// Row packets of stored and used results, and every navigation step over
// them: NULL and empty values, values running past their packet, rows with
// fewer values than columns, end markers, a client closed under an open
// used result.
#include "harness.h"

using namespace wirecask;
using namespace wirecask::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input;
  if (!ParseInput(data, size, input)) return 0;
  TSession session(input, true);
  TMysqlClient& c = session.Client();
  const uint8_t mode = input.Mode();
  const bool store = (mode & 1) == 0;
  const uint8_t walk = static_cast<uint8_t>(mode >> 2);
  c.Connect();
  const std::string sql =
      "SELECT seq, REPEAT('x', seq * 3), IF(seq % 3 = 0, NULL, IF(seq % 3 = 1, '', 'v')) FROM seq_1_to_40";
  if (mode & 2) {
    // A used result still open when its client is closed, then walked on.
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = c.Query(sql, false, executed);
    if (result) result->Next();
    c.Close();
    ExerciseResult(result.get(), walk);
    result.reset();
    ExerciseClient(c);
  } else {
    session.Run(sql, store, walk);
  }
  session.Run("SELECT seq FROM seq_1_to_5", !store, walk);
  return 0;
}
