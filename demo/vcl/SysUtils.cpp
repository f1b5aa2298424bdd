/*
 * Reads a text as a 32-bit signed integer in one left-to-right pass, gathering the magnitude
 * unsigned and applying the sign last.
 */
#include "SysUtils.h"

#include <cstdint>

namespace vcl {

int StrToInt(const String& text) {
  auto fail = [&]() -> int { throw EConvertError("'" + text + "' is not a valid integer value"); };
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  unsigned base = 10;
  if (pos < text.size() && text[pos] == '$') {
    base = 16;
    ++pos;
  } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  // Rejects texts without a digit: empty, blank, a lone sign, "$" or "0x".
  if (pos == text.size()) return fail();
  // Hexadecimal texts may spell the full 32-bit pattern ($FFFFFFFF is -1).
  const uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return fail();
    value = value * base + digit;
    // Checking after each digit keeps value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is.
    if (value > limit) return fail();
  }
  const auto bits = static_cast<uint32_t>(value);
  const auto result = static_cast<int32_t>(bits);
  // Negating unsigned avoids signed overflow: "-2147483648" gives bits 0x80000000, whose negation
  // is the same pattern.
  return negative ? static_cast<int32_t>(0u - bits) : result;
}

}  // namespace vcl
