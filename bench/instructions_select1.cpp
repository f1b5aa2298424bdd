// The instructions one `SELECT 1` costs in the library: a stored result with
// ShouldReconnect on (the default) and compression off, as a loop that
// callgrind counts on its own. Run it under callgrind with the collection
// switched on for the loop only (the warm-up of 100 queries before it runs
// outside Loop, so it is not counted):
//
//   source /tmp/db/env.sh     # a server of scripts/testdb.sh
//   valgrind --tool=callgrind --toggle-collect='Loop(wirecask::TMysqlClient&, int)'
//            build-bench/bench/instructions_select1 2000
//
// and divide the "Collected" figure by the count (2000). Without valgrind it
// runs the queries and says how many it ran.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uMysqlClient.h"

namespace {

const char* Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

}  // namespace

__attribute__((noinline)) void Run(wirecask::TMysqlClient& client, int count) {
  const std::string sql = "SELECT 1";
  for (int i = 0; i < count; ++i) {
    bool executed = false;
    std::unique_ptr<wirecask::TMysqlResult> result = client.Query(sql, true, executed);
    if (!result || result->FieldValue(0) == nullptr) {
      std::fprintf(stderr, "instructions_select1: %d %s\n", client.LastErrorNo(), client.LastError().c_str());
      std::exit(1);
    }
  }
}

// Outside any namespace and never inlined: callgrind's toggle names it.
__attribute__((noinline)) void Loop(wirecask::TMysqlClient& client, int count) { Run(client, count); }

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  wirecask::TMysqlClient client;
  client.SetHost(Env("WIRECASK_TEST_HOST", "127.0.0.1"));
  client.SetPort(static_cast<uint32_t>(std::atoi(Env("WIRECASK_TEST_PORT", "3306"))));
  client.SetUser("wc_nopass");
  client.SetDb(Env("WIRECASK_TEST_DB", "wirecask_test"));
  client.SetCompress(false);  // on by default: the plain exchange is measured
  if (!client.Connect()) {
    std::fprintf(stderr, "instructions_select1: connect: %d %s\n", client.LastErrorNo(), client.LastError().c_str());
    return 1;
  }
  Run(client, 100);  // warm-up
  Loop(client, count);
  std::printf("%d x SELECT 1\n", count);
  return 0;
}
