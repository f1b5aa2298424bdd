// A failed connection's detail: 2003's text stays the classic one byte for
// byte, and LastErrorDetail names the host, the port, each address tried
// and the system's message; the addresses as the detail writes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ClientSessions.h"
#include "TestNet.h"
#include "uMysqlClient.h"
#include "uMysqlVio_Detail.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// The error number inside a classic text's last parentheses.
std::string LastNumber(const std::string& text) {
  const size_t open = text.rfind('(');
  const size_t close = text.rfind(')');
  return open != std::string::npos && close > open ? text.substr(open + 1, close - open - 1) : "";
}

// A socket address record as the system fills one: the port at bytes 2-3
// and the address behind it, told apart by the record's length.
platform::TSocketAddress Address(std::initializer_list<uint8_t> address, uint16_t port) {
  platform::TSocketAddress a;
  const bool v6 = address.size() == 16;
  a.Length = v6 ? 28 : 16;
  a.Data[2] = static_cast<uint8_t>(port >> 8);
  a.Data[3] = static_cast<uint8_t>(port);
  std::memcpy(a.Data + (v6 ? 8 : 4), std::data(address), address.size());
  return a;
}

// A connection attempt to `host` at a loopback port that a socket holds
// without listening: refused.
struct RefusedConnect {
  explicit RefusedConnect(const char* host) : Bound(net::BindUnlistened(Port)) {
    Client.SetHost(host);
    Client.SetPort(Port);
    Client.SetShouldReconnect(false);
    Connected = Client.Connect();
  }
  ~RefusedConnect() {
    if (Bound >= 0) net::CloseSocket(Bound);
  }
  uint16_t Port = 0;
  const int Bound;
  TMysqlClient Client;
  bool Connected = true;
};

}  // namespace

TEST(ErrorDetail, TheRefusedPortAndTheSystemsMessage) {
  RefusedConnect attempt("127.0.0.1");
  ASSERT_GE(attempt.Bound, 0);
  TMysqlClient& client = attempt.Client;
  const uint16_t port = attempt.Port;
  EXPECT_FALSE(attempt.Connected);
  EXPECT_EQ(client.LastErrorNo(), CrConnHostError);
  const std::string code = LastNumber(client.LastError());
  EXPECT_EQ(client.LastError(), "Can't connect to MySQL server on '127.0.0.1' (" + code + ")");
  if (net::PosixErrorNumbers()) {
    EXPECT_EQ(code, "111");
  }
  const std::string where = "host '127.0.0.1' port " + std::to_string(port) + ": 127.0.0.1:" + std::to_string(port) + ": ";
  EXPECT_EQ(client.LastErrorDetail().substr(0, where.size()), where) << client.LastErrorDetail();
  EXPECT_EQ(client.LastErrorDetail(), where + SystemMessage(std::stoi(code)));
  EXPECT_EQ(client.LastSqlState(), "");

  // A connection that succeeds leaves no detail, nor does a later error.
  ScriptedPeer server({{Greet(), Login(), Answer({ErrPacket(1146, "Table 'd.t' doesn't exist")}),
                        AnswerEach(AlwaysOk)}});
  client.SetPort(server.Port());
  EXPECT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(client.LastErrorDetail(), "");
  bool executed = true;
  client.Query("SELECT * FROM t", true, executed);
  EXPECT_EQ(client.LastErrorNo(), 1146);
  EXPECT_EQ(client.LastErrorDetail(), "");
  client.Close();
}

// Every address of the host is named: "localhost" tries ::1 and 127.0.0.1.
TEST(ErrorDetail, EachAddressTried) {
  RefusedConnect attempt("localhost");
  ASSERT_GE(attempt.Bound, 0);
  const TMysqlClient& client = attempt.Client;
  const uint16_t port = attempt.Port;
  EXPECT_FALSE(attempt.Connected);
  EXPECT_EQ(client.LastError().substr(0, 43), "Can't connect to MySQL server on 'localhost");
  const std::string& detail = client.LastErrorDetail();
  EXPECT_EQ(detail.substr(0, 23 + std::to_string(port).size()), "host 'localhost' port " + std::to_string(port) + ":");
  EXPECT_NE(detail.find("127.0.0.1:" + std::to_string(port) + ": "), std::string::npos) << detail;
  EXPECT_NE(detail.find("; "), std::string::npos) << detail;  // more than one address
}

TEST(ErrorDetail, AnUnknownHost) {
  TMysqlClient client;
  client.SetHost("no-such-host.invalid");
  client.SetShouldReconnect(false);
  EXPECT_FALSE(client.Connect());
  EXPECT_EQ(client.LastErrorNo(), CrUnknownHost);
  EXPECT_EQ(client.LastErrorDetail().substr(0, 53), "host 'no-such-host.invalid' port 3306: no address fou")
      << client.LastErrorDetail();
}

TEST(ErrorDetail, AddressesAsWritten) {
  struct Case {
    platform::TSocketAddress Address;
    const char* Text;
  } cases[] = {
      {Address({127, 0, 0, 1}, 3306), "127.0.0.1:3306"},
      {Address({10, 1, 200, 255}, 65535), "10.1.200.255:65535"},
      {Address({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3306), "[::1]:3306"},
      {Address({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1), "[::]:1"},
      {Address({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 80), "[2001:db8::1]:80"},
      {Address({0xfe, 0x80, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}, 80), "[fe80:0:0:1::1]:80"},
      {Address({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 80), "[1::]:80"},
      {Address({0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 80), "[1:2:3:4:5:6:7:8]:80"},
      {Address({0, 1, 0, 0, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}, 80), "[1:0:3:4:5:6:7:8]:80"},
      {Address({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1}, 80), "[::ffff:7f00:1]:80"},
  };
  for (const Case& c : cases) EXPECT_EQ(EndpointText(c.Address), c.Text);
  platform::TSocketAddress other;
  other.Length = 110;
  EXPECT_EQ(EndpointText(other), "?");
}
