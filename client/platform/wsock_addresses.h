// Address helpers that read the system's own address records, the same on
// every system that has getaddrinfo: each side's wsock.cpp includes this
// after its socket headers (which declare addrinfo and the sockaddr types).
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "wsock.h"

namespace wirecask::platform {

// Copies the addresses of a getaddrinfo list that fit a TSocketAddress, and
// frees the list (also when the copy runs out of memory). True when at least
// one address was found.
inline bool TakeAddressList(addrinfo* list, std::vector<TSocketAddress>& found) {
  const auto release = [](addrinfo* p) { ::freeaddrinfo(p); };
  const std::unique_ptr<addrinfo, decltype(release)> owned(list, release);
  for (const addrinfo* at = list; at != nullptr; at = at->ai_next) {
    if (at->ai_addrlen > sizeof(TSocketAddress::Data)) continue;
    TSocketAddress address;
    address.Family = at->ai_family;
    address.Length = static_cast<uint32_t>(at->ai_addrlen);
    std::memcpy(address.Data, at->ai_addr, at->ai_addrlen);
    found.push_back(address);
  }
  return !found.empty();
}

// Same family, address and port.
inline bool SameEndpoint(const sockaddr_storage& a, const TSocketAddress& b) {
  sockaddr_storage other{};
  std::memcpy(&other, b.Data, b.Length < sizeof other ? b.Length : sizeof other);
  if (a.ss_family != other.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(other);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(other);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

// The body of IsLoopbackAddress, over the system's own address records.
inline bool LoopbackIn(const TSocketAddress& address) {
  sockaddr_storage a{};
  std::memcpy(&a, address.Data, address.Length < sizeof a ? address.Length : sizeof a);
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    return reinterpret_cast<const uint8_t*>(&v4.sin_addr)[0] == 127;
  }
  if (a.ss_family != AF_INET6) return false;
  const auto* b = reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
  constexpr uint8_t zeros[10] = {};
  if (std::memcmp(b, zeros, sizeof zeros) != 0) return false;
  const bool v6Loopback = b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
  const bool mapped = b[10] == 0xFF && b[11] == 0xFF && b[12] == 127;
  return v6Loopback || mapped;
}

}  // namespace wirecask::platform
