// The list of hosts: its entries read from the text SetHosts stores.
#include "uMysqlClient_Hosts.h"

#include <charconv>

namespace wirecask {

namespace {

constexpr uint32_t MaxPort = 65535;

// Only spaces and tabs count as blanks. The result is a view into the caller's text, empty when
// nothing else is there.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool ParsePort(std::string_view text, uint32_t& port) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `from_chars` skips no blanks and stops at the first non-digit, so "33x" fails on `end`, an
  // empty text on `error`, and 70000 on the range. `port` is written only on success.
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > MaxPort) return false;
  port = value;
  return true;
}

// One entry, already trimmed: false with the reason when it does not parse.
bool ParseEntry(std::string_view text, uint32_t defaultPort, THostEntry& entry, const char*& reason) {
  std::string_view host = text;
  std::string_view port;
  bool hasPort = false;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return (reason = "an unclosed '['"), false;
    host = text.substr(1, close - 1);
    // "[::1]:3307" leaves ":3307" here and "[::1]" leaves nothing, which means the default port.
    // "[::1]:" counts as having a port, and its empty text is then refused.
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return (reason = "text after ']'"), false;
    hasPort = !rest.empty();
    if (hasPort) port = rest.substr(1);
  } else if (const size_t colon = text.find(':');
             colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon splits host from port. "::1:3307" has more, so without brackets it is all
    // host and takes the default port.
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    hasPort = true;
  }
  if (host.empty()) return (reason = "no host"), false;
  entry.Host.assign(host);
  entry.Port = defaultPort;
  if (hasPort && !ParsePort(port, entry.Port)) return (reason = "a port outside 1-65535"), false;
  // The default is checked only for an entry that needs it.
  if (!hasPort && (defaultPort < 1 || defaultPort > MaxPort)) return (reason = "no port, and Port is outside 1-65535"), false;
  return true;
}

}  // namespace

bool ParseHostList(std::string_view list, uint32_t defaultPort, std::vector<THostEntry>& entries,
                   std::string& why) {
  entries.clear();
  // An empty list, or a comma at the end, still yields one empty entry and is refused, so success
  // means at least one entry.
  for (size_t start = 0, place = 1;; ++place) {
    const size_t comma = list.find(',', start);
    const std::string_view text = Trimmed(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
    THostEntry entry;
    const char* reason = "an empty entry";
    if (text.empty() || !ParseEntry(text, defaultPort, entry, reason)) {
      why = "Invalid entry " + std::to_string(place) + " of Hosts: " + reason;
      entries.clear();
      return false;
    }
    entries.push_back(std::move(entry));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

std::string HostEntryName(const THostEntry& entry) {
  // Without brackets, the port after "::1" would read as part of the address.
  const bool bracket = entry.Host.find(':') != std::string::npos;
  return (bracket ? "[" + entry.Host + "]" : entry.Host) + ":" + std::to_string(entry.Port);
}

}  // namespace wirecask
