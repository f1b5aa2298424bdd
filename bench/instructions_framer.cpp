// The instructions the framer takes to hand out one small packet lying
// whole in its input: a stream of row-sized packets (plain, 12-byte
// payloads, numbered in turn) fed in 64 KiB parts and taken out one by one,
// as a loop that callgrind counts on its own:
//
//   valgrind --tool=callgrind --toggle-collect='Take(wirecask::TMysqlFramer&, std::vector<unsigned char, std::allocator<unsigned char> > const&, int)'
//            build-bench/bench/instructions_framer 100000
//
// and divide the "Collected" figure by the count. Without valgrind it runs
// the loop and says how many packets it took.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "uMysqlEngine_Framer.h"

namespace {

std::vector<uint8_t> Stream(int count) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < count; ++i) {
    const uint8_t packet[16] = {12,  0,   0,   static_cast<uint8_t>(i), 11,  'r', 'o', 'w',
                                ' ', 'v', 'a', 'l',                     'u', 'e', 's', '!'};
    bytes.insert(bytes.end(), packet, packet + sizeof packet);
  }
  return bytes;
}

}  // namespace

// Outside any namespace and never inlined: callgrind's toggle names it.
__attribute__((noinline)) int Take(wirecask::TMysqlFramer& framer, const std::vector<uint8_t>& stream, int count) {
  size_t fed = 0;
  int taken = 0;
  while (taken < count) {
    uint8_t* payload = nullptr;
    uint32_t length = 0;
    const wirecask::TFramerStatus status = framer.Next(payload, length);
    if (status == wirecask::TFramerStatus::Packet) {
      ++taken;
      continue;
    }
    if (status != wirecask::TFramerStatus::NeedMore || fed == stream.size()) break;
    fed += framer.Feed(stream.data() + fed, std::min<size_t>(stream.size() - fed, 64 << 10));
  }
  return taken;
}

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  wirecask::TMysqlFramer framer;
  const std::vector<uint8_t> stream = Stream(count);
  const int taken = Take(framer, stream, count);
  std::printf("%d packets taken\n", taken);
  return taken == count ? 0 : 1;
}
