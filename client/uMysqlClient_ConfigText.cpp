// Reading a configuration text: the blank-separated key=value form and the
// mysql:// URL form, into pairs.
#include "uMysqlClient_ConfigText.h"

#include <charconv>

#include "uMysqlClient_Escape.h"

namespace wirecask {

namespace {

constexpr std::string_view UrlSchemes[] = {"mysql://", "mariadb://"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded; false for a % without two hex digits behind it.
bool PercentDecoded(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

std::string Quoted(std::string_view key) {
  std::string quoted(1, '\'');
  quoted += key;
  quoted += '\'';
  return quoted;
}

// One decoded part of a URL as a pair.
bool AddUrlPart(std::string_view key, std::string_view raw, std::vector<TConfigPair>& pairs, std::string& why) {
  TConfigPair pair{std::string(key), std::string()};
  if (!PercentDecoded(raw, pair.Value)) {
    why = "the value of " + Quoted(key) + " has a % without two hex digits";
    return false;
  }
  pairs.push_back(std::move(pair));
  return true;
}

// user[:password]@ before the host, both decoded.
bool ReadUserInfo(std::string_view info, std::vector<TConfigPair>& pairs, std::string& why) {
  const size_t colon = info.find(':');
  if (!AddUrlPart("user", info.substr(0, colon), pairs, why)) return false;
  return colon == std::string_view::npos || AddUrlPart("password", info.substr(colon + 1), pairs, why);
}

// key=value&... behind the '?', each decoded.
bool ReadUrlQuery(std::string_view query, std::vector<TConfigPair>& pairs, std::string& why) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    const size_t eq = item.find('=');
    std::string key;
    if (eq == std::string_view::npos || !PercentDecoded(item.substr(0, eq), key) || key.empty()) {
      why = "a part of the URL's query is not key=value";
      return false;
    }
    if (!AddUrlPart(key, item.substr(eq + 1), pairs, why)) return false;
  }
  return true;
}

// mysql://[user[:password]@][host[:port]][/db][?key=value&...]: the user
// information ends at the authority's last '@'; the authority at the first
// '/' or '?' (a '/', '?' or '@' of a password is written %2F, %3F, %40).
bool ReadUrl(std::string_view rest, std::vector<TConfigPair>& pairs, std::string& why) {
  const size_t authorityEnd = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos && !ReadUserInfo(authority.substr(0, at), pairs, why)) return false;
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (!host.empty() && !AddUrlPart("host", host, pairs, why)) return false;
  const size_t question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  if (!path.empty()) path.remove_prefix(1);  // the '/'
  if (!path.empty() && !AddUrlPart("db", path, pairs, why)) return false;
  return question == std::string_view::npos || ReadUrlQuery(rest.substr(question + 1), pairs, why);
}

// A value in single quotes from `at` (on the opening quote): \' and \\ stand
// for a quote and a backslash; any other backslash is itself.
bool ReadQuoted(std::string_view text, size_t& at, std::string& value) {
  for (++at; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\'') {
      ++at;
      return true;
    }
    if (c == '\\' && at + 1 < text.size() && (text[at + 1] == '\'' || text[at + 1] == '\\')) ++at;
    value.push_back(text[at]);
  }
  return false;
}

void SkipBlanks(std::string_view text, size_t& at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
}

// One key=value pair from `at` (on its first character); blanks may stand
// before the '='.
bool ReadPair(std::string_view text, size_t& at, std::vector<TConfigPair>& pairs, std::string& why) {
  const size_t start = at;
  while (at < text.size() && text[at] != '=' && !IsBlank(text[at])) ++at;
  TConfigPair pair{std::string(text.substr(start, at - start)), std::string()};
  SkipBlanks(text, at);
  if (pair.Key.empty() || at >= text.size() || text[at] != '=') {
    // What stands there may be a part of a value (a password with a blank
    // outside quotes): it is not shown.
    why = "the text at character " + std::to_string(start + 1) + " is not key=value";
    return false;
  }
  // The value starts right after the '=': "key=" alone is an empty value,
  // and never takes the pair behind it.
  ++at;
  if (at < text.size() && text[at] == '\'') {
    if (!ReadQuoted(text, at, pair.Value)) {
      why = "the quoted value of " + Quoted(pair.Key) + " has no closing quote";
      return false;
    }
    if (at < text.size() && !IsBlank(text[at])) {
      why = "the quoted value of " + Quoted(pair.Key) + " runs on past its closing quote";
      return false;
    }
  } else {
    const size_t from = at;
    while (at < text.size() && !IsBlank(text[at])) ++at;
    pair.Value.assign(text.substr(from, at - from));
  }
  pairs.push_back(std::move(pair));
  return true;
}

}  // namespace

bool ReadConfigText(std::string_view text, std::vector<TConfigPair>& pairs, std::string& why) {
  size_t at = 0;
  SkipBlanks(text, at);
  std::string_view trimmed = text.substr(at);
  while (!trimmed.empty() && IsBlank(trimmed.back())) trimmed.remove_suffix(1);
  for (std::string_view scheme : UrlSchemes) {
    if (trimmed.size() >= scheme.size() && SameIgnoringCase(trimmed.substr(0, scheme.size()), scheme))
      return ReadUrl(trimmed.substr(scheme.size()), pairs, why);
  }
  while (at < text.size()) {
    if (!ReadPair(text, at, pairs, why)) return false;
    SkipBlanks(text, at);
  }
  return true;
}

bool ReadPort(std::string_view text, uint32_t& port) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 1 || value > 65535)
    return false;
  port = value;
  return true;
}

bool ReadHostValue(std::string_view value, std::string& host, uint32_t& port, std::string& why) {
  port = 0;
  std::string_view portText;
  if (value.find(',') != std::string_view::npos) {
    why = "a list of hosts, which this client does not take (one host, with its port)";
    return false;
  }
  if (!value.empty() && value[0] == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos || close == 1) {
      why = "an IPv6 address without its closing bracket";
      return false;
    }
    host.assign(value.substr(1, close - 1));
    const std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      why = "text behind the bracketed address";
      return false;
    }
    if (!rest.empty()) portText = rest.substr(1);
    if (!rest.empty() && !ReadPort(portText, port)) {
      why = "a port that is not a number 1-65535";
      return false;
    }
    return true;
  }
  const size_t colon = value.find(':');
  const bool withPort = colon != std::string_view::npos && value.find(':', colon + 1) == std::string_view::npos;
  host.assign(withPort ? value.substr(0, colon) : value);  // a bare IPv6 address has no port
  if (host.empty()) {
    why = "an empty host";
    return false;
  }
  if (withPort && !ReadPort(value.substr(colon + 1), port)) {
    why = "a port that is not a number 1-65535";
    return false;
  }
  return true;
}

}  // namespace wirecask
