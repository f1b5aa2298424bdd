// The packets of a fuzz input that feeds a reader without a session: from
// `at` on, each a 2-byte little-endian length and that many bytes (a last
// one cut short by the end of the input keeps what there is), copied out
// with the zero the packet layer puts behind every packet it hands out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace wirecask::fuzz {

// `feed(payload, length)` for each packet while it returns true.
template <typename F>
void ForEachPacket(const uint8_t* data, size_t size, size_t at, F&& feed) {
  std::vector<uint8_t> packet;
  while (at + 2 <= size) {
    const size_t length = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    at += 2;
    packet.assign(data + at, data + at + length);
    packet.push_back(0);
    at += length;
    if (!feed(packet.data(), static_cast<uint32_t>(length))) return;
  }
}

}  // namespace wirecask::fuzz
