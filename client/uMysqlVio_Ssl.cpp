// The transport's switch to TLS over its TCP socket (the library with TLS).
#include "uMysqlErrors.h"
#include "uMysqlSSL.h"
#include "uMysqlVio.h"
#include "uMysqlVio_Pending.h"

#include <openssl/x509_vfy.h>

namespace wirecask {

// Only sets up the stream and parks it in FSslPending; ContinueSsl then steps the handshake. When
// BeginSsl gives no failure text, no error is set here.
bool TMysqlVio::StartSslNow(const std::string& keyFile, const std::string& certFile, const std::string& caFile,
                            const std::string& caPath, const std::string& cipher, uint32_t timeout,
                            const std::string& serverName) {
  if (FTransportType != VioTcp) return false;
  DropReadAhead();
  FSslVerifyResult = X509_V_OK;
  std::string failure;
  FSslPending = std::make_unique<TSslPending>();
  FSslPending->Stream =
      BeginSsl(*this, TSslContextOptions{keyFile, certFile, caFile, caPath, cipher, timeout}, serverName, failure);
  if (FSslPending->Stream) return true;
  FSslPending.reset();
  if (!failure.empty()) SetError(WcSslSetupFailed, failure);
  return false;
}

int32_t TMysqlVio::ContinueSsl(std::string& cipher) {
  if (FSslPending == nullptr) return -1;
  if (IsBlocking() && SetBlocking(false) != 0) return -1;
  const int32_t step = ShakeHands(*FSslPending->Stream, cipher, FSslVerifyResult);
  // Positive means the handshake is unfinished: FSslPending stays, and the next call resumes the
  // same stream.
  if (step > 0) return step;
  // Taken out of FSslPending before either ending, so a further call gives -1 instead of stepping
  // an ended handshake.
  std::unique_ptr<TSslStream> stream = std::move(FSslPending->Stream);
  FSslPending.reset();
  if (step < 0) {
    SSL_free(stream->Ssl);
    stream->Ssl = nullptr;
    return -1;
  }
  // The raw pointer is handed over first and VioSsl set after it; SslContextInUse relies on that
  // type for its cast.
  UseStream(SslStreamCalls, stream.release());
  FTransportType = VioSsl;
  return 0;
}

const void* TMysqlVio::SslContextInUse() const {
  if (FTransportType != VioSsl) return nullptr;
  return static_cast<const TSslStream*>(FStreamState)->Connector.get();
}

}  // namespace wirecask
