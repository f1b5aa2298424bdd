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
// Whether both quoting modes put the statement's placeholders in the same
// places (they differ only where quoted text holds a backslash).
bool PlaceholdersAgree(std::string_view sql, const TMysqlCharset* charset);

// Why `value` has no literal (a double that is not finite, a date or time
// with a field out of range), or null when it has one.
const char* WithoutLiteral(const TMysqlValue& value);

// Where a placeholder stands, as the words before it tell: where the
// grammar takes any expression, only a quoted string (a file name, a
// comment, a password), or a quoted string or a hex literal without an
// introducer (the separators of LOAD DATA and SELECT … INTO OUTFILE).
// `text`: the value (a name = ? with a word of those places before it may
// be a column's, where the value may also be written for an expression).
enum class TTextPlace : uint8_t { Expression, QuotedOnly, QuotedOrHex };
TTextPlace PlaceOf(std::string_view sql, size_t at, std::string_view text);

// Text that every quoting mode and every character set a client connection
// can use read alike between single quotes with its quotes doubled: blanks,
// tab, line ends and the printable ASCII characters but the backslash.
bool IsPlainText(std::string_view text);
// Whether `text`, put between single quotes with its quotes doubled, reads
// alike in both quoting modes in `charset` (null: one byte a character):
// every backslash is inside a multi-byte character. Its lead bytes can take
// no quote (no set has 0x27 as a later byte).
bool QuotableInBothModes(std::string_view text, const TMysqlCharset* charset);
// Whether every byte of `text` from 0x80 up is part of a whole character
// of `charset` (a set of one byte a character takes any byte).
bool WellFormed(std::string_view text, const TMysqlCharset& charset);

// What a text value needs to know of the connection: nothing (its form
// does not depend on the set), the name of the set its text is in (for
// the introducer), or the set for certain (a quoted form whose backslashes
// stand inside characters).
enum class TTextNeed : uint8_t { Nothing, SetName, CertainSet };
TTextNeed NeedOf(std::string_view text, TTextPlace place);

// The most bytes AppendLiteral writes for `value`, the set's name having
// `nameLength` bytes.
size_t MaxLiteralLength(const TMysqlValue& value, size_t nameLength);
// Whether `name` can stand in an introducer (_name): letters, digits, _.
bool IntroducerNameValid(std::string_view name);
// Appends the literal of `value` (HasLiteral) in a form that reads the same
// whatever the session's quoting mode and character set: plain text in
// quotes with its quotes doubled; other text as a hex literal with the
// introducer of `charsetName` (a blank before it where the statement's text
// would run into it), or without one where its bytes are no text of
// `charset` or the place takes no introducer; where the place takes only a
// quoted string, quoted with its quotes doubled (QuotableInBothModes
// checked by the caller). Bytes as a hex literal; numbers in full (a
// negative one after a '-' with a blank between, so that the two never
// read as "--"); doubles in exponent form, so that the server reads a
// DOUBLE; TRUE, FALSE, NULL.
void AppendLiteral(const TMysqlValue& value, TTextPlace place, const TMysqlCharset* charset,
                   std::string_view charsetName, std::string& out);

}  // namespace wirecask
