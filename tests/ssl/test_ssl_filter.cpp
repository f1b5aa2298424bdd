// The TLS client without a transport: a handshake and records both ways with
// an OpenSSL server in memory, the bytes moved between them in slices of
// every size down to one byte, the certificate checked as over a socket,
// and the ends of the stream (the server closing TLS, the bytes breaking
// off inside a record).
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TlsSide.h"
#include "uMysqlSSL_Filter.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// A TLS server over two memory BIOs.
class MemoryServer {
 public:
  MemoryServer() {
    FContext = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(FContext, CertFile("server-cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(FContext, CertFile("server-key.pem").c_str(), SSL_FILETYPE_PEM);
    FSsl = SSL_new(FContext);
    FIn = BIO_new(BIO_s_mem());
    FOut = BIO_new(BIO_s_mem());
    SSL_set_bio(FSsl, FIn, FOut);
    SSL_set_accept_state(FSsl);
  }
  ~MemoryServer() {
    SSL_free(FSsl);
    SSL_CTX_free(FContext);
    ERR_clear_error();
  }
  MemoryServer(const MemoryServer&) = delete;
  MemoryServer& operator=(const MemoryServer&) = delete;

  void Feed(const uint8_t* data, size_t n) { BIO_write(FIn, data, static_cast<int>(n)); }
  // What the server has to send, taken.
  std::vector<uint8_t> Take() {
    std::vector<uint8_t> bytes(static_cast<size_t>(BIO_ctrl_pending(FOut)));
    if (!bytes.empty()) BIO_read(FOut, bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
  }
  void Handshake() { SSL_do_handshake(FSsl); }
  bool Done() const { return SSL_is_init_finished(FSsl) == 1; }
  void Write(const std::string& text) { SSL_write(FSsl, text.data(), static_cast<int>(text.size())); }
  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    int n;
    while ((n = SSL_read(FSsl, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  void Close() { SSL_shutdown(FSsl); }

 private:
  SSL_CTX* FContext = nullptr;
  SSL* FSsl = nullptr;
  BIO* FIn = nullptr;
  BIO* FOut = nullptr;
};

TSslContextOptions TrustingTheTestCa() {
  TSslContextOptions options;
  options.CaFile = CertFile("ca.pem");
  return options;
}

// Moves the client's output to the server and the server's to the client,
// `slice` bytes at a time, running each side after every slice.
void Exchange(TSslFilter& client, MemoryServer& server, size_t slice, TSslFilter::TStep& step) {
  for (int round = 0; round < 100000; ++round) {
    const std::vector<uint8_t> toServer = client.Output();
    client.Sent(toServer.size());
    for (size_t at = 0; at < toServer.size(); at += slice) {
      server.Feed(toServer.data() + at, std::min(slice, toServer.size() - at));
      server.Handshake();
    }
    const std::vector<uint8_t> toClient = server.Take();
    for (size_t at = 0; at < toClient.size(); at += slice) {
      ASSERT_TRUE(client.Feed(toClient.data() + at, std::min(slice, toClient.size() - at)));
      step = client.Handshake();
      if (step == TSslFilter::TStep::Failed) return;
    }
    if (toServer.empty() && toClient.empty()) return;
  }
}

// Plain bytes the client can read now.
std::string ReadAvailable(TSslFilter& client, long& last) {
  std::string text;
  uint8_t buffer[1000];
  while ((last = client.Read(buffer, sizeof buffer)) > 0) text.append(reinterpret_cast<char*>(buffer), last);
  return text;
}

}  // namespace

TEST(TlsFilter, ShakesHandsAndCarriesRecordsInSlicesOfEverySize) {
  for (const size_t slice : {size_t{1}, size_t{7}, size_t{100}, size_t{1} << 20}) {
    SCOPED_TRACE("slices of " + std::to_string(slice));
    TSslFilter client;
    std::string failure;
    ASSERT_TRUE(client.Start(TrustingTheTestCa(), "localhost", failure)) << failure;
    MemoryServer server;
    TSslFilter::TStep step = client.Handshake();
    ASSERT_EQ(step, TSslFilter::TStep::WantInput);  // the ClientHello waits in Output
    ASSERT_FALSE(client.Output().empty());
    Exchange(client, server, slice, step);
    ASSERT_EQ(step, TSslFilter::TStep::Done);
    EXPECT_TRUE(server.Done());
    EXPECT_FALSE(client.Cipher().empty());
    // The client's bytes reach the server's reads whole.
    const std::string question = "SELECT 1";
    ASSERT_EQ(client.Write(reinterpret_cast<const uint8_t*>(question.data()), static_cast<int32_t>(question.size())),
              static_cast<long>(question.size()));
    std::vector<uint8_t> sent = client.Output();
    client.Sent(sent.size());
    for (size_t at = 0; at < sent.size(); at += slice) server.Feed(sent.data() + at, std::min(slice, sent.size() - at));
    EXPECT_EQ(server.ReadAll(), question);
    // A long answer in many records, fed in slices: nothing comes out of
    // a record before it is whole, all of it in order once it is.
    std::string answer;
    for (int i = 0; i < 5000; ++i) answer += "row " + std::to_string(i) + ";";
    server.Write(answer);
    const std::vector<uint8_t> records = server.Take();
    std::string got;
    long last = 0;
    for (size_t at = 0; at < records.size(); at += slice) {
      ASSERT_TRUE(client.Feed(records.data() + at, std::min(slice, records.size() - at)));
      got += ReadAvailable(client, last);
      ASSERT_EQ(last, SslNothingNow);
    }
    EXPECT_EQ(got, answer);
    EXPECT_FALSE(client.HoldsPlain());
  }
}

// The certificate must name the host as over a socket: a wrong name fails
// the handshake, with the reason kept for the error text.
TEST(TlsFilter, RefusesACertificateForAnotherHost) {
  TSslFilter client;
  std::string failure;
  ASSERT_TRUE(client.Start(TrustingTheTestCa(), "db.invalid", failure)) << failure;
  MemoryServer server;
  TSslFilter::TStep step = client.Handshake();
  Exchange(client, server, 1 << 20, step);
  EXPECT_EQ(step, TSslFilter::TStep::Failed);
  EXPECT_EQ(client.VerifyResult(), X509_V_ERR_HOSTNAME_MISMATCH);
  int32_t code = 0;
  std::string text;
  EXPECT_TRUE(TakeSslError(code, text, client.VerifyResult()));
  EXPECT_NE(text.find("certificate verify failed"), std::string::npos) << text;
}

// A server that closes TLS ends the reads with 0; bytes that break off
// inside a record end them as a failure, never as data.
TEST(TlsFilter, TellsAClosedStreamFromOneThatBrokeOff) {
  for (const bool closes : {true, false}) {
    SCOPED_TRACE(closes ? "close_notify" : "cut inside a record");
    TSslFilter client;
    std::string failure;
    ASSERT_TRUE(client.Start(TrustingTheTestCa(), "localhost", failure)) << failure;
    MemoryServer server;
    TSslFilter::TStep step = client.Handshake();
    Exchange(client, server, 1 << 20, step);
    ASSERT_EQ(step, TSslFilter::TStep::Done);
    long last = 0;
    ReadAvailable(client, last);  // TLS 1.3 session tickets, no data
    if (closes) {
      server.Close();
      const std::vector<uint8_t> notify = server.Take();
      ASSERT_TRUE(client.Feed(notify.data(), notify.size()));
      uint8_t byte = 0;
      EXPECT_EQ(client.Read(&byte, 1), 0);
    } else {
      server.Write("a record cut short");
      std::vector<uint8_t> record = server.Take();
      ASSERT_TRUE(client.Feed(record.data(), record.size() / 2));
      client.EndInput();
      uint8_t byte = 0;
      EXPECT_EQ(client.Read(&byte, 1), -1);
      ERR_clear_error();
    }
  }
}
