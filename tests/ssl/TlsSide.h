// The scripted peer's side of a TLS connection, for steps of the TLS
// tests: the greeting that offers TLS, the server's handshake (with a
// certificate and a highest protocol of the test's choice), and packets
// read and written inside TLS.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include <string>

#include "ClientSessions.h"

namespace wirecask::test {

inline constexpr uint16_t OffersSsl = 0x0800;

inline std::string CertFile(const char* name) { return RealServer::Get().Certs + "/" + name; }

class TlsSide {
 public:
  // `maxVersion` 0: OpenSSL's highest; any other also allows the old
  // protocols and ciphers below it.
  explicit TlsSide(FakeConnection& c, const char* cert = "server-cert.pem", const char* key = "server-key.pem",
                   int maxVersion = 0)
      : FConnection(c) {
    // A client that gave up takes nothing more: keep this thread's writes
    // from raising SIGPIPE without touching the process's handling of it.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    FContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(FContext, CertFile(cert).c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(FContext, CertFile(key).c_str(), SSL_FILETYPE_PEM);
    if (maxVersion != 0) {
      SSL_CTX_set_security_level(FContext, 0);
      SSL_CTX_set_min_proto_version(FContext, 0);
      SSL_CTX_set_max_proto_version(FContext, maxVersion);
      SSL_CTX_set_cipher_list(FContext, "DEFAULT:@SECLEVEL=0");
    }
  }
  ~TlsSide() {
    SSL_free(FSsl);
    SSL_CTX_free(FContext);
    ERR_clear_error();
  }
  TlsSide(const TlsSide&) = delete;
  TlsSide& operator=(const TlsSide&) = delete;

  // The greeting that offers TLS (in the same write: `inject`, bytes in
  // clear behind it), and the client's request to switch.
  bool Greet(const Bytes& inject = {}) {
    GreetingSpec spec;
    spec.Capabilities = PlainCaps | OffersSsl;
    FConnection.SendRaw(Concat({FramePacket(0, Greeting(spec)), inject}));
    Bytes request;
    return FConnection.ReadPacket(request);
  }
  bool Handshake() {
    FSsl = SSL_new(FContext);
    SSL_set_fd(FSsl, FConnection.Fd());
    return SSL_accept(FSsl) == 1;
  }
  // The name the client asked for in its handshake; empty for none.
  std::string ServerName() const {
    const char* name = SSL_get_servername(FSsl, TLSEXT_NAMETYPE_host_name);
    return name ? name : "";
  }
  // The key-exchange group agreed on (an OpenSSL NID).
  int Group() const { return SSL_get_negotiated_group(FSsl); }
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
  // Reads up to `count` bytes of what follows inside TLS; false at its end.
  bool ReadSome(size_t count) {
    uint8_t rest[256];
    return SSL_read(FSsl, rest, static_cast<int>(count < sizeof rest ? count : sizeof rest)) > 0;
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

}  // namespace wirecask::test
