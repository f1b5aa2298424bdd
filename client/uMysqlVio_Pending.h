// What a connect and a TLS handshake without waiting keep between calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wsock.h"
#if defined(WIRECASK_WITH_SSL)
#include "uMysqlSSL.h"
#endif

namespace wirecask {

struct TMysqlVio::TPendingConnect {
  std::string Host;  // as the caller named it, for the error text
  std::string Name;  // as looked up
  uint32_t Port = 0;
  std::vector<platform::TSocketAddress> Addresses;
  size_t Next = 0;  // the address tried next
  platform::TSocket Socket = platform::InvalidSocket;  // the attempt under way
  std::string Attempts;  // each address tried and what the system said
  bool SocketMade = false;
  int Error = 0;
};

#if defined(WIRECASK_WITH_SSL)
struct TMysqlVio::TSslPending {
  std::unique_ptr<TSslStream> Stream;
};
#endif

}  // namespace wirecask
