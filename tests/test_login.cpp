// Connecting and logging in: the greeting, the login reply, the
// authentication switch, reconnection, and the property writes that act on
// the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlScramble.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// Checks how the client logs in, first against a scripted peer that plays a server step by step,
// then against a live server. The scripted tests are mostly tables: a case gives the greeting or
// the server's verdict, the client connects, and the bytes it sent and the properties it shows are
// compared with the expected ones. The helpers here build those bytes, with one shared 20-byte
// challenge for both greeting and answer. Recorded packets are read only after the client has
// closed and the peer was joined, so that the final quit is among them. The live tests run once
// plain and once compressed.
Bytes Cat(const Bytes& a, const std::string& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// 0xFE, the method name and its zero byte, a 20-byte challenge and a zero byte.
Bytes SwitchTo(const std::string& method, const std::string& challenge20) {
  // The zero bytes are added as one-character strings, because a zero inside a plain literal would
  // end the text when it becomes a std::string.
  return Cat(Cat({0xFE}, method + std::string(1, '\0')), challenge20 + std::string(1, '\0'));
}

// A greeting carries this in two parts, "ABCDEFGH" and "ijklmnopqrst"; an authentication switch
// carries it whole. The old scramble of a greeting uses the first part only.
const std::string Challenge20 = "ABCDEFGHijklmnopqrst";

// The 20-byte answer, or a test failure.
std::string Answer41(const std::string& password, const std::string& challenge = Challenge20) {
  std::string answer;
  // ASSERT would need a function that returns nothing, so a failed scramble is recorded here and
  // the caller goes on.
  EXPECT_TRUE(Scramble41(password, challenge, answer));
  return answer;
}

// A greeting of a current server: the flag for the 20-byte answer and the
// challenge's second part.
GreetingSpec SecureGreeting(uint16_t capabilities = PlainCaps | ClientSecureConnection) {
  GreetingSpec g = PlainGreeting();
  g.Capabilities = capabilities;
  g.Scramble = Challenge20.substr(0, 8);
  g.Scramble2 = Challenge20.substr(8);
  return g;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fake server: the login reply, byte for byte.

TEST(LoginReply, CarriesFlagsUserScrambleAndDatabase) {
  // ServerCaps is what the greeting offers and ReplyHex the whole login reply. FlagAfter is what
  // ClientFlag must read afterwards, and SelectsDbAfter marks the case where the database is
  // selected by a command of its own.
  struct Case {
    const char* Name;
    uint32_t ClientFlag;
    bool Compress;
    std::string User, Password, Db;
    uint16_t ServerCaps;
    std::string ReplyHex;
    uint32_t FlagAfter;
    bool SelectsDbAfter;
  };
  const std::string user40(40, 'u'), db80(80, 'd');
  // Hex text for 32 times 'u' (0x75), each byte with its space in front, so that it can be spliced
  // into ReplyHex.
  const std::string hex32u = [] {
    std::string h;
    for (int i = 0; i < 32; ++i) h += " 75";
    return h;
  }();
  const std::string hex64d = [] {
    std::string h;
    for (int i = 0; i < 64; ++i) h += " 64";
    return h;
  }();
  // A reply is two flag bytes, low byte first, three bytes of packet size, the user and its zero
  // byte, the scramble and its zero byte, then the database. "AD 20 00 00 00 00 00 64" reads as
  // flags 0x20AD, size 0, no user, no password, database "d". 0x20AD is 0x2085 with 0x20 for
  // compression and 0x08 for a database. Without a database one zero byte stands in its place,
  // which makes 8 bytes the shortest body.
  const std::vector<Case> cases = {
      {"flag 0, compression offered and wanted", 0, true, "", "", "", 0x002C,
       "A5 20 00 00 00 00 00 00", 0x20A5, false},
      {"the same with a database", 0, true, "", "", "d", 0x002C, "AD 20 00 00 00 00 00 64", 0x20AD,
       false},
      {"a compression bit left in ClientFlag asks for nothing", 0x20A5, false, "", "", "", 0x002C,
       "85 20 00 00 00 00 00 00", 0x2085, false},
      {"flags above 16 bits are not sent, nor read back", 0x30085, false, "", "", "", PlainCaps,
       "85 20 00 00 00 00 00 00", 0x2085, false},
      {"the 4.1 layout's bits are not sent to a 3.23 login", 0x6285 | ClientMultiResults, false, "", "", "",
       PlainCaps, "85 20 00 00 00 00 00 00", 0x2085, false},
      {"compression not offered", 0x20A5, true, "", "", "", PlainCaps, "85 20 00 00 00 00 00 00",
       0x2085, false},
      {"nothing given: 8-byte body", ClientBaseFlags, false, "", "", "", PlainCaps,
       "85 20 00 00 00 00 00 00", 0x2085, false},
      {"user cut to 32, database to 64", ClientBaseFlags, false, user40, "", db80, PlainCaps,
       "8D 20 00 00 00" + hex32u + " 00 00" + hex64d, 0x208D, false},
      {"password scrambled with the greeting's challenge", ClientBaseFlags, false, "wc", "pw", "",
       PlainCaps, "85 20 00 00 00 77 63 00 58 58 46 44 4B 53 58 46 00 00", 0x2085, false},
      {"database selected after login by a server without connect-with-db", ClientBaseFlags, false,
       "", "", "shop", 0x0004, "8D 20 00 00 00 00 00 00", 0x208D, true},
#if !defined(WIRECASK_WITH_SSL)
      {"the build without TLS never asks for it", ClientBaseFlags | ClientSsl, false, "", "", "",
       0x080C, "85 20 00 00 00 00 00 00", 0x2085, false},
#endif
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Script script = {Greet(GreetingWith(k.ServerCaps)), Login()};
    // Once compression is on, what follows is not plain packets: it is read
    // unrecorded.
    if (!(k.FlagAfter & ClientCompress)) script.push_back(AnswerEach(AlwaysOk));
    ScriptedPeer peer({script});
    TMysqlClient client;
    client.SetCompress(k.Compress);
    client.SetCompressLocal(true);  // the peer is on this machine
    ASSERT_TRUE(client.RealConnect("127.0.0.1", k.User, k.Password, k.Db, peer.Port(), "", false,
                                   k.ClientFlag))
        << client.LastError();
    // Compared as hex text, so that a failure prints both replies in readable form.
    EXPECT_EQ(Hex(peer.LoginReply(0)), k.ReplyHex);
    EXPECT_EQ(client.ClientFlag(), k.FlagAfter);
    // Only the reply is cut to 64 characters; the property keeps the database name as it was
    // given, all 80 of them.
    EXPECT_EQ(client.Db(), k.Db);
    // Compression needs both sides: wanted by the client and offered in the greeting. One of the
    // two alone leaves it off.
    EXPECT_EQ(client.Net().Compress(), (k.FlagAfter & ClientCompress) != 0);
    client.Close();
    // The quit sent by Close must have reached the peer before its record is read.
    peer.Join();
    const std::vector<Received> packets = peer.Packets(0);
    if (k.FlagAfter & ClientCompress) continue;
    if (k.SelectsDbAfter) {
      ASSERT_EQ(packets.size(), 2u);
      // Each command starts the packet numbering again at 0.
      EXPECT_EQ(packets[0].Seq, 0);
      // The name follows the command byte with no zero byte after it; the packet's length ends it.
      EXPECT_EQ(packets[0].Payload, Cat({CmdInitDb}, k.Db));
    } else {
      ASSERT_EQ(packets.size(), 1u);
    }
    // Whether or not a database was selected first, the last thing the peer sees is the quit.
    EXPECT_EQ(packets.back().Payload, Bytes{CmdQuit});
  }
}

// The 20-byte answer goes only to a greeting that offers it and carries its
// challenge; every other greeting gets the old login, byte for byte.
TEST(LoginReply, TwentyByteAnswerOnlyWhereTheGreetingOffersIt) {
  struct Case {
    const char* Name;
    GreetingSpec Greeting;
    bool SecureAuth;
    uint32_t ClientFlag;
    std::string Password, Db;
    Bytes Reply;
  };
  // The two heads differ in the flags alone: 0xA085 is 0x2085 with the 0x8000 bit that announces
  // the 20-byte answer.
  const Bytes head = {0x85, 0xA0, 0, 0, 0, 'w', 'c', 0};  // flags with 0x8000, size, user
  const Bytes oldHead = {0x85, 0x20, 0, 0, 0, 'w', 'c', 0};
  // The old scramble takes just the first 8 bytes of the challenge and ends with a zero byte,
  // where the 20-byte answer has a length in front.
  const Bytes oldAnswer = Cat(ToBytes(Scramble("newpass", Challenge20.substr(0, 8))), std::string(1, '\0'));
  GreetingSpec noSecondPart = SecureGreeting(), shortSecondPart = SecureGreeting(),
               withDb = SecureGreeting(PlainCaps | ClientSecureConnection);
  // Two greetings that offer the long answer but cannot support it: one has no second part, the
  // other has 11 of its 12 bytes. Both must lead to the old login.
  noSecondPart.Scramble2.clear();
  shortSecondPart.Scramble2.pop_back();
  // The long answer has the length byte 0x14 (20) before it and no zero byte after it. The zero
  // that follows in the first case is the empty database, replaced by "shop" in the second. An
  // empty password leaves two zeros: a length of 0 and the empty database.
  const std::vector<Case> cases = {
      {"offered", SecureGreeting(), true, ClientBaseFlags, "newpass", "",
       Cat(Cat(Cat(head, std::string(1, '\x14')), Answer41("newpass")), std::string(1, '\0'))},
      {"offered, with a database after the answer", withDb, true, ClientBaseFlags, "newpass", "shop",
       Cat(Cat(Cat(Bytes{0x8D, 0xA0, 0, 0, 0, 'w', 'c', 0}, std::string(1, '\x14')), Answer41("newpass")),
           "shop")},
      {"offered, empty password: a zero length", SecureGreeting(), true, ClientBaseFlags, "", "",
       Cat(head, std::string(2, '\0'))},
      {"offered, SecureAuth false", SecureGreeting(), false, ClientBaseFlags, "newpass", "",
       Cat(Cat(oldHead, std::string(oldAnswer.begin(), oldAnswer.end())), std::string(1, '\0'))},
      {"offered without the challenge's second part", noSecondPart, true, ClientBaseFlags, "newpass", "",
       Cat(Cat(oldHead, std::string(oldAnswer.begin(), oldAnswer.end())), std::string(1, '\0'))},
      {"second part one byte short", shortSecondPart, true, ClientBaseFlags, "newpass", "",
       Cat(Cat(oldHead, std::string(oldAnswer.begin(), oldAnswer.end())), std::string(1, '\0'))},
      {"second part but no offer (3.23)", SecureGreeting(PlainCaps), true, ClientBaseFlags, "newpass", "",
       Cat(Cat(oldHead, std::string(oldAnswer.begin(), oldAnswer.end())), std::string(1, '\0'))},
      {"the bit left in ClientFlag says nothing to a 3.23 server", SecureGreeting(PlainCaps), true,
       ClientBaseFlags | ClientSecureConnection, "newpass", "",
       Cat(Cat(oldHead, std::string(oldAnswer.begin(), oldAnswer.end())), std::string(1, '\0'))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedPeer peer({{Greet(k.Greeting), Login(), AnswerEach(AlwaysOk)}});
    TMysqlClient client;
    client.SetSecureAuth(k.SecureAuth);
    ASSERT_TRUE(client.RealConnect("127.0.0.1", "wc", k.Password, k.Db, peer.Port(), "", false, k.ClientFlag))
        << client.LastError();
    EXPECT_EQ(Hex(peer.LoginReply(0)), Hex(k.Reply));
    // The property reads what the login sent.
    EXPECT_EQ(client.ClientFlag(), static_cast<uint32_t>(k.Reply[0] | k.Reply[1] << 8));
    // Falling back to the old answer does not change the setting: it reads as the test set it,
    // whatever the greeting allowed.
    EXPECT_TRUE(client.SecureAuth() == k.SecureAuth);
    client.Close();
  }
}

// ---------------------------------------------------------------------------
// Fake server: greetings.

TEST(Greeting, VersionsAndMalformedGreetings) {
  const GreetingSpec spec = PlainGreeting(77);
  const Bytes full = Greeting(spec);
  // With n the length of the version text, the protocol is byte 0, the version and its zero byte
  // end at n + 1, the thread id takes n + 2 to n + 5, the scramble n + 6 to n + 13 with its zero
  // byte at n + 14, and the capabilities start at n + 15. So cut(n + 5) leaves three of the thread
  // id's four bytes, and cut(n + 15) ends just before the capabilities.
  const size_t n = spec.Version.size();
  auto cut = [&](size_t length) { return Bytes(full.begin(), full.begin() + static_cast<long>(length)); };
  GreetingSpec v11 = spec, v9 = spec;
  v11.Protocol = 11;
  v9.Protocol = 9;
  // Protocol and Caps are checked for failed greetings too, since the client keeps these values
  // when the connect fails.
  struct Case {
    const char* Name;
    Bytes Body;
    int32_t Error;  // 0: the login goes on
    std::string Text;
    uint32_t Protocol;
    uint32_t Caps;
  };
  const std::string handshake = "Error in server handshake";
  // Everything up to the scramble's zero byte is required; what comes after may be absent and then
  // reads as 0. An error packet in place of the greeting hands its own number and text to the
  // caller, not the general handshake error.
  const std::vector<Case> cases = {
      {"protocol 10", full, 0, "", 10, PlainCaps},
      {"protocol 9 is still spoken", Greeting(v9), 0, "", 9, PlainCaps},
      {"protocol 11", Greeting(v11), 2007, "Protocol mismatch. Server Version = 11 Client Version = 10",
       11, 0},
      {"n + 15 bytes: no capabilities", cut(n + 15), 0, "", 10, 0},
      {"version byte only", cut(1), 2012, handshake, 10, 0},
      {"version text without its zero byte", cut(n + 1), 2012, handshake, 10, 0},
      {"no thread id", cut(n + 2), 2012, handshake, 10, 0},
      {"thread id cut", cut(n + 5), 2012, handshake, 10, 0},
      {"scramble cut", cut(n + 10), 2012, handshake, 10, 0},
      {"scramble without its zero byte", cut(n + 14), 2012, handshake, 10, 0},
      {"an error packet instead", ErrPacket(1130, "Host 'x' is not allowed to connect"), 1130,
       "Host 'x' is not allowed to connect", 10, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Script script = {GreetWith(k.Body)};
    // A login step is scripted only where the greeting is accepted; after a bad one the client
    // must not send a reply.
    if (k.Error == 0) script.push_back(Login());
    script.push_back(Silent());
    ScriptedPeer peer({script});
    TMysqlClient client;
    AimAt(client, peer);
    EXPECT_EQ(client.Connect(), k.Error == 0) << client.LastError();
    EXPECT_EQ(client.Connected(), k.Error == 0);
    EXPECT_EQ(client.LastErrorNo(), k.Error);
    EXPECT_EQ(client.LastError(), k.Text);
    EXPECT_EQ(client.ProtocolVersion(), k.Protocol);
    EXPECT_EQ(client.ServerCapabilities(), k.Caps);
    if (k.Error == 0) {
      EXPECT_EQ(client.ThreadId(), 77u);
      EXPECT_EQ(client.ServerVersion(), spec.Version);
    }
  }
}

// A greeting of exactly n + 16 bytes carries the capabilities (second byte
// lost to the end of the packet) but not the language and status: those keep
// the values of the previous connection.
TEST(Greeting, ShortGreetingKeepsLanguageAndStatus) {
  GreetingSpec first = PlainGreeting(100), second = PlainGreeting(101);
  first.Language = 33;
  first.Status = 0x0022;
  // The capabilities go out low byte first as 04 20. The cut below removes the 20, so 0x0004 is
  // all that arrives.
  second.Capabilities = 0x2004;
  Bytes cut = Greeting(second);
  cut.resize(second.Version.size() + 16);
  // These OK packets carry no status. One that did would overwrite the status whose survival is
  // being tested.
  const Step okWithoutStatus = AnswerEach([](const Received&) { return std::vector<Bytes>{OkPacket(0, 0, -1)}; });
  ScriptedPeer peer({{Greet(first), Login(), okWithoutStatus}, {GreetWith(cut), Login(OkPacket(0, 0, -1)), okWithoutStatus}});
  TMysqlClient client;
  AimAt(client, peer);
  EXPECT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(client.ServerLanguage(), 33u);
  EXPECT_EQ(client.ServerStatus(), 0x0022u);
  client.SetUser("someone else");  // drops the transport; the server values stay
  EXPECT_FALSE(client.Connected());
  // Ping finds no transport and reconnects, which brings the client to the second script and its
  // shortened greeting. Thread 101 below proves it.
  EXPECT_TRUE(client.Ping()) << client.LastError();
  EXPECT_EQ(client.ThreadId(), 101u);
  EXPECT_EQ(client.ServerCapabilities(), 0x0004u);
  EXPECT_EQ(client.ServerLanguage(), 33u);
  EXPECT_EQ(client.ServerStatus(), 0x0022u);
  client.Close();
}

// ---------------------------------------------------------------------------
// Fake server: the authentication switch.

TEST(AuthSwitch, OldAndNativeMethodsAreAnsweredOthersAreRefused) {
  // Answered tells a client that replies to the switch, even with an empty packet, from one that
  // gives up without sending anything; Sent alone could not show the difference.
  struct Case {
    const char* Name;
    std::string Password;
    Bytes Switch;
    Bytes Verdict;      // the server's answer to the client's answer
    bool Answered;      // the client sends an answer
    std::string Sent;   // what it sends
    int32_t Error;      // 0: logged in
    bool SecureAuth = true;
  };
  // A bare 0xFE names no method and means the old scramble with the greeting's own challenge. The
  // explicit lengths, such as 9 for eight scramble bytes and a zero, keep the final zero byte in
  // the string. The native method needs SecureAuth and a full 20-byte challenge once there is a
  // password. A second switch is not followed, even though the first was answered.
  const std::vector<Case> cases = {
      {"single 0xFE: old scramble of the greeting's challenge", "oldpass", {0xFE}, OkPacket(), true,
       std::string("Z@EJTTZY\0", 9), 0},
      {"old method named, with a fresh challenge", "oldpass", SwitchTo("mysql_old_password", Challenge20),
       OkPacket(), true, std::string("AOCVPW[W\0", 9), 0},
      {"old method, empty password", "", SwitchTo("mysql_old_password", Challenge20), OkPacket(), true,
       std::string("\0", 1), 0},
      {"native method, empty password: empty answer", "", SwitchTo("mysql_native_password", Challenge20),
       OkPacket(), true, "", 0},
      {"answer refused by the server", "wrong", {0xFE}, ErrPacket(1045, "Access denied"), true,
       Scramble("wrong", "abcdefgh") + std::string(1, '\0'), 1045},
      {"a second switch", "oldpass", {0xFE}, {0xFE}, true, std::string("Z@EJTTZY\0", 9), 2012},
      {"native method with a password: the 20-byte answer of its challenge", "newpass",
       SwitchTo("mysql_native_password", Challenge20), OkPacket(), true, Answer41("newpass"), 0},
      {"native method refused by the server", "wrong", SwitchTo("mysql_native_password", Challenge20),
       ErrPacket(1045, "Access denied"), true, Answer41("wrong"), 1045},
      {"native method with a password, SecureAuth false", "newpass",
       SwitchTo("mysql_native_password", Challenge20), {}, false, "", 2012, false},
      {"native method with a challenge of 8", "newpass", SwitchTo("mysql_native_password", "abcdefgh"), {},
       false, "", 2012},
      {"unknown method", "oldpass", SwitchTo("caching_sha2_password", Challenge20), {}, false, "", 2012},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // The switch answers the login reply; the client's answer to it gets
    // the verdict.
    Script script = {Greet(), Login(k.Switch)};
    // Where no answer is due, the script goes straight on without waiting for one.
    if (k.Answered) script.push_back(Answer({k.Verdict}));
    script.push_back(Silent());
    ScriptedPeer peer({script});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetPassword(k.Password);
    client.SetSecureAuth(k.SecureAuth);
    EXPECT_EQ(client.Connect(), k.Error == 0) << client.LastError();
    EXPECT_EQ(client.LastErrorNo(), k.Error);
    if (k.Error == 2012) {
      EXPECT_EQ(client.LastError(), "Error in server handshake");
    }
    if (k.Error == 1045) {
      EXPECT_EQ(client.LastError(), "Access denied");
    }
    EXPECT_EQ(client.Connected(), k.Error == 0);
    client.Close();
    peer.Join();
    const std::vector<Received> packets = peer.Packets(0);
    if (k.Answered) {
      ASSERT_GE(packets.size(), 1u);
      // The login is one exchange with running numbers: greeting 0, login reply 1, switch 2,
      // answer 3.
      EXPECT_EQ(packets[0].Seq, 3);
      EXPECT_EQ(packets[0].Payload, ToBytes(k.Sent));
    }
    // After a failed login nothing more is sent; after a good one, the quit.
    EXPECT_EQ(packets.size(), (k.Answered ? 1u : 0u) + (k.Error == 0 ? 1u : 0u));
  }
}

// The challenge of the switch replaces the greeting's: a later change of user
// scrambles with it.
TEST(AuthSwitch, FreshChallengeIsKeptForTheConnection) {
  ScriptedPeer peer(
      {{Greet(), Login(SwitchTo("mysql_old_password", Challenge20)), Answer({OkPacket()}), AnswerEach(AlwaysOk)}});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetPassword("oldpass");
  ASSERT_TRUE(client.Connect()) << client.LastError();
  // The same password as in the login, so the scramble must come out as "AOCVPW[W", the value for
  // the switch's challenge; the greeting's challenge would give "Z@EJTTZY".
  ASSERT_TRUE(client.ChangeUser("u2", "oldpass", "")) << client.LastError();
  client.Close();
  peer.Join();
  // The commands after the answer to the switch.
  const std::vector<Received> all = peer.Packets(0);
  ASSERT_FALSE(all.empty());
  // The first recorded packet is the answer to the switch. The change of user and the quit remain.
  const std::vector<Received> packets(all.begin() + 1, all.end());
  ASSERT_EQ(packets.size(), 2u);
  // Command byte 0x11, the user "u2" and its zero, eight scramble bytes and their zero, and one
  // zero for the empty database: 1 + 3 + 8 + 1 + 1 = 14 bytes.
  EXPECT_EQ(packets[0].Payload, ToBytes(std::string("\x11u2\0AOCVPW[W\0\0", 14)));
}

// ---------------------------------------------------------------------------
// Fake server: reconnection is refused once while a transaction is open.

TEST(Reconnect, RefusedOnceWhileATransactionIsOpen) {
  struct Case {
    const char* Name;
    uint16_t GreetingStatus;
    bool QueryFirst;  // a result set arrives while autocommit is off
  };
  // The first case gets the transaction bit from the server. In the second the status is 0, so
  // autocommit is off, and the client itself notes a transaction when a result set arrives.
  const Case cases[] = {
      {"greeting reports an open transaction", ServerStatusInTrans, false},
      {"result set while autocommit is off", 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    std::vector<Script> scripts;
    // Two connections with different thread ids, so that the test can tell a reconnection from the
    // old connection.
    for (uint32_t thread : {200u, 201u}) {
      GreetingSpec g = PlainGreeting(thread);
      g.Status = k.GreetingStatus;
      scripts.push_back({Greet(g), Login(), AnswerEach([](const Received& r) {
                           return r.Payload[0] == CmdQuery ? OneRowResult() : std::vector<Bytes>{OkPacket(0, 0, -1)};
                         })});
    }
    ScriptedPeer peer(scripts);
    // An ASSERT returns from the function around it. Inside this lambda it ends one case, and the
    // loop still runs the next.
    [&] {
      TMysqlClient client;
      AimAt(client, peer);
      ASSERT_TRUE(client.Connect()) << client.LastError();
      if (k.QueryFirst) {
        bool executed = false;
        ASSERT_NE(client.Query("SELECT a FROM t", true, executed), nullptr) << client.LastError();
      }
      ASSERT_TRUE(client.ServerStatus() & ServerStatusInTrans);
      client.SetUser("v");  // drops the transport
      // The server has lost the open transaction along with the connection. Reconnecting silently
      // would hide that, so the first command fails instead.
      EXPECT_FALSE(client.Ping());
      EXPECT_FALSE(client.Connected());
      // The refusal clears the transaction bit, which is what lets the second Ping reconnect.
      EXPECT_FALSE(client.ServerStatus() & ServerStatusInTrans);
      EXPECT_EQ(client.LastErrorNo(), CrServerGoneError);
      EXPECT_EQ(client.ThreadId(), 200u);
      // Still one connection made: the refusal came before any attempt to reach the server.
      EXPECT_EQ(peer.Made(), 1);
      EXPECT_TRUE(client.Ping()) << client.LastError();
      EXPECT_EQ(client.ThreadId(), 201u);
    }();
  }
}

// ---------------------------------------------------------------------------
// Real server.

class RealLogin : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
  const RealServer& Server() const { return RealServer::Get(); }
  // Sets the target and the account without connecting, so a test can still change options that
  // are read at connect.
  void Aim(TMysqlClient& client, const std::string& user = NoPassUser, const std::string& password = "") {
    AimAtReal(client, user, password, GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Compression, RealLogin, ::testing::Bool(), CompressName);

TEST_P(RealLogin, AccountsAndPasswords) {
  struct Case {
    const char* User;
    const char* Password;
    int32_t Error;
    std::string TextStart, TextEnd;  // the server names the client's address in between
    bool SecureAuth = true;
  };
  // With SecureAuth off the new account is turned away with 1251, as it needs the 20-byte answer.
  // The old account gets in either way, because the old scramble is enough for it.
  const Case cases[] = {
      {NoPassUser, "", 0, "", ""},
      {OldUser, OldPassword, 0, "", ""},
      {OldUser, "wrong", 1045, "Access denied for user 'wc_old'@'", "' (using password: YES)"},
      {NewUser, NewPassword, 0, "", ""},
      {NewUser, "wrong", 1045, "Access denied for user 'wc_new'@'", "' (using password: YES)"},
      {NewUser, NewPassword, 1251,
       "Client does not support authentication protocol requested by server; consider upgrading "
       "MariaDB client",
       "", false},
      {OldUser, OldPassword, 0, "", "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.User) + " / " + k.Password + (k.SecureAuth ? "" : " / SecureAuth false"));
    TMysqlClient client;
    Aim(client, k.User, k.Password);
    client.SetSecureAuth(k.SecureAuth);
    EXPECT_EQ(client.Connect(), k.Error == 0) << client.LastError();
    EXPECT_EQ(client.LastErrorNo(), k.Error);
    const std::string text = client.LastError();
    EXPECT_EQ(text.substr(0, k.TextStart.size()), k.TextStart) << text;
    // Keeps the start and the end from overlapping in a text too short to hold both.
    EXPECT_GE(text.size(), k.TextStart.size() + k.TextEnd.size()) << text;
    // Without the min, a text shorter than TextEnd would make the unsigned subtraction wrap round,
    // and substr would throw instead of the test reporting a mismatch.
    EXPECT_EQ(text.substr(text.size() - std::min(text.size(), k.TextEnd.size())), k.TextEnd) << text;
    EXPECT_EQ(client.Connected(), k.Error == 0);
    if (k.Error != 0) continue;
    EXPECT_NE(client.ThreadId(), 0u);
    EXPECT_EQ(client.ProtocolVersion(), 10u);
    EXPECT_FALSE(client.ServerVersion().empty());
    EXPECT_EQ(client.Net().Compress(), GetParam());
    // One character more than the name takes in the '@', so a longer account name with the same
    // beginning does not pass.
    EXPECT_EQ(QueryValue(client, "SELECT CURRENT_USER()").substr(0, strlen(k.User) + 1),
              std::string(k.User) + "@");
  }
}

TEST_P(RealLogin, LocalSocketWithGreetingWait) {
  WIRECASK_REQUIRE_LOCAL_SOCKETS();
  TMysqlClient client;
  Aim(client);
  client.SetUseNamedPipe(true);
  client.SetUnixSocket(Server().Socket);
  client.SetConnectTimeout(5);
  ASSERT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(client.Net().TransportType(), VioNamedPipe);
  // After a connection through the local socket the host reads as ".", whatever Aim had set.
  EXPECT_EQ(client.Host(), ".");
  EXPECT_EQ(client.UnixSocket(), Server().Socket);
  EXPECT_TRUE(client.UseNamedPipe());
  // A reconnection goes back through the same socket.
  const uint32_t first = client.ThreadId();
  // Another user drops the transport, so the Ping below has to log in again.
  client.SetUser("wc_demo");
  ASSERT_TRUE(client.Ping()) << client.LastError();
  EXPECT_NE(client.ThreadId(), first);
  EXPECT_EQ(client.Net().TransportType(), VioNamedPipe);
  EXPECT_EQ(QueryValue(client, "SELECT @@socket"), Server().Socket);
}

TEST_P(RealLogin, MissingLocalSocket) {
  const std::string missing = "/tmp/wc-no-such-socket.sock";
  struct Case {
    bool TrySockets;
    bool Connected;
    int32_t Error;
    std::string Text;
  };
  // With TrySockets a missing socket falls back to TCP and the connect succeeds. Without it the
  // connect fails with 2017; the message shows at most 32 characters of the path, which the 27
  // used here do not reach, and ends with the system's error number.
  const Case cases[] = {
      {true, true, 0, ""},
      {false, false, 2017, "Can't open named pipe to host: .  pipe: " + missing.substr(0, 32) + " (2)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.TrySockets ? "with TrySockets" : "without");
    TMysqlClient client;
    Aim(client);
    client.SetUseNamedPipe(true);
    client.SetTrySockets(k.TrySockets);
    client.SetUnixSocket(missing);
    if (!k.TrySockets) client.SetHost("localhost");  // this machine's pipe: "." on Windows too
    EXPECT_EQ(client.Connect(), k.Connected);
    EXPECT_EQ(client.LastErrorNo(), k.Error);
    EXPECT_EQ(client.LastError(), k.Text);
    EXPECT_EQ(client.Net().TransportType(), k.Connected ? VioTcp : VioClosed);
    // The fallback also rewrites the settings: named pipe off and socket path empty. A failed
    // connect leaves both as they were.
    EXPECT_EQ(client.UseNamedPipe(), !k.Connected);
    EXPECT_EQ(client.UnixSocket(), k.Connected ? "" : missing);
  }
}

TEST_P(RealLogin, DatabaseAtLoginAndSelectDb) {
  TMysqlClient client;
  Aim(client);
  client.SetDb(Server().Db);  // not connected: only stored
  EXPECT_FALSE(client.Connected());
  ASSERT_TRUE(client.Connect()) << client.LastError();
  EXPECT_EQ(QueryValue(client, "SELECT DATABASE()"), Server().Db);

  EXPECT_TRUE(client.SelectDb("mysql")) << client.LastError();
  EXPECT_EQ(client.Db(), "mysql");
  EXPECT_EQ(QueryValue(client, "SELECT DATABASE()"), "mysql");

  EXPECT_FALSE(client.SelectDb("wc_no_such_db"));
  EXPECT_EQ(client.LastErrorNo(), 1049);
  EXPECT_EQ(client.LastError(), "Unknown database 'wc_no_such_db'");
  // A refused selection changes nothing: the stored name, the server's current database and the
  // connection all stay.
  EXPECT_EQ(client.Db(), "mysql");
  EXPECT_TRUE(client.Connected());

  client.SetDb(Server().Db);  // connected: selected at once
  EXPECT_EQ(QueryValue(client, "SELECT DATABASE()"), Server().Db);

  TMysqlClient refused;
  Aim(refused);
  refused.SetDb("wc_no_such_db");
  // At login the same unknown database fails the whole connect; the client is not left logged in
  // without a database.
  EXPECT_FALSE(refused.Connect());
  EXPECT_EQ(refused.LastErrorNo(), 1049);
  EXPECT_FALSE(refused.Connected());
}

TEST_P(RealLogin, PropertyWritesThatDropTheTransport) {
  const bool compress = GetParam();
  // Closes says whether the write itself drops the transport, ReconnectWorks whether the Ping
  // after it succeeds, and TransportAfter what the client then runs on.
  struct Case {
    const char* Name;
    std::function<void(TMysqlClient&)> Write;
    bool Closes;
    bool ReconnectWorks;
    uint8_t TransportAfter;
  };
  const RealServer& s = Server();
  // The cases capture this, `s` and `compress` by reference, so all three must be declared before
  // the table and outlive it.
  const ClosedPort closed;
  // Writing the value already held changes nothing, while a different one drops the transport at
  // once, before any command. The other port and the other password cannot log in again, so these
  // two end closed.
  const std::vector<Case> cases = {
      {"same host", [&](TMysqlClient& c) { c.SetHost(s.Host); }, false, true, VioTcp},
      {"same port", [&](TMysqlClient& c) { c.SetPort(s.Port); }, false, true, VioTcp},
      {"other host", [](TMysqlClient& c) { c.SetHost("localhost"); }, true, true, VioTcp},
      {"other port", [&](TMysqlClient& c) { c.SetPort(closed.Port()); }, true, false, VioClosed},
      {"other user", [](TMysqlClient& c) { c.SetUser("wc_demo"); }, true, true, VioTcp},
      {"other password", [](TMysqlClient& c) { c.SetPassword("x"); }, true, false, VioClosed},
      {"compression toggled", [&](TMysqlClient& c) { c.SetCompress(!compress); }, true, true, VioTcp},
      {"socket path without UseNamedPipe", [](TMysqlClient& c) { c.SetUnixSocket("/x"); }, false, true,
       VioTcp},
      {"options read at connect only",
       [](TMysqlClient& c) {
         c.SetTrySockets(true);
         c.SetConnectTimeout(7);
         c.SetShouldReconnect(true);
         c.SetClientFlag(ClientBaseFlags);
       },
       false, true, VioTcp},
      {"UseNamedPipe set",
       [&](TMysqlClient& c) {
         // A socket path alone leaves the TCP connection open, as an earlier case shows. Turning
         // on UseNamedPipe is what drops it, and the path is then already there for the
         // reconnection.
         c.SetUnixSocket(s.Socket);
         c.SetUseNamedPipe(true);
       },
       true, true, VioNamedPipe},
  };
  for (const Case& k : cases) {
    // The server's pipe is its local socket, which Windows does not have.
    if (k.TransportAfter == VioNamedPipe && !net::HasLocalSockets()) continue;
    SCOPED_TRACE(k.Name);
    TMysqlClient client;
    Aim(client);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    const uint32_t thread = client.ThreadId();
    k.Write(client);
    EXPECT_EQ(client.Connected(), !k.Closes);
    EXPECT_EQ(client.ThreadId(), thread);  // a dropped transport keeps the server values
    // On an open transport this is a plain ping; on a dropped one it first has to log in with the
    // new values.
    EXPECT_EQ(client.Ping(), k.ReconnectWorks) << client.LastError();
    EXPECT_EQ(client.Net().TransportType(), k.TransportAfter);
    if (k.ReconnectWorks) {
      // A new thread id means a new connection, so it must differ exactly where the write closed
      // the old one.
      EXPECT_EQ(client.ThreadId() != thread, k.Closes);
    }
  }
}

// A local-socket peer that greets and hangs up: the greeting can still be
// read, but the login reply can no longer be sent. The failed connect must
// leave a cause.
TEST(LoginReply, ThatCannotBeSentIsALostConnection) {
  WIRECASK_REQUIRE_LOCAL_SOCKETS();
  const std::string path = SocketPathFor("gone");
  // Set on the peer's side and polled by the client's write observer, hence atomic.
  std::atomic<bool> gone{false};
  // The steps run in order, so `gone` turns true only after the hangup. A client that waits for it
  // writes into a socket whose other end is already closed.
  ScriptedPeer peer(path, {{Greet(), Hangup(), [&gone](Peer&) { gone = true; }}});
  TMysqlClient client;
  client.SetUseNamedPipe(true);
  client.SetUnixSocket(path);
  client.SetUser("u");
  // The reply leaves only once the peer has gone.
  client.Net().Vio().SetWriteObserver([&gone](int32_t) {
    while (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE(client.RealConnect("localhost", "u", "", "", 0, path, false, client.ClientFlag()));
  // The greeting was read without trouble, so the failed write is the only source of an error. It
  // must be reported as a lost connection and not leave the number at 0.
  EXPECT_EQ(client.LastErrorNo(), 2013);
  EXPECT_EQ(client.LastError(), "Lost connection to MySQL server during query");
  EXPECT_FALSE(client.Connected());
}
