// Reading a configuration text (TMysqlClient::Configure): key=value pairs
// separated by blanks, or a mysql:// URL, into a list of pairs in the order
// given. Nothing here knows the keys; nothing here puts a value into a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wirecask {

struct TConfigPair {
  std::string Key;
  std::string Value;
};

// The pairs of `text`; false with `why` (which names a key or a place,
// never a value) when it does not parse.
bool ReadConfigText(std::string_view text, std::vector<TConfigPair>& pairs, std::string& why);

// A host value: a name or address, an IPv6 address in brackets, either with
// ":port" behind it (a bare IPv6 address has none); `port` 0 when none is
// given. False for an empty host, a bad port or a list of hosts (`why`
// says which).
bool ReadHostValue(std::string_view value, std::string& host, uint32_t& port, std::string& why);

// A port number, 1-65535.
bool ReadPort(std::string_view text, uint32_t& port);

}  // namespace wirecask
