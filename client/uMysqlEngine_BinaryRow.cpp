// Binary rows written as text rows, value by value after each column's type.
#include "uMysqlEngine_BinaryRow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "uMysqlCT.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlNet_Bytes.h"

namespace wirecask {

namespace {

constexpr int FloatDigits = 6;  // the significant digits of a FLOAT the server writes
// A FLOAT or DOUBLE column's decimals from here on: not fixed.
constexpr uint32_t NotFixedDecimals = 31;

// The fraction digits a column of `decimals` shows (a computed value whose
// scale is not fixed shows all six when it has a fraction).
uint32_t FractionDigits(uint32_t decimals, uint32_t microsecond) {
  if (decimals <= 6) return decimals;
  return microsecond != 0 ? 6 : 0;
}

void AppendFraction(uint32_t microsecond, uint32_t digits, char*& at) {
  if (digits == 0) return;
  char six[8];
  std::snprintf(six, sizeof six, "%06u", static_cast<unsigned>(microsecond % 1000000));
  *at++ = '.';
  std::memcpy(at, six, digits);
  at += digits;
}

// One value's text, appended length-coded to `out`.
void AppendText(std::string& out, const char* text, size_t size) {
  AppendLengthCoded(out, size);
  out.append(text, size);
}

uint64_t LoadLe(const uint8_t* from, uint32_t bytes) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(from[i]) << (8 * i);
  return value;
}

// An integer of `bytes` bytes, signed unless the column is UNSIGNED, padded
// with zeros to the column's width under ZEROFILL.
void AppendInteger(std::string& out, const uint8_t* at, uint32_t bytes, const TMysqlField& field) {
  const uint64_t raw = LoadLe(at, bytes);
  char text[32];
  char* end;
  if ((field.Flags & UnsignedFlag) != 0 || field.FieldType == FieldTypeYear) {
    end = std::to_chars(text, text + sizeof text, raw).ptr;
  } else {
    const uint32_t shift = 64 - 8 * bytes;
    const auto value = static_cast<int64_t>(raw << shift) >> shift;
    end = std::to_chars(text, text + sizeof text, value).ptr;
  }
  const auto size = static_cast<size_t>(end - text);
  if ((field.Flags & ZerofillFlag) != 0 && field.Length > size && field.Length < sizeof text) {
    AppendLengthCoded(out, field.Length);
    out.append(field.Length - size, '0');
    out.append(text, size);
    return;
  }
  AppendText(out, text, size);
}

// A FLOAT or DOUBLE as the server writes it: the shortest digits that read
// back to the same double (a FLOAT to its six significant digits), in
// fixed notation for a decimal exponent from -15 to 14, else as
// d.ddde<exponent> (no '+', no leading zeros); a column of fixed decimals
// (DOUBLE(10,2)) with just those.
void AppendFloating(std::string& out, const uint8_t* at, bool isDouble, uint32_t decimals) {
  double value;
  if (isDouble) {
    std::memcpy(&value, at, sizeof value);
  } else {
    float narrow;
    std::memcpy(&narrow, at, sizeof narrow);
    value = narrow;
  }
  // No server stores NaN or infinity; from a peer that sends them they are
  // written as to_chars writes them (GetDouble takes finite values only).
  if (!std::isfinite(value)) {
    char word[8];
    const char* end = std::to_chars(word, word + sizeof word, value).ptr;
    AppendText(out, word, static_cast<size_t>(end - word));
    return;
  }
  if (decimals < NotFixedDecimals) {
    char fixed[400];
    const char* end = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed,
                                    static_cast<int>(decimals)).ptr;
    AppendText(out, fixed, static_cast<size_t>(end - fixed));
    return;
  }
  char sci[48];
  const char* stop = isDouble ? std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr
                              : std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific,
                                              FloatDigits - 1).ptr;
  // sci: [-]d[.ddd]e(+|-)xx
  const char* pos = sci;
  const bool negative = *pos == '-';
  if (negative) ++pos;
  char digits[24];
  size_t count = 0;
  for (; *pos != 'e'; ++pos)
    if (*pos != '.') digits[count++] = *pos;
  while (count > 1 && digits[count - 1] == '0') --count;
  int exponent = 0;
  std::from_chars(pos + (pos[1] == '+' ? 2 : 1), stop, exponent);
  char text[64];
  char* end = text;
  if (negative) *end++ = '-';
  if (value == 0) {
    *end++ = '0';
  } else if (exponent >= -15 && exponent < 15) {
    if (exponent < 0) {
      *end++ = '0';
      *end++ = '.';
      for (int i = -1; i > exponent; --i) *end++ = '0';
      end = std::copy(digits, digits + count, end);
    } else {
      const auto whole = static_cast<size_t>(exponent) + 1;
      for (size_t i = 0; i < whole; ++i) *end++ = i < count ? digits[i] : '0';
      if (count > whole) {
        *end++ = '.';
        end = std::copy(digits + whole, digits + count, end);
      }
    }
  } else {
    *end++ = digits[0];
    if (count > 1) {
      *end++ = '.';
      end = std::copy(digits + 1, digits + count, end);
    }
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, exponent).ptr;
  }
  AppendText(out, text, static_cast<size_t>(end - text));
}

// DATE, DATETIME, TIMESTAMP: 0, 4, 7 or 11 bytes after their length byte.
bool AppendDateTime(std::string& out, const uint8_t* at, uint32_t size, const TMysqlField& field) {
  if (size != 0 && size != 4 && size != 7 && size != 11) return false;
  uint8_t parts[11] = {};
  std::memcpy(parts, at, size);
  char text[40];
  char* end = text + std::snprintf(text, sizeof text, "%04u-%02u-%02u", Load2(parts), parts[2], parts[3]);
  if (field.FieldType != FieldTypeDate) {
    const uint32_t microsecond = Load4(parts + 7);
    end += std::snprintf(end, 16, " %02u:%02u:%02u", parts[4], parts[5], parts[6]);
    AppendFraction(microsecond, FractionDigits(field.Decimals, microsecond), end);
  }
  AppendText(out, text, static_cast<size_t>(end - text));
  return true;
}

// TIME: 0, 8 or 12 bytes: the sign, days, hours, minutes, seconds, the
// microseconds; written as hours past 24 as the text protocol does.
bool AppendTime(std::string& out, const uint8_t* at, uint32_t size, const TMysqlField& field) {
  if (size != 0 && size != 8 && size != 12) return false;
  uint8_t parts[12] = {};
  std::memcpy(parts, at, size);
  const uint64_t hours = static_cast<uint64_t>(Load4(parts + 1)) * 24 + parts[5];
  const uint32_t microsecond = Load4(parts + 8);
  char text[48];
  char* end = text + std::snprintf(text, sizeof text, "%s%02llu:%02u:%02u", parts[0] != 0 ? "-" : "",
                                   static_cast<unsigned long long>(hours), parts[6], parts[7]);
  AppendFraction(microsecond, FractionDigits(field.Decimals, microsecond), end);
  AppendText(out, text, static_cast<size_t>(end - text));
  return true;
}

// The bytes an integer or floating type takes; 0 for the other types.
uint32_t FixedSize(uint8_t type) {
  switch (type) {
    case FieldTypeTiny: return 1;
    case FieldTypeShort:
    case FieldTypeYear: return 2;
    case FieldTypeLong:
    case FieldTypeInt24:
    case FieldTypeFloat: return 4;
    case FieldTypeLongLong:
    case FieldTypeDouble: return 8;
    default: return 0;
  }
}

// One value that is not NULL, at `pos` (which advances past it).
bool AppendValue(std::string& out, const uint8_t*& pos, const uint8_t* end, const TMysqlField& field) {
  const uint8_t type = field.FieldType;
  if (const uint32_t fixed = FixedSize(type); fixed != 0) {
    if (static_cast<size_t>(end - pos) < fixed) return false;
    if (type == FieldTypeFloat || type == FieldTypeDouble)
      AppendFloating(out, pos, type == FieldTypeDouble, field.Decimals);
    else
      AppendInteger(out, pos, fixed, field);
    pos += fixed;
    return true;
  }
  if (type == FieldTypeNull) return false;  // a NULL column has no value but NULL
  const bool temporal = type == FieldTypeDate || type == FieldTypeDateTime || type == FieldTypeTimestamp ||
                        type == FieldTypeTime;
  if (temporal) {
    if (pos >= end) return false;
    const uint32_t size = *pos++;
    if (static_cast<size_t>(end - pos) < size) return false;
    const bool written = type == FieldTypeTime ? AppendTime(out, pos, size, field)
                                               : AppendDateTime(out, pos, size, field);
    pos += size;
    return written;
  }
  TPacketCursor cursor(pos, end);
  const uint8_t* at = nullptr;
  uint64_t size = 0;
  if (pos < end && *pos == 251) return false;  // NULL stands in the bitmap, never here
  if (!cursor.Text(at, size)) return false;
  AppendText(out, reinterpret_cast<const char*>(at), size);
  pos = cursor.Pos;
  return true;
}

}  // namespace

bool BinaryRowAsText(const uint8_t* payload, uint32_t length, const TMysqlField* fields, uint32_t count,
                     std::string& out) {
  out.clear();
  const uint32_t nullBytes = BinaryNullBytes(count);
  if (length < 1 + nullBytes || payload[0] != 0) return false;
  const uint8_t* nulls = payload + 1;
  const uint8_t* pos = nulls + nullBytes;
  const uint8_t* end = payload + length;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bit = i + 2;
    if ((nulls[bit / 8] >> (bit % 8)) & 1) {
      out.push_back(static_cast<char>(251));
      continue;
    }
    if (!AppendValue(out, pos, end, fields[i])) return false;
  }
  return pos == end;
}

}  // namespace wirecask
