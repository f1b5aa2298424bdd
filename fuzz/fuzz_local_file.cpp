// Local-file requests: refused when the statement does not name the file,
// honoured (small and multi-packet files) when it does, asked for again,
// asked for a file that is missing, and named by the input itself.
#include "harness.h"

using namespace wirecask;
using namespace wirecask::fuzz;

namespace {

// The name the input's first file request asks for (plain turns only).
std::string RequestedName(const TFuzzInput& input) {
  for (const Bytes& turn : input.Turns) {
    if (turn.size() > 5 && turn[4] == 0xFB) {
      size_t n = turn[0] | (turn[1] << 8) | (turn[2] << 16);
      if (n > turn.size() - 4) n = turn.size() - 4;
      if (n < 1) continue;
      return std::string(turn.begin() + 5, turn.begin() + 4 + static_cast<long>(n));
    }
  }
  return std::string();
}

std::string Quoted(const std::string& name) {
  std::string q = "'";
  for (char ch : name) {
    if (ch == '\'' || ch == '\\') q.push_back('\\');
    q.push_back(ch);
  }
  return q + "'";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input;
  if (!ParseInput(data, size, input)) return 0;
  TSession session(input, true);
  TMysqlClient& c = session.Client();
  const uint8_t mode = input.Mode();
  std::string file;
  switch (mode & 3) {
    case 0: break;  // an ordinary statement: any request is refused
    case 1: file = SmallLocalFile(); break;
    case 2: file = LargeLocalFile(); break;
    default:
      // The file the input asks for, if it lies in the working directory
      // (a path could name a device that never ends).
      file = RequestedName(input);
      if (file.find('/') != std::string::npos) file = SmallLocalFile();
      break;
  }
  c.Connect();
  session.Run("CREATE TEMPORARY TABLE fl (a TEXT)", true, 0);
  const std::string sql = file.empty() ? std::string("SELECT 'no file here'")
                                       : "LOAD DATA LOCAL INFILE " + Quoted(file) + " INTO TABLE fl";
  session.Run(sql, (mode & 4) == 0, static_cast<uint8_t>(mode >> 3));
  session.Run("SELECT COUNT(*) FROM fl", true, 0);
  return 0;
}
