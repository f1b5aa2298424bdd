// The local-file upload read through Win32 files: a file that cannot be
// opened still ends the upload, and the message carries the system's own
// error number.
#include <gtest/gtest.h>

#include <string>

#include "ClientSessions.h"
#include "LocalFiles.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

TEST(Win32LocalFile, FailuresCarryTheSystemsErrorNumbers) {
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  struct Case {
    const char* What;
    std::string File;
    int Errcode;
  } cases[] = {
      {"missing file", dir.Path() + "/missing.txt", 2},           // ERROR_FILE_NOT_FOUND
      {"missing directory", dir.Path() + "/nx/missing.txt", 3},   // ERROR_PATH_NOT_FOUND
      {"a directory", dir.Path(), 5},                             // ERROR_ACCESS_DENIED
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ScriptedSession s({{RequestFile(c.File), Then({OkPacket()}), Answer({OkPacket()})}});
    ASSERT_TRUE(s.LoggedIn);
    bool executed = true;
    EXPECT_EQ(s.Client.Query(LoadStatement(c.File), true, executed), nullptr);
    EXPECT_FALSE(executed);
    EXPECT_EQ(s.Client.LastErrorNo(), WcLocalFileNotFound);
    EXPECT_EQ(s.Client.LastError(), "File '" + c.File + "' not found (Errcode: " + std::to_string(c.Errcode) + ")");
    // The empty end packet went, and the exchange stayed in step.
    EXPECT_TRUE(s.Client.Ping()) << s.Client.LastErrorNo();
    const auto received = s.Finish();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(received[1].empty());
  }
}
