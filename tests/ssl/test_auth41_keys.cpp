// caching_sha2_password's full path against the scripted peer: the password
// with a zero byte inside TLS, and outside TLS encrypted with the server's
// public key (asked for only with AllowPublicKeyRequest), byte for byte as
// the server's documentation describes; a key that cannot be used.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <string>
#include <vector>

#include "ClientSessions.h"
#include "Layout41.h"
#include "TlsSide.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlVio.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// A server's RSA key pair: the public half as PEM, the private half to read
// what the client sealed.
class ServerKey {
 public:
  ServerKey() : FKey(EVP_RSA_gen(2048)) {}
  ~ServerKey() { EVP_PKEY_free(FKey); }
  ServerKey(const ServerKey&) = delete;
  ServerKey& operator=(const ServerKey&) = delete;

  Bytes PublicPem() const {
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(out, FKey);
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    Bytes pem(data, data + size);
    BIO_free(out);
    return pem;
  }
  Bytes Decrypt(const Bytes& sealed) const {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(FKey, nullptr);
    Bytes plain(512);
    size_t size = plain.size();
    const bool done = EVP_PKEY_decrypt_init(context) == 1 &&
                      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) == 1 &&
                      EVP_PKEY_decrypt(context, plain.data(), &size, sealed.data(), sealed.size()) == 1;
    EVP_PKEY_CTX_free(context);
    plain.resize(done ? size : 0);
    return plain;
  }

 private:
  EVP_PKEY* FKey;
};

Bytes XorNonce(const std::string& secret) {
  Bytes out(secret.begin(), secret.end());
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(out[i] ^ Nonce20[i % Nonce20.size()]);
  return out;
}

std::vector<Bytes> AlwaysOk41(const Received&) { return {OkPacket41()}; }

}  // namespace

TEST(Auth41Keys, PasswordEncryptedWithTheServersPublicKey) {
  const ServerKey key;
  struct Case {
    const char* Name;
    std::string Password;
    bool Allow;
    Bytes KeyPacket;
    int32_t Error;
  };
  const std::vector<Case> cases = {
      {"key asked for and used", "secret pw", true, Concat({{0x01}, key.PublicPem()}), 0},
      {"empty password: the zero byte alone", "", true, Concat({{0x01}, key.PublicPem()}), 0},
      {"key not asked for without AllowPublicKeyRequest", "secret pw", false, {}, WcPasswordNeedsTls},
      {"a key that cannot be read", "secret pw", true, ToBytes("\x01-----BEGIN PUBLIC KEY-----\nAAAA"),
       WcPublicKeyBad},
      {"an answer that is no key", "secret pw", true, {0x00}, CrServerLost},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Script script = {Greet(Greeting41("caching_sha2_password")), TakeLoginReply(), Then({{0x01, 0x04}})};
    if (!k.KeyPacket.empty()) script.push_back(Answer({k.KeyPacket}));
    if (k.Error == 0) script.insert(script.end(), {Answer({OkPacket41()}), AnswerEach(AlwaysOk41)});
    script.push_back(Silent());
    ScriptedPeer peer({script});
    TMysqlClient client;
    AimAt(client, peer);
    client.SetProtocol41(true);
    client.SetPassword(k.Password);
    client.SetAllowPublicKeyRequest(k.Allow);
    EXPECT_EQ(client.Connect(), k.Error == 0) << client.LastError();
    EXPECT_EQ(client.LastErrorNo(), k.Error) << client.LastError();
    EXPECT_EQ(client.Connected(), k.Error == 0);
    EXPECT_EQ(client.LastError().find(k.Password.empty() ? "\x01" : k.Password), std::string::npos);
    client.Close();
    peer.Join();
    const std::vector<Received> packets = peer.Packets(0);
    if (!k.Allow) {
      EXPECT_TRUE(packets.empty());  // nothing after the scramble: no password in clear
      continue;
    }
    ASSERT_GE(packets.size(), 1u);
    EXPECT_EQ(packets[0].Payload, Bytes{0x02});
    EXPECT_EQ(packets[0].Seq, 3);
    if (k.Error != 0) {
      EXPECT_EQ(packets.size(), 1u);
      continue;
    }
    ASSERT_EQ(packets.size(), 3u);  // the key request, the sealed password, the quit
    EXPECT_EQ(packets[1].Seq, 5);
    EXPECT_EQ(packets[1].Payload.size(), 256u);
    EXPECT_EQ(key.Decrypt(packets[1].Payload), XorNonce(k.Password + std::string(1, '\0')));
  }
}

// Inside TLS the full path sends the password and a zero byte as they are.
TEST(Auth41Keys, PasswordInClearOnlyInsideTls) {
  Bytes request, reply, password;
  uint8_t seq = 0, passwordSeq = 0;
  const Step tlsServer = [&](Peer& p) {
    TlsSide tls(p.Conn);
    GreetingSpec spec = Greeting41("caching_sha2_password");
    spec.Capabilities |= OffersSsl;
    p.Conn.SendPacket(0, Greeting(spec));
    if (!p.Conn.ReadPacket(request) || !tls.Handshake() || !tls.Read(reply, seq)) return;
    tls.Send(static_cast<uint8_t>(seq + 1), {0x01, 0x04});
    if (!tls.Read(password, passwordSeq)) return;
    tls.Send(static_cast<uint8_t>(passwordSeq + 1), OkPacket41());
    tls.AnswerOk();
  };
  ScriptedPeer peer({{tlsServer}});
  TMysqlClient client;
  AimAt(client, peer);
  client.SetProtocol41(true);
  client.SetPassword("secret pw");
  client.SetUseSsl(true);
  client.SetSslCa(CertFile("ca.pem"));
  client.SetHost("localhost");
  ASSERT_TRUE(client.Connect()) << client.LastErrorNo() << " " << client.LastError();
  EXPECT_EQ(client.Net().TransportType(), VioSsl);
  client.Close();
  peer.Join();
  // The request for TLS was the 32 bytes before the user.
  ASSERT_EQ(request.size(), 32u);
  EXPECT_EQ(request[1] & 0x08, 0x08);  // 0x0800: TLS
  ASSERT_GT(reply.size(), 32u);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 32), request);
  EXPECT_EQ(seq, 2);
  EXPECT_EQ(password, ToBytes(std::string("secret pw\0", 10)));
  EXPECT_EQ(passwordSeq, 4);
}
