// The answer parsers alone, beside the whole-session targets: each input is
// one packet's payload, read as a greeting, an OK packet (with and without
// the status word) and an error packet (with and without the number). The
// bytes lie in a buffer of exactly their size, so that a read past the
// packet is a heap overflow.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "uMysqlClient_Answers.h"

using namespace wirecask;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> packet(data, data + size);
  const uint8_t* begin = packet.data();
  const uint8_t* end = begin + packet.size();
  TGreeting greeting;
  ParseGreeting(TPacketCursor(begin, end), greeting);
  for (bool withField : {false, true}) {
    TOkPacket ok;
    if (ParseOkPacket(TPacketCursor(begin, end), withField, ok) && ok.Info != nullptr) {
      // The info text lies inside the packet.
      if (ok.Info < reinterpret_cast<const char*>(begin) ||
          ok.Info + ok.InfoLength > reinterpret_cast<const char*>(end))
        __builtin_trap();
    }
    TErrorPacket error;
    if (ParseErrorPacket(TPacketCursor(begin, end), withField, error) &&
        (error.TextLength > MaxErrorTextBytes ||
         error.Text + error.TextLength > reinterpret_cast<const char*>(end)))
      __builtin_trap();
  }
  return 0;
}
