// The transport's switch to TLS over its TCP socket (the library with TLS).
#include "uMysqlErrors.h"
#include "uMysqlSSL.h"
#include "uMysqlVio.h"

namespace wirecask {

void TMysqlVio::StartSsl(const std::string& keyFile, const std::string& certFile,
                         const std::string& caFile, const std::string& caPath, std::string& cipher,
                         uint32_t timeout, const std::string& serverName) {
  if (FTransportType == VioClosed || FTransportType == VioNamedPipe) return;
  // Bytes that came in clear after the greeting are never part of the
  // encrypted stream.
  DropReadAhead();
  std::string failure;
  std::unique_ptr<TSslStream> ssl =
      ConnectSsl(*this, TSslContextOptions{keyFile, certFile, caFile, caPath, cipher, timeout}, serverName,
                 cipher, FSslVerifyResult, failure);
  if (!ssl) {
    if (!failure.empty()) SetError(WcSslSetupFailed, failure);
    return;
  }
  UseStream(SslStreamCalls, ssl.release());
  FTransportType = VioSsl;
  FastSend();
  KeepAlive(true);
}

const void* TMysqlVio::SslContextInUse() const {
  if (FTransportType != VioSsl) return nullptr;
  return static_cast<const TSslStream*>(FStreamState)->Connector.get();
}

}  // namespace wirecask
