// A client of the TLS tests, set up for the real server: TLS asked for, the
// test CA trusted, no automatic reconnection.
#pragma once

#include <string>

#include "RealServer.h"
#include "TlsSide.h"
#include "uMysqlClient.h"

namespace wirecask::test {

inline void AskForTls(TMysqlClient& client, bool compress, const std::string& host = RealServer::Get().Host) {
  const RealServer& server = RealServer::Get();
  client.SetHost(host);
  client.SetPort(server.Port);
  client.SetCompress(compress);
  client.SetCompressLocal(true);  // the server is on this machine
  client.SetShouldReconnect(false);
  client.SetUseSsl(true);
  client.SetSslCa(CertFile("ca.pem"));
}

inline bool ConnectAs(TMysqlClient& client, const char* user, const std::string& db = "") {
  return client.RealConnect(client.Host(), user, "", db, client.Port(), client.UnixSocket(), false,
                            client.ClientFlag());
}

}  // namespace wirecask::test
