/*
 * Runs a TLS client over two byte vectors in place of a socket. Start makes the connection with
 * FEnds, whose callbacks let OpenSSL pull records from FIn and append its own to FOut. The caller
 * moves bytes between those vectors and the network through Feed, Output and Sent, repeating
 * Handshake until it is done before using Read and Write. Calls that need the connection check
 * FSsl, which is null until Start succeeds.
 */
#include "uMysqlSSL_Filter.h"

#include <algorithm>
#include <cstring>
#include <openssl/err.h>
#include <openssl/x509.h>

#include "uMysqlSslContexts.h"

namespace wirecask {

TSslFilter::TSslFilter() : FEnds{RecvIn, SendOut, this} {}

TSslFilter::~TSslFilter() {
  if (FSsl == nullptr) return;
  SSL_free(FSsl);
  ERR_clear_error();
}

bool TSslFilter::Start(const TSslContextOptions& options, const std::string& serverName, std::string& failure) {
  ERR_clear_error();
  FConnector = SharedSslContext(options, failure);
  if (!FConnector) return false;
  FSsl = NewClientSsl(*FConnector, FEnds, serverName);
  return FSsl != nullptr;
}

TSslFilter::TStep TSslFilter::Handshake() {
  if (FSsl == nullptr) return TStep::Failed;
  const int rc = SSL_do_handshake(FSsl);
  if (rc == 1) return TStep::Done;
  // SendOut never reports SslNothingNow, so wanting input is the only pause to expect here.
  return SSL_get_error(FSsl, rc) == SSL_ERROR_WANT_READ ? TStep::WantInput : TStep::Failed;
}

long TSslFilter::Read(uint8_t* to, int32_t count) {
  if (FSsl == nullptr) return -1;
  const int n = SSL_read(FSsl, to, count);
  if (n > 0) return n;
  switch (SSL_get_error(FSsl, n)) {
    case SSL_ERROR_WANT_READ:
      return SslNothingNow;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      return -1;
  }
}

long TSslFilter::Write(const uint8_t* from, int32_t count) {
  if (FSsl == nullptr) return -1;
  // Memory takes every record: a write ends whole or fails.
  int32_t done = 0;
  while (done < count) {
    const int n = SSL_write(FSsl, from + done, count - done);
    if (n <= 0) return -1;
    done += n;
  }
  return done;
}

bool TSslFilter::Feed(const uint8_t* data, size_t n) {
  // What OpenSSL has read goes once it is half of what is held.
  if (FInHead != 0 && FInHead >= FIn.size() / 2) {
    FIn.erase(FIn.begin(), FIn.begin() + static_cast<std::ptrdiff_t>(FInHead));
    FInHead = 0;
  }
  try {
    FIn.insert(FIn.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void TSslFilter::Sent(size_t n) {
  // Clamped, so too large a count just empties FOut. With 12 bytes held, Sent(5) leaves the last 7
  // at the front.
  FOut.erase(FOut.begin(), FOut.begin() + static_cast<std::ptrdiff_t>(std::min(n, FOut.size())));
}

// Counts only bytes already decrypted: records still waiting in FIn do not show, so Read may
// succeed even when this is false.
bool TSslFilter::HoldsPlain() const { return FSsl != nullptr && SSL_pending(FSsl) > 0; }

std::string TSslFilter::Cipher() const {
  const SSL_CIPHER* cipher = FSsl != nullptr ? SSL_get_current_cipher(FSsl) : nullptr;
  return cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "";
}

long TSslFilter::VerifyResult() const { return FSsl != nullptr ? SSL_get_verify_result(FSsl) : X509_V_OK; }

// OpenSSL reads what was fed; with nothing fed it waits for more, unless
// the stream has ended.
long TSslFilter::RecvIn(void* state, uint8_t* buffer, int32_t count) {
  TSslFilter& filter = *static_cast<TSslFilter*>(state);
  const size_t left = filter.FIn.size() - filter.FInHead;
  if (left == 0) return filter.FInEnded ? 0 : SslNothingNow;
  const size_t n = std::min(left, static_cast<size_t>(count));
  std::memcpy(buffer, filter.FIn.data() + filter.FInHead, n);
  filter.FInHead += n;
  return static_cast<long>(n);
}

long TSslFilter::SendOut(void* state, const uint8_t* buffer, int32_t count) {
  TSslFilter& filter = *static_cast<TSslFilter*>(state);
  try {
    // An exception must not unwind through OpenSSL's C frames, so running out of memory becomes a
    // failed write.
    filter.FOut.insert(filter.FOut.end(), buffer, buffer + count);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return count;
}

}  // namespace wirecask
