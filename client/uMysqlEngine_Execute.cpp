// Placeholders' values in the binary format: each with its type (and the
// unsigned flag), integers in 8 bytes, doubles as their IEEE bytes, dates
// and times as their fields, text and bytes as length-coded strings.
#include "uMysqlEngine_Execute.h"

#include <cstring>

#include "uMysqlCT.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

namespace {

constexpr uint8_t UnsignedTypeFlag = 0x80;
constexpr uint8_t NoCursor = 0;
constexpr uint32_t OneIteration = 1;
constexpr uint8_t TypesFollow = 1;

void AppendLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A date and time in its longest form that drops nothing: 0, 4, 7 or 11
// bytes after the length byte.
void AppendDateTimeValue(const TMysqlDateTime& v, std::string& out) {
  const bool hasTime = v.Hour != 0 || v.Minute != 0 || v.Second != 0 || v.Microsecond != 0;
  const bool hasDate = v.Year != 0 || v.Month != 0 || v.Day != 0;
  const int size = v.Microsecond != 0 ? 11 : hasTime ? 7 : hasDate ? 4 : 0;
  out.push_back(static_cast<char>(size));
  if (size == 0) return;
  AppendLe(out, v.Year, 2);
  out.push_back(static_cast<char>(v.Month));
  out.push_back(static_cast<char>(v.Day));
  if (size == 4) return;
  out.push_back(static_cast<char>(v.Hour));
  out.push_back(static_cast<char>(v.Minute));
  out.push_back(static_cast<char>(v.Second));
  if (size == 11) AppendLe(out, v.Microsecond, 4);
}

// A time: 0, 8 or 12 bytes (the sign, days, hours, minutes, seconds, the
// microseconds).
void AppendTimeValue(const TMysqlTime& v, std::string& out) {
  const bool zero = v.Hours == 0 && v.Minute == 0 && v.Second == 0 && v.Microsecond == 0;
  const int size = zero ? 0 : v.Microsecond != 0 ? 12 : 8;
  out.push_back(static_cast<char>(size));
  if (size == 0) return;
  out.push_back(static_cast<char>(v.Negative ? 1 : 0));
  AppendLe(out, v.Hours / 24, 4);
  out.push_back(static_cast<char>(v.Hours % 24));
  out.push_back(static_cast<char>(v.Minute));
  out.push_back(static_cast<char>(v.Second));
  if (size == 12) AppendLe(out, v.Microsecond, 4);
}

// The type (and its flag byte) a value is sent as.
uint16_t TypeOf(const TMysqlValue& value, bool longData) {
  using K = TMysqlValue::TKind;
  if (longData) return value.Kind() == K::Text ? FieldTypeString : FieldTypeBlob;
  switch (value.Kind()) {
    case K::Null: return FieldTypeNull;
    case K::Text: return FieldTypeString;
    case K::Bytes: return FieldTypeBlob;
    case K::Bool:
    case K::UInt: return FieldTypeLongLong | (UnsignedTypeFlag << 8);
    case K::Int: return FieldTypeLongLong;
    case K::Double: return FieldTypeDouble;
    case K::DateTime: return FieldTypeDateTime;
    case K::Time: return FieldTypeTime;
  }
  return FieldTypeNull;
}

void AppendValue(const TMysqlValue& value, std::string& out) {
  using K = TMysqlValue::TKind;
  switch (value.Kind()) {
    case K::Null: return;
    case K::Text:
    case K::Bytes:
      AppendLengthCoded(out, value.Text().size());
      out.append(value.Text());
      return;
    case K::Bool:
    case K::UInt: AppendLe(out, value.UInt(), 8); return;
    case K::Int: AppendLe(out, static_cast<uint64_t>(value.Int()), 8); return;
    case K::Double: {
      uint64_t bits;
      const double d = value.Double();
      std::memcpy(&bits, &d, sizeof bits);
      AppendLe(out, bits, 8);
      return;
    }
    case K::DateTime: AppendDateTimeValue(value.DateTime(), out); return;
    case K::Time: AppendTimeValue(value.Time(), out); return;
  }
}

}  // namespace

void AppendExecute(uint32_t id, std::span<const TMysqlValue> values, const std::vector<uint8_t>& longData,
                   std::string& out) {
  AppendLe(out, id, 4);
  out.push_back(static_cast<char>(NoCursor));
  AppendLe(out, OneIteration, 4);
  if (values.empty()) return;
  const size_t count = values.size();
  const auto hasLongData = [&](size_t i) { return i < longData.size() && longData[i] != 0; };
  const size_t bitmap = out.size();
  out.append((count + 7) / 8, '\0');
  for (size_t i = 0; i < count; ++i) {
    if (values[i].Kind() == TMysqlValue::TKind::Null && !hasLongData(i))
      out[bitmap + i / 8] = static_cast<char>(out[bitmap + i / 8] | (1 << (i % 8)));
  }
  out.push_back(static_cast<char>(TypesFollow));
  for (size_t i = 0; i < count; ++i) AppendLe(out, TypeOf(values[i], hasLongData(i)), 2);
  for (size_t i = 0; i < count; ++i) {
    if (!hasLongData(i)) AppendValue(values[i], out);
  }
}

void AppendLongData(uint32_t id, uint32_t param, std::string_view chunk, std::string& out) {
  AppendLe(out, id, 4);
  AppendLe(out, param, 2);
  out.append(chunk);
}

}  // namespace wirecask
