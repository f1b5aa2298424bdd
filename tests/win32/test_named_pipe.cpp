// The pipe transport over real Win32 named pipes, against a pipe server of
// the test's own: a login and a command over the pipe, the pipe the caller
// names, a busy pipe, the failures of opening, waiting and setting the read
// mode without and with the fall-back to TCP, a pipe cut in the middle of an
// answer, and reads and writes bounded by their time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "PipeServer.h"
#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlVio.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Win32 error numbers as the messages show them.
constexpr int ErrorFileNotFound = 2;   // no such pipe
constexpr int ErrorSemTimeout = 121;   // the wait for a busy pipe ran out

void AimAtPipe(TMysqlClient& client, uint32_t connectTimeout = 0) {
  client.SetHost("localhost");
  client.SetUseNamedPipe(true);
  client.SetTrySockets(false);
  client.SetUser("u");
  client.SetConnectTimeout(connectTimeout);
}

// Logs in over the pipe, answers every command with OK, and waits for the
// client to close.
void ServeUntilClosed(PipeConnection& c, int index) {
  ServePipeLogin(c, PlainGreeting(42 + static_cast<uint32_t>(index)));
  Bytes command;
  uint8_t seq = 0;
  while (c.ReadPacket(command, &seq)) {
    if (!command.empty() && command[0] == CmdQuit) break;
    c.SendPacket(static_cast<uint8_t>(seq + 1), OkPacket());
  }
  c.ReadToEnd();
}

// A client holding the pipe's one instance, so that the next finds it busy.
struct BusyPipe {
  PipeServer Server;
  TMysqlClient Holder;
  BusyPipe(int connections = 1) {
    Server.Run(ServeUntilClosed, connections);
    AimAtPipe(Holder);
    Connected = Holder.Connect();
  }
  ~BusyPipe() { Holder.Close(); }
  bool Connected = false;
};

}  // namespace

class PipeLogin : public ::testing::TestWithParam<uint32_t> {};

// With a connect time-out the greeting is waited for on the pipe too.
TEST_P(PipeLogin, LogsInAndAnswersOverThePipe) {
  PipeServer server;
  ASSERT_TRUE(server.Created());
  server.Run(ServeUntilClosed);
  TMysqlClient client;
  AimAtPipe(client, GetParam());
  ASSERT_TRUE(client.Connect()) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(client.Net().TransportType(), VioNamedPipe);
  EXPECT_EQ(client.Host(), ".");
  EXPECT_EQ(client.UnixSocket(), "MySQL");
  EXPECT_EQ(client.ThreadId(), 42u);
  EXPECT_EQ(client.LastErrorNo(), 0);
  EXPECT_TRUE(client.Ping()) << client.LastErrorNo() << " " << client.LastError();
  client.Close();
  server.Join();
}

INSTANTIATE_TEST_SUITE_P(ConnectTimeout, PipeLogin, ::testing::Values(0u, 5u),
                         [](const auto& info) { return info.param ? "WaitsForGreeting" : "NoWait"; });

// The pipe opened is \\<host>\pipe\<UnixSocket>, "." standing for an empty
// host and localhost, "MySQL" for an empty name; Host() and UnixSocket()
// then name it. With the conventional pipe served too, a name that is not
// there fails and names what was asked for.
TEST(PipeName, TheCallersPipeIsOpenedAndNamed) {
  PipeServer conventional;
  PipeServer own("wctest");
  ASSERT_TRUE(conventional.Created());
  ASSERT_TRUE(own.Created());
  conventional.Run(ServeUntilClosed, 3);
  own.Run([](PipeConnection& c, int index) { ServeUntilClosed(c, 100 + index); }, 3);
  struct Case {
    const char* Host;
    const char* Pipe;
    uint32_t ThreadId;  // 0: nothing opened
    const char* OpenedHost;
    const char* OpenedPipe;
  } cases[] = {
      {"localhost", "wctest", 142, ".", "wctest"},
      {"LocalHost", "", 42, ".", "MySQL"},
      {".", "wctest", 143, ".", "wctest"},
      {".", "MySQL", 43, ".", "MySQL"},
      {"localhost", "wcmissing", 0, ".", "wcmissing"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.Host) + " " + k.Pipe);
    TMysqlClient client;
    AimAtPipe(client);
    client.SetHost(k.Host);
    client.SetUnixSocket(k.Pipe);
    client.SetShouldReconnect(false);
    if (k.ThreadId == 0) {
      EXPECT_FALSE(client.Connect());
      EXPECT_EQ(client.LastErrorNo(), 2017);
      EXPECT_EQ(client.LastError(), std::string("Can't open named pipe to host: ") + k.OpenedHost +
                                        "  pipe: " + k.OpenedPipe + " (" + std::to_string(ErrorFileNotFound) +
                                        ")");
      continue;
    }
    ASSERT_TRUE(client.Connect()) << client.LastErrorNo() << " " << client.LastError();
    EXPECT_EQ(client.ThreadId(), k.ThreadId);
    EXPECT_EQ(client.Host(), k.OpenedHost);
    EXPECT_EQ(client.UnixSocket(), k.OpenedPipe);
    EXPECT_TRUE(client.Ping()) << client.LastError();
    client.Close();
  }
  // The transport alone: an empty host and name are "." and "MySQL".
  TMysqlVio vio;
  ASSERT_EQ(vio.Connect(VioNamedPipe, "", "", 0, 0, false), 0) << vio.ErrorMessage();
  EXPECT_EQ(vio.PipeHost(), ".");
  EXPECT_EQ(vio.PipeName(), "MySQL");
  vio.Close();
}

// A host other than this machine is the host of the pipe's path, and the
// messages name it.
TEST(PipeName, AnotherHostIsNamedInTheMessage) {
  TMysqlVio vio;
  EXPECT_EQ(vio.Connect(VioNamedPipe, "127.0.0.1", "wcnowhere", 0, 0, false), -9);
  EXPECT_EQ(vio.TransportType(), VioClosed);
  EXPECT_EQ(vio.ErrorNumber(), 2017);
  EXPECT_NE(vio.ErrorMessage().find("to host: 127.0.0.1  pipe: wcnowhere ("), std::string::npos)
      << vio.ErrorMessage();
}

// A pipe whose instance comes free while the client waits: the next attempt
// opens it.
TEST(PipeBusy, ComesFreeWithinTheWait) {
  BusyPipe busy(2);
  ASSERT_TRUE(busy.Connected) << busy.Holder.LastErrorNo() << " " << busy.Holder.LastError();
  std::thread release([&busy] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    busy.Holder.Close();
  });
  TMysqlClient client;
  AimAtPipe(client, 10);
  EXPECT_TRUE(client.Connect()) << client.LastErrorNo() << " " << client.LastError();
  release.join();
  EXPECT_EQ(client.Net().TransportType(), VioNamedPipe);
  EXPECT_EQ(client.ThreadId(), 43u);
  client.Close();
}

// Without TrySockets a pipe that cannot be opened ends the connect; with it,
// the TCP path follows and its success clears the pipe's error.
TEST(PipeFailure, WithoutAndWithTrySockets) {
  const std::string missing = "Can't open named pipe to host: .  pipe: MySQL (" +
                              std::to_string(ErrorFileNotFound) + ")";
  const std::string waitRanOut = "Can't wait for named pipe to host: .  pipe: MySQL (" +
                                 std::to_string(ErrorSemTimeout) + ")";
  struct Case {
    const char* Name;
    bool Busy;
    bool TrySockets;
    int32_t Code;
    int32_t Error;
    std::string Text;
  } cases[] = {
      {"no pipe", false, false, -9, 2017, missing},
      {"busy pipe", true, false, -9, 2016, waitRanOut},
      {"no pipe, TCP after it", false, true, 0, 0, ""},
      {"busy pipe, TCP after it", true, true, 0, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::unique_ptr<BusyPipe> busy;
    if (k.Busy) {
      busy = std::make_unique<BusyPipe>();
      ASSERT_TRUE(busy->Connected) << busy->Holder.LastError();
    }
    // The transport's own code and error state, then the whole connect.
    ScriptedPeer tcp(std::vector<Script>(k.TrySockets ? 2 : 0, Script{Greet(), Login(), Silent()}));
    TMysqlVio vio;
    EXPECT_EQ(vio.Connect(VioNamedPipe, "", "", tcp.Port(), 1, k.TrySockets), k.Code);
    EXPECT_EQ(vio.TransportType(), k.TrySockets ? VioTcp : VioClosed);
    EXPECT_EQ(vio.ErrorNumber(), k.Error);
    EXPECT_EQ(vio.ErrorMessage(), k.Text);
    vio.Close();
    TMysqlClient client;
    AimAtPipe(client, 1);
    client.SetTrySockets(k.TrySockets);
    client.SetHost("localhost");  // the pipe on this machine; TCP to the loopback
    client.SetPort(tcp.Port());
    EXPECT_EQ(client.Connect(), k.TrySockets);
    EXPECT_EQ(client.Net().TransportType(), k.TrySockets ? VioTcp : VioClosed);
    EXPECT_EQ(client.UseNamedPipe(), !k.TrySockets);
    EXPECT_EQ(client.LastErrorNo(), k.Error);
    EXPECT_EQ(client.LastError(), k.Text);
    client.Close();
  }
}

// A name that leads out of the pipe folder opens a plain file: a handle that
// takes no pipe read mode, so setting it fails (2018) and the handle is
// closed; with TrySockets the TCP path follows and its success clears it.
TEST(PipeFailure, AHandleThatTakesNoReadModeIsRefused) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "wirecask-not-a-pipe";
  std::ofstream(file) << "x";
  const std::string name = "/../" + file.generic_string();
  const std::string text = "Can't set state of named pipe to host: .  pipe: " + name.substr(0, 32) + " (";
  for (const bool trySockets : {false, true}) {
    SCOPED_TRACE(trySockets ? "TCP after it" : "pipe only");
    ScriptedPeer tcp(std::vector<Script>(trySockets ? 1 : 0, Script{Greet(), Login(), Silent()}));
    TMysqlVio vio;
    EXPECT_EQ(vio.Connect(VioNamedPipe, "", name, tcp.Port(), 1, trySockets), trySockets ? 0 : -9);
    EXPECT_EQ(vio.TransportType(), trySockets ? VioTcp : VioClosed);
    if (trySockets) {
      EXPECT_EQ(vio.ErrorNumber(), 0);
    } else {
      EXPECT_EQ(vio.ErrorNumber(), 2018);
      EXPECT_EQ(vio.ErrorMessage().rfind(text, 0), 0u) << vio.ErrorMessage();
    }
    vio.Close();
  }
  // The file was closed again: it can be removed.
  EXPECT_TRUE(std::filesystem::remove(file));
}

// The server's end goes away in the middle of an answer: a lost connection.
TEST(PipeCut, InTheMiddleOfAnAnswerIsALostConnection) {
  struct Case {
    const char* Name;
    bool DuringLogin;
  } cases[] = {{"half a greeting", true}, {"a result's field count only", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    PipeServer server;
    ASSERT_TRUE(server.Created());
    server.Run([&k](PipeConnection& c, int) {
      if (k.DuringLogin) {
        const Bytes greeting = FramePacket(0, Greeting(PlainGreeting()));
        c.SendRaw(Bytes(greeting.begin(), greeting.begin() + 12));
      } else {
        ServePipeLogin(c, PlainGreeting());
        Bytes query;
        uint8_t seq = 0;
        c.ReadPacket(query, &seq);
        c.SendPacket(static_cast<uint8_t>(seq + 1), {2});
      }
      c.HangUp();
    });
    TMysqlClient client;
    AimAtPipe(client);
    client.SetShouldReconnect(false);  // the lost connection is the outcome: no new one
    if (k.DuringLogin) {
      EXPECT_FALSE(client.Connect());
    } else {
      ASSERT_TRUE(client.Connect()) << client.LastError();
      bool executed = true;
      EXPECT_EQ(client.Query("SELECT a, b", true, executed), nullptr);
    }
    EXPECT_EQ(client.LastErrorNo(), 2013);
    EXPECT_EQ(client.LastError(), "Lost connection to MySQL server during query");
    EXPECT_FALSE(client.Connected());
    server.Join();
  }
}

// A server that stops answering: the wait for the greeting (connect
// time-out) and for an answer (read time-out) end on the pipe too, as a
// lost connection. The timing checks only a generous margin.
TEST(PipeStall, EndsAtTheTimeOut) {
  constexpr double Margin = 3.0;
  const std::string timedOut = "Lost connection to MySQL server during query (timed out after 1 s)";
  struct Case {
    const char* Name;
    bool Greets;
  } cases[] = {{"no greeting, connect time-out", false}, {"no answer, read time-out", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    PipeServer server;
    ASSERT_TRUE(server.Created());
    server.Run([&k](PipeConnection& c, int) {
      if (k.Greets) {
        ServePipeLogin(c, PlainGreeting());
        Bytes ping;
        c.ReadPacket(ping);
      }
      c.ReadToEnd();
    });
    TMysqlClient client;
    AimAtPipe(client, k.Greets ? 0 : 1);
    client.SetShouldReconnect(false);
    client.SetReadTimeout(1);
    bool done = true;
    const auto start = std::chrono::steady_clock::now();
    if (k.Greets) {
      ASSERT_TRUE(client.Connect()) << client.LastError();
      done = client.Ping();
    } else {
      done = client.Connect();
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1 + Margin);
    EXPECT_FALSE(done);
    EXPECT_EQ(client.LastErrorNo(), 2013);
    EXPECT_EQ(client.LastError(), timedOut);
    EXPECT_FALSE(client.Connected());
    client.Close();
    server.Join();
  }
}
