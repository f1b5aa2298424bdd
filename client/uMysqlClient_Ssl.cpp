// The client's switch to SSL after the greeting.
#include "uMysqlClient.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlNet.h"
#include "uMysqlSSL.h"

#include <openssl/err.h>

namespace wirecask {

bool TMysqlClient::ReportSslErrors() {
  int32_t code = 0;
  std::string text;
  if (!TakeSslError(code, text, FNet->Vio().SslVerifyResult())) return false;
  FNet->SetError(code, text);
  return true;
}

// Never fall back to clear text: anyone in the middle could strip the
// server's offer. No credential has been sent yet. The pipe transport has
// no SSL: nothing is asked for that cannot follow.
bool TMysqlClient::SslPossible() {
  if (!(FSession.ServerCapabilities & ClientSsl)) {
    return FailHandshake(WcSslNotOffered, "SSL connection error: the server does not support SSL");
  }
  if (FNet->TransportType() == VioNamedPipe) {
    return FailHandshake(WcSslSetupFailed, "SSL connection error: SSL cannot be used over a named pipe");
  }
  return true;
}

std::string TMysqlClient::SslServerName() const {
  return FOptions.Host.empty() ? std::string(LocalHostName) : BareHost(FOptions.Host);
}

// A switch that failed: a handshake cut off by a time-out is a lost
// connection; a cause of the transport's own (a CA that cannot be loaded)
// stands; otherwise OpenSSL's.
void TMysqlClient::ReportSslFailure() {
  if (FNet->Vio().TimedOutAfter() != 0) {
    ERR_clear_error();  // what the cut-off handshake left is not the cause
    SetClientError(CrServerLost);
    return;
  }
  if (!ReportSslErrors() && FNet->ErrorNumber() == 0) {
    FNet->SetError(WcSslSetupFailed, "SSL connection error: the SSL handshake failed");
  }
}

}  // namespace wirecask
