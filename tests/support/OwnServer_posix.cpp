// A server of a test's own, run by scripts/testdb.sh through the shell.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "RealServer.h"

namespace wirecask::test {

int Shell(const std::string& command) {
  int rc = std::system(command.c_str());
  // A shell ended by a signal has no exit status and gives -1, so callers that compare with 0
  // count it as a failure.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string ValueFromEnvFile(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  const std::string prefix = "export " + name + "=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) {
      std::string value = line.substr(prefix.size());
      // One pair of quotes is taken off: "3307" in quotes gives 3307. The size check leaves a lone
      // quote as it is.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
        value = value.substr(1, value.size() - 2);
      return value;
    }
  }
  return "";
}

bool OwnServer::Possible() { return true; }

OwnServer::OwnServer(bool ssl, const std::string& bind) : FSsl(ssl), FBind(bind) {
  // A writable array, because mkdtemp puts the directory's final name in place of the X's.
  char dir[] = "/tmp/wirecask-own-XXXXXX";
  // Returning here leaves FDir empty, which tells the destructor there is nothing to stop, and
  // FPort 0, so Started() is false.
  if (RealServer::Get().Script.empty() || ::mkdtemp(dir) == nullptr) return;
  FDir = dir;
  Start();
}

OwnServer::~OwnServer() {
  if (FDir.empty()) return;
  Shell("bash '" + RealServer::Get().Script + "' stop '" + FDir + "' >/dev/null 2>&1");
  // The log lies beside FDir, not in it, so it is removed on its own.
  std::remove(LogFile().c_str());
}

std::string OwnServer::LogFile() const { return FDir + ".log"; }

std::string OwnServer::LastLog() const {
  std::ifstream in(LogFile());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first start has FPort 0 and passes no port; a later one asks for the port read before, so
// clients can reconnect to it.
bool OwnServer::Start() {
  std::string command = "bash '" + RealServer::Get().Script + "' start '" + FDir + "'" +
                        (FPort ? " --port " + std::to_string(FPort) : std::string()) +
                        (FSsl ? "" : " --no-ssl") + (FBind.empty() ? "" : " --bind '" + FBind + "'") +
                        " >'" + LogFile() + "' 2>&1";
  if (Shell(command) != 0) return false;
  FPort = static_cast<uint32_t>(
      std::strtoul(ValueFromEnvFile(FDir + "/env.sh", "WIRECASK_TEST_PORT").c_str(), nullptr, 10));
  FSocket = ValueFromEnvFile(FDir + "/env.sh", "WIRECASK_TEST_SOCKET");
  // A missing or non-numeric port was read as 0 and counts as a failed start.
  return FPort != 0;
}

std::string OwnServer::Certs() const { return ValueFromEnvFile(FDir + "/env.sh", "WIRECASK_TEST_CERTS"); }

bool OwnServer::Stop() {
  return Shell("bash '" + RealServer::Get().Script + "' stop '" + FDir + "' --keep >'" + LogFile() + "' 2>&1") == 0;
}

void OwnServer::Kill() {
  std::string pid = ValueFromEnvFile(FDir + "/env.sh", "WIRECASK_TEST_SERVER_PID");
  // The signal is sent without waiting for the process to end; the pause gives it time to go.
  if (!pid.empty()) Shell("kill -9 " + pid + " >/dev/null 2>&1; sleep 0.5");
}

}  // namespace wirecask::test
