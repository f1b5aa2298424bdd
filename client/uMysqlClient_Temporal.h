// Dates and times in the text a server writes them in: DATE "YYYY-MM-DD",
// DATETIME and TIMESTAMP "YYYY-MM-DD HH:MM:SS" with up to six digits of a
// fraction after a '.', TIME "[-]HH:MM:SS" with two or three digits of hours
// (up to 838) and the same fraction.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "uMysqlClient.h"

namespace wirecask {

// False, `value` unchanged, for any other text (a TIME among them), and for
// fields out of their range (month above 12, day above 31, hour above 23,
// minute or second above 59); the zero date and its parts are taken.
bool ParseDateTimeText(std::string_view text, TMysqlDateTime& value);
// False, `value` unchanged, for any other text (a DATE or DATETIME among
// them) and for hours above 838 or minute or second above 59.
bool ParseTimeText(std::string_view text, TMysqlTime& value);

// Whether every field is within what the server's types hold: a year up to
// 9999, a month up to 12, a day up to 31 (the zero date and its parts
// taken), hours up to 23 (838 for a TIME), minutes and seconds up to 59,
// microseconds up to 999999.
bool DateTimeInRange(const TMysqlDateTime& value);
bool TimeInRange(const TMysqlTime& value);
// The value written as the server writes it, the fraction only when there
// is one: typed (TIMESTAMP'…', TIME'…') for an expression, else as a
// quoted string. In range only.
void AppendDateTimeLiteral(const TMysqlDateTime& value, bool typed, std::string& out);
void AppendTimeLiteral(const TMysqlTime& value, bool typed, std::string& out);
// The longest of those literals.
inline constexpr size_t TemporalLiteralBytes = 40;

}  // namespace wirecask
