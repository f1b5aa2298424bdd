/*
 * Converts date and time values to and from SQL text. The parsers work through a string view from
 * its front: each helper cuts off what it matched, so the calls follow the order of the text, and
 * the fields gather in locals that reach the caller's value only once everything has matched. The
 * writers print the part up to the seconds and leave the fraction and closing quote to one shared
 * helper. They do not call the range checks themselves.
 */
#include "uMysqlClient_Temporal.h"

#include <cstdio>

namespace wirecask {

namespace {

// Exactly `count` decimal digits at the front of `text`, taken off it.
bool TakeDigits(std::string_view& text, size_t count, uint32_t& number) {
  // On failure both `text` and `number` stay as they were. Callers here ask for at most six
  // digits, so the sum cannot overflow.
  if (text.size() < count) return false;
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  number = value;
  text.remove_prefix(count);
  return true;
}

// A mismatch takes nothing, which lets ParseTimeText use this for an optional minus sign.
bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "MM:SS" after the hours, then an optional fraction of one to six digits
// (in microseconds), and nothing after it.
bool TakeMinutesOn(std::string_view text, uint32_t& minute, uint32_t& second, uint32_t& microsecond) {
  // `text` is a copy of the caller's view, which does not advance; the check that nothing follows
  // has to happen here.
  if (!TakeChar(text, ':') || !TakeDigits(text, 2, minute) || !TakeChar(text, ':') || !TakeDigits(text, 2, second))
    return false;
  if (minute > 59 || second > 59) return false;
  microsecond = 0;
  if (text.empty()) return true;
  if (!TakeChar(text, '.') || text.empty() || text.size() > 6) return false;
  const size_t digits = text.size();
  uint32_t fraction = 0;
  if (!TakeDigits(text, digits, fraction)) return false;
  // Scales to microseconds: ".5" reads as 5 and is multiplied by ten five times, giving 500000.
  for (size_t i = digits; i < 6; ++i) fraction *= 10;
  microsecond = fraction;
  return true;
}

// The fraction, when there is one, behind the seconds; and the closing quote.
void AppendFractionAndQuote(uint32_t microsecond, std::string& out) {
  // Zero-padded so that the digits keep their place: 1500 becomes ".001500".
  if (microsecond != 0) {
    char text[16];
    std::snprintf(text, sizeof text, ".%06u", static_cast<unsigned>(microsecond));
    out.append(text);
  }
  out.push_back('\'');
}

}  // namespace

// Each field is checked by itself, without regard to the length of the month.
bool DateTimeInRange(const TMysqlDateTime& v) {
  return v.Year <= 9999 && v.Month <= 12 && v.Day <= 31 && v.Hour <= 23 && v.Minute <= 59 && v.Second <= 59 &&
         v.Microsecond <= 999999;
}

bool TimeInRange(const TMysqlTime& v) {
  return v.Hours <= 838 && v.Minute <= 59 && v.Second <= 59 && v.Microsecond <= 999999;
}

void AppendDateTimeLiteral(const TMysqlDateTime& v, bool typed, std::string& out) {
  // In range, the text up to the seconds takes at most 29 characters, plus the terminating null.
  char text[TemporalLiteralBytes];
  std::snprintf(text, sizeof text, "%s'%04u-%02u-%02u %02u:%02u:%02u", typed ? "TIMESTAMP" : "",
                static_cast<unsigned>(v.Year), static_cast<unsigned>(v.Month), static_cast<unsigned>(v.Day),
                static_cast<unsigned>(v.Hour), static_cast<unsigned>(v.Minute), static_cast<unsigned>(v.Second));
  out.append(text);
  AppendFractionAndQuote(v.Microsecond, out);
}

void AppendTimeLiteral(const TMysqlTime& v, bool typed, std::string& out) {
  char text[TemporalLiteralBytes];
  // The sign goes inside the quote, as in TIME'-05:07:09'. The hours' width is a minimum, so 838
  // keeps its three digits.
  std::snprintf(text, sizeof text, "%s'%s%02u:%02u:%02u", typed ? "TIME" : "", v.Negative ? "-" : "",
                static_cast<unsigned>(v.Hours), static_cast<unsigned>(v.Minute), static_cast<unsigned>(v.Second));
  out.append(text);
  AppendFractionAndQuote(v.Microsecond, out);
}

bool ParseDateTimeText(std::string_view text, TMysqlDateTime& value) {
  uint32_t year = 0, month = 0, day = 0;
  if (!TakeDigits(text, 4, year) || !TakeChar(text, '-') || !TakeDigits(text, 2, month) || !TakeChar(text, '-') ||
      !TakeDigits(text, 2, day) || month > 12 || day > 31)
    return false;
  uint32_t hour = 0, minute = 0, second = 0, microsecond = 0;
  // A date alone leaves the time fields at zero.
  if (!text.empty()) {
    if (!TakeChar(text, ' ') || !TakeDigits(text, 2, hour) || hour > 23 ||
        !TakeMinutesOn(text, minute, second, microsecond))
      return false;
  }
  value = TMysqlDateTime{static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                         static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
                         microsecond};
  return true;
}

bool ParseTimeText(std::string_view text, TMysqlTime& value) {
  const bool negative = TakeChar(text, '-');
  // Two or three digits of hours, up to the colon.
  const size_t colon = text.find(':');
  // Counted after the sign is removed; a text with no colon gives npos and is refused here too.
  if (colon != 2 && colon != 3) return false;
  uint32_t hours = 0;
  if (!TakeDigits(text, colon, hours) || hours > 838) return false;
  uint32_t minute = 0, second = 0, microsecond = 0;
  if (!TakeMinutesOn(text, minute, second, microsecond)) return false;
  value = TMysqlTime{negative, hours, static_cast<uint8_t>(minute), static_cast<uint8_t>(second), microsecond};
  return true;
}

}  // namespace wirecask
