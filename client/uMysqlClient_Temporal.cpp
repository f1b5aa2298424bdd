#include "uMysqlClient_Temporal.h"

namespace wirecask {

namespace {

// Exactly `count` decimal digits at the front of `text`, taken off it.
bool TakeDigits(std::string_view& text, size_t count, uint32_t& number) {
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

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

// "MM:SS" after the hours, then an optional fraction of one to six digits
// (in microseconds), and nothing after it.
bool TakeMinutesOn(std::string_view text, uint32_t& minute, uint32_t& second, uint32_t& microsecond) {
  if (!TakeChar(text, ':') || !TakeDigits(text, 2, minute) || !TakeChar(text, ':') || !TakeDigits(text, 2, second))
    return false;
  if (minute > 59 || second > 59) return false;
  microsecond = 0;
  if (text.empty()) return true;
  if (!TakeChar(text, '.') || text.empty() || text.size() > 6) return false;
  const size_t digits = text.size();
  uint32_t fraction = 0;
  if (!TakeDigits(text, digits, fraction)) return false;
  for (size_t i = digits; i < 6; ++i) fraction *= 10;
  microsecond = fraction;
  return true;
}

}  // namespace

bool ParseDateTimeText(std::string_view text, TMysqlDateTime& value) {
  uint32_t year = 0, month = 0, day = 0;
  if (!TakeDigits(text, 4, year) || !TakeChar(text, '-') || !TakeDigits(text, 2, month) || !TakeChar(text, '-') ||
      !TakeDigits(text, 2, day) || month > 12 || day > 31)
    return false;
  uint32_t hour = 0, minute = 0, second = 0, microsecond = 0;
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
  if (colon != 2 && colon != 3) return false;
  uint32_t hours = 0;
  if (!TakeDigits(text, colon, hours) || hours > 838) return false;
  uint32_t minute = 0, second = 0, microsecond = 0;
  if (!TakeMinutesOn(text, minute, second, microsecond)) return false;
  value = TMysqlTime{negative, hours, static_cast<uint8_t>(minute), static_cast<uint8_t>(second), microsecond};
  return true;
}

}  // namespace wirecask
