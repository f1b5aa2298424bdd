// Placeholders of a statement, and the literals of the values put in their
// place.
#include "uMysqlClient_Format.h"

#include <charconv>
#include <cmath>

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

void AppendText(std::string_view text, const TMysqlCharset* charset, std::string_view charsetName,
                bool noBackslashEscapes, std::string& out) {
  if (charset == nullptr && !text.empty()) {
    out.push_back('_');
    out.append(charsetName);
    out.append(" X'");
    AppendHex(text, out);
    out.push_back('\'');
    return;
  }
  out.push_back('\'');
  if (charset != nullptr) EscapeText(*charset, noBackslashEscapes, text, out);
  out.push_back('\'');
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

bool HasLiteral(const TMysqlValue& value) {
  return value.Kind() != TMysqlValue::TKind::Double || std::isfinite(value.Double());
}

size_t MaxLiteralLength(const TMysqlValue& value, size_t nameLength) {
  const size_t length = value.Text().size();
  switch (value.Kind()) {
    case TMysqlValue::TKind::Text:
      return std::max(2 + MaxEscapedLength(length), nameLength + 5 + 2 * length);
    case TMysqlValue::TKind::Bytes:
      return 3 + 2 * length;
    default:
      return NumberBytes + 1;
  }
}

bool IntroducerNameValid(std::string_view name) { return !name.empty() && IsPlainName(name); }

void AppendLiteral(const TMysqlValue& value, const TMysqlCharset* charset, std::string_view charsetName,
                   bool noBackslashEscapes, std::string& out) {
  switch (value.Kind()) {
    case TMysqlValue::TKind::Null:
      out.append("NULL");
      return;
    case TMysqlValue::TKind::Text:
      AppendText(value.Text(), charset, charsetName, noBackslashEscapes, out);
      return;
    case TMysqlValue::TKind::Bytes:
      out.append("X'");
      AppendHex(value.Text(), out);
      out.push_back('\'');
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
  }
}

}  // namespace wirecask
