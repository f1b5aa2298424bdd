// The SSL transport's context: protocol, cipher list, certificate
// verification, client certificate and key, trusted certificates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <openssl/ssl.h>

namespace wirecask {

class TMysqlVio;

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
bool SslPending(void* ssl);
// The error text for the first entry of OpenSSL's error queue, which is then
// emptied; false (and nothing changed) when the queue is empty. A failed
// verification names `verifyResult`'s reason.
bool TakeSslError(int32_t& code, std::string& text, long verifyResult);

long SslTransportRead(TMysqlVio& vio, uint8_t* buffer, int32_t count);
long SslTransportWrite(TMysqlVio& vio, const uint8_t* buffer, int32_t count);

}  // namespace wirecask
