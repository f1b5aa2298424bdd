// Runs a file of statements through pipelines: each batch of statements goes
// out without waiting for answers, which come back in order. Prints every
// failing statement with its line and error, then a count.
//   load_statements HOST PORT USER DB FILE
// A statement ends at a line whose last character (blanks aside) is ';';
// empty lines and lines that begin with "--" are skipped. The password comes
// from the WIRECASK_PASSWORD environment variable. Each statement runs on
// its own: to have all or nothing, begin the file with START TRANSACTION
// and end it with COMMIT (a lost connection then rolls everything back).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "uMysqlClient.h"

namespace {

constexpr size_t BatchSize = 1000;

struct TStatement {
  std::string Text;
  int Line = 0;  // where it begins
};

std::string TrimRight(const std::string& text) {
  const size_t end = text.find_last_not_of(" \t\r\n");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

bool ReadStatements(const char* path, std::vector<TStatement>& out) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line, pending;
  int number = 0, start = 0;
  while (std::getline(file, line)) {
    ++number;
    const std::string text = TrimRight(line);
    if (pending.empty() && (text.empty() || text.rfind("--", 0) == 0)) continue;
    if (pending.empty()) start = number;
    pending += pending.empty() ? text : "\n" + text;
    if (!pending.empty() && pending.back() == ';') {
      pending.pop_back();
      out.push_back({pending, start});
      pending.clear();
    }
  }
  if (!TrimRight(pending).empty()) out.push_back({pending, start});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s HOST PORT USER DB FILE\n", argv[0]);
    return 2;
  }
  std::vector<TStatement> statements;
  if (!ReadStatements(argv[5], statements)) {
    std::fprintf(stderr, "cannot read %s\n", argv[5]);
    return 2;
  }
  const char* password = std::getenv("WIRECASK_PASSWORD");
  wirecask::TMysqlClient client;
  client.SetShouldReconnect(false);  // a pipeline cut short is not carried on elsewhere
  if (!client.RealConnect(argv[1], argv[3], password ? password : "", argv[4],
                          static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), "", false,
                          client.ClientFlag())) {
    std::fprintf(stderr, "connect failed: %d %s\n", client.LastErrorNo(), client.LastError().c_str());
    return 1;
  }
  size_t executed = 0, failed = 0;
  for (size_t first = 0; first < statements.size(); first += BatchSize) {
    std::vector<std::string> batch;
    for (size_t i = first; i < statements.size() && i < first + BatchSize; ++i) batch.push_back(statements[i].Text);
    std::vector<wirecask::TMysqlOutcome> outcomes;
    const bool answered = client.RunPipeline(batch, outcomes);
    for (size_t i = 0; i < outcomes.size(); ++i) {
      const wirecask::TMysqlOutcome& o = outcomes[i];
      if (o.Executed) {
        ++executed;
      } else if (o.Answered) {
        ++failed;
        std::printf("line %d: error %d: %s\n", statements[first + i].Line, o.ErrorNo, o.Error.c_str());
      }
    }
    if (!answered) {
      // The statements from the first one not answered on may or may not
      // have run.
      size_t lost = 0;
      while (lost < outcomes.size() && outcomes[lost].Answered) ++lost;
      const int line = lost < outcomes.size() ? statements[first + lost].Line : 0;
      std::printf("connection lost (%d %s): the statements from line %d on may or may not have run\n",
                  client.LastErrorNo(), client.LastError().c_str(), line);
      return 1;
    }
  }
  std::printf("%zu statements executed, %zu failed\n", executed, failed);
  client.Close();
  return failed == 0 ? 0 : 1;
}
