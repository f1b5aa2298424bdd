/*
 * Picks the codec of a connection and converts text between the window's UTF-8 and that codec's
 * bytes. The codec comes from a character set name or a greeting's language number, and ASCII
 * covers whatever is not listed. UTF-8 text passes through unchanged in both directions, while the
 * other two codecs go by way of a QString.
 */
#include "ConnectionText.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

TTextCodec CodecOfName(const std::string& characterSet) {
  const std::string name = Lower(characterSet);
  if (name == "utf8" || name == "utf8mb3" || name == "utf8mb4") return TTextCodec::Utf8;
  if (name == "latin1") return TTextCodec::Latin1;
  return TTextCodec::Ascii;
}

TTextCodec CodecOfLanguage(uint32_t language) {
  // utf8 and utf8mb4 collations: general and bin, then the Unicode ones.
  if (language == 33 || language == 83 || language == 45 || language == 46 ||
      (language >= 192 && language <= 215) || (language >= 224 && language <= 247))
    return TTextCodec::Utf8;
  // latin1 collations: swedish (the old default, 8), german, danish, bin, general, ci, spanish.
  if (language == 8 || language == 5 || language == 15 || language == 31 || language == 47 ||
      language == 48 || language == 49 || language == 94)
    return TTextCodec::Latin1;
  return TTextCodec::Ascii;
}

TTextCodec ConnectionCodec(const wirecask::TMysqlClient& client) {
  if (!client.CharacterSet().empty()) return CodecOfName(client.CharacterSet());
  return CodecOfLanguage(client.ServerLanguage());
}

const char* CodecName(TTextCodec codec) {
  switch (codec) {
    case TTextCodec::Utf8: return "UTF-8";
    case TTextCodec::Latin1: return "latin1";
    case TTextCodec::Ascii: break;
  }
  return "ASCII";
}

std::optional<std::string> ToConnection(const std::string& text, TTextCodec codec) {
  if (codec == TTextCodec::Utf8) return text;
  const char16_t limit = codec == TTextCodec::Latin1 ? 0xFF : 0x7F;
  const QString unicode = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // The loop sees UTF-16 units: é (0xE9) passes for Latin1 and is refused for Ascii. Without this
  // test toLatin1 would put a substitute in its place.
  for (const QChar c : unicode)
    if (c.unicode() > limit) return std::nullopt;
  const QByteArray bytes = unicode.toLatin1();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string FromConnection(const std::string& bytes, TTextCodec codec) {
  if (codec == TTextCodec::Utf8) return bytes;
  // Latin-1 gives every byte a character: 0xE9 becomes the two bytes 0xC3 0xA9.
  const QByteArray utf8 = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8();
  return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

bool KnowsUtf8mb4(const std::string& serverVersion) {
  unsigned major = 0, minor = 0, patch = 0;
  // "5.5.5-10.6" reads as 5, 5, 5 and passes; "8.0" lacks a third number and fails.
  if (std::sscanf(serverVersion.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3) return false;
  if (major != 5) return major > 5;
  if (minor != 5) return minor > 5;
  return patch >= 3;
}
