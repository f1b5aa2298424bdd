// Character sets as the server's lexer reads them, and the escaping of text
// for a quoted literal: plain functions over bytes, with no client state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wirecask {

// The byte length of the character of a multi-byte set that starts at `pos`
// (2 to 4), or 0 when no valid multi-byte character starts there: a byte
// below 0x80, a byte the set reads alone, or a lead byte whose following
// bytes (up to `end`) do not complete it.
using TCharLengthFn = size_t (*)(const uint8_t* pos, const uint8_t* end);

struct TMysqlCharset {
  const char* Name;          // as the server names it (@@character_set_client)
  TCharLengthFn CharLength;  // null for a set of one byte per character
  // A later byte of a character may be `\`: a lone lead byte before an
  // escape's backslash would take the backslash into a character.
  bool BackslashTrails;
};

// Whether `c` may be part of a word (a name or a keyword) as the server's
// lexer reads one: ASCII letters, digits, _ and $, and every byte from 0x80.
constexpr bool IsWordByte(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c >= 0x80;
}

// Whether `text` is `lower` with its ASCII letters in any case.
bool SameIgnoringCase(std::string_view text, std::string_view lower);
// Whether `name` holds only ASCII letters, digits and _ (as a character set
// name must to stand in a statement).
bool IsPlainName(std::string_view name);

// The set of that name (ASCII letters in any case; "utf8" is utf8mb3), or
// null when the server's sets do not include it or this escaper does not
// know its byte ranges.
const TMysqlCharset* FindCharset(std::string_view name);
// The set of a collation number as the greeting carries it; null for a
// number not listed.
const TMysqlCharset* CharsetOfCollation(uint32_t number);
// The number of the default collation of the set of that name (as
// FindCharset reads names), as the 4.1 login names it; 0 when not listed.
uint8_t CollationOfCharset(std::string_view name);

// The length of the character at `pos` as the server's lexer steps over it:
// the multi-byte character there, else 1. `pos` < `end`.
inline size_t LexerStep(const TMysqlCharset* charset, const uint8_t* pos, const uint8_t* end) {
  if (charset == nullptr || charset->CharLength == nullptr || *pos < 0x80) return 1;
  const size_t n = charset->CharLength(pos, end);
  return n != 0 ? n : 1;
}

// The most bytes EscapeText writes for `length` bytes of text.
inline size_t MaxEscapedLength(size_t length) { return 2 * length; }

// Appends `text` escaped for use between single quotes, as the server reads
// it in `charset` with or without backslash escapes (`noBackslashEscapes`,
// the server's NO_BACKSLASH_ESCAPES mode):
// - with the mode only `'` is doubled; everything else is the server's as it
//   stands;
// - without it NUL, \n, \r, \, ', " and Ctrl-Z take backslash escapes;
//   the characters of a multi-byte set are copied whole, never escaped in
//   their middle; a byte that starts no character in a set whose later
//   bytes may be `\` or `'` gets a backslash before it, so that no escape
//   written after it can complete a character with it.
void EscapeText(const TMysqlCharset& charset, bool noBackslashEscapes, std::string_view text, std::string& out);

}  // namespace wirecask
