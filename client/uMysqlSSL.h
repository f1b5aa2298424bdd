// The SSL transport's context: protocol, cipher list, certificate
// verification, client certificate and key, trusted certificates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <openssl/ssl.h>

namespace wirecask {

class TMysqlVio;
struct TVioStream;

struct TSslConnector {
  SSL_CTX* Context = nullptr;
  const SSL_METHOD* Method = nullptr;
  TSslConnector() = default;
  TSslConnector(const TSslConnector&) = delete;
  TSslConnector& operator=(const TSslConnector&) = delete;
  ~TSslConnector() { SSL_CTX_free(Context); }
};

// Everything a context is made of: the client certificate and key, the
// trusted certificates, the cipher list to offer and the session time-out in
// seconds (0: OpenSSL's).
struct TSslContextOptions {
  std::string KeyFile;
  std::string CertFile;
  std::string CaFile;
  std::string CaPath;
  std::string Cipher;
  uint32_t Timeout = 0;
  bool operator==(const TSslContextOptions&) const = default;
};

// The key-exchange groups every context offers, in this order: OpenSSL's
// own list, X25519 first. The client sends a key share for the first group
// only, and a system configuration can put a slow one there (P-384 first
// costs a login about 2.7 ms on loopback).
inline constexpr char OfferedGroups[] =
    "X25519:P-256:X448:P-521:P-384:ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192";

// OpenSSL's ciphers, digests and error strings, loaded once per process by
// whichever thread asks first.
void LoadOpenSsl();
// A new context; the first one of the process loads OpenSSL. Null when the
// context cannot be made: OpenSSL's queue holds the cause, or `failure` a
// text of the client's own.
std::unique_ptr<TSslConnector> NewSslContext(const TSslContextOptions& options, std::string& failure);
// Loads the client certificate and its key (from the certificate file when
// no key file is given); false when either cannot be loaded or they do not
// belong together. Nothing is loaded for an empty certificate file.
bool SetCertificateAndKey(SSL_CTX* context, const std::string& certFile, const std::string& keyFile);
// The fixed 512-bit DH group as an OpenSSL key, or null.
EVP_PKEY* GetDhParameters();
int VerifyCallback(int verdict, X509_STORE_CTX* store);
// Where a TLS connection's records come from and go to: the transport's
// socket (the blocking calls, under the transport's time-outs, never
// raising SIGPIPE) or memory (TSslFilter: the caller feeds in what it
// received and sends what is handed out). Recv and Send give the bytes
// moved, 0 at the end of the stream (Recv), -1 for a failure, or
// SslNothingNow when no byte can move now: the TLS call then says it wants
// to read or write, and is tried again later.
struct TSslEnds {
  long (*Recv)(void* state, uint8_t* buffer, int32_t count);
  long (*Send)(void* state, const uint8_t* buffer, int32_t count);
  void* State;
};
inline constexpr long SslNothingNow = -2;
// The ends of the transport's socket.
TSslEnds SocketEnds(TMysqlVio& vio);
// A client connection in `connector`'s context over `ends` (which must
// outlive it), in the connecting state, that expects the certificate of
// `serverName` (its name, sent as SNI too, or its address); null when it
// cannot be made (OpenSSL's queue says why).
SSL* NewClientSsl(const TSslConnector& connector, const TSslEnds& ends, const std::string& serverName);
// The error text for the first entry of OpenSSL's error queue, which is then
// emptied; false (and nothing changed) when the queue is empty. A failed
// verification names `verifyResult`'s reason.
bool TakeSslError(int32_t& code, std::string& text, long verifyResult);

// One connection's TLS: its context, shared with the other connections of
// the same options and kept alive by each, and the connection over the
// transport's socket, shut down and freed with it.
struct TSslStream {
  std::shared_ptr<const TSslConnector> Connector;
  SSL* Ssl = nullptr;
  TSslEnds Ends{};  // the socket's, which Ssl reads and writes through
  TSslStream() = default;
  TSslStream(const TSslStream&) = delete;
  TSslStream& operator=(const TSslStream&) = delete;
  ~TSslStream();
};

// The transport's reads and writes through a TSslStream (its state).
extern const TVioStream SslStreamCalls;

// The TLS connection over `vio`'s socket in the context of `options`
// (uMysqlSslContexts.h), before its handshake, expecting the certificate of
// `serverName`. Null when it cannot be made: OpenSSL's queue holds the
// cause, or `failure` a text of the client's own.
std::unique_ptr<TSslStream> BeginSsl(TMysqlVio& vio, const TSslContextOptions& options,
                                     const std::string& serverName, std::string& failure);
// Shakes hands as far as the socket lets it: 0 done (`cipher` the suite
// agreed on), 1 it wants to read, 2 to write, -1 failed (`verifyResult`
// says why a certificate was refused).
int32_t ShakeHands(TSslStream& stream, std::string& cipher, long& verifyResult);

}  // namespace wirecask
