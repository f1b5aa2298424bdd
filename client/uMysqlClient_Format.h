// Statements with values: where a statement's placeholders are, as the
// server's lexer splits the statement, and each value's literal. Plain
// functions over bytes, with no client state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "uMysqlClient.h"
#include "uMysqlClient_Escape.h"

namespace wirecask {

// Finds the `?` of a statement outside quoted text ('…' and "…", with
// backslash escapes unless `noBackslashEscapes`), backquoted names and
// comments (-- and a blank, #, /* */). The text of an executable comment
// (/*! … */, /*M! … */) is the server's statement: it is scanned as such.
// A multi-byte character of `charset` (null: one byte each) is stepped
// over whole, as the server does.
class TPlaceholderScanner {
 public:
  TPlaceholderScanner(std::string_view sql, const TMysqlCharset* charset, bool noBackslashEscapes)
      : FSql(sql), FCharset(charset), FBackslashEscapes(!noBackslashEscapes) {}
  // The offset of the next placeholder, or npos when there is none.
  size_t Next();

 private:
  size_t Step(size_t at) const;
  size_t SkipQuoted(size_t at, char quote, bool escapes) const;
  size_t SkipTo(size_t at, std::string_view end) const;
  size_t SkipOpening(size_t at);
  bool LineCommentAt(size_t at) const;
  std::string_view FSql;
  const TMysqlCharset* FCharset;
  bool FBackslashEscapes;
  size_t FPos = 0;
  bool FInExecutableComment = false;
};

size_t CountPlaceholders(std::string_view sql, const TMysqlCharset* charset, bool noBackslashEscapes);

// Whether `value` has a literal (a double must be finite).
bool HasLiteral(const TMysqlValue& value);
// The most bytes AppendLiteral writes for `value`, the set's name having
// `nameLength` bytes.
size_t MaxLiteralLength(const TMysqlValue& value, size_t nameLength);
// Whether `name` can stand in an introducer (_name): letters, digits, _.
bool IntroducerNameValid(std::string_view name);
// Appends the literal of `value` (HasLiteral): text escaped for `charset`
// in single quotes, or, for a set whose ranges are not known (`charset`
// null), as a hex literal with the introducer of `charsetName`; bytes as a
// hex literal; numbers in full (a negative one after a '-' with a blank
// between, so that the two never read as "--"); doubles in exponent form,
// so that the server reads a DOUBLE; TRUE, FALSE, NULL.
void AppendLiteral(const TMysqlValue& value, const TMysqlCharset* charset, std::string_view charsetName,
                   bool noBackslashEscapes, std::string& out);

}  // namespace wirecask
