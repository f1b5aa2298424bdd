// Time-outs inside TLS: a handshake that stalls is bounded by ConnectTimeout,
// a TLS record that stops half-way by ReadTimeout, a peer that takes no more
// encrypted bytes by WriteTimeout. Each ends as a lost connection that says
// it timed out, and the client reconnects afterwards. The timing checks only
// that a call ended within a generous margin of its bound.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ClientSessions.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

constexpr double Margin = 3.0;
constexpr uint16_t OffersSsl = 0x0800;
const std::string TimedOutText = "Lost connection to MySQL server during query (timed out after 1 s)";

std::string CertFile(const char* name) { return RealServer::Get().Certs + "/" + name; }

// The peer's side of a TLS connection, on one scripted connection.
class TlsSide {
 public:
  explicit TlsSide(FakeConnection& c) : FConnection(c) {
    // A client that gave up takes nothing more: keep this thread's writes
    // from raising SIGPIPE.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    FContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(FContext, CertFile("server-cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(FContext, CertFile("server-key.pem").c_str(), SSL_FILETYPE_PEM);
  }
  ~TlsSide() {
    SSL_free(FSsl);
    SSL_CTX_free(FContext);
    ERR_clear_error();
  }

  // The greeting that offers TLS, and the client's request to switch.
  bool Greet() {
    GreetingSpec spec;
    spec.Capabilities = PlainCaps | OffersSsl;
    FConnection.SendPacket(0, Greeting(spec));
    Bytes request;
    return FConnection.ReadPacket(request);
  }
  bool Handshake() {
    FSsl = SSL_new(FContext);
    SSL_set_fd(FSsl, FConnection.Fd());
    return SSL_accept(FSsl) == 1;
  }
  bool Read(Bytes& payload, uint8_t& seq) {
    uint8_t header[4];
    if (SSL_read(FSsl, header, 4) != 4) return false;
    payload.resize(header[0] | (header[1] << 8) | (header[2] << 16));
    seq = header[3];
    int done = 0;
    while (done < static_cast<int>(payload.size())) {
      const int n = SSL_read(FSsl, payload.data() + done, static_cast<int>(payload.size()) - done);
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }
  // The packet as TLS records, encrypted but not sent.
  Bytes Seal(uint8_t seq, const Bytes& payload) {
    BIO* sealed = BIO_new(BIO_s_mem());
    SSL_set0_wbio(FSsl, sealed);
    const Bytes packet = FramePacket(seq, payload);
    SSL_write(FSsl, packet.data(), static_cast<int>(packet.size()));
    char* data = nullptr;
    const long size = BIO_get_mem_data(sealed, &data);
    return Bytes(data, data + size);
  }
  void Send(uint8_t seq, const Bytes& payload) {
    const Bytes packet = FramePacket(seq, payload);
    SSL_write(FSsl, packet.data(), static_cast<int>(packet.size()));
  }
  // Greeting, handshake, the login reply and its OK.
  bool Login() {
    Bytes reply;
    uint8_t seq = 0;
    if (!Greet() || !Handshake() || !Read(reply, seq)) return false;
    Send(static_cast<uint8_t>(seq + 1), OkPacket());
    return true;
  }
  // OK for every command until the client goes.
  void AnswerOk() {
    Bytes command;
    uint8_t seq = 0;
    while (Read(command, seq) && !command.empty() && command[0] != CmdQuit) Send(static_cast<uint8_t>(seq + 1), OkPacket());
  }
  FakeConnection& Connection() { return FConnection; }

 private:
  FakeConnection& FConnection;
  SSL_CTX* FContext = nullptr;
  SSL* FSsl = nullptr;
};

}  // namespace

TEST(TlsTimeouts, EndTheStalledExchange) {
  WIRECASK_REQUIRE_SERVER();
  struct Case {
    const char* Name;
    std::function<void(TlsSide&)> Stall;
    std::function<void(TMysqlClient&)> Setup;
    std::function<bool(TMysqlClient&)> Run;
  };
  const Case cases[] = {
      {"a handshake the server never answers", [](TlsSide& peer) { peer.Greet(); },
       [](TMysqlClient& client) { client.SetConnectTimeout(1); },
       [](TMysqlClient& client) { return client.Connect(); }},
      {"an answer whose TLS record stops half-way",
       [](TlsSide& peer) {
         Bytes ping;
         uint8_t seq = 0;
         if (!peer.Login() || !peer.Read(ping, seq)) return;
         const Bytes records = peer.Seal(static_cast<uint8_t>(seq + 1), OkPacket());
         peer.Connection().SendRaw(Bytes(records.begin(), records.begin() + records.size() / 2));
       },
       [](TMysqlClient& client) { client.SetReadTimeout(1); },
       [](TMysqlClient& client) { return client.Connect() && client.Ping(); }},
      {"a peer that takes no more encrypted bytes",
       [](TlsSide& peer) {
         peer.Login();
         // Reading nothing until the client must have given up: a peer that
         // woke up sooner would let a slow client's writes through.
         std::this_thread::sleep_for(std::chrono::duration<double>(1 + Margin + 0.5));
       },
       [](TMysqlClient& client) { client.SetWriteTimeout(1); },
       [](TMysqlClient& client) {
         bool executed = false;
         return client.Connect() &&
                (client.Query("SELECT '" + std::string(15 << 20, 'x') + "'", true, executed), executed);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    // The first connection stalls and reads until the client closes; the
    // second one logs in and answers OK.
    const Step stall = [&k](Peer& p) {
      TlsSide peer(p.Conn);
      k.Stall(peer);
      p.Conn.ReadToEnd();
    };
    const Step serve = [](Peer& p) {
      TlsSide peer(p.Conn);
      if (peer.Login()) peer.AnswerOk();
    };
    ScriptedPeer server({{stall, Hangup()}, {serve, Hangup()}});
    TMysqlClient client;
    AimAt(client, server);
    client.SetUseSsl(true);
    client.SetSslCa(CertFile("ca.pem"));
    client.SetShouldReconnect(false);
    k.Setup(client);
    bool done = true;
    EXPECT_LT(SecondsOf([&] { done = k.Run(client); }), 1 + Margin);
    EXPECT_FALSE(done);
    EXPECT_EQ(client.LastErrorNo(), 2013);
    EXPECT_EQ(client.LastError(), TimedOutText);
    EXPECT_FALSE(client.Connected());
    client.SetShouldReconnect(true);
    EXPECT_TRUE(client.Ping()) << client.LastError();
    EXPECT_EQ(client.Net().TransportType(), VioSsl);
    client.Close();
  }
}
