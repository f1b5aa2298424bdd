// The process list: its field count read through the 32-bit reader, its
// field packets and rows as a stored result.
#include "harness.h"

using namespace wirecask;
using namespace wirecask::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input;
  if (!ParseInput(data, size, input)) return 0;
  TSession session(input, true);
  TMysqlClient& c = session.Client();
  c.Connect();
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<TMysqlResult> list = c.ListProcesses();
    ExerciseClient(c);
    ExerciseResult(list.get(), input.Mode());
  }
  c.Ping();
  return 0;
}
