/*
 * Reads the test server's settings from the environment once, on the first Get(), and hands every
 * caller the same constant object, so later changes to the variables go unseen.
 */
#include "RealServer.h"

#include <cstdlib>

namespace wirecask::test {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

const RealServer& RealServer::Get() {
  static const RealServer server = [] {
    RealServer s;
    s.Host = Env("WIRECASK_TEST_HOST");
    if (s.Host.empty()) s.Host = "127.0.0.1";
    // An unset port parses as 0, which makes Available() false.
    s.Port = static_cast<uint32_t>(std::strtoul(Env("WIRECASK_TEST_PORT").c_str(), nullptr, 10));
    s.Socket = Env("WIRECASK_TEST_SOCKET");
    s.Certs = Env("WIRECASK_TEST_CERTS");
    s.Db = Env("WIRECASK_TEST_DB");
    if (s.Db.empty()) s.Db = "wirecask_test";
    s.Script = Env("WIRECASK_TESTDB_SCRIPT");
    s.Layout41 = Env("WIRECASK_TEST_LAYOUT41") == "1";
    return s;
  }();
  return server;
}

}  // namespace wirecask::test
