// The placeholder scanner, the literals and the escaper alone, over bytes:
// no session. Input: a set and mode byte, a statement template (2-byte
// length first), then values (1-byte length first). The template is
// scanned from a buffer of exactly its size. The statement of the values
// each written as a literal followed by a placeholder must scan to as many
// placeholders as values, and read back to each value's own bytes, in
// every set and both quoting modes (the literals do not depend on them);
// each value escaped for the set and mode must read back in that set and
// mode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "uMysqlClient_Escape.h"
#include "uMysqlClient_Format.h"

using namespace wirecask;

namespace {

const char* const Sets[] = {"latin1", "utf8mb4", "utf8mb3", "gbk", "gb18030", "sjis", "cp932",
                            "big5",   "ujis",    "euckr",   "gb2312", "binary", "unknown"};

// The server's reading of the quoted literal that starts at `at`: one
// multi-byte character at a time, a backslash taking the next byte (and
// giving its meaning), a doubled quote one quote. False when it does not
// end at a quote; `at` is left past the closing quote.
bool ReadLiteral(const std::string& sql, size_t& at, const TMysqlCharset* charset, bool noBackslashEscapes,
                 std::string& value) {
  if (at >= sql.size() || sql[at] != '\'') return false;
  const auto* begin = reinterpret_cast<const uint8_t*>(sql.data());
  size_t i = at + 1;
  while (i < sql.size()) {
    const size_t step = LexerStep(charset, begin + i, begin + sql.size());
    if (step > 1) {
      value.append(sql, i, step);
      i += step;
      continue;
    }
    const char c = sql[i];
    if (c == '\\' && !noBackslashEscapes) {
      if (i + 1 >= sql.size()) return false;
      const char e = sql[i + 1];
      switch (e) {
        case '0': value.push_back('\0'); break;
        case 'n': value.push_back('\n'); break;
        case 'r': value.push_back('\r'); break;
        case 'Z': value.push_back('\x1A'); break;
        case 't': value.push_back('\t'); break;
        case 'b': value.push_back('\b'); break;
        case '%': case '_': value.push_back('\\'); value.push_back(e); break;
        default: value.push_back(e);
      }
      i += 2;
      continue;
    }
    if (c == '\'') {
      if (i + 1 < sql.size() && sql[i + 1] == '\'') {
        value.push_back('\'');
        i += 2;
        continue;
      }
      at = i + 1;
      return true;
    }
    value.push_back(c);
    ++i;
  }
  return false;
}

// A literal as AppendLiteral writes text: quoted, or hex with or without
// an introducer (a blank before either).
bool ReadValue(const std::string& sql, size_t& at, const TMysqlCharset* charset, bool noBackslashEscapes,
               std::string& value) {
  if (at < sql.size() && sql[at] == '\'') return ReadLiteral(sql, at, charset, noBackslashEscapes, value);
  if (sql.compare(at, 1, " ") == 0) ++at;
  if (sql.compare(at, 3, "_x ") == 0) at += 3;
  if (sql.compare(at, 2, "X'") != 0) return false;
  at += 2;
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  while (at + 1 < sql.size() && sql[at] != '\'') {
    value.push_back(static_cast<char>(digit(sql[at]) * 16 + digit(sql[at + 1])));
    at += 2;
  }
  if (at >= sql.size()) return false;
  ++at;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const TMysqlCharset* charset = FindCharset(Sets[(data[0] & 0x7F) % std::size(Sets)]);
  const bool noBackslashEscapes = (data[0] & 0x80) != 0;
  size_t pos = 1;
  const size_t templateLength = std::min<size_t>(data[pos] | (data[pos + 1] << 8), size - pos - 2);
  pos += 2;
  const std::vector<char> sql(data + pos, data + pos + templateLength);
  pos += templateLength;
  const size_t count = CountPlaceholders(std::string_view(sql.data(), sql.size()), charset, noBackslashEscapes);
  if (count > sql.size()) __builtin_trap();

  std::vector<std::string> values;
  while (pos < size) {
    const size_t length = std::min<size_t>(data[pos], size - pos - 1);
    values.emplace_back(reinterpret_cast<const char*>(data + pos + 1), length);
    pos += 1 + length;
  }
  std::string statement;
  for (const std::string& value : values) {
    const TMysqlValue literal(value);
    const size_t before = statement.size();
    AppendLiteral(literal, TTextPlace::Expression, charset, "x", statement);
    if (statement.size() - before > MaxLiteralLength(literal, 1)) __builtin_trap();
    statement += " ?,";
  }
  for (const char* set : Sets) {
    const TMysqlCharset* reading = FindCharset(set);
    for (bool mode : {false, true}) {
      if (CountPlaceholders(statement, reading, mode) != values.size()) __builtin_trap();
      size_t at = 0;
      for (const std::string& value : values) {
        std::string read;
        if (!ReadValue(statement, at, reading, mode, read) || read != value) __builtin_trap();
        if (statement.compare(at, 3, " ?,") != 0) __builtin_trap();
        at += 3;
      }
    }
  }
  if (charset == nullptr) return 0;  // no escaping for a set of unknown ranges
  for (const std::string& value : values) {
    std::string escaped = "'";
    EscapeText(*charset, noBackslashEscapes, value, escaped);
    escaped += "'";
    size_t at = 0;
    std::string read;
    if (!ReadLiteral(escaped, at, charset, noBackslashEscapes, read) || read != value || at != escaped.size())
      __builtin_trap();
  }
  return 0;
}
