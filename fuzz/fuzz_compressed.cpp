// Compressed blocks as they come: headers, sequence numbers, zlib data,
// uncompressed lengths that lie, packets spread over blocks and blocks
// holding several packets. Compression is always on and the turns are the
// raw blocks.
#include "harness.h"

using namespace wirecask;
using namespace wirecask::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input;
  if (!ParseInput(data, size, input)) return 0;
  input.Options = static_cast<uint8_t>((input.Options | OptCompress) & ~OptWrap);
  TSession session(input, true);
  TMysqlClient& c = session.Client();
  const uint8_t walk = input.Mode();
  c.Connect();
  session.Run("SELECT seq, REPEAT('abc', seq) FROM seq_1_to_300", true, walk);
  session.Run("SELECT seq FROM seq_1_to_50", false, walk);
  c.Ping();
  c.Stat();
  session.Run("SELECT 1", true, walk);
  return 0;
}
