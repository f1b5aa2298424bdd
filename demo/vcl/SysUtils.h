// Strings, errors and number conversions of the window layer.
#pragma once

#include <concepts>
#include <exception>
#include <string>

namespace vcl {

// Texts of the window layer: 8-bit strings, the same type as the client library's.
using String = std::string;

// Base of the errors raised inside event handlers; the application object shows
// the message of one that ends a handler.
class Exception : public std::exception {
 public:
  explicit Exception(String message) : FMessage(std::move(message)) {}
  const String& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  String FMessage;
};

// A text that is not a number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A 32-bit signed integer from its text: optional leading blanks, an optional sign,
// then decimal digits, or hexadecimal ones after "$" or "0x". Anything else, or a
// value outside the 32-bit range, raises EConvertError
// "'<text>' is not a valid integer value".
int StrToInt(const String& text);

// Decimal text of any integer type (no grouping); 8-bit integers are numbers too.
template <std::integral T>
String IntToStr(T value) {
  if constexpr (sizeof(T) == 1) {
    if constexpr (std::is_signed_v<T>) return std::to_string(static_cast<int>(value));
    else return std::to_string(static_cast<unsigned>(value));
  } else {
    return std::to_string(value);
  }
}
String IntToStr(bool) = delete;

}  // namespace vcl
