// Dates and times in the text a server writes them in: DATE "YYYY-MM-DD",
// DATETIME and TIMESTAMP "YYYY-MM-DD HH:MM:SS" with up to six digits of a
// fraction after a '.', TIME "[-]HH:MM:SS" with two or three digits of hours
// (up to 838) and the same fraction.
#pragma once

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

}  // namespace wirecask
