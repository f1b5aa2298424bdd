// The TLS transport: the switch after the greeting, the context (protocol,
// cipher list, verification of the server's certificate and name, client
// certificate and key), the error text from OpenSSL's queue, and the refusal
// to fall back to clear text.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <unistd.h>

#include "ClientSessions.h"
#include "TlsClient.h"
#include "TlsSide.h"
#include "RealServer.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlVio.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// What the server itself reports about the TLS session of this connection.
std::string ServerStatus(TMysqlClient& client, const char* variable) {
  return QueryValue(client, std::string("SHOW SESSION STATUS LIKE '") + variable + "'", 1);
}

// The shape of the text ReportSslErrors makes: error string, file, line and
// data, ended by a backslash and the letter n.
void ExpectOpenSslText(const TMysqlClient& client, const std::string& reason) {
  const std::string text = client.LastError();
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(OpenSSL: error:[0-9A-F]{8}:[^:]*:[^:]*:[^:]*:[^:]*:-?[0-9]+:.*\\n)")))
      << text;
  EXPECT_NE(text.find(reason), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(client.LastErrorNo(), 0);
  EXPECT_LE(text.size(), 200u);
}

// A failed switch never drops the request for TLS: the next automatic
// reconnection must not log in over clear text.
void ExpectStillAsksForTls(const TMysqlClient& client) {
  EXPECT_FALSE(client.Connected());
  EXPECT_TRUE(client.UseSsl());
  EXPECT_TRUE(client.ClientFlag() & ClientSsl);
}

class TlsRealServer : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
};

INSTANTIATE_TEST_SUITE_P(Compression, TlsRealServer, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(TlsRealServer, LoginQueryAndStoredResultInsideTls) {
  // The certificate names both: the name and the address are each checked.
  for (const std::string& host : {RealServer::Get().Host, std::string("localhost")}) {
    SCOPED_TRACE(host);
    TMysqlClient client;
    AskForTls(client, GetParam(), host);
    // wc_ssl is refused by the server unless the login came over TLS.
    ASSERT_TRUE(ConnectAs(client, SslUser, RealServer::Get().Db)) << client.LastError();
    EXPECT_EQ(client.Net().TransportType(), VioSsl);
    EXPECT_EQ(client.Net().Compress(), GetParam());
    EXPECT_FALSE(client.SslCipher().empty());
    EXPECT_EQ(ServerStatus(client, "Ssl_cipher"), client.SslCipher());
    const std::string version = ServerStatus(client, "Ssl_version");
    EXPECT_TRUE(version == "TLSv1.2" || version == "TLSv1.3") << version;

    bool executed = false;
    std::unique_ptr<TMysqlResult> result =
        client.Query("SELECT seq, REPEAT('x', seq) FROM seq_1_to_2000", true, executed);
    ASSERT_TRUE(result) << client.LastError();
    EXPECT_TRUE(result->Stored());
    EXPECT_EQ(result->RowsCount(), 2000u);
    result->Last();
    result->FetchLengths();
    EXPECT_STREQ(result->FieldValue(0), "2000");
    EXPECT_EQ(result->FieldLength(1), 2000u);
  }
}

// An account with the 4.1 hash: the 20-byte answer goes inside TLS.
TEST_P(TlsRealServer, FourOneHashAccountInsideTls) {
  struct Case {
    const char* Password;
    int32_t Error;
  };
  const Case cases[] = {{NewPassword, 0}, {"wrong", 1045}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Password);
    TMysqlClient client;
    AskForTls(client, GetParam());
    EXPECT_EQ(client.RealConnect(client.Host(), NewUser, k.Password, RealServer::Get().Db, client.Port(), "",
                                 false, client.ClientFlag()),
              k.Error == 0)
        << client.LastError();
    EXPECT_EQ(client.LastErrorNo(), k.Error) << client.LastError();
    if (k.Error != 0) continue;
    EXPECT_EQ(client.Net().TransportType(), VioSsl);
    EXPECT_EQ(client.Net().Compress(), GetParam());
    EXPECT_EQ(ServerStatus(client, "Ssl_cipher"), client.SslCipher());
    EXPECT_EQ(QueryValue(client, "SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"), NewUser);
  }
}

TEST_P(TlsRealServer, CipherListIsHonoured) {
  struct Case {
    const char* List;
    const char* Cipher;  // the one that must be in use
    const char* Version;
  };
  const Case cases[] = {
      // An older cipher alone holds the connection to TLS 1.2.
      {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256", "TLSv1.2"},
      {"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", "TLSv1.3"},
      // Both kinds: the TLS 1.3 suite named wins over every default suite.
      {"ECDHE-RSA-AES256-GCM-SHA384:TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", "TLSv1.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.List);
    TMysqlClient client;
    AskForTls(client, GetParam());
    client.SetSslCipher(c.List);
    ASSERT_TRUE(ConnectAs(client, SslUser)) << client.LastError();
    EXPECT_EQ(client.SslCipher(), c.Cipher);
    EXPECT_EQ(ServerStatus(client, "Ssl_cipher"), c.Cipher);
    EXPECT_EQ(ServerStatus(client, "Ssl_version"), c.Version);
  }
}

TEST_P(TlsRealServer, TrustedCaFromADirectory) {
  TMysqlClient client;
  AskForTls(client, GetParam());
  client.SetSslCa("");
  client.SetSslCaPath(RealServer::Get().Certs);  // holds the CA under its hash name
  ASSERT_TRUE(ConnectAs(client, SslUser)) << client.LastError();
  EXPECT_EQ(client.Net().TransportType(), VioSsl);
}

TEST_P(TlsRealServer, ClientCertificateForX509Account) {
  struct Case {
    const char* Cert;
    const char* Key;
  };
  // An empty key: the key is read from the certificate file.
  const Case cases[] = {{"client-cert.pem", "client-key.pem"}, {"client-combined.pem", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Cert);
    TMysqlClient client;
    AskForTls(client, GetParam());
    client.SetSslCert(CertFile(c.Cert));
    client.SetSslKey(*c.Key ? CertFile(c.Key) : std::string());
    ASSERT_TRUE(ConnectAs(client, X509User)) << client.LastError();
    EXPECT_EQ(QueryValue(client, "SELECT CURRENT_USER()"), std::string(X509User) + "@%");
  }
}

TEST_P(TlsRealServer, AccountsThatRequireTlsRefuseLessThanTheyRequire) {
  // Without TLS at all, and with TLS but without a client certificate.
  for (const bool useSsl : {false, true}) {
    SCOPED_TRACE(useSsl);
    TMysqlClient client;
    AskForTls(client, GetParam());
    client.SetUseSsl(useSsl);
    EXPECT_FALSE(ConnectAs(client, useSsl ? X509User : SslUser));
    EXPECT_EQ(client.LastErrorNo(), 1045) << client.LastError();
    EXPECT_FALSE(client.Connected());
  }
}

TEST_P(TlsRealServer, ContextOrHandshakeFailureIsReportedFromOpenSsl) {
  struct Case {
    const char* What;
    const char* Ca;
    const char* Cert;
    const char* Key;
    const char* Cipher;
    const char* Reason;  // part of OpenSSL's error string
  };
  const Case cases[] = {
      {"server certificate from another CA", "other-ca.pem", "", "", "", "certificate verify failed"},
      {"key does not match the certificate", "ca.pem", "client-cert.pem", "mismatched-key.pem", "", "key values mismatch"},
      {"key file cannot be read", "ca.pem", "client-cert.pem", "/no-such-key.pem", "", "No such file"},
      {"key file holds no key", "ca.pem", "client-cert.pem", "ca.pem", "", "PEM"},
      {"certificate file cannot be read", "ca.pem", "/no-such-cert.pem", "", "", "No such file"},
      {"cipher list names nothing known", "ca.pem", "", "", "NO-SUCH-CIPHER", "no cipher match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TMysqlClient client;
    AskForTls(client, GetParam());
    client.SetSslCa(CertFile(c.Ca));
    // A name starting with a slash is taken as it stands (a short path keeps
    // the text below its 200-character limit).
    auto file = [](const char* name) { return *name == '/' ? std::string(name) : CertFile(name); };
    if (*c.Cert) client.SetSslCert(file(c.Cert));
    if (*c.Key) client.SetSslKey(file(c.Key));
    client.SetSslCipher(c.Cipher);
    EXPECT_FALSE(ConnectAs(client, X509User));
    ExpectOpenSslText(client, c.Reason);
    ExpectStillAsksForTls(client);
    EXPECT_EQ(client.SslCipher(), c.Cipher);
  }
}

// Trusted certificates that cannot be loaded end the switch with a cause
// that names them; the system's trust store never stands in for them.
TEST_P(TlsRealServer, TrustedCertificatesThatCannotBeLoadedFailTheSwitch) {
  struct Case {
    const char* What;
    std::string Ca;
    std::string CaPath;
    std::string Named;   // the file or directory the text must name
    const char* Reason;  // and why it cannot be loaded
  };
  const Case cases[] = {
      {"CA file missing", "/no-such-ca.pem", "", "'/no-such-ca.pem'", "No such file"},
      {"CA file holds no certificate", CertFile("client-key.pem"), "", "client-key.pem'", "no certificate"},
      {"CA directory missing", "", "/no-such-ca-dir", "'/no-such-ca-dir'", "No such file"},
      {"CA directory is a file", "", CertFile("ca.pem"), "ca.pem'", "Not a directory"},
      {"good CA file, missing directory", CertFile("ca.pem"), "/no-such-ca-dir", "'/no-such-ca-dir'", "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TMysqlClient client;
    AskForTls(client, GetParam());
    client.SetSslCa(c.Ca);
    client.SetSslCaPath(c.CaPath);
    EXPECT_FALSE(ConnectAs(client, SslUser));
    EXPECT_EQ(client.LastErrorNo(), WcSslSetupFailed) << client.LastError();
    const std::string text = client.LastError();
    EXPECT_EQ(text.rfind("SSL connection error: cannot load the CA ", 0), 0u) << text;
    EXPECT_NE(text.find(c.Named), std::string::npos) << text;
    EXPECT_NE(text.find(c.Reason), std::string::npos) << text;
    ExpectStillAsksForTls(client);
  }
}

// A refused server certificate says why.
TEST_P(TlsRealServer, VerificationFailureCarriesTheReason) {
  char emptyDir[] = "/tmp/wirecask-no-ca-XXXXXX";
  ASSERT_NE(::mkdtemp(emptyDir), nullptr);
  struct Case {
    const char* What;
    std::string Ca;
    std::string CaPath;
    const char* Reason;
  };
  // The server sends its chain up to the test CA, which nothing here trusts.
  const char* untrustedRoot = "self-signed certificate in certificate chain";
  const Case cases[] = {
      {"another CA trusted", CertFile("other-ca.pem"), "", untrustedRoot},
      {"issuer in no trusted directory", "", emptyDir, untrustedRoot},
      // Neither given: the system's trust store, which lacks the test CA.
      {"issuer unknown to the system", "", "", untrustedRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TMysqlClient client;
    AskForTls(client, GetParam());
    client.SetSslCa(c.Ca);
    client.SetSslCaPath(c.CaPath);
    EXPECT_FALSE(ConnectAs(client, SslUser));
    ExpectOpenSslText(client, "certificate verify failed");
    // The reason is the text's data part, right before its end.
    EXPECT_NE(client.LastError().find(std::string(":") + c.Reason + "\\n"), std::string::npos)
        << client.LastError();
    ExpectStillAsksForTls(client);
  }
  ::rmdir(emptyDir);
}

TEST_P(TlsRealServer, SecondAndConcurrentConnectionsInOneProcess) {
  TMysqlClient first, second;
  AskForTls(first, GetParam());
  AskForTls(second, GetParam());
  ASSERT_TRUE(ConnectAs(first, SslUser)) << first.LastError();
  ASSERT_TRUE(ConnectAs(second, SslUser)) << second.LastError();
  EXPECT_NE(first.ThreadId(), second.ThreadId());
  EXPECT_EQ(QueryValue(first, "SELECT 1"), "1");
  EXPECT_EQ(QueryValue(second, "SELECT 2"), "2");
  // A closed connection takes nothing from the other, and opens again.
  first.Close();
  EXPECT_EQ(QueryValue(second, "SELECT 3"), "3");
  ASSERT_TRUE(first.Connect()) << first.LastError();
  EXPECT_EQ(first.Net().TransportType(), VioSsl);
  EXPECT_EQ(QueryValue(first, "SELECT 4"), "4");
}

// The local socket stands for a named pipe, which has no TLS: the switch
// fails with an error of the client's own that says so.
TEST_P(TlsRealServer, SwitchOnLocalSocketFailsWithOwnError) {
  TMysqlClient client;
  AskForTls(client, GetParam());
  client.SetUseNamedPipe(true);
  client.SetUnixSocket(RealServer::Get().Socket);
  EXPECT_FALSE(ConnectAs(client, SslUser));
  EXPECT_EQ(client.LastErrorNo(), WcSslSetupFailed) << client.LastError();
  EXPECT_EQ(client.LastError(), "SSL connection error: SSL cannot be used over a named pipe");
  ExpectStillAsksForTls(client);
}

// Inside TLS, a connection killed while idle is found before the next
// statement (the server's close is at the socket, under the TLS layer) and
// replaced by a new TLS connection that answers it.
TEST_P(TlsRealServer, IdleConnectionKilledIsReplacedBeforeTheStatement) {
  TMysqlClient victim, killer;
  AskForTls(victim, GetParam());
  AskForTls(killer, GetParam());
  victim.SetShouldReconnect(true);
  victim.SetUser(SslUser);
  ASSERT_TRUE(victim.Connect()) << victim.LastError();
  ASSERT_TRUE(ConnectAs(killer, SslUser)) << killer.LastError();
  const uint32_t first = victim.ThreadId();
  ASSERT_TRUE(killer.Kill(first)) << killer.LastError();
  ASSERT_FALSE(victim.Net().WaitReadable(10));  // the server's close has arrived
  const std::string id = QueryValue(victim, "SELECT CONNECTION_ID()");
  EXPECT_EQ(id, std::to_string(victim.ThreadId()));
  EXPECT_NE(victim.ThreadId(), first);
  EXPECT_EQ(victim.Net().TransportType(), VioSsl);
}

// Kills the connection from a second client, then sends a large statement
// on it. The exit code tells what happened.
int WriteAfterServerHasGone(bool compress) {
  TMysqlClient victim, killer;
  AskForTls(victim, compress);
  AskForTls(killer, compress);
  if (!ConnectAs(victim, SslUser) || !ConnectAs(killer, SslUser)) return 2;
  const uint32_t id = victim.ThreadId();
  if (!killer.Kill(id)) return 3;
  const std::string gone =
      "SELECT COUNT(*) FROM information_schema.processlist WHERE id = " + std::to_string(id);
  for (int i = 0; i < 500 && QueryValue(killer, gone) != "0"; ++i) ::usleep(10000);
  bool executed = false;
  if (victim.Query("SELECT '" + std::string(4 << 20, 'x') + "'", true, executed)) return 4;
  const int32_t error = victim.LastErrorNo();
  return error == CrServerLost || error == CrServerGoneError ? 0 : 5;
}

// An error, and no SIGPIPE (left at its default action here).
TEST_P(TlsRealServer, WriteAfterServerHasGoneFailsWithoutSignal) {
  EXPECT_EXIT(std::_Exit(WriteAfterServerHasGone(GetParam())), ::testing::ExitedWithCode(0), "");
}

TEST(TlsPlainServer, RefusedBeforeLoginAndOnReconnection) {
  WIRECASK_REQUIRE_SERVER();
  OwnServer plain(false);
  ASSERT_TRUE(plain.Started());
  TMysqlClient client;
  AskForTls(client, false);
  client.SetPort(plain.Port());
  EXPECT_FALSE(ConnectAs(client, NoPassUser));
  EXPECT_EQ(client.LastErrorNo(), WcSslNotOffered);
  EXPECT_NE(client.LastError().find("does not support SSL"), std::string::npos) << client.LastError();
  ExpectStillAsksForTls(client);
  // The next command reconnects, and is refused the same way.
  client.SetShouldReconnect(true);
  EXPECT_FALSE(client.Ping());
  EXPECT_EQ(client.LastErrorNo(), WcSslNotOffered);
  ExpectStillAsksForTls(client);
  // The same server takes the login in clear text when TLS is not asked for.
  client.SetUseSsl(false);
  client.SetClientFlag(client.ClientFlag() & ~ClientSsl);
  EXPECT_TRUE(client.Ping()) << client.LastError();
}

// ---- Fake server ----

TEST(TlsTransport, StartSslOnClosedOrPipeTransportChangesNothing) {
  const std::string path = "/tmp/wirecask-ssl-pipe-" + std::to_string(::getpid()) + ".sock";
  ScriptedPeer server(path, {{Raw(ToBytes("clear")), Silent()}});
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "closed");
    TMysqlVio vio;
    if (pipe) {
      ASSERT_EQ(vio.Connect(VioNamedPipe, "", path, 0, 0, false), 0);
    }
    const uint8_t type = vio.TransportType();
    vio.SetError(1234, "an earlier failure");
    EXPECT_FALSE(vio.StartSslNow("", "", CertFile("ca.pem"), "", "AES128-SHA", 5, "localhost"));
    std::string cipher = "AES128-SHA";
    EXPECT_EQ(vio.ContinueSsl(cipher), -1);
    EXPECT_EQ(vio.TransportType(), type);
    EXPECT_EQ(cipher, "AES128-SHA");
    EXPECT_EQ(vio.ErrorNumber(), 1234);
    if (pipe) {
      // Still the same stream, read in clear.
      uint8_t data[5];
      ASSERT_EQ(vio.Read(data, 5), 5);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), "clear");
    }
  }
}

TEST(TlsTransport, SwitchPacketIsTheLowFlagBytesAndTheHandshakeFollows) {
  GreetingSpec spec;
  spec.Capabilities = 0x002C | OffersSsl;
  Bytes next;
  // What follows the request must be the TLS handshake, not the login: a
  // whole ClientHello record. Then the peer goes away without answering it.
  const Step clientHello = [&next](Peer& p) {
    Bytes hello;
    if (p.Conn.ReadRaw(next, 5)) p.Conn.ReadRaw(hello, static_cast<size_t>(next[3] << 8 | next[4]));
  };
  ScriptedPeer server({{Greet(spec), Take(), clientHello, Hangup()}});
  TMysqlClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.SetUseSsl(true);
  client.SetSslCa(CertFile("ca.pem"));
  client.SetCompressLocal(true);
  EXPECT_FALSE(client.RealConnect("127.0.0.1", "someone", "secret", "", server.Port(), "", false, 0));
  server.Join();
  const std::vector<Received> packets = server.Packets(0);
  ASSERT_EQ(packets.size(), 1u);
  const Bytes& request = packets[0].Payload;
  // 0x2085 base flags, 0x0800 SSL, 0x0020 compression (offered and asked).
  EXPECT_EQ(Hex(request), "A5 28");
  EXPECT_EQ(packets[0].Seq, 1);
  EXPECT_EQ(client.ClientFlag() & 0xFFFF, 0x28A5u);
  EXPECT_EQ(Hex(next).substr(0, 8), "16 03 01");  // a TLS record of type handshake
  ExpectStillAsksForTls(client);
  ExpectOpenSslText(client, "unexpected eof while reading");
}

TEST(TlsTransport, ServerWithoutSslGetsNothingAfterItsGreeting) {
  GreetingSpec spec;
  spec.Capabilities = 0x002C;
  ScriptedPeer server({{Greet(spec), TakeRest()}, {Greet(spec), TakeRest()}});
  TMysqlClient client;
  client.SetUseSsl(true);
  client.SetSslCa(CertFile("ca.pem"));
  EXPECT_FALSE(client.RealConnect("127.0.0.1", "someone", "secret", "", server.Port(), "", false, 0));
  EXPECT_EQ(client.LastErrorNo(), WcSslNotOffered);
  ExpectStillAsksForTls(client);
  // The automatic reconnection of the next command is refused alike.
  client.SetShouldReconnect(true);
  EXPECT_FALSE(client.Ping());
  EXPECT_EQ(client.LastErrorNo(), WcSslNotOffered);
  server.Join();
  EXPECT_EQ(Hex(server.Record(0).Rest), "");
  EXPECT_EQ(Hex(server.Record(1).Rest), "");
}

// A TLS side of the scripted peer for what the real server will not show:
// a certificate for another name, an old protocol, bytes injected in clear.
struct TlsPeer {
  const char* Cert = "server-cert.pem";
  const char* Key = "server-key.pem";
  int MaxVersion = 0;  // 0: OpenSSL's highest
  Bytes InjectAfterGreeting;
  Bytes Answer = OkPacket();  // to the login reply, over TLS
  bool LeaveDuringCommand = false;  // go away once the next command has begun
  // What it saw.
  bool HandshakeDone = false;
  std::string ServerName;
  int Group = 0;
  Bytes LoginReply;
};

void ServeTls(FakeConnection& c, TlsPeer& peer) {
  TlsSide side(c, peer.Cert, peer.Key, peer.MaxVersion);
  if (!side.Greet(peer.InjectAfterGreeting) || !side.Handshake()) return;
  peer.HandshakeDone = true;
  peer.ServerName = side.ServerName();
  peer.Group = side.Group();
  uint8_t seq = 0;
  if (!side.Read(peer.LoginReply, seq)) return;
  side.Send(static_cast<uint8_t>(seq + 1), peer.Answer);
  if (peer.LeaveDuringCommand) {
    // Closing with unread input resets the connection.
    side.ReadSome(1);
  } else {
    while (side.ReadSome(256)) {
    }
  }
}

// The scripted connection that serves `peer`, and closes (a reset when
// input is left unread).
Script TlsScript(TlsPeer& peer) {
  return {[&peer](Peer& p) { ServeTls(p.Conn, peer); }, Hangup()};
}

struct TlsPeerRun {
  bool Connected;
  int32_t Error;
  std::string Text;
};

TlsPeerRun ConnectToPeer(TlsPeer& peer, const std::string& host) {
  ScriptedPeer server({TlsScript(peer)});
  TMysqlClient client;
  client.SetUseSsl(true);
  client.SetSslCa(CertFile("ca.pem"));
  client.SetShouldReconnect(false);
  const bool connected = client.RealConnect(host, "someone", "", "", server.Port(), "", false, 0);
  TlsPeerRun run{connected, client.LastErrorNo(), client.LastError()};
  if (!connected) ExpectStillAsksForTls(client);
  client.Close();
  server.Join();
  return run;
}

// The peer goes away while the client is still writing a statement far
// larger than the socket buffers. The exit code tells what happened.
int WriteWhilePeerLeaves() {
  TlsPeer peer;
  peer.LeaveDuringCommand = true;
  ScriptedPeer server({TlsScript(peer)});
  TMysqlClient client;
  client.SetUseSsl(true);
  client.SetSslCa(CertFile("ca.pem"));
  client.SetShouldReconnect(false);
  if (!client.RealConnect("localhost", "someone", "", "", server.Port(), "", false, 0)) return 2;
  bool executed = false;
  if (client.Query("SELECT '" + std::string(16000000, 'x') + "'", true, executed)) return 4;
  const int32_t error = client.LastErrorNo();
  server.Join();
  return error == CrServerLost || error == CrServerGoneError ? 0 : 5;
}

// An error, and no SIGPIPE: the signal keeps its default action here, so it
// would end the child process.
TEST(TlsTransport, WriteWhilePeerLeavesFailsWithoutSignal) {
  WIRECASK_REQUIRE_SERVER();
  EXPECT_EXIT(std::_Exit(WriteWhilePeerLeaves()), ::testing::ExitedWithCode(0), "");
}

TEST(TlsTransport, CertificateMustNameTheHostConnectedTo) {
  WIRECASK_REQUIRE_SERVER();  // for its certificates
  struct Case {
    const char* Host;
    const char* Sni;       // the name sent; none for an address
    const char* Mismatch;  // the reason a certificate for another name is refused
  };
  for (const Case& c : {Case{"localhost", "localhost", ":hostname mismatch\\n"},
                        Case{"127.0.0.1", "", ":IP address mismatch\\n"}}) {
    SCOPED_TRACE(c.Host);
    TlsPeer good;
    TlsPeerRun run = ConnectToPeer(good, c.Host);
    EXPECT_TRUE(run.Connected) << run.Text;
    EXPECT_EQ(good.ServerName, c.Sni);
    EXPECT_EQ(good.LoginReply.size(), 15u);  // flags, size, "someone", 0, 0, 0

    // Signed by the trusted CA, but for "wrong.example".
    TlsPeer other;
    other.Cert = "other-host-cert.pem";
    other.Key = "other-host-key.pem";
    run = ConnectToPeer(other, c.Host);
    EXPECT_FALSE(run.Connected);
    EXPECT_FALSE(other.HandshakeDone);
    EXPECT_TRUE(other.LoginReply.empty());
    EXPECT_EQ(run.Text.rfind("OpenSSL: ", 0), 0u) << run.Text;
    EXPECT_NE(run.Text.find("certificate verify failed"), std::string::npos) << run.Text;
    EXPECT_NE(run.Text.find(c.Mismatch), std::string::npos) << run.Text;
  }
}

// The client's one key share is X25519, whatever order the system's OpenSSL
// configuration gives the groups: a server takes it at once, at a fraction
// of P-384's cost.
TEST(TlsTransport, KeyExchangeIsX25519) {
  WIRECASK_REQUIRE_SERVER();  // for its certificates
  TlsPeer peer;
  const TlsPeerRun run = ConnectToPeer(peer, "localhost");
  EXPECT_TRUE(run.Connected) << run.Text;
  EXPECT_EQ(peer.Group, NID_X25519) << OBJ_nid2sn(peer.Group);
}

// What one connection agreed on must not hold the next one to it: after a
// TLS 1.3 session, a reconnection still reaches a server that speaks TLS 1.2
// only, with the list the caller set.
TEST(TlsTransport, ReconnectionOffersTheCallersCipherList) {
  WIRECASK_REQUIRE_SERVER();  // for its certificates
  struct Case {
    const char* List;
    const char* First;   // agreed with the TLS 1.3 server; empty: any TLS 1.3 suite
    const char* Second;  // agreed with the TLS 1.2 server; empty: any TLS 1.2 cipher
  };
  const Case cases[] = {
      {"", "", ""},
      {"ECDHE-RSA-AES128-GCM-SHA256:TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256",
       "ECDHE-RSA-AES128-GCM-SHA256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.List);
    TlsPeer peers[2];
    peers[1].MaxVersion = TLS1_2_VERSION;
    ScriptedPeer server({TlsScript(peers[0]), TlsScript(peers[1])});
    TMysqlClient client;
    client.SetUseSsl(true);
    client.SetSslCa(CertFile("ca.pem"));
    client.SetSslCipher(c.List);
    client.SetShouldReconnect(true);
    ASSERT_TRUE(client.RealConnect("localhost", "someone", "", "", server.Port(), "", false, 0))
        << client.LastError();
    const std::string first = client.SslCipher();
    if (*c.First) {
      EXPECT_EQ(first, c.First);
    }
    EXPECT_EQ(first.rfind("TLS_", 0), 0u) << first;
    // The transport is found closed, as after a lost connection.
    client.Net().Close();
    EXPECT_TRUE(client.Reconnect()) << client.LastError();
    EXPECT_TRUE(peers[1].HandshakeDone);
    const std::string second = client.SslCipher();
    if (*c.Second) {
      EXPECT_EQ(second, c.Second);
    }
    EXPECT_NE(second.rfind("TLS_", 0), 0u) << second;
    client.Close();
    server.Join();
  }
}

TEST(TlsTransport, ProtocolsBelowTls12AreRefused) {
  WIRECASK_REQUIRE_SERVER();
  for (const int version : {TLS1_VERSION, TLS1_1_VERSION}) {
    SCOPED_TRACE(version);
    TlsPeer old;
    old.MaxVersion = version;
    TlsPeerRun run = ConnectToPeer(old, "localhost");
    EXPECT_FALSE(run.Connected);
    EXPECT_FALSE(old.HandshakeDone);
    EXPECT_EQ(run.Text.rfind("OpenSSL: ", 0), 0u) << run.Text;
  }
}

TEST(TlsTransport, ClearTextAfterTheGreetingIsNotTakenAsTheServersAnswer) {
  WIRECASK_REQUIRE_SERVER();
  // Someone in the middle slips an OK for the login in behind the greeting;
  // the peer itself refuses the login over TLS.
  const Bytes ok = OkPacket();
  TlsPeer peer;
  peer.InjectAfterGreeting = Concat({{static_cast<uint8_t>(ok.size()), 0, 0, 3}, ok});
  peer.Answer = ErrPacket(1045, "refused over TLS");
  const TlsPeerRun run = ConnectToPeer(peer, "localhost");
  EXPECT_FALSE(run.Connected);
  EXPECT_TRUE(peer.HandshakeDone);
  EXPECT_EQ(peer.LoginReply.size(), 15u);
  EXPECT_EQ(run.Error, 1045);
  EXPECT_EQ(run.Text, "refused over TLS");
}

}  // namespace

// The options decide each login: TLS asked for, then not, then again, and
// compression alike, on one client. Nothing one login added carries into
// the next, and ClientFlag reads what each login sent.
TEST_P(TlsRealServer, EachLoginFollowsTheOptionsAsTheyAreThen) {
  TMysqlClient client;
  AskForTls(client, GetParam());
  client.SetUser(NoPassUser);
  struct Step {
    bool Ssl, Compress;
  };
  for (const Step& step : {Step{true, GetParam()}, Step{false, !GetParam()}, Step{true, !GetParam()},
                           Step{false, GetParam()}}) {
    SCOPED_TRACE(std::string(step.Ssl ? "TLS" : "clear") + (step.Compress ? ", compressed" : ", plain"));
    client.SetUseSsl(step.Ssl);
    client.SetCompress(step.Compress);
    ASSERT_TRUE(client.Connect()) << client.LastErrorNo() << " " << client.LastError();
    EXPECT_EQ(client.Net().TransportType(), step.Ssl ? VioSsl : VioTcp);
    const std::string cipher = ServerStatus(client, "Ssl_cipher");  // empty (read as NULL) in clear
    EXPECT_EQ(cipher != "<null>", step.Ssl) << cipher;
    EXPECT_EQ(ServerStatus(client, "Compression"), step.Compress ? "ON" : "OFF");
    EXPECT_EQ((client.ClientFlag() & ClientSsl) != 0, step.Ssl);
    EXPECT_EQ((client.ClientFlag() & ClientCompress) != 0, step.Compress);
    client.Close();
  }
}
