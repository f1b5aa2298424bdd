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

// A new context; the first one of the process loads OpenSSL's algorithms
// and error strings. Null when the context cannot be made: OpenSSL's queue
// holds the cause, or `failure` a text of the client's own.
std::unique_ptr<TSslConnector> NewSslContext(const std::string& keyFile, const std::string& certFile,
                                             const std::string& caFile, const std::string& caPath,
                                             const std::string& cipher, std::string& failure);
// Loads the client certificate and its key (from the certificate file when
// no key file is given); false when either cannot be loaded or they do not
// belong together. Nothing is loaded for an empty certificate file.
bool SetCertificateAndKey(SSL_CTX* context, const std::string& certFile, const std::string& keyFile);
// The fixed 512-bit DH group as an OpenSSL key, or null.
EVP_PKEY* GetDhParameters();
int VerifyCallback(int verdict, X509_STORE_CTX* store);
// Attaches `ssl` to the transport's socket: reads and writes go through the
// transport, under its time-outs, and never raise SIGPIPE.
bool AttachSocket(SSL* ssl, TMysqlVio& vio);
// The error text for the first entry of OpenSSL's error queue, which is then
// emptied; false (and nothing changed) when the queue is empty. A failed
// verification names `verifyResult`'s reason.
bool TakeSslError(int32_t& code, std::string& text, long verifyResult);

// What a TLS switch takes: the client certificate and key, the trusted
// certificates, the session time-out in seconds (0: OpenSSL's), and the
// name or address the server's certificate must carry.
struct TSslOptions {
  const std::string& KeyFile;
  const std::string& CertFile;
  const std::string& CaFile;
  const std::string& CaPath;
  uint32_t Timeout;
  const std::string& ServerName;
};

// One connection's TLS: its context and the connection over the
// transport's socket, shut down and freed with it.
struct TSslStream {
  std::unique_ptr<TSslConnector> Connector;
  SSL* Ssl = nullptr;
  TSslStream() = default;
  TSslStream(const TSslStream&) = delete;
  TSslStream& operator=(const TSslStream&) = delete;
  ~TSslStream();
};

// The transport's reads and writes through a TSslStream (its state).
extern const TVioStream SslStreamCalls;

// Makes a TLS connection over `vio`'s socket and shakes hands, under the
// transport's time-outs; `cipher` is the list to offer and becomes the suite
// agreed on. Null on failure: OpenSSL's queue holds the cause, or `failure`
// a text of the client's own; `verifyResult` says why the server's
// certificate was refused (X509_V_OK when it was not the cause).
std::unique_ptr<TSslStream> ConnectSsl(TMysqlVio& vio, const TSslOptions& options, std::string& cipher,
                                       long& verifyResult, std::string& failure);

}  // namespace wirecask
