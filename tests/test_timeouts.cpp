// Bounded waits: the connect time-out over the whole connection attempt, the
// read and write time-outs on TCP and on the local-socket pipe, what a
// time-out leaves behind (2013 saying so, the transport closed, a client
// that reconnects), and waits that a signal neither shortens nor lengthens.
// The timing checks only that a call ended within a generous margin of its
// bound.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "ClientSessions.h"
#include "LocalFiles.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

constexpr double Margin = 3.0;  // seconds allowed past a bound (loaded machine, sanitizers)

const std::string TimedOutText = "Lost connection to MySQL server during query (timed out after 1 s)";

// A loopback listener that never accepts, its one-place queue taken: a
// further connect gets no answer to its SYN and stays under way.
class StalledListener {
 public:
  StalledListener() {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(FListen, 0);
    socklen_t size = sizeof at;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&at), &size);
    FPort = ntohs(at.sin_port);
    FQueued = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(FQueued, reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
  ~StalledListener() {
    ::close(FQueued);
    ::close(FListen);
  }
  uint16_t Port() const { return FPort; }

 private:
  int FListen = -1;
  int FQueued = -1;
  uint16_t FPort = 0;
};

// The first connection runs `stall` and then reads until the client
// closes; the second one logs in and answers OK.
std::vector<Script> StallThenOk(Script stall) {
  stall.push_back(Silent());
  return {stall, {Greet(), Login(), AnswerEach(AlwaysOk)}};
}

Bytes GreetingBytes() { return FramePacket(0, Greeting(PlainGreeting())); }

// After login: reads the query, sends `answer` and then nothing more.
Script AnswerQueryWith(std::vector<Bytes> answer) { return {Greet(), Login(), Take(), Then(answer)}; }

std::vector<Bytes> HeaderAndFields() { return {{1}, FieldPacket("t", "a", 11, 3, 0, 0), EndMarker()}; }

std::vector<Bytes> SomeRows() {
  std::vector<Bytes> answer = HeaderAndFields();
  answer.push_back(RowPacket({"1"}));
  answer.push_back(RowPacket({"2"}));
  return answer;
}

}  // namespace

// Every part of a connection attempt counts against ConnectTimeout: the
// greeting byte by byte, the login's answer, and the statements the attempt
// sends after the login (SET NAMES, the database selection of a server that
// takes no database in the login). The attempt fails as a lost connection
// that says it timed out; the next attempt connects.
TEST(ConnectTimeout, BoundsTheWholeAttempt) {
  struct Case {
    const char* Name;
    Script Stall;
    std::function<void(TMysqlClient&)> Options = [](TMysqlClient&) {};
  };
  const Case cases[] = {
      {"silent after the first greeting byte", {Raw({GreetingBytes()[0]})}},
      {"a greeting at a byte every 100 ms", {Trickle(GreetingBytes(), 100)}},
      {"no answer to the login", {Raw(GreetingBytes()), TakeLoginReply()}},
      {"no answer to SET NAMES", {Raw(GreetingBytes()), Login(), Take()},
       [](TMysqlClient& c) {
         c.SetCompress(false);
         c.SetCharacterSet("latin1");
       }},
      {"no answer to a session statement", {Raw(GreetingBytes()), Login(), Take()},
       [](TMysqlClient& c) {
         c.SetCompress(false);
         c.SetSessionInit({"SET time_zone = '+00:00'"});
       }},
      {"no answer to the database selection", {Greet(GreetingWith(0x0004)), Login(), Take()},
       [](TMysqlClient& c) {
         c.SetCompress(false);
         c.SetDb("shop");
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedPeer server(StallThenOk(k.Stall));
    TMysqlClient client;
    AimAt(client, server);
    k.Options(client);
    client.SetConnectTimeout(1);
    bool connected = true;
    EXPECT_LT(SecondsOf([&] { connected = client.Connect(); }), 1 + Margin);
    EXPECT_FALSE(connected);
    EXPECT_EQ(client.LastErrorNo(), 2013);
    EXPECT_EQ(client.LastError(), TimedOutText);
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(client.Connect()) << client.LastError();
    client.Close();
  }
}

// A TCP connect that gets no answer is given up at the bound, with the
// connect's own error saying that it timed out.
TEST(ConnectTimeout, BoundsTheTcpConnect) {
  StalledListener listener;
  TMysqlClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(listener.Port());
  client.SetConnectTimeout(1);
  bool connected = true;
  EXPECT_LT(SecondsOf([&] { connected = client.Connect(); }), 1 + Margin);
  EXPECT_FALSE(connected);
  EXPECT_EQ(client.LastErrorNo(), 2003);
  EXPECT_EQ(client.LastError(), "Can't connect to MySQL server on '127.0.0.1' (110) (timed out after 1 s)");
}

// A read time-out ends every stalled answer: the client reports a lost
// connection that timed out, and the next command reconnects.
TEST(ReadTimeout, EndsAStalledAnswer) {
  const std::string file = "/tmp/wc-upload-" + std::to_string(::getpid()) + ".txt";
  std::ofstream(file) << "1\n2\n";
  using Action = std::function<void(TMysqlClient&)>;
  const auto query = [](bool store, const std::string& sql = "SELECT a FROM t") {
    return [store, sql](TMysqlClient& client) {
      bool executed = false;
      std::unique_ptr<TMysqlResult> result = client.Query(sql, store, executed);
      if (result && !store) result->Last();
    };
  };
  struct Case {
    const char* Name;
    Script Stall;
    Action Run;
  };
  const Case cases[] = {
      {"silent after the field packets", AnswerQueryWith(HeaderAndFields()), query(true)},
      {"silent mid-rows, stored", AnswerQueryWith(SomeRows()), query(true)},
      {"silent mid-rows, used", AnswerQueryWith(SomeRows()), query(false)},
      {"no answer after an upload", {Greet(), Login(), RequestFile(file)}, query(true, LoadStatement(file))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedPeer server(StallThenOk(k.Stall));
    TMysqlClient client;
    AimAt(client, server);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    client.SetReadTimeout(1);  // applies to the open connection
    EXPECT_LT(SecondsOf([&] { k.Run(client); }), 1 + Margin);
    EXPECT_EQ(client.LastErrorNo(), 2013);
    EXPECT_EQ(client.LastError(), TimedOutText);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.Status(), TMysqlStatus::Ready);
    EXPECT_TRUE(client.Ping()) << client.LastError();
    client.Close();
  }
  ::unlink(file.c_str());
}

// Freeing a used result drains its rows; a stream that stalls ends that
// within the read time-out. Close cuts the result off without reading on.
TEST(ReadTimeout, BoundsFreeingAUsedResultWhoseStreamStalls) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "Close" : "free");
    ScriptedPeer server(StallThenOk(AnswerQueryWith(SomeRows())));
    TMysqlClient client;
    AimAt(client, server);
    client.SetReadTimeout(1);
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = client.Query("SELECT a FROM t", false, executed);
    ASSERT_TRUE(result);
    EXPECT_LT(SecondsToLetGo(client, result, close), 1 + Margin);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.Status(), TMysqlStatus::Ready);
    if (!close) {
      EXPECT_EQ(client.LastError(), TimedOutText);
    }
    EXPECT_TRUE(client.Ping()) << client.LastError();
    client.Close();
  }
}

// The pipe stand-in waits under the same bound.
TEST(ReadTimeout, HoldsOnTheLocalSocket) {
  const std::string path = SocketPathFor("stall");
  ScriptedPeer server(path, {{Greet(), Login(), Take(), Silent()}});
  TMysqlClient client;
  client.SetUser("u");
  client.SetHost("localhost");
  client.SetUseNamedPipe(true);
  client.SetUnixSocket(path);
  client.SetShouldReconnect(false);
  client.SetReadTimeout(1);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  bool pinged = true;
  EXPECT_LT(SecondsOf([&] { pinged = client.Ping(); }), 1 + Margin);
  EXPECT_FALSE(pinged);
  EXPECT_EQ(client.LastError(), TimedOutText);
  EXPECT_FALSE(client.Connected());
}

// A peer that takes no more bytes: the send is given up at the write
// time-out, as a lost connection that timed out.
TEST(WriteTimeout, EndsASendThePeerDoesNotTake) {
  ScriptedPeer server(StallThenOk({Greet(), Login(), Pause(1500)}));  // past the bound, reading nothing
  TMysqlClient client;
  AimAt(client, server);
  client.SetShouldReconnect(false);
  client.SetWriteTimeout(1);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  const std::string statement = "SELECT '" + std::string(15 << 20, 'x') + "'";
  bool executed = true;
  EXPECT_LT(SecondsOf([&] { client.Query(statement, true, executed); }), 1 + Margin);
  EXPECT_FALSE(executed);
  EXPECT_EQ(client.LastErrorNo(), 2013);
  EXPECT_EQ(client.LastError(), TimedOutText);
  EXPECT_FALSE(client.Connected());
  client.SetShouldReconnect(true);
  EXPECT_TRUE(client.Ping()) << client.LastError();
  client.Close();
}

namespace {

void CountSignal(int) {}

}  // namespace

// Signals that interrupt a wait neither end it early nor extend it.
TEST(ReadTimeout, ASignalNeitherShortensNorLengthensTheWait) {
  struct sigaction action {};
  action.sa_handler = CountSignal;  // no SA_RESTART: every wait is interrupted
  struct sigaction previous {};
  ::sigaction(SIGUSR1, &action, &previous);
  ScriptedPeer server({{Greet(), Login(), Silent()}});
  TMysqlClient client;
  AimAt(client, server);
  client.SetShouldReconnect(false);
  client.SetReadTimeout(1);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  std::atomic<bool> waiting{true};
  const pthread_t self = ::pthread_self();
  std::thread interrupter([&] {
    while (waiting) {
      ::pthread_kill(self, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const double took = SecondsOf([&] { client.Ping(); });
  waiting = false;
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(took, 0.95);
  EXPECT_LT(took, 1 + Margin);
  EXPECT_EQ(client.LastError(), TimedOutText);
}

namespace {

// `payloads` as the bytes of one answer, numbered from `first` on.
Bytes Framed(const std::vector<Bytes>& payloads, uint8_t first) {
  Bytes bytes;
  for (const Bytes& payload : payloads) {
    const Bytes packet = FramePacket(first++, payload);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  }
  return bytes;
}

// After login: reads one command and answers it with `answer`, a byte every
// 200 ms.
Script TrickleAnswer(const std::vector<Bytes>& answer) {
  return {Greet(), Login(), Take(), Trickle(Framed(answer, 1), 200)};
}

}  // namespace

// CallTimeout bounds a whole call whose every wait ends in time: a peer that
// sends a byte every 200 ms, well inside ReadTimeout, holds the call until
// its bound. The call fails as a lost connection that timed out after the
// call's bound, without a reconnection inside it (ShouldReconnect is on);
// the next call connects.
TEST(CallTimeout, EndsACallWhoseWaitsEachEndInTime) {
  // Each runs one call and gives the error it ended with.
  using Action = std::function<std::pair<int32_t, std::string>(TMysqlClient&)>;
  const auto lastError = [](TMysqlClient& client) { return std::make_pair(client.LastErrorNo(), client.LastError()); };
  const auto query = [lastError](bool store) {
    return [store, lastError](TMysqlClient& client) {
      bool executed = false;
      std::unique_ptr<TMysqlResult> result = client.Query("SELECT a FROM t", store, executed);
      if (result && !store) result->Last();
      return lastError(client);
    };
  };
  struct Case {
    const char* Name;
    Script Stall;
    Action Run;
  };
  const Case cases[] = {
      {"a stored result", TrickleAnswer(SomeRows()), query(true)},
      {"a used result's rows", {Greet(), Login(), Take(), Then(HeaderAndFields()),
                                Trickle(Framed({RowPacket({"1"}), RowPacket({"2"}), EndMarker()}, 4), 200)},
       query(false)},
      {"a ping", TrickleAnswer({OkPacket()}),
       [lastError](TMysqlClient& client) {
         client.Ping();
         return lastError(client);
       }},
      // The statement's outcome carries the error.
      {"a pipeline", TrickleAnswer(SomeRows()),
       [](TMysqlClient& client) {
         std::vector<TMysqlOutcome> outcomes;
         client.RunPipeline({"SELECT a FROM t"}, outcomes);
         return std::make_pair(outcomes.at(0).ErrorNo, outcomes.at(0).Error);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedPeer server(StallThenOk(k.Stall));
    TMysqlClient client;
    AimAt(client, server);
    client.SetReadTimeout(2);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    client.SetCallTimeout(1);
    std::pair<int32_t, std::string> error;
    EXPECT_LT(SecondsOf([&] { error = k.Run(client); }), 1 + Margin);
    EXPECT_EQ(error.first, 2013);
    EXPECT_EQ(error.second, TimedOutText);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.Status(), TMysqlStatus::Ready);
    EXPECT_TRUE(client.Ping()) << client.LastError();
    client.Close();
  }
}

// The same bound holds over a connection attempt without a ConnectTimeout:
// a greeting at a byte every 200 ms.
TEST(CallTimeout, BoundsAConnectWithoutItsOwnTimeout) {
  ScriptedPeer server(StallThenOk({Trickle(GreetingBytes(), 200)}));
  TMysqlClient client;
  AimAt(client, server);
  client.SetCallTimeout(1);
  bool connected = true;
  EXPECT_LT(SecondsOf([&] { connected = client.Connect(); }), 1 + Margin);
  EXPECT_FALSE(connected);
  EXPECT_EQ(client.LastErrorNo(), 2013);
  EXPECT_EQ(client.LastError(), TimedOutText);
  EXPECT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(client.CallTimeout(), 1u);
  client.Close();
}
