// The list of hosts a client connects through (SetHosts): its entries, as
// the connection tries them. Not installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wirecask {

struct THostEntry {
  std::string Host;
  uint32_t Port = 0;
  bool operator==(const THostEntry&) const = default;
};

// `list` is entries "host[:port]" separated by commas, blanks around them
// ignored; an IPv6 address with a port is written in brackets ("[::1]:3307"),
// one without a port may stand bare ("::1"). A missing port is
// `defaultPort`. False on an empty entry, an unclosed bracket, or a port
// that is not a number in 1-65535; `why` then names the entry by its place
// (from 1) and never repeats its text.
bool ParseHostList(std::string_view list, uint32_t defaultPort, std::vector<THostEntry>& entries,
                   std::string& why);

// "host:port", brackets around an IPv6 address: how an entry is named in
// the outcome of a connection through the list.
std::string HostEntryName(const THostEntry& entry);

// The entries in an order of chance (TMysqlHostOrder::Random).
void ShuffleHostEntries(std::vector<THostEntry>& entries);

class TMysqlResult;
// The statement that asks a server whether it takes writes, and what its
// answer says.
const std::string& ReadOnlyQueryText();
bool ReadsReadOnly(const TMysqlResult& result);

}  // namespace wirecask
