// A session in the 4.1 layout, from its greeting on: the 4.1 login and its
// answers (switches, caching_sha2_password's further packets, a public key),
// OK packets and end markers with status and warnings, the long field
// packets, several results read with NextResult (or left to Close), a
// change of user, a ping.
#include "harness.h"

using namespace wirecask;
using namespace wirecask::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input;
  if (!ParseInput(data, size, input)) return 0;
  TSession session(input, false);
  TMysqlClient& c = session.Client();
  const uint8_t mode = input.Mode();
  c.SetProtocol41(true);
  c.SetMultiStatements(true);
  c.SetAllowPublicKeyRequest((mode & 1) != 0);
  if (mode & 2) {
    c.SetUser("wc_new");
    c.SetPassword("newpass");
  }
  c.Connect();
  ExerciseClient(c);
  const bool store = (mode & 4) == 0;
  session.Run("SELECT 1 AS a, 'x' AS b, 1/0 AS c; SELECT seq FROM seq_1_to_3; DO 1", store,
              static_cast<uint8_t>(mode >> 3));
  // The results after the first, up to a bound a hostile server cannot
  // stretch; with mode bit 8 the rest is left to Close.
  for (int i = 0; i < 4 && c.MoreResults() && !(mode & 8); ++i) {
    std::unique_ptr<TMysqlResult> next = c.NextResult(store);
    ExerciseClient(c);
    ExerciseResult(next.get(), static_cast<uint8_t>(mode >> 2));
  }
  if (mode & 16) {
    c.ChangeUser("wc_old", "oldpass", "");
    ExerciseClient(c);
  }
  c.Ping();
  ExerciseClient(c);
  return 0;
}
