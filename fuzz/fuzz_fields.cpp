// Field packets: five length-coded strings each, with and without the long
// flag, short length/type/flags values, more or fewer packets than the
// header announced.
#include "harness.h"

using namespace wirecask;
using namespace wirecask::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input;
  if (!ParseInput(data, size, input)) return 0;
  TSession session(input, true);
  const uint8_t mode = input.Mode();
  session.Client().Connect();
  session.Run(
      "SELECT 1 AS i, 2.5 AS d, 'text' AS s, NULL AS n, NOW() AS t, CAST('2020-01-01' AS DATE) AS dt, "
      "1e10 AS f, x'00ff' AS b, CAST(7 AS UNSIGNED) AS u, seq FROM seq_1_to_3",
      (mode & 1) == 0, static_cast<uint8_t>(mode >> 1));
  session.Run("SELECT seq AS a, seq * 2 AS b FROM seq_1_to_2", (mode & 2) == 0, static_cast<uint8_t>(mode >> 2));
  return 0;
}
