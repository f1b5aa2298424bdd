// The server's character sets as byte ranges, and the escaping of text for a
// quoted literal in one of them.
//
// Where the ranges come from: the server's documentation of its character
// sets (MariaDB, "Supported Character Sets and Collations": the sets, their
// default collations and their longest character) and the encodings those
// pages name (Big5, GBK, GB18030, Shift_JIS and Windows-31J, EUC-JP,
// EUC-KR, GB2312, UTF-8), each written as the ranges below. The server's
// lexer steps over a character of a multi-byte set whole, so a backslash or
// a quote inside one is no escape and no end of the literal. A range here
// that is narrower than the server's only costs a backslash (a byte read as
// no character is escaped); one that is wider would let a quote out, so
// every range is the encoding's strict one. The tests check each set's lead
// bytes before a backslash and a quote against a real server.
#include "uMysqlClient_Escape.h"


namespace wirecask {

namespace {

constexpr bool In(uint8_t b, uint8_t low, uint8_t high) { return b >= low && b <= high; }

// Big5: lead 0xA1-0xF9; trail 0x40-0x7E or 0xA1-0xFE.
size_t Big5Length(const uint8_t* p, const uint8_t* end) {
  if (!In(p[0], 0xA1, 0xF9) || end - p < 2) return 0;
  return In(p[1], 0x40, 0x7E) || In(p[1], 0xA1, 0xFE) ? 2 : 0;
}

// GBK: lead 0x81-0xFE; trail 0x40-0x7E or 0x80-0xFE.
size_t GbkLength(const uint8_t* p, const uint8_t* end) {
  if (!In(p[0], 0x81, 0xFE) || end - p < 2) return 0;
  return In(p[1], 0x40, 0x7E) || In(p[1], 0x80, 0xFE) ? 2 : 0;
}

// GB18030: the two-byte characters of GBK, and four-byte ones: 0x81-0xFE,
// 0x30-0x39, 0x81-0xFE, 0x30-0x39.
size_t Gb18030Length(const uint8_t* p, const uint8_t* end) {
  if (const size_t two = GbkLength(p, end)) return two;
  if (!In(p[0], 0x81, 0xFE) || end - p < 4) return 0;
  return In(p[1], 0x30, 0x39) && In(p[2], 0x81, 0xFE) && In(p[3], 0x30, 0x39) ? 4 : 0;
}

// Shift_JIS and Windows-31J (cp932): lead 0x81-0x9F or 0xE0-0xFC; trail
// 0x40-0x7E or 0x80-0xFC. 0xA1-0xDF are katakana of one byte.
size_t SjisLength(const uint8_t* p, const uint8_t* end) {
  if (!(In(p[0], 0x81, 0x9F) || In(p[0], 0xE0, 0xFC)) || end - p < 2) return 0;
  return In(p[1], 0x40, 0x7E) || In(p[1], 0x80, 0xFC) ? 2 : 0;
}

// EUC-JP (ujis, eucjpms): 0x8E and 0xA1-0xDF (katakana); 0x8F and two bytes
// 0xA1-0xFE (JIS X 0212); two bytes 0xA1-0xFE (JIS X 0208).
size_t EucJpLength(const uint8_t* p, const uint8_t* end) {
  const ptrdiff_t left = end - p;
  if (p[0] == 0x8E) return left >= 2 && In(p[1], 0xA1, 0xDF) ? 2 : 0;
  if (p[0] == 0x8F) return left >= 3 && In(p[1], 0xA1, 0xFE) && In(p[2], 0xA1, 0xFE) ? 3 : 0;
  return In(p[0], 0xA1, 0xFE) && left >= 2 && In(p[1], 0xA1, 0xFE) ? 2 : 0;
}

// EUC-KR: two bytes 0xA1-0xFE.
size_t EucKrLength(const uint8_t* p, const uint8_t* end) {
  return In(p[0], 0xA1, 0xFE) && end - p >= 2 && In(p[1], 0xA1, 0xFE) ? 2 : 0;
}

// GB2312: lead 0xA1-0xF7; trail 0xA1-0xFE.
size_t Gb2312Length(const uint8_t* p, const uint8_t* end) {
  return In(p[0], 0xA1, 0xF7) && end - p >= 2 && In(p[1], 0xA1, 0xFE) ? 2 : 0;
}

// UTF-8 of at most `maxBytes` bytes: no overlong forms, no surrogates,
// nothing above U+10FFFF.
size_t Utf8Length(const uint8_t* p, const uint8_t* end, size_t maxBytes) {
  const ptrdiff_t left = end - p;
  auto trail = [&](ptrdiff_t i) { return left > i && In(p[i], 0x80, 0xBF); };
  const uint8_t b = p[0];
  if (In(b, 0xC2, 0xDF)) return trail(1) ? 2 : 0;
  if (In(b, 0xE0, 0xEF)) {
    if (!trail(1) || !trail(2)) return 0;
    if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F)) return 0;
    return 3;
  }
  if (maxBytes < 4 || !In(b, 0xF0, 0xF4) || !trail(1) || !trail(2) || !trail(3)) return 0;
  if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F)) return 0;
  return 4;
}
size_t Utf8mb3Length(const uint8_t* p, const uint8_t* end) { return Utf8Length(p, end, 3); }
size_t Utf8mb4Length(const uint8_t* p, const uint8_t* end) { return Utf8Length(p, end, 4); }

// The sets a client connection can use. ucs2, utf16, utf16le and utf32 are
// not among them: the server refuses them as character_set_client.
constexpr TMysqlCharset Charsets[] = {
    {"big5", Big5Length, true},          {"gbk", GbkLength, true},
    {"gb18030", Gb18030Length, true},    {"sjis", SjisLength, true},
    {"cp932", SjisLength, true},         {"ujis", EucJpLength, false},
    {"eucjpms", EucJpLength, false},     {"euckr", EucKrLength, false},
    {"gb2312", Gb2312Length, false},     {"utf8mb3", Utf8mb3Length, false},
    {"utf8mb4", Utf8mb4Length, false},   {"armscii8", nullptr, false},
    {"ascii", nullptr, false},           {"binary", nullptr, false},
    {"cp1250", nullptr, false},          {"cp1251", nullptr, false},
    {"cp1256", nullptr, false},          {"cp1257", nullptr, false},
    {"cp850", nullptr, false},           {"cp852", nullptr, false},
    {"cp866", nullptr, false},           {"dec8", nullptr, false},
    {"geostd8", nullptr, false},         {"greek", nullptr, false},
    {"hebrew", nullptr, false},          {"hp8", nullptr, false},
    {"keybcs2", nullptr, false},         {"koi8r", nullptr, false},
    {"koi8u", nullptr, false},           {"latin1", nullptr, false},
    {"latin2", nullptr, false},          {"latin5", nullptr, false},
    {"latin7", nullptr, false},          {"macce", nullptr, false},
    {"macroman", nullptr, false},        {"swe7", nullptr, false},
    {"tis620", nullptr, false},
};

// Collation numbers as the server's information_schema.COLLATIONS lists
// them: each set's default collation, and the binary and Unicode
// collations of latin1 and UTF-8 that servers are often set to.
struct TCollation {
  uint8_t Number;
  const char* Charset;
};
constexpr TCollation Collations[] = {
    {1, "big5"},      {3, "dec8"},       {4, "cp850"},     {6, "hp8"},        {7, "koi8r"},
    {8, "latin1"},    {9, "latin2"},     {10, "swe7"},     {11, "ascii"},     {12, "ujis"},
    {13, "sjis"},     {16, "hebrew"},    {18, "tis620"},   {19, "euckr"},     {22, "koi8u"},
    {24, "gb2312"},   {25, "greek"},     {26, "cp1250"},   {28, "gbk"},       {30, "latin5"},
    {32, "armscii8"}, {33, "utf8mb3"},   {36, "cp866"},    {37, "keybcs2"},   {38, "macce"},
    {39, "macroman"}, {40, "cp852"},     {41, "latin7"},   {45, "utf8mb4"},   {46, "utf8mb4"},
    {47, "latin1"},   {51, "cp1251"},    {57, "cp1256"},   {59, "cp1257"},    {63, "binary"},
    {83, "utf8mb3"},  {92, "geostd8"},   {95, "cp932"},    {97, "eucjpms"},   {192, "utf8mb3"},
    {224, "utf8mb4"},
};

// The escape of a byte outside the multi-byte characters, or 0 for none.
char EscapeOf(uint8_t b) {
  switch (b) {
    case 0: return '0';
    case '\n': return 'n';
    case '\r': return 'r';
    case 0x1A: return 'Z';
    case '\\': return '\\';
    case '\'': return '\'';
    case '"': return '"';
    default: return 0;
  }
}

// With NO_BACKSLASH_ESCAPES nothing but the quote is special: a lone lead
// byte cannot take a quote into a character (no set has 0x27 as a later
// byte).
void DoubleQuotes(std::string_view text, std::string& out) {
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
}

}  // namespace

bool SameIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

bool IsPlainName(std::string_view name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

const TMysqlCharset* FindCharset(std::string_view name) {
  if (SameIgnoringCase(name, "utf8")) name = "utf8mb3";
  for (const TMysqlCharset& charset : Charsets) {
    if (SameIgnoringCase(name, charset.Name)) return &charset;
  }
  return nullptr;
}

const TMysqlCharset* CharsetOfCollation(uint32_t number) {
  for (const TCollation& c : Collations) {
    if (c.Number == number) return FindCharset(c.Charset);
  }
  return nullptr;
}

// The first number of a set in the table is its default collation.
uint8_t CollationOfCharset(std::string_view name) {
  if (SameIgnoringCase(name, "utf8")) name = "utf8mb3";
  for (const TCollation& c : Collations) {
    if (SameIgnoringCase(name, c.Charset)) return c.Number;
  }
  return 0;
}

void EscapeText(const TMysqlCharset& charset, bool noBackslashEscapes, std::string_view text, std::string& out) {
  if (noBackslashEscapes) return DoubleQuotes(text, out);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = p + text.size();
  const bool multiByte = charset.CharLength != nullptr;
  while (p < end) {
    // The bytes that stand as they are go in one piece.
    const uint8_t* run = p;
    while (p < end && (*p < 0x80 || !multiByte) && EscapeOf(*p) == 0) ++p;
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (p == end) break;
    const uint8_t b = *p;
    if (b >= 0x80 && multiByte) {
      const size_t n = charset.CharLength(p, end);
      if (n == 0 && charset.BackslashTrails) out.push_back('\\');  // the server reads `\` and this byte as the byte
      const size_t take = n != 0 ? n : 1;
      out.append(reinterpret_cast<const char*>(p), take);
      p += take;
      continue;
    }
    out.push_back('\\');
    out.push_back(EscapeOf(b));
    ++p;
  }
}

}  // namespace wirecask
