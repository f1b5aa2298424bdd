// The 4.1 layout's login against the scripted peer: when it is spoken, its
// login reply and change of user byte for byte, the authentication switch
// and caching_sha2_password's fast path, and the full path refused outside
// TLS (the full path itself: tests/ssl/test_auth41_keys.cpp).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientSessions.h"
#include "Layout41.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlScramble.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// The zero byte is added as a counted string because a "\0" literal would append nothing.
Bytes Text(const std::string& text) { return ToBytes(text + std::string(1, '\0')); }

// A helper that returns a value can't use ASSERT_TRUE, so a failed scramble is reported by
// EXPECT_TRUE and the answer is returned all the same.
std::string NativeAnswer(const std::string& password, const std::string& challenge = Nonce20) {
  std::string answer;
  EXPECT_TRUE(Scramble41(password, challenge, answer));
  return answer;
}

// The counterpart for caching_sha2_password. Its answer is 32 bytes long, the native one 20.
std::string Sha256Answer(const std::string& password, const std::string& challenge = Nonce20) {
  std::string answer;
  EXPECT_TRUE(ScrambleSha256(password, challenge, answer));
  return answer;
}

// The 32 bytes before the user: flags, the largest packet (MaxPacketSize,
// 64 MiB by default), the character set and 23 zero bytes.
Bytes Prefix41(uint32_t flags, uint8_t charset) {
  Bytes p;
  // Low byte first, whatever the byte order of the host.
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(flags >> (8 * i)));
  // 0x04000000 with its low byte first is 67108864, the 64 MiB. With the flags before it and the
  // zeros behind it the prefix comes to 4 + 4 + 1 + 23 = 32 bytes.
  p.insert(p.end(), {0x00, 0x00, 0x00, 0x04, charset});
  p.insert(p.end(), 23, 0);
  return p;
}

// The length goes into a single byte, so the answer must stay below 256 bytes: 0x14 before a
// native answer, 0x20 before a SHA-256 one.
Bytes WithLength(const std::string& answer) { return Concat({{static_cast<uint8_t>(answer.size())}, ToBytes(answer)}); }

// 0xFE, the method and its challenge.
Bytes SwitchTo(const std::string& method, const std::string& challenge) {
  return Concat({{0xFE}, Text(method), Text(challenge)});
}

// The flags expected in each 4.1 login reply here. A case adds ClientConnectWithDb or
// ClientMultiStatements when it sets a database or allows several statements.
constexpr uint32_t Flags41 =
    ClientBaseFlags | ClientProtocol41 | ClientSecureConnection | ClientMultiResults | ClientPluginAuth;

// Also 20 bytes long but different from Nonce20, so an answer computed from the greeting's
// challenge instead of the switch's does not match.
const std::string OtherNonce = "otherNONCE9876543210";

}  // namespace

TEST(Login41, ReplyByteForByte) {
  struct Case {
    const char* Name;
    GreetingSpec Greeting;
    std::string Password, Db, CharacterSet;
    bool MultiStatements;
    Bytes Reply;
  };
  // The optional parts follow the settings: an empty database leaves out both its flag and its
  // text, an empty password shrinks the answer to a lone zero length, and an empty character set
  // gives 45. The method named last is the one the answer was computed with, which in the last
  // case is not the one the server asked for.
  const std::vector<Case> cases = {
      {"native method, a database, latin1", Greeting41(), "pw", "d", "latin1", false,
       Concat({Prefix41(Flags41 | ClientConnectWithDb, 8), Text("u"), WithLength(NativeAnswer("pw")), Text("d"),
               Text("mysql_native_password")})},
      {"caching_sha2_password, no password, several statements, utf8mb4 by default",
       Greeting41("caching_sha2_password"), "", "", "", true,
       Concat({Prefix41(Flags41 | ClientMultiStatements, 45), Text("u"), {0}, Text("caching_sha2_password")})},
      {"caching_sha2_password with a password: the SHA-256 answer", Greeting41("caching_sha2_password"), "pw",
       "", "UTF8MB3", false,
       Concat({Prefix41(Flags41, 33), Text("u"), WithLength(Sha256Answer("pw")), Text("caching_sha2_password")})},
      {"a method this client lacks: the native answer, named", Greeting41("client_ed25519"), "pw", "", "koi8r",
       false,
       Concat({Prefix41(Flags41, 7), Text("u"), WithLength(NativeAnswer("pw")), Text("mysql_native_password")})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // Behind the login each further packet also gets an OK in the 4.1 form, so whatever the client
    // sends before it closes is answered in the layout it now reads.
    ScriptedPeer peer({{Greet(k.Greeting), Login(OkPacket41()), AnswerEach([](const Received&) {
                          return std::vector<Bytes>{OkPacket41()};
                        })}});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetProtocol41(true);
    client.SetPassword(k.Password);
    client.SetDb(k.Db);
    client.SetCompress(false);
    client.SetMultiStatements(k.MultiStatements);
    client.SetCharacterSet(k.CharacterSet);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    EXPECT_TRUE(client.Layout41());
    // The upper half of the capabilities: 0x000B is 1 + 2 + 8, so bits 16, 17 and 19 of the whole
    // value are set.
    EXPECT_EQ(client.ServerCapabilities() >> 16, 0x000Bu);
    client.Close();
    peer.Join();
    EXPECT_EQ(Hex(peer.LoginReply(0)), Hex(k.Reply));
    // The layout belongs to the connection and is forgotten when it closes.
    EXPECT_FALSE(client.Layout41());
  }
}

// Without Protocol41, or from a server that cannot speak the layout, the
// login is the 3.23 one: 2 bytes of flags, then 3 of packet size.
TEST(Login41, OlderLayoutUnlessAskedForAndOffered) {
  // This greeting still offers ClientProtocol41, so the version alone must rule the layout out.
  GreetingSpec old = Greeting41();
  old.Version = "4.0.27";
  GreetingSpec notOffered = Greeting41();
  // The complement is wider than the 16-bit field, hence the cast. Only the one bit is cleared and
  // the version stays as it was.
  notOffered.Capabilities &= static_cast<uint16_t>(~ClientProtocol41);
  GreetingSpec noVersion = Greeting41();
  noVersion.Version = "fake";
  struct Case {
    const char* Name;
    GreetingSpec Greeting;
    bool Protocol41;
  };
  // Each case breaks just one of the conditions, so none of them can hide behind another.
  const Case cases[] = {{"not asked for", Greeting41(), false},
                        {"a 4.0 server", old, true},
                        {"not offered", notOffered, true},
                        {"no version number", noVersion, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    ScriptedPeer peer({{Greet(k.Greeting), Login(), AnswerEach(AlwaysOk)}});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetProtocol41(k.Protocol41);
    client.SetCompress(false);
    ASSERT_TRUE(client.Connect()) << client.LastError();
    EXPECT_FALSE(client.Layout41());
    // The first greeting is the one that gives 0x000B when the layout is asked for; here its upper
    // half is left at 0.
    EXPECT_EQ(client.ServerCapabilities() >> 16, 0u);
    client.Close();
    peer.Join();
    // The flags read 0xA085 with the low byte first, and ClientProtocol41 (0x0200) is not among
    // them.
    EXPECT_EQ(Hex(peer.LoginReply(0)), Hex(Concat({{0x85, 0xA0, 0, 0, 0}, Text("u"), {0, 0}})));
  }
}

// Each case plays one login up to its verdict, then compares the error, the state of the
// connection and the packets sent behind the login reply.
TEST(Auth41, SwitchesAndCachingSha2FastPath) {
  struct Case {
    const char* Name;
    std::string Method;             // of the greeting
    std::vector<Bytes> FirstAnswer;  // to the login reply
    // Has as many entries as Sent, since the peer waits for a packet before it gives each of these
    // answers.
    std::vector<std::vector<Bytes>> Later;  // each answers one packet of the client
    std::vector<Bytes> Sent;        // what the client sends after its login reply
    int32_t Error;
  };
  // 0x01 opens a packet of more data, and the byte behind it is the verdict: 3 for done, 4 for the
  // full path. The old method scrambles with only the first 8 bytes of a challenge ("otherNON" of
  // OtherNonce) and its answer ends in a zero byte, unlike the others. An unknown method is an
  // error in a switch, while in a greeting it is met with the native answer.
  const std::vector<Case> cases = {
      {"fast path: the verdict, then the OK", "caching_sha2_password", {{0x01, 0x03}, OkPacket41()}, {}, {}, 0},
      {"switch from the native method to caching_sha2_password with its nonce", "mysql_native_password",
       {SwitchTo("caching_sha2_password", OtherNonce)}, {{{0x01, 0x03}, OkPacket41()}},
       {ToBytes(Sha256Answer("pw", OtherNonce))}, 0},
      {"switch to the native method", "caching_sha2_password", {SwitchTo("mysql_native_password", OtherNonce)},
       {{OkPacket41()}}, {ToBytes(NativeAnswer("pw", OtherNonce))}, 0},
      {"switch to the old method: its scramble", "mysql_native_password",
       {SwitchTo("mysql_old_password", OtherNonce)}, {{OkPacket41()}},
       {Text(Scramble("pw", OtherNonce.substr(0, 8)))}, 0},
      {"a lone 0xFE: the old scramble of the greeting's challenge", "mysql_native_password", {{0xFE}},
       {{OkPacket41()}}, {Text(Scramble("pw", Nonce20.substr(0, 8)))}, 0},
      {"a switch after a switch", "mysql_native_password", {SwitchTo("mysql_native_password", OtherNonce)},
       {{SwitchTo("mysql_native_password", Nonce20)}}, {ToBytes(NativeAnswer("pw", OtherNonce))},
       CrServerHandshakeErr},
      {"a method this client lacks", "mysql_native_password", {SwitchTo("client_ed25519", OtherNonce)}, {}, {},
       WcAuthMethodUnknown},
      {"the verdict refused by the server after the fast path", "caching_sha2_password",
       {{0x01, 0x03}, ErrPacket(1045, "Access denied")}, {}, {}, 1045},
      {"a verdict other than done or full", "caching_sha2_password", {{0x01, 0x07}}, {}, {}, CrServerLost},
      {"more data for the native method", "mysql_native_password", {{0x01, 0x03}}, {}, {}, CrServerLost},
      {"the full path outside TLS without AllowPublicKeyRequest", "caching_sha2_password", {{0x01, 0x04}}, {},
       {}, WcPasswordNeedsTls},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // Then sends the first answer right behind the login reply, without waiting for another
    // packet.
    Script script = {Greet(Greeting41(k.Method)), TakeLoginReply(), Then(k.FirstAnswer)};
    for (const std::vector<Bytes>& answer : k.Later) script.push_back(Answer(answer));
    script.push_back(Silent());
    ScriptedPeer peer({script});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetProtocol41(true);
    client.SetPassword("pw");
    EXPECT_EQ(client.Connect(), k.Error == 0) << client.LastError();
    EXPECT_EQ(client.LastErrorNo(), k.Error) << client.LastError();
    EXPECT_EQ(client.Connected(), k.Error == 0);
    if (k.Error == WcAuthMethodUnknown) {
      EXPECT_NE(client.LastError().find("'client_ed25519'"), std::string::npos) << client.LastError();
    }
    client.Close();
    peer.Join();
    std::vector<Received> packets = peer.Packets(0);
    // Only a connection that was established says goodbye. Its quit is taken off so that the rest
    // can be compared with Sent; no character set was chosen, and no SET NAMES is expected either.
    if (k.Error == 0) {
      ASSERT_FALSE(packets.empty());
      EXPECT_EQ(packets.back().Payload, Bytes{CmdQuit});
      packets.pop_back();
    }
    // Nothing else went out: no password after a refusal.
    ASSERT_EQ(packets.size(), k.Sent.size());
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(Hex(packets[i].Payload), Hex(k.Sent[i]));
      // Both sides share one count during the login: greeting 0, login reply 1, switch 2, answer
      // 3. A second answer would be 5.
      EXPECT_EQ(packets[i].Seq, 3 + 2 * i);
    }
  }
}

// The change of user in the 4.1 layout: behind the database the character
// set and the method; a switch to caching_sha2_password is followed.
TEST(Auth41, ChangeUserCarriesCharsetAndMethod) {
  // The answers are used up in order: OK for SET NAMES, the switch for the change of user, verdict
  // and OK for the SHA-256 answer, then an OK for each packet that is left.
  ScriptedPeer peer({{Greet(Greeting41()), Login(OkPacket41()), Answer({OkPacket41()}),
                      Answer({SwitchTo("caching_sha2_password", OtherNonce)}), Answer({{0x01, 0x03}, OkPacket41()}),
                      AnswerEach([](const Received&) { return std::vector<Bytes>{OkPacket41()}; })}});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetProtocol41(true);
  client.SetCharacterSet("latin1");
  ASSERT_TRUE(client.Connect()) << client.LastError();
  // The login went without a password, so "pw" can reach the packets below only through this call.
  ASSERT_TRUE(client.ChangeUser("v", "pw", "db")) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(client.User(), "v");
  client.Close();
  peer.Join();
  const std::vector<Received> packets = peer.Packets(0);
  // SET NAMES after the login, the change of user, the answer to the switch,
  // SET NAMES again, the quit.
  ASSERT_EQ(packets.size(), 5u);
  // The first answer still uses the greeting's challenge and method. The character set takes two
  // bytes here, low byte first, where the login reply has one.
  EXPECT_EQ(Hex(packets[1].Payload), Hex(Concat({{CmdChangeUser}, Text("v"), WithLength(NativeAnswer("pw")),
                                                 Text("db"), {8, 0}, Text("mysql_native_password")})));
  EXPECT_EQ(Hex(packets[2].Payload), Hex(ToBytes(Sha256Answer("pw", OtherNonce))));
  // The command starts the count again at 0 and the switch is 1, so the answer to it is 2.
  EXPECT_EQ(packets[2].Seq, 2);
}
