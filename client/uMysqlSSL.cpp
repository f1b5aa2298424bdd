#include "uMysqlSSL.h"

#include <cstring>
#include <mutex>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/x509v3.h>
#include <vector>

#include "uMysqlErrors.h"
#include "uMysqlSslContexts.h"
#include "uMysqlVio.h"
#include "files.h"
#include "wsock.h"

namespace wirecask {

namespace {

constexpr unsigned char DhPrime[64] = {
    0xDA, 0x58, 0x3C, 0x16, 0xD9, 0x85, 0x22, 0x89, 0xD0, 0xE4, 0xAF, 0x75, 0x6F, 0x4C, 0xCA, 0x92,
    0xDD, 0x4B, 0xE5, 0x33, 0xB8, 0x04, 0xFB, 0x0F, 0xED, 0x94, 0xEF, 0x9C, 0x8A, 0x44, 0x03, 0xED,
    0x57, 0x46, 0x50, 0xD3, 0x69, 0x99, 0xDB, 0x29, 0xD7, 0x76, 0x27, 0x6B, 0xA2, 0xD3, 0xD4, 0x12,
    0xE2, 0x18, 0xF4, 0xDD, 0x1E, 0x08, 0x4C, 0xF6, 0xD8, 0x00, 0x3E, 0x7C, 0x47, 0x74, 0xE8, 0x33,
};
constexpr unsigned char DhGenerator[1] = {0x02};

// A BIO of our own over a connection's ends (TSslEnds): the socket's, where
// a wait that runs out fails the SSL call, or memory.
const TSslEnds& EndsOf(BIO* bio) { return *static_cast<const TSslEnds*>(BIO_get_data(bio)); }

int BioWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const TSslEnds& ends = EndsOf(bio);
  long n = ends.Send(ends.State, reinterpret_cast<const uint8_t*>(data), length);
  if (n == SslNothingNow) {
    BIO_set_retry_write(bio);
    n = -1;
  }
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  const TSslEnds& ends = EndsOf(bio);
  long n = ends.Recv(ends.State, reinterpret_cast<uint8_t*>(data), length);
  if (n == SslNothingNow) {
    BIO_set_retry_read(bio);
    n = -1;
  }
  // Remembered for BIO_CTRL_EOF: OpenSSL asks it to tell a peer that went
  // away in the middle of a record ("unexpected eof") from other failures.
  if (n == 0 && length > 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

int BioPuts(BIO* bio, const char* text) { return BioWrite(bio, text, static_cast<int>(std::strlen(text))); }

long BioCtrl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  if (command == BIO_CTRL_EOF) return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int BioDestroy(BIO* /*bio*/) { return 1; }

// The socket's ends: a read or write that would wait in non-blocking mode
// is one that can be tried again.
long SocketEndRecv(void* vio, uint8_t* buffer, int32_t count) {
  const long n = static_cast<TMysqlVio*>(vio)->SocketRecv(buffer, count);
  return n < 0 && platform::ErrorIsRetry(platform::LastSocketError()) ? SslNothingNow : n;
}

long SocketEndSend(void* vio, const uint8_t* buffer, int32_t count) {
  const long n = static_cast<TMysqlVio*>(vio)->SocketSend(buffer, count);
  return n < 0 && platform::ErrorIsRetry(platform::LastSocketError()) ? SslNothingNow : n;
}

BIO_METHOD* EndsBioMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wirecask ends");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_puts(m, BioPuts);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    BIO_meth_set_destroy(m, BioDestroy);
    return m;
  }();
  return method;
}

void SplitCipherList(const std::string& list, std::string& tls13, std::string& older) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(start, end - start);
    if (!item.empty()) {
      std::string& target = item.rfind("TLS_", 0) == 0 ? tls13 : older;
      if (!target.empty()) target.push_back(':');
      target += item;
    }
    start = end + 1;
  }
}

// Restricts the context to the named ciphers: TLS 1.3 suites through their
// own call, older ciphers through the cipher list. Without a TLS 1.3 suite
// the connection is held to TLS 1.2, without an older cipher to TLS 1.3.
bool ApplyCipherList(SSL_CTX* context, const std::string& cipher) {
  std::string tls13, older;
  SplitCipherList(cipher, tls13, older);
  const bool haveOlder = !older.empty() && SSL_CTX_set_cipher_list(context, older.c_str()) == 1;
  const bool have13 = !tls13.empty() && SSL_CTX_set_ciphersuites(context, tls13.c_str()) == 1;
  if (!haveOlder && !have13) return false;
  if (!have13) SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  if (!haveOlder) SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  return true;
}

// The reason of the first entry of OpenSSL's queue, which is then emptied.
std::string TakeReason() {
  const unsigned long error = ERR_peek_error();
  const char* reason = ERR_SYSTEM_ERROR(error) ? std::strerror(ERR_GET_REASON(error))
                                                : ERR_reason_error_string(error);
  std::string text = reason != nullptr ? reason : "unknown reason";
  ERR_clear_error();
  return text;
}

// The caller's trusted certificates: a file, a directory of hash-named
// files, or both. False, with the cause and the name in `failure`, when
// either cannot be loaded.
bool LoadTrustedCertificates(SSL_CTX* context, const std::string& caFile, const std::string& caPath,
                             std::string& failure) {
  if (!caFile.empty() && SSL_CTX_load_verify_file(context, caFile.c_str()) != 1) {
    failure = "SSL connection error: cannot load the CA file '" + caFile + "' (" + TakeReason() + ")";
    return false;
  }
  if (caPath.empty()) return true;
  // OpenSSL looks into the directory only while it verifies: whether it can
  // be read is checked here.
  int error = 0;
  if (!platform::CanListDirectory(caPath, error)) {
    failure = "SSL connection error: cannot load the CA directory '" + caPath + "' (" +
              std::strerror(error) + ")";
    return false;
  }
  if (SSL_CTX_load_verify_dir(context, caPath.c_str()) != 1) {
    failure = "SSL connection error: cannot load the CA directory '" + caPath + "' (" + TakeReason() + ")";
    return false;
  }
  return true;
}

}  // namespace

void LoadOpenSsl() {
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  });
}

int VerifyCallback(int verdict, X509_STORE_CTX* /*store*/) { return verdict; }

bool SetCertificateAndKey(SSL_CTX* context, const std::string& certFile, const std::string& keyFile) {
  if (certFile.empty()) return true;
  if (SSL_CTX_use_certificate_file(context, certFile.c_str(), SSL_FILETYPE_PEM) <= 0) return false;
  const std::string& key = keyFile.empty() ? certFile : keyFile;
  if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) <= 0) return false;
  return SSL_CTX_check_private_key(context) == 1;
}

EVP_PKEY* GetDhParameters() {
  BIGNUM* p = BN_bin2bn(DhPrime, sizeof DhPrime, nullptr);
  BIGNUM* g = BN_bin2bn(DhGenerator, sizeof DhGenerator, nullptr);
  EVP_PKEY* key = nullptr;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (p && g && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_FFC_P, p) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_FFC_G, g)) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (params && pctx && EVP_PKEY_fromdata_init(pctx) == 1)
      EVP_PKEY_fromdata(pctx, &key, EVP_PKEY_KEY_PARAMETERS, params);
    EVP_PKEY_CTX_free(pctx);
    OSSL_PARAM_free(params);
  }
  OSSL_PARAM_BLD_free(build);
  BN_free(p);
  BN_free(g);
  return key;
}

std::unique_ptr<TSslConnector> NewSslContext(const TSslContextOptions& options, std::string& failure) {
  auto connector = std::make_unique<TSslConnector>();
  LoadOpenSsl();
  // The general client method, never below TLS 1.2.
  connector->Method = TLS_client_method();
  connector->Context = SSL_CTX_new(connector->Method);
  if (connector->Context == nullptr) return nullptr;
  SSL_CTX* context = connector->Context;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // OpenSSL's own groups are offered when it takes none of these; that
  // failure must not stand as the cause of a later one.
  if (SSL_CTX_set1_groups_list(context, OfferedGroups) != 1) ERR_clear_error();
  if (!options.Cipher.empty() && !ApplyCipherList(context, options.Cipher)) return nullptr;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, VerifyCallback);
  if (!SetCertificateAndKey(context, options.CertFile, options.KeyFile)) return nullptr;
  // The system's trust store only when the caller named no trusted
  // certificates: one that cannot be loaded must not widen the trust.
  if (options.CaFile.empty() && options.CaPath.empty()) {
    if (SSL_CTX_set_default_verify_paths(context) == 0) return nullptr;
  } else if (!LoadTrustedCertificates(context, options.CaFile, options.CaPath, failure)) {
    return nullptr;
  }
  if (options.Timeout != 0) SSL_CTX_set_timeout(context, options.Timeout);
  // A server-side setting that a client never uses: applied only when
  // OpenSSL accepts it, and never a reason to fail.
  if (EVP_PKEY* dh = GetDhParameters()) {
    if (SSL_CTX_set0_tmp_dh_pkey(context, dh) != 1) EVP_PKEY_free(dh);
  }
  ERR_clear_error();
  return connector;
}

TSslEnds SocketEnds(TMysqlVio& vio) { return TSslEnds{SocketEndRecv, SocketEndSend, &vio}; }

bool TakeSslError(int32_t& code, std::string& text, long verifyResult) {
  const char* file = "";
  const char* data = "";
  int line = 0;
  int flags = 0;
  unsigned long error = ERR_get_error_all(&file, &line, nullptr, &data, &flags);
  if (error == 0) return false;
  char name[256];
  ERR_error_string_n(error, name, sizeof name);
  code = static_cast<int32_t>(error);
  std::string detail = (flags & ERR_TXT_STRING) && data ? data : "";
  // A refused certificate says why in the data part: a wrong or missing CA,
  // an unknown issuer and a wrong name read alike otherwise.
  if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_CERTIFICATE_VERIFY_FAILED &&
      verifyResult != X509_V_OK) {
    const std::string reason = X509_verify_cert_error_string(verifyResult);
    if (detail.find(reason) == std::string::npos) detail = detail.empty() ? reason : detail + "; " + reason;
  }
  // The text ends with the two characters backslash and n, not a line break:
  // the form this error text has always had, which callers match, and one
  // that a log line or a message box shows whole.
  text = std::string("OpenSSL: ") + name + ":" + (file ? file : "") + ":" + std::to_string(line) +
         ":" + detail + "\\n";
  // Later entries belong to the same failure; a stale one must not be taken
  // for the cause of the next.
  ERR_clear_error();
  return true;
}

TSslStream::~TSslStream() {
  if (Ssl == nullptr) return;
  SSL_shutdown(Ssl);
  SSL_free(Ssl);
  ERR_clear_error();
}

namespace {

long SslRecv(void* state, uint8_t* buffer, int32_t count) {
  SSL* ssl = static_cast<TSslStream*>(state)->Ssl;
  const int n = SSL_read(ssl, buffer, count);
  if (n > 0) return n;
  return -SSL_get_error(ssl, n);
}

long SslSend(void* state, const uint8_t* buffer, int32_t count) {
  const int n = SSL_write(static_cast<TSslStream*>(state)->Ssl, buffer, count);
  return n > 0 ? n : -1;
}

bool SslPending(void* state) { return SSL_pending(static_cast<TSslStream*>(state)->Ssl) > 0; }

void FreeSslStream(void* state) { delete static_cast<TSslStream*>(state); }

// The certificate must belong to the host connected to: its name (sent as
// SNI too) or its address, IPv4 or IPv6 (no SNI for an address).
bool ExpectServer(SSL* ssl, const std::string& serverName) {
  if (platform::IsAddressLiteral(serverName.c_str()))
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName.c_str()) == 1;
  return SSL_set_tlsext_host_name(ssl, serverName.c_str()) == 1 && SSL_set1_host(ssl, serverName.c_str()) == 1;
}

bool AttachEnds(SSL* ssl, const TSslEnds& ends) {
  BIO* bio = BIO_new(EndsBioMethod());
  if (bio == nullptr) return false;
  BIO_set_data(bio, const_cast<TSslEnds*>(&ends));
  SSL_set_bio(ssl, bio, bio);
  return true;
}

}  // namespace

SSL* NewClientSsl(const TSslConnector& connector, const TSslEnds& ends, const std::string& serverName) {
  SSL* ssl = SSL_new(connector.Context);
  if (ssl == nullptr) return nullptr;
  // A pipeline writes without waiting: a write that takes nothing now is
  // tried again later, from a buffer that may have moved, and a record
  // written counts as written.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!AttachEnds(ssl, ends) || !ExpectServer(ssl, serverName)) {
    SSL_free(ssl);
    return nullptr;
  }
  SSL_set_connect_state(ssl);
  return ssl;
}

const TVioStream SslStreamCalls = {SslRecv, SslSend, SslPending, FreeSslStream};

std::unique_ptr<TSslStream> BeginSsl(TMysqlVio& vio, const TSslContextOptions& options,
                                     const std::string& serverName, std::string& failure) {
  ERR_clear_error();
  auto stream = std::make_unique<TSslStream>();
  stream->Connector = SharedSslContext(options, failure);
  if (!stream->Connector) return nullptr;
  stream->Ends = SocketEnds(vio);
  stream->Ssl = NewClientSsl(*stream->Connector, stream->Ends, serverName);
  if (stream->Ssl == nullptr) return nullptr;
  return stream;
}

int32_t ShakeHands(TSslStream& stream, std::string& cipher, long& verifyResult) {
  SSL* ssl = stream.Ssl;
  const int rc = SSL_do_handshake(ssl);
  if (rc == 1) {
    cipher = SSL_CIPHER_get_name(SSL_get_current_cipher(ssl));
    X509_free(SSL_get1_peer_certificate(ssl));
    return 0;
  }
  const int error = SSL_get_error(ssl, rc);
  if (error == SSL_ERROR_WANT_READ) return 1;
  if (error == SSL_ERROR_WANT_WRITE) return 2;
  // Why the server's certificate was refused, for the error text.
  verifyResult = SSL_get_verify_result(ssl);
  return -1;
}

}  // namespace wirecask
