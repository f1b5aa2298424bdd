// The answer parsers alone, beside the whole-session targets: each input is
// one packet's payload, read as a greeting, an OK packet (with and without
// the status word), an error packet (with and without the number) and a
// result header, and the OK packet behind a header that announces one. The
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
    if (ParseErrorPacket(begin, end, withField, error) &&
        (error.TextLength > MaxErrorTextBytes ||
         error.Text + error.TextLength > reinterpret_cast<const char*>(end)))
      __builtin_trap();
  }
  TResultHeader header;
  const bool parsed = ParseResultHeader(TPacketCursor(begin, end), header);
  switch (header.Kind) {
    case TResultHeaderKind::FileRequest:
      if (header.FileName.size() >= packet.size()) __builtin_trap();
      break;
    case TResultHeaderKind::NoResult: {
      // The rest of the packet, where the client reads the OK packet.
      if (header.OkPacket <= begin || header.OkPacket > end) __builtin_trap();
      TOkPacket ok;
      ParseOkPacket(TPacketCursor(header.OkPacket, end), true, ok);
      break;
    }
    case TResultHeaderKind::ResultSet:
      if (header.FieldsCount == 0 || header.FieldsCount > MaxFieldsCount || (!parsed && header.ExtraInfo != 0))
        __builtin_trap();
      break;
    case TResultHeaderKind::Malformed:
      if (parsed) __builtin_trap();
      break;
  }
  return 0;
}
