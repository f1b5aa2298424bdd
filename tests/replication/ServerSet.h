// Several servers of a test's own, started together by a sibling of
// scripts/testdb.sh (testrepl.sh, testgalera.sh) and stopped with the
// object; what the script wrote in DIR/env.sh, and a kill by process id.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "RealServer.h"

namespace wirecask::test {

class ServerSet {
 public:
  explicit ServerSet(const std::string& script) {
    const std::string& testdb = RealServer::Get().Script;
    char dir[] = "/tmp/wirecask-set-XXXXXX";
    if (testdb.empty() || ::mkdtemp(dir) == nullptr) return;
    FDir = dir;
    FScript = testdb.substr(0, testdb.rfind('/') + 1) + script;
    FStarted = Shell("bash '" + FScript + "' start '" + FDir + "' >'" + FDir + ".log' 2>&1") == 0;
  }
  ~ServerSet() {
    if (FDir.empty()) return;
    Shell("bash '" + FScript + "' stop '" + FDir + "' >/dev/null 2>&1");
    std::remove((FDir + ".log").c_str());
  }
  ServerSet(const ServerSet&) = delete;
  ServerSet& operator=(const ServerSet&) = delete;

  bool Started() const { return FStarted; }
  // What the script printed (why it failed, when it did).
  std::string Log() const {
    std::string text;
    if (FILE* f = std::fopen((FDir + ".log").c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  }
  std::string Value(const std::string& name) const { return ValueFromEnvFile(FDir + "/env.sh", name); }
  uint32_t Number(const std::string& name) const {
    return static_cast<uint32_t>(std::strtoul(Value(name).c_str(), nullptr, 10));
  }
  // SIGKILL to the process whose id is the variable `pidName`, and back
  // once it is gone.
  void Kill(const std::string& pidName) const {
    const pid_t pid = static_cast<pid_t>(Number(pidName));
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 1000 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

 private:
  std::string FDir, FScript;
  bool FStarted = false;
};

}  // namespace wirecask::test
