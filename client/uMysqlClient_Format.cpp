// Placeholders of a statement, and the literals of the values put in their
// place.
#include "uMysqlClient_Format.h"

#include <charconv>
#include <cmath>

#include "uMysqlClient_Temporal.h"

namespace wirecask {

namespace {

constexpr size_t NumberBytes = 32;  // the longest number literal, with room to spare

bool IsBlankOrControl(uint8_t c) { return c <= 0x20 || c == 0x7F; }

// The bytes below 0x80 at which the scanner has something to look at.
constexpr bool LooksAt(uint8_t c) {
  return c == '?' || c == '\'' || c == '"' || c == '`' || c == '#' || c == '-' || c == '/' || c == '*';
}
struct TLookTable {
  bool At[256] = {};
  constexpr TLookTable() {
    for (int c = 0; c < 0x80; ++c) At[c] = LooksAt(static_cast<uint8_t>(c));
  }
};
constexpr TLookTable Look;

void AppendHex(std::string_view bytes, std::string& out) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    out.push_back(Digits[b >> 4]);
    out.push_back(Digits[b & 15]);
  }
}

void AppendNumber(const char* text, const char* end, std::string& out) {
  if (*text == '-' && !out.empty() && out.back() == '-') out.push_back(' ');
  out.append(text, end);
}

template <typename T>
void AppendInteger(T value, std::string& out) {
  char text[NumberBytes];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  (void)ec;  // the buffer holds every 64-bit number
  AppendNumber(text, end, out);
}

void AppendDouble(double value, std::string& out) {
  char text[NumberBytes];
  // The shortest text that reads back as the same double.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  (void)ec;
  AppendNumber(text, end, out);
}

// A blank between the statement's text and a literal that would otherwise
// run into it: "a_utf8mb4" is one name, and a lead byte would take the '_'.
void SeparateFromWord(std::string& out) {
  if (!out.empty() && IsWordByte(static_cast<uint8_t>(out.back()))) out.push_back(' ');
}

void AppendQuoted(std::string_view text, std::string& out) {
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
}

void AppendHexLiteral(std::string_view bytes, std::string& out) {
  SeparateFromWord(out);
  out.append("X'");
  AppendHex(bytes, out);
  out.push_back('\'');
}

void AppendText(std::string_view text, TTextPlace place, const TMysqlCharset* charset,
                std::string_view charsetName, std::string& out) {
  if (IsPlainText(text) || place == TTextPlace::QuotedOnly) {
    AppendQuoted(text, out);
  } else if (place == TTextPlace::QuotedOrHex || (charset != nullptr && !WellFormed(text, *charset))) {
    // No introducer: the server would refuse bytes that are no text of the
    // set it names.
    AppendHexLiteral(text, out);
  } else {
    SeparateFromWord(out);
    out.push_back('_');
    out.append(charsetName);
    out.push_back(' ');
    AppendHexLiteral(text, out);
  }
}

// The word that ends at `end` (after the blanks before it), moving `end`
// to its start.
std::string_view WordBefore(std::string_view sql, size_t& end) {
  while (end > 0 && IsBlankOrControl(static_cast<uint8_t>(sql[end - 1]))) --end;
  const size_t last = end;
  while (end > 0 && IsWordByte(static_cast<uint8_t>(sql[end - 1]))) --end;
  return sql.substr(end, last - end);
}

bool IsAnyOf(std::string_view word, std::initializer_list<std::string_view> lower) {
  for (std::string_view w : lower)
    if (SameIgnoringCase(word, w)) return true;
  return false;
}

}  // namespace

size_t TPlaceholderScanner::Step(size_t at) const {
  const auto* begin = reinterpret_cast<const uint8_t*>(FSql.data());
  return at + LexerStep(FCharset, begin + at, begin + FSql.size());
}

// From the opening quote at `at` to just past the closing one (a doubled
// quote, or an escaped one, stays inside), or to the end.
size_t TPlaceholderScanner::SkipQuoted(size_t at, char quote, bool escapes) const {
  size_t i = at + 1;
  while (i < FSql.size()) {
    const char c = FSql[i];
    if (c == quote) {
      if (i + 1 < FSql.size() && FSql[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    if (c == '\\' && escapes) {
      i = i + 2 < FSql.size() ? i + 2 : FSql.size();
      continue;
    }
    i = Step(i);
  }
  return FSql.size();
}

size_t TPlaceholderScanner::SkipTo(size_t at, std::string_view end) const {
  const size_t found = FSql.find(end, at);
  return found == std::string_view::npos ? FSql.size() : found + end.size();
}

bool TPlaceholderScanner::LineCommentAt(size_t at) const {
  if (FSql.compare(at, 2, "--") != 0) return false;
  return at + 2 == FSql.size() || IsBlankOrControl(static_cast<uint8_t>(FSql[at + 2]));
}

// At "/*": an ordinary comment is skipped; an executable one's opening
// (with its version digits) is, and its text is read on as the statement.
size_t TPlaceholderScanner::SkipOpening(size_t at) {
  size_t i = at + 2;
  if (i < FSql.size() && FSql[i] == 'M' && i + 1 < FSql.size() && FSql[i + 1] == '!') ++i;
  if (i >= FSql.size() || FSql[i] != '!') return SkipTo(at + 2, "*/");
  ++i;
  while (i < FSql.size() && FSql[i] >= '0' && FSql[i] <= '9') ++i;
  FInExecutableComment = true;
  return i;
}

size_t TPlaceholderScanner::Next() {
  const bool multiByte = FCharset != nullptr && FCharset->CharLength != nullptr;
  while (FPos < FSql.size()) {
    // Plain text goes by without a look (a multi-byte set's bytes from 0x80
    // up are stepped over below).
    while (FPos < FSql.size()) {
      const auto b = static_cast<uint8_t>(FSql[FPos]);
      if (Look.At[b] || (b >= 0x80 && multiByte)) break;
      ++FPos;
    }
    if (FPos == FSql.size()) break;
    const size_t at = FPos;
    const char c = FSql[at];
    if (c == '?') {
      FPos = at + 1;
      return at;
    }
    if (c == '\'' || c == '"') {
      FPos = SkipQuoted(at, c, FBackslashEscapes);
    } else if (c == '`') {
      FPos = SkipQuoted(at, c, false);
    } else if (c == '#' || (c == '-' && LineCommentAt(at))) {
      FPos = SkipTo(at, "\n");
    } else if (c == '/' && FSql.compare(at, 2, "/*") == 0) {
      FPos = SkipOpening(at);
    } else if (c == '*' && FInExecutableComment && FSql.compare(at, 2, "*/") == 0) {
      FInExecutableComment = false;
      FPos = at + 2;
    } else {
      FPos = Step(at);
    }
  }
  return std::string_view::npos;
}

size_t CountPlaceholders(std::string_view sql, const TMysqlCharset* charset, bool noBackslashEscapes) {
  TPlaceholderScanner scanner(sql, charset, noBackslashEscapes);
  size_t count = 0;
  while (scanner.Next() != std::string_view::npos) ++count;
  return count;
}

bool PlaceholdersAgree(std::string_view sql, const TMysqlCharset* charset) {
  if (sql.find('\\') == std::string_view::npos) return true;
  TPlaceholderScanner withEscapes(sql, charset, false), withoutEscapes(sql, charset, true);
  for (;;) {
    const size_t at = withEscapes.Next();
    if (at != withoutEscapes.Next()) return false;
    if (at == std::string_view::npos) return true;
  }
}

const char* WithoutLiteral(const TMysqlValue& value) {
  switch (value.Kind()) {
    case TMysqlValue::TKind::Double:
      return std::isfinite(value.Double()) ? nullptr : "NaN and infinity have no literal";
    case TMysqlValue::TKind::DateTime:
      return DateTimeInRange(value.DateTime()) ? nullptr : "a date and time with a field out of range has no literal";
    case TMysqlValue::TKind::Time:
      return TimeInRange(value.Time()) ? nullptr : "a time with a field out of range has no literal";
    default:
      return nullptr;
  }
}

TTextPlace PlaceOf(std::string_view sql, size_t at, std::string_view text) {
  size_t i = at;
  std::string_view word = WordBefore(sql, i);
  if (word.empty() && i > 0 && sql[i - 1] == '=') {
    // COMMENT = ? and PASSWORD = ? take only a quoted string, but so does
    // nothing in WHERE comment = ?: a value with a backslash, which has no
    // quoted form, is written for an expression there.
    --i;
    word = WordBefore(sql, i);
    if (IsAnyOf(word, {"comment", "password"}))
      return text.find('\\') == std::string_view::npos ? TTextPlace::QuotedOnly : TTextPlace::Expression;
    return TTextPlace::Expression;
  }
  if (IsAnyOf(word, {"infile", "outfile", "dumpfile", "comment", "password", "using"}))
    return TTextPlace::QuotedOnly;
  if (!SameIgnoringCase(word, "by")) return TTextPlace::Expression;
  word = WordBefore(sql, i);
  if (SameIgnoringCase(word, "identified")) return TTextPlace::QuotedOnly;
  if (IsAnyOf(word, {"terminated", "enclosed", "escaped", "starting"})) return TTextPlace::QuotedOrHex;
  return TTextPlace::Expression;
}

bool IsPlainText(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<uint8_t>(c);
    if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b >= 0x7F || b == '\\') return false;
  }
  return true;
}

bool QuotableInBothModes(std::string_view text, const TMysqlCharset* charset) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = p + text.size();
  while (p < end) {
    if (*p == '\\') return false;
    p += LexerStep(charset, p, end);
  }
  return true;
}

bool WellFormed(std::string_view text, const TMysqlCharset& charset) {
  if (charset.CharLength == nullptr) return true;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = p + text.size();
  while (p < end) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const size_t n = charset.CharLength(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

TTextNeed NeedOf(std::string_view text, TTextPlace place) {
  if (IsPlainText(text) || place == TTextPlace::QuotedOrHex) return TTextNeed::Nothing;
  if (place == TTextPlace::Expression) return TTextNeed::SetName;
  return text.find('\\') == std::string_view::npos ? TTextNeed::Nothing : TTextNeed::CertainSet;
}

size_t MaxLiteralLength(const TMysqlValue& value, size_t nameLength) {
  const size_t length = value.Text().size();
  switch (value.Kind()) {
    case TMysqlValue::TKind::Text:
      return nameLength + 6 + 2 * length;  // " _name X'…'"; quoted: 2 + 2 * length
    case TMysqlValue::TKind::Bytes:
      return 4 + 2 * length;
    case TMysqlValue::TKind::DateTime:
    case TMysqlValue::TKind::Time:
      return TemporalLiteralBytes;
    default:
      return NumberBytes + 1;
  }
}

bool IntroducerNameValid(std::string_view name) { return !name.empty() && IsPlainName(name); }

void AppendLiteral(const TMysqlValue& value, TTextPlace place, const TMysqlCharset* charset,
                   std::string_view charsetName, std::string& out) {
  switch (value.Kind()) {
    case TMysqlValue::TKind::Null:
      out.append("NULL");
      return;
    case TMysqlValue::TKind::Text:
      AppendText(value.Text(), place, charset, charsetName, out);
      return;
    case TMysqlValue::TKind::Bytes:
      AppendHexLiteral(value.Text(), out);
      return;
    case TMysqlValue::TKind::Bool:
      out.append(value.UInt() != 0 ? "TRUE" : "FALSE");
      return;
    case TMysqlValue::TKind::Int:
      AppendInteger(value.Int(), out);
      return;
    case TMysqlValue::TKind::UInt:
      AppendInteger(value.UInt(), out);
      return;
    case TMysqlValue::TKind::Double:
      AppendDouble(value.Double(), out);
      return;
    case TMysqlValue::TKind::DateTime:
      AppendDateTimeLiteral(value.DateTime(), place == TTextPlace::Expression, out);
      return;
    case TMysqlValue::TKind::Time:
      AppendTimeLiteral(value.Time(), place == TTextPlace::Expression, out);
      return;
  }
}

}  // namespace wirecask
