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

namespace {

// The answer to a one-column query whose one row of `rowBytes` is cut after
// `cutAt` bytes; the packets numbered from `seq`.
Bytes RowCutShort(uint8_t seq, size_t rowBytes, size_t cutAt) {
  Bytes answer;
  for (const Bytes& packet : {Bytes{1}, FieldPacket("t", "a", 16 << 20, 252, 0, 0), EndMarker()}) {
    const Bytes framed = FramePacket(seq++, packet);
    answer.insert(answer.end(), framed.begin(), framed.end());
  }
  const Bytes row = FramePacket(seq, RowPacket({std::string(rowBytes, 'r')}));
  answer.insert(answer.end(), row.begin(), row.begin() + static_cast<std::ptrdiff_t>(cutAt));
  return answer;
}

}  // namespace

// The server's end goes away in the middle of an answer: a lost connection,
// also while a read of the client is under way.
TEST(PipeCut, InTheMiddleOfAnAnswerIsALostConnection) {
  struct Case {
    const char* Name;
    bool DuringLogin;
    size_t RowCutAt;  // 0: the answer is a field count alone
  } cases[] = {{"half a greeting", true, 0},
               {"a result's field count only", false, 0},
               {"a row of 200 KiB cut after 100 KiB", false, 100 << 10}};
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
        const uint8_t next = static_cast<uint8_t>(seq + 1);
        if (k.RowCutAt == 0)
          c.SendPacket(next, {2});
        else
          c.SendRaw(RowCutShort(next, 200 << 10, k.RowCutAt));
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
      const std::unique_ptr<TMysqlResult> result = client.Query("SELECT a", true, executed);
      if (k.RowCutAt == 0) {
        EXPECT_EQ(result, nullptr);
      } else {  // the rows cut off: an empty stored result that had errors
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(result->HadErrors());
        EXPECT_EQ(result->RowsCount(), 0);
      }
    }
    EXPECT_EQ(client.LastErrorNo(), 2013);
    EXPECT_EQ(client.LastError(), "Lost connection to MySQL server during query");
    EXPECT_FALSE(client.Connected());
    server.Join();
  }
}

namespace {

// Time-outs are checked only against a generous margin of their bound.
constexpr double StallMargin = 3.0;
const std::string TimedOutText = "Lost connection to MySQL server during query (timed out after 1 s)";

}  // namespace

// A server that stops answering: the wait for the greeting (connect
// time-out), for an answer and for the rest of one (read time-out) end on the
// pipe too, as a lost connection.
TEST(PipeStall, EndsAtTheTimeOut) {
  enum class Stall { BeforeGreeting, BeforeAnswer, InAnswer };
  struct Case {
    const char* Name;
    Stall When;
  } cases[] = {{"no greeting, connect time-out", Stall::BeforeGreeting},
               {"no answer, read time-out", Stall::BeforeAnswer},
               {"half an answer, read time-out", Stall::InAnswer}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    PipeServer server;
    ASSERT_TRUE(server.Created());
    server.Run([&k](PipeConnection& c, int) {
      if (k.When != Stall::BeforeGreeting) {
        ServePipeLogin(c, PlainGreeting());
        Bytes ping;
        uint8_t seq = 0;
        c.ReadPacket(ping, &seq);
        const Bytes ok = FramePacket(static_cast<uint8_t>(seq + 1), OkPacket());
        if (k.When == Stall::InAnswer) c.SendRaw(Bytes(ok.begin(), ok.begin() + 5));
      }
      c.ReadToEnd();
    });
    TMysqlClient client;
    AimAtPipe(client, k.When == Stall::BeforeGreeting ? 1 : 0);
    client.SetShouldReconnect(false);
    client.SetReadTimeout(1);
    bool done = true;
    const double seconds = SecondsOf([&] {
      if (k.When == Stall::BeforeGreeting) {
        done = client.Connect();
      } else {
        ASSERT_TRUE(client.Connect()) << client.LastError();
        done = client.Ping();
      }
    });
    EXPECT_LT(seconds, 1 + StallMargin);
    EXPECT_FALSE(done);
    EXPECT_EQ(client.LastErrorNo(), 2013);
    EXPECT_EQ(client.LastError(), TimedOutText);
    EXPECT_FALSE(client.Connected());
    client.Close();
    server.Join();
  }
}

// A server that reads nothing: a statement larger than the pipe's buffers is
// given up at the write time-out, the transport closed; the next command
// reconnects.
TEST(PipeStall, AWriteTheServerDoesNotTakeEndsAtTheWriteTimeout) {
  std::atomic<bool> gaveUp{false};
  PipeServer server;
  ASSERT_TRUE(server.Created());
  server.Run(
      [&gaveUp](PipeConnection& c, int index) {
        if (index > 0) return ServeUntilClosed(c, index);
        ServePipeLogin(c, PlainGreeting());
        constexpr int MaxWaits = 1000;  // 10 s: a client that never gives up fails the test, not the run
        for (int waits = 0; !gaveUp && waits < MaxWaits; ++waits)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c.ReadToEnd();
      },
      2);
  TMysqlClient client;
  AimAtPipe(client);
  client.SetShouldReconnect(false);
  client.SetWriteTimeout(1);
  client.SetReadTimeout(5);  // a write that waited for the server fails here, not never
  ASSERT_TRUE(client.Connect()) << client.LastError();
  const std::string statement = "SELECT '" + std::string(2 << 20, 'x') + "'";
  bool executed = true;
  EXPECT_LT(SecondsOf([&] { client.Query(statement, true, executed); }), 1 + StallMargin);
  gaveUp = true;
  EXPECT_FALSE(executed);
  EXPECT_EQ(client.LastErrorNo(), 2013);
  EXPECT_EQ(client.LastError(), TimedOutText);
  EXPECT_FALSE(client.Connected());
  // The pipe is free again once the server has read what the pipe holds.
  client.SetConnectTimeout(10);
  client.SetShouldReconnect(true);
  EXPECT_TRUE(client.Ping()) << client.LastError();
  EXPECT_EQ(client.ThreadId(), 43u);
  client.Close();
  server.Join();
}

// A pipe has no wait of its own: PollRead with a time reads ahead, on an
// overlapped read that the time ends. Bytes that come within the time are
// readable and then read as they came; none within it is "nothing readable".
TEST(PipeStall, PollReadWithATimeReadsAhead) {
  PipeServer server;
  ASSERT_TRUE(server.Created());
  server.Run([](PipeConnection& c, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.SendRaw({1, 2, 3});
    c.ReadToEnd();
  });
  TMysqlVio vio;
  ASSERT_EQ(vio.Connect(VioNamedPipe, "", "", 0, 0, false), 0) << vio.ErrorMessage();
  EXPECT_FALSE(vio.PollRead(10));
  uint8_t bytes[8] = {};
  ASSERT_EQ(vio.Read(bytes, sizeof bytes), 3);
  EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{1, 2, 3}));
  EXPECT_LT(SecondsOf([&] { EXPECT_TRUE(vio.PollRead(1)); }), 1 + StallMargin);
  EXPECT_EQ(vio.TransportType(), VioNamedPipe);
  vio.Close();
  server.Join();
}
