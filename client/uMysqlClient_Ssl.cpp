// The client's switch to SSL after the greeting.
#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlSSL.h"

namespace wirecask {

bool TMysqlClient::ReportSslErrors() {
  int32_t code = 0;
  std::string text;
  if (!TakeSslError(code, text)) return false;
  FNet->SetErrorMessage(text);
  FNet->SetErrorNumber(code);
  return true;
}

bool TMysqlClient::SwitchToSsl() {
  // Never fall back to clear text: anyone in the middle could strip the
  // server's offer. No credential has been sent yet.
  if (!(FServerCapabilities & ClientSsl)) {
    FNet->SetErrorNumber(WcSslNotOffered);
    FNet->SetErrorMessage("SSL connection error: the server does not support SSL");
    FNet->Close();
    return false;
  }
  const uint8_t request[2] = {static_cast<uint8_t>(FClientFlag & 0xFF),
                              static_cast<uint8_t>((FClientFlag >> 8) & 0xFF)};
  if (FNet->WritePacket(request, 2) != 0 || FNet->Flush() != 0) return FailHandshake(CrServerLost);
  std::string cipher = FSslCipher;
  FNet->StartSsl(FSslKey, FSslCert, FSslCa, FSslCaPath, cipher, FConnectTimeout,
                 FHost.empty() ? std::string("localhost") : FHost);
  FSslCipher = cipher;
  if (FNet->TransportType() == VioSsl) return true;
  if (!ReportSslErrors()) {
    FNet->SetErrorNumber(WcSslSetupFailed);
    FNet->SetErrorMessage("SSL connection error: the SSL handshake failed");
  }
  return false;
}

}  // namespace wirecask
