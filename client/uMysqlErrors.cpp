/*
 * Looks up the message text for a client error number and fills printf-style formats. Some table
 * texts still hold conversions and need their arguments filled in by one of the two formatters,
 * which return a new string or write to the caller's buffer. Both rest on one bounded helper, so
 * an overlong text is cut.
 */
#include "uMysqlErrors.h"

#include <cstdarg>
#include <cstdio>

namespace wirecask {

namespace {

// Indexed by number - 2000. Entries that are never raised keep their place.
constexpr const char* ClientErrorTexts[ClientErrorCount] = {
    "Unknown MySQL error",
    "Can't create UNIX socket (%d)",
    "Can't connect to local MySQL server through socket '%-.64s' (%d)",
    "Can't connect to MySQL server on '%-.64s' (%d)",
    "Can't create TCP/IP socket (%d)",
    "Unknown MySQL Server Host '%-.64s' (%d)",
    "MySQL server has gone away",
    "Protocol mismatch. Server Version = %d Client Version = %d",
    "MySQL client run out of memory",
    "Wrong host info",
    "Localhost via UNIX socket",
    "%-.64s via TCP/IP",
    "Error in server handshake",
    "Lost connection to MySQL server during query",
    "Commands out of sync;  You can't run this command now",
    "%-.64s via named pipe",
    "Can't wait for named pipe to host: %-.64s  pipe: %-.32s (%lu)",
    "Can't open named pipe to host: %-.64s  pipe: %-.32s (%u)",
    "Can't set state of named pipe to host: %-.64s  pipe: %-.32s (%lu)",
    "Can't initialize character set %-.64s (path: %-.64s)",
    "Got packet bigger than 'max_allowed_packet'",
};

}  // namespace

const char* ClientErrorText(int32_t number) {
  // This check keeps the index inside the table: 2013 reads entry 13, while 2026 gets the empty
  // text.
  if (number < CrFirstClientError || number > CrLastClientError) return "";
  return ClientErrorTexts[number - CrFirstClientError];
}

namespace {

// Needs `size` of at least 1, since even a failed format writes the ending zero.
size_t FormatInto(char* out, size_t size, const char* format, va_list args) {
  const int n = std::vsnprintf(out, size, format, args);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  // vsnprintf returns the uncut length: 300 characters into 256 bytes give 255 here.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

}  // namespace

std::string FormatError(const char* format, ...) {
  // Holds 511 characters at most; only the returned string may allocate.
  char text[512];
  va_list args;
  va_start(args, format);
  const size_t n = FormatInto(text, sizeof text, format, args);
  va_end(args);
  return std::string(text, n);
}

size_t FormatErrorInto(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = FormatInto(out, size, format, args);
  va_end(args);
  return n;
}

}  // namespace wirecask
