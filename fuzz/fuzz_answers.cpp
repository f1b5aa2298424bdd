// First answers to commands and statements: OK packets (affected rows,
// insert id, status, info), result headers, error packets (short, long,
// any number), and the answers of the administrative commands.
#include "harness.h"

using namespace wirecask;
using namespace wirecask::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input;
  if (!ParseInput(data, size, input)) return 0;
  TSession session(input, true);
  TMysqlClient& c = session.Client();
  const uint8_t walk = input.Mode();
  c.Connect();
  session.Run("CREATE TEMPORARY TABLE fz (a INT PRIMARY KEY AUTO_INCREMENT, b VARCHAR(20))", true, walk);
  session.Run("INSERT INTO fz (b) VALUES ('x'), ('y'), (NULL)", true, walk);
  session.Run("UPDATE fz SET b = 'z' WHERE a > 1", false, walk);
  session.Run("SELECT a, b FROM fz", true, walk);
  session.Run("SELECT nosuch FROM fz", true, walk);
  ExerciseClient(c);
  c.Stat();
  c.Ping();
  c.Refresh(2);
  c.Kill(0);
  c.CreateDb("wc_fuzz_db");
  c.DropDb("wc_fuzz_db");
  c.SelectDb(FuzzDb);
  c.DumpDebugInfo();
  ExerciseClient(c);
  return 0;
}
