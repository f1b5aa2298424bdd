// What every connection of a pool is made from: a copy of the prototype
// client's options, and how one is opened. Not installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uMysqlClient.h"

namespace wirecask {

struct TPoolPrototype {
  explicit TPoolPrototype(const TMysqlClient& client);
  // A client set up with the options, not connected; null when memory ran
  // out.
  std::unique_ptr<TMysqlClient> NewClient() const;
  // A new client, connected: null with the failure in the two outputs.
  std::unique_ptr<TMysqlClient> Open(int32_t& errorNo, std::string& error) const;

  TMysqlOptions Options;
  std::vector<std::string> SessionInit;
  uint64_t MaxPacketSize = 0;
};

}  // namespace wirecask
