// The throwaway MariaDB server started by scripts/testdb.sh, as the tests
// see it through the environment.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace wirecask::test {

struct RealServer {
  std::string Host;
  uint32_t Port = 0;
  std::string Socket;
  std::string Certs;
  std::string Db;
  std::string Script;
  // The clients aimed at it ask for the 4.1 layout (the suite's second run
  // of its real-server tests).
  bool Layout41 = false;
  bool Available() const { return Port != 0; }
  static const RealServer& Get();
};

// Test accounts (see scripts/testdb.sh).
inline constexpr const char* NoPassUser = "wc_nopass";
inline constexpr const char* OldUser = "wc_old";
inline constexpr const char* OldPassword = "oldpass";
inline constexpr const char* NewUser = "wc_new";
inline constexpr const char* NewPassword = "newpass";
inline constexpr const char* SslUser = "wc_ssl";
inline constexpr const char* X509User = "wc_x509";
// One account of each kind: the 4.1 hash, the 3.23 hash, no password.
struct TestAccount {
  const char* User;
  const char* Password;
};
inline constexpr TestAccount EveryAccountKind[] = {{NewUser, NewPassword}, {OldUser, OldPassword}, {NoPassUser, ""}};

// An extra server of a test's own (for tests that stop or kill it, or that
// need it listening elsewhere: `bind` as scripts/testdb.sh --bind takes it,
// empty for 127.0.0.1), started through the shell by scripts/testdb.sh: not
// where the tests run under Wine, whose programs cannot wait for a Linux
// command.
class OwnServer {
 public:
  static bool Possible();
  explicit OwnServer(bool ssl = false, const std::string& bind = "");
  ~OwnServer();
  bool Started() const { return FPort != 0; }
  uint32_t Port() const { return FPort; }
  const std::string& Socket() const { return FSocket; }
  // The directory of its own test certificates (empty without TLS).
  std::string Certs() const;
  bool Stop();
  bool Start();
  // Kills the server process at once (no clean shutdown).
  void Kill();
  // What the last start or stop printed (the server's log tail when it failed).
  std::string LastLog() const;

 private:
  std::string LogFile() const;
  std::string FDir;
  uint32_t FPort = 0;
  std::string FSocket;
  bool FSsl;
  std::string FBind;
};

// For the servers of a test's own (POSIX only): runs a command through the
// shell, its exit status or -1; and a value of an env.sh that the test
// scripts wrote ("" when missing).
int Shell(const std::string& command);
std::string ValueFromEnvFile(const std::string& file, const std::string& name);

}  // namespace wirecask::test

#define WIRECASK_REQUIRE_OWN_SERVER()                                            \
  do {                                                                           \
    if (!::wirecask::test::OwnServer::Possible())                                \
      GTEST_SKIP() << "no server of the test's own on this platform";            \
  } while (0)

#define WIRECASK_REQUIRE_SERVER()                                                  \
  do {                                                                           \
    if (!::wirecask::test::RealServer::Get().Available())                        \
      GTEST_SKIP() << "no test server (run the tests through scripts/test.sh)"; \
  } while (0)
