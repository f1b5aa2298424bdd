// The 4.1 layout's parsers alone: each input is one packet's payload, read
// as an OK packet, an end marker, a field packet, an error packet with its
// SQL state, an authentication switch and a greeting with its 4.1 tail. The bytes lie in a buffer of exactly
// their size, so that a read past the packet is a heap overflow.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uMysqlClient_Answers41.h"
#include "uMysqlNet_ErrorPacket.h"

using namespace wirecask;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> packet(data, data + size);
  const uint8_t* begin = packet.data();
  const uint8_t* end = begin + packet.size();
  const auto* first = reinterpret_cast<const char*>(begin);
  const auto* last = reinterpret_cast<const char*>(end);
  TOkPacket ok;
  if (ParseOkPacket41(TPacketCursor(begin, end), ok) &&
      (!ok.HasStatus || ok.Status > 0xFFFF || ok.Warnings > 0xFFFF ||
       (ok.Info != nullptr && (ok.Info < first || ok.Info + ok.InfoLength > last))))
    __builtin_trap();
  if (IsEndMarker41(begin, static_cast<int32_t>(size))) {
    TEndMarker41 marker;
    if (ParseEndMarker41(TPacketCursor(begin, end), marker) != (size >= 5)) __builtin_trap();
  }
  TMysqlField field;
  if (ParseField41(TPacketCursor(begin, end), field)) {
    const size_t texts = field.Db.size() + field.Table.size() + field.OrgTable.size() + field.Name.size() +
                         field.OrgName.size();
    if (texts + 17 > size || field.CharsetNr > 0xFFFF || field.Flags > 0xFFFF) __builtin_trap();
  }
  TErrorPacket error;
  if (ParseErrorPacket(begin, end, true, error)) {
    SkipSqlState(error);
    if (error.Text < first || error.Text + error.TextLength > last) __builtin_trap();
  }
  TAuthSwitch request;
  ParseAuthSwitch(TPacketCursor(begin, end), request);
  if (request.Method.size() > size || request.Challenge.size() > Challenge41Bytes) __builtin_trap();
  TGreeting greeting;
  if (ParseGreeting(TPacketCursor(begin, end), greeting) &&
      (greeting.AuthMethod.size() >= size || greeting.UpperCapabilities > 0xFFFF))
    __builtin_trap();
  VersionAtLeast41(std::string(first, last));
  return 0;
}
