// The detail of a failed connection: which host and port, which addresses,
// and what the system said of each.
#include "uMysqlVio_Detail.h"

#include <cstdio>
#include <system_error>

#include "uMysqlVio.h"

namespace wirecask {

namespace {

// The system's socket address records put the port (network order) in
// bytes 2-3 of both families; the IPv4 address follows at 4, the IPv6
// address at 8, after the flow information. The two are told apart by
// their length.
constexpr uint32_t Inet4Length = 16;
constexpr uint32_t Inet6Length = 28;

std::string Inet4Text(const uint8_t* a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
  return text;
}

// Eight groups of hex, the longest run of two or more zero groups as "::".
std::string Inet6Text(const uint8_t* a) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = (static_cast<unsigned>(a[2 * i]) << 8) | a[2 * i + 1];
  int bestStart = -1;
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    char group[8];
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}

}  // namespace

std::string EndpointText(const platform::TSocketAddress& address) {
  const auto* data = reinterpret_cast<const uint8_t*>(address.Data);
  const unsigned port = (static_cast<unsigned>(data[2]) << 8) | data[3];
  std::string text;
  if (address.Length == Inet4Length) {
    text = Inet4Text(data + 4);
  } else if (address.Length == Inet6Length) {
    text = '[';
    text += Inet6Text(data + 8);
    text += ']';
  } else {
    return "?";
  }
  text += ':';
  text += std::to_string(port);
  return text;
}

std::string SystemMessage(int error) {
  return std::system_category().message(error) + " (" + std::to_string(error) + ")";
}

void NoteAttempt(std::string& attempts, const platform::TSocketAddress& address, int error) {
  if (!attempts.empty()) attempts += "; ";
  attempts += EndpointText(address) + ": " + SystemMessage(error);
}

std::string ConnectDetail(const std::string& host, uint32_t port, const std::string& what) {
  return "host '" + host + "' port " + std::to_string(port) + ": " + what;
}

std::string LookupDetail(const std::string& host, uint32_t port, int error) {
  return ConnectDetail(host, port, "no address found (" + std::to_string(error) + ")");
}

void TMysqlVio::SetErrorDetail(const std::string& detail) noexcept {
  try {
    FErrorDetail = detail;
    FErrorExtras = true;
  } catch (const std::bad_alloc&) {
    FErrorDetail.clear();
  }
}

}  // namespace wirecask
