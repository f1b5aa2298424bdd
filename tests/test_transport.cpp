// The transport: TCP connect failures, the local-socket stand-in for named
// pipes (busy listener, greeting wait), the wait routine, and sends to a
// peer that has gone.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlVio.h"
#include "wsock.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// A loopback port with nothing listening on it.
// A local listener that never accepts, with its queue filled: every further
// connect is told to try again.
class BusyListener {
 public:
  explicit BusyListener(const std::string& path) : FPath(path) {
    ::unlink(path.c_str());
    FListen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
    ::bind(FListen, reinterpret_cast<sockaddr*>(&at), sizeof at);
    ::listen(FListen, 0);
    for (int i = 0; i < 16; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        Full = errno == EAGAIN;
        ::close(fd);
        break;
      }
      FQueued.push_back(fd);
    }
  }
  ~BusyListener() {
    for (int fd : FQueued) ::close(fd);
    ::close(FListen);
    ::unlink(FPath.c_str());
  }
  bool Full = false;

 private:
  std::string FPath;
  int FListen = -1;
  std::vector<int> FQueued;
};

}  // namespace

TEST(TcpConnect, FailuresNameTheHostAndTheSystemError) {
  const ClosedPort closed;
  const uint16_t closedPort = closed.Port();
  const std::string longHost(100, 'h');
  struct Case {
    const char* Name;
    uint8_t Type;
    std::string Host;
    uint16_t Port;
    int32_t Code;
    int32_t Error;
    std::string Text;  // up to the system error number
  };
  const std::vector<Case> cases = {
      {"refused port", VioTcp, "127.0.0.1", closedPort, -6, 2003,
       "Can't connect to MySQL server on '127.0.0.1' (111)"},
      {"unknown host", VioTcp, "no-such-host.invalid", 3306, -7, 2005,
       "Unknown MySQL Server Host 'no-such-host.invalid' ("},
      {"host cut to 64 in the text", VioTcp, longHost, 3306, -7, 2005,
       "Unknown MySQL Server Host '" + longHost.substr(0, 64) + "' ("},
      {"SSL cannot be asked for directly", VioSsl, "127.0.0.1", closedPort, -2, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TMysqlVio vio;
    EXPECT_EQ(vio.Connect(k.Type, k.Host, "", k.Port, 0, false), k.Code);
    EXPECT_EQ(vio.TransportType(), VioClosed);
    EXPECT_EQ(vio.ErrorNumber(), k.Error);
    EXPECT_EQ(vio.ErrorMessage().substr(0, k.Text.size()), k.Text) << vio.ErrorMessage();
  }

  // The client reports the same, and a later good connection clears it.
  TMysqlClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(closedPort);
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastErrorNo(), 2003);
  ScriptedPeer server({{Greet(), Login(), Silent()}});
  client.SetPort(server.Port());
  EXPECT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(client.LastErrorNo(), 0);
  EXPECT_EQ(client.LastError(), "");
  client.Close();  // before the server waits for the end of the stream
}

// A connect without a host, or to a port outside 1-65535, is refused before
// anything is connected (such a port would wrap to another one: a listener
// on the 16-bit rest stays untouched), and says so in place of the earlier
// error.
TEST(TcpConnect, NoHostOrAPortOutside16BitsIsRefused) {
  // A client would leave its login reply (a knock at the end leaves none).
  ScriptedPeer server({{Greet(), TakeLoginReply(), Hangup()}});
  const uint32_t wrapped = server.Port() + 65536u;
  struct Case {
    std::string Host;
    uint32_t Port;
    int32_t Error;
    std::string Text;
  } cases[] = {
      {"", server.Port(), WcNoHost, "No host to connect to: Host is empty"},
      {"127.0.0.1", 0, WcPortOutOfRange, "Port 0 is outside 1-65535: nothing was connected"},
      {"127.0.0.1", 65536, WcPortOutOfRange, "Port 65536 is outside 1-65535: nothing was connected"},
      {"127.0.0.1", wrapped, WcPortOutOfRange,
       "Port " + std::to_string(wrapped) + " is outside 1-65535: nothing was connected"},
      {"127.0.0.1", 4294967295u, WcPortOutOfRange,
       "Port 4294967295 is outside 1-65535: nothing was connected"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Text);
    TMysqlClient client;
    client.Net().SetError(1105, "an earlier failure");
    client.SetHost(k.Host);
    client.SetPort(k.Port);
    EXPECT_FALSE(client.Connect());
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(client.LastErrorNo(), k.Error);
    EXPECT_EQ(client.LastError(), k.Text);
  }
  server.Stop();
  EXPECT_TRUE(server.LoginReply(0).empty());
}

// A listener that cannot take the connection yet is a busy pipe: waited for
// up to ConnectTimeout, then given up (2016), or left for TCP.
TEST(LocalSocket, BusyListener) {
  const std::string path = SocketPathFor("busy");
  BusyListener busy(path);
  ASSERT_TRUE(busy.Full);
  struct Case {
    bool TrySockets;
    bool Connected;
    int32_t Error;
    std::string Text;
  };
  const Case cases[] = {
      {false, false, 2016, "Can't wait for named pipe to host: .  pipe: " + path.substr(0, 32) + " (110)"},
      {true, true, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.TrySockets ? "with TrySockets" : "without");
    std::vector<Script> scripts;
    if (k.Connected) scripts.push_back({Greet(), Login(), Silent()});
    ScriptedPeer tcp(scripts);
    TMysqlClient client;
    AimAt(client, tcp);
    client.SetUseNamedPipe(true);
    client.SetUnixSocket(path);
    client.SetTrySockets(k.TrySockets);
    client.SetConnectTimeout(1);
    EXPECT_EQ(client.Connect(), k.Connected);
    EXPECT_EQ(client.LastErrorNo(), k.Error);
    EXPECT_EQ(client.LastError(), k.Text);
    EXPECT_EQ(client.Net().TransportType(), k.Connected ? VioTcp : VioClosed);
    EXPECT_EQ(client.UseNamedPipe(), !k.Connected);
    EXPECT_EQ(client.UnixSocket(), k.Connected ? "" : path);
  }
}

// The greeting wait works on a local socket too: a greeting that comes is
// read, one that does not come in ConnectTimeout seconds is a lost connection.
TEST(LocalSocket, GreetingWait) {
  for (const bool greets : {true, false}) {
    SCOPED_TRACE(greets ? "greeting sent" : "no greeting");
    const std::string path = SocketPathFor("greet");
    ScriptedPeer server(path, {greets ? Script{Greet(), Login(), Silent()} : Script{Silent()}});
    TMysqlClient client;
    client.SetUser("u");
    client.SetHost("127.0.0.1");
    client.SetUseNamedPipe(true);
    client.SetUnixSocket(path);
    client.SetConnectTimeout(1);
    EXPECT_EQ(client.Connect(), greets) << client.LastError();
    EXPECT_EQ(client.LastErrorNo(), greets ? 0 : 2013);
    EXPECT_EQ(client.Connected(), greets);
    if (greets) {
      EXPECT_EQ(client.Net().TransportType(), VioNamedPipe);
      EXPECT_EQ(client.Host(), ".");
      EXPECT_EQ(client.UnixSocket(), path);
      EXPECT_EQ(client.ThreadId(), 42u);
    }
  }
}

// A login never writes the caller's options: the readers show where the
// connection went (".", the socket, no pipe after a fall-back, the flags
// sent) until Close or a write of that property, and every login, a
// reconnection too, starts from what was written.
TEST(LocalSocket, ALoginKeepsTheCallersOptions) {
  constexpr uint32_t foundRows = 0x0002;  // a bit of the caller's own
  const std::string path = SocketPathFor("options"), missing = SocketPathFor("options-missing");
  ScriptedPeer pipe(path, {{Greet(), Login(), Silent()}, {Greet(), Login(), Silent()}});
  ScriptedPeer tcp({{Greet(), Login(), Silent()}, {Greet(), Login(), Silent()}});
  struct Case {
    const char* Name;
    std::string Socket;
    const char* HostShown;
    std::string SocketShown;
    bool PipeShown;
    uint8_t Transport;
  };
  const Case cases[] = {
      {"through the local socket", path, ".", path, true, VioNamedPipe},
      {"fallen back to TCP", missing, "127.0.0.1", "", false, VioTcp},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TMysqlClient client;
    AimAt(client, tcp);
    client.SetUseNamedPipe(true);
    client.SetTrySockets(true);
    client.SetUnixSocket(k.Socket);
    client.SetCompress(false);
    client.SetClientFlag(foundRows);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first login" : "second login");
      ASSERT_TRUE(client.Connect()) << client.LastError();
      EXPECT_EQ(client.Net().TransportType(), k.Transport);
      EXPECT_EQ(client.Host(), k.HostShown);
      EXPECT_EQ(client.UnixSocket(), k.SocketShown);
      EXPECT_EQ(client.UseNamedPipe(), k.PipeShown);
      EXPECT_EQ(client.ClientFlag(), ClientBaseFlags | foundRows);
      client.Close();
      EXPECT_EQ(client.Host(), "127.0.0.1");
      EXPECT_EQ(client.UnixSocket(), k.Socket);
      EXPECT_TRUE(client.UseNamedPipe());
      EXPECT_EQ(client.ClientFlag(), foundRows);
      EXPECT_TRUE(client.ServerVersion().empty());
      EXPECT_EQ(client.ThreadId(), 0u);
    }
  }
  pipe.Join();
  tcp.Join();
}

// A write shows at once, and a value that differs from what the reader
// shows closes the connection.
TEST(LocalSocket, AWriteShowsOverWhatTheConnectionMadeOfIt) {
  const std::string path = SocketPathFor("write-shows");
  ScriptedPeer pipe(path, {{Greet(), Login(), Silent()}});
  TMysqlClient client;
  client.SetUser("u");
  client.SetHost("127.0.0.1");
  client.SetUseNamedPipe(true);
  client.SetUnixSocket(path);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  client.SetHost(".");  // as shown: nothing changes
  EXPECT_TRUE(client.Connected());
  client.SetUnixSocket("/tmp/wc-elsewhere.sock");
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.UnixSocket(), "/tmp/wc-elsewhere.sock");
  EXPECT_EQ(client.Host(), ".");
  client.Close();
  pipe.Join();
}

// Descriptors of 1024 and more are waited on like any other.
TEST(WaitSocket, DescriptorAbove1024) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur <= 1500) {
    limit.rlim_cur = limit.rlim_max > 2048 ? 2048 : limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  if (::dup2(pair[0], 1500) != 1500) GTEST_SKIP() << "cannot open descriptor 1500";
  struct Case {
    const char* Name;
    uint16_t Events;
    bool DataWaiting;
    int32_t Result;
    uint16_t Found;
  };
  const Case cases[] = {
      {"nothing to read", 1, false, 0, 0},
      {"writable", 4, false, 1, 4},
      {"data waiting", 1, true, 1, 1},
      {"readable and writable", 5, true, 1, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    if (k.DataWaiting) {
      char byte = 'x';
      ASSERT_EQ(::write(pair[1], &byte, 1), 1);
    }
    TPollRecord record;
    record.Fd = 1500;
    record.Events = k.Events;
    EXPECT_EQ(WaitSocket(record, k.DataWaiting ? 5000 : 0), k.Result);
    EXPECT_EQ(record.REvents, k.Found);
  }
  TPollRecord none;
  none.Fd = -1;
  none.Events = 1;
  EXPECT_EQ(WaitSocket(none, 0), 0);
  ::close(1500);
  ::close(pair[0]);
  ::close(pair[1]);
}

// Writing to a peer that has gone is an error, not a signal that ends the
// process (SIGPIPE keeps its default action here).
TEST(TcpSend, PeerGoneIsAnErrorNotASignal) {
  Checkpoint gone;
  ScriptedPeer server({{Hangup(), Reach(gone)}});
  TMysqlNet net;
  ASSERT_EQ(net.Open(VioTcp, "127.0.0.1", "", server.Port(), 0, true), 0);
  gone.Wait();
  const Bytes data(1000, 'd');
  int failures = 0;
  for (int i = 0; i < 50 && failures < 3; ++i)
    if (net.WriteCommand(CmdQuery, data.data(), static_cast<uint32_t>(data.size())) != 0) ++failures;
  EXPECT_EQ(failures, 3);
  EXPECT_TRUE(net.Connected());  // a failed send leaves the decision to the client
}

// A socket whose own port is the one it connects to, with nothing listening
// there, ends up connected to itself; that is no server, and the connect is
// refused rather than left waiting for a greeting that never comes.
TEST(TcpConnect, ASocketConnectedToItselfIsRefused) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t size = sizeof at;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &size);
  platform::TSocketAddress to;
  to.Family = AF_INET;
  to.Length = sizeof at;
  std::memcpy(to.Data, &at, sizeof at);
  EXPECT_EQ(platform::ConnectWithin(s, to, platform::NoDeadline), -1);
  EXPECT_EQ(platform::LastSocketError(), ECONNREFUSED);
  ::close(s);
}

// A pipe has no wait of its own: PollRead with a time reads ahead. Bytes
// that come within the time are readable and then read as they came; none
// within it is "nothing readable".
TEST(LocalSocket, PollReadWithATimeReadsAhead) {
  WIRECASK_REQUIRE_LOCAL_SOCKETS();
  const std::string path = SocketPathFor("poll");
  ScriptedPeer server(path, {{Pause(200), Raw({1, 2, 3}), Silent()}});
  TMysqlVio vio;
  ASSERT_EQ(vio.Connect(VioNamedPipe, "", path, 0, 0, false), 0) << vio.ErrorMessage();
  EXPECT_FALSE(vio.PollRead(10));
  uint8_t bytes[8] = {};
  ASSERT_EQ(vio.Read(bytes, sizeof bytes), 3);
  EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{1, 2, 3}));
  EXPECT_TRUE(vio.PollRead(1));
  EXPECT_EQ(vio.TransportType(), VioNamedPipe);
  vio.Close();
}
