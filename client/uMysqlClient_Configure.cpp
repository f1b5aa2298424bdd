// Configure: every property of the client from one text. Each key names a
// property writer; the text is read and every value parsed before the
// first writer runs, so that a text that does not parse changes nothing.
#include <charconv>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "uMysqlClient.h"
#include "uMysqlClient_ConfigText.h"
#include "uMysqlClient_Escape.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

// What a key's value must be.
enum class TValueKind : uint8_t {
  Text,       // anything
  Host,       // a host, with ":port" behind it or not
  Port,       // 1-65535
  Bool,       // 1 0 true false on off yes no, in any case
  Ssl,        // a Bool that this build must be able to honour
  SslText,    // a text of the TLS build only
  Seconds,    // a 32-bit number
  Bytes,      // a 64-bit number
  Flags,      // a 32-bit number, decimal or 0x hex
  Charset,    // empty, or letters, digits and _
  Statement,  // one session statement; all of a text's make the list
};

struct TConfigValue {
  std::string Text;
  uint64_t Number = 0;
  bool Flag = false;
};

using TApply = void (*)(TMysqlClient&, const TConfigValue&);

struct TConfigKey {
  std::string_view Name;
  TValueKind Kind;
  TApply Apply;
};

uint32_t Low32(uint64_t n) { return static_cast<uint32_t>(n); }

// Every property writer has its key (README, "Configuration from one
// text"): a property added to the client gets its key here.
constexpr TConfigKey ConfigKeys[] = {
    {"host", TValueKind::Host,
     [](TMysqlClient& c, const TConfigValue& v) {
       c.SetHost(v.Text);
       if (v.Number != 0) c.SetPort(Low32(v.Number));
     }},
    {"hosts", TValueKind::Text, [](TMysqlClient& c, const TConfigValue& v) { c.SetHosts(v.Text); }},
    {"port", TValueKind::Port, [](TMysqlClient& c, const TConfigValue& v) { c.SetPort(Low32(v.Number)); }},
    {"user", TValueKind::Text, [](TMysqlClient& c, const TConfigValue& v) { c.SetUser(v.Text); }},
    {"password", TValueKind::Text, [](TMysqlClient& c, const TConfigValue& v) { c.SetPassword(v.Text); }},
    {"db", TValueKind::Text, [](TMysqlClient& c, const TConfigValue& v) { c.SetDb(v.Text); }},
    {"database", TValueKind::Text, [](TMysqlClient& c, const TConfigValue& v) { c.SetDb(v.Text); }},
    {"unix_socket", TValueKind::Text, [](TMysqlClient& c, const TConfigValue& v) { c.SetUnixSocket(v.Text); }},
    {"named_pipe", TValueKind::Bool, [](TMysqlClient& c, const TConfigValue& v) { c.SetUseNamedPipe(v.Flag); }},
    {"try_sockets", TValueKind::Bool, [](TMysqlClient& c, const TConfigValue& v) { c.SetTrySockets(v.Flag); }},
    {"compress", TValueKind::Bool, [](TMysqlClient& c, const TConfigValue& v) { c.SetCompress(v.Flag); }},
    {"compress_local", TValueKind::Bool,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetCompressLocal(v.Flag); }},
    {"ssl", TValueKind::Ssl, [](TMysqlClient& c, const TConfigValue& v) { c.SetUseSsl(v.Flag); }},
#if defined(WIRECASK_WITH_SSL)
    {"ssl_key", TValueKind::SslText, [](TMysqlClient& c, const TConfigValue& v) { c.SetSslKey(v.Text); }},
    {"ssl_cert", TValueKind::SslText, [](TMysqlClient& c, const TConfigValue& v) { c.SetSslCert(v.Text); }},
    {"ssl_ca", TValueKind::SslText, [](TMysqlClient& c, const TConfigValue& v) { c.SetSslCa(v.Text); }},
    {"ssl_capath", TValueKind::SslText, [](TMysqlClient& c, const TConfigValue& v) { c.SetSslCaPath(v.Text); }},
    {"ssl_cipher", TValueKind::SslText, [](TMysqlClient& c, const TConfigValue& v) { c.SetSslCipher(v.Text); }},
#else
    {"ssl_key", TValueKind::SslText, nullptr},
    {"ssl_cert", TValueKind::SslText, nullptr},
    {"ssl_ca", TValueKind::SslText, nullptr},
    {"ssl_capath", TValueKind::SslText, nullptr},
    {"ssl_cipher", TValueKind::SslText, nullptr},
#endif
    {"charset", TValueKind::Charset, [](TMysqlClient& c, const TConfigValue& v) { c.SetCharacterSet(v.Text); }},
    {"connect_timeout", TValueKind::Seconds,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetConnectTimeout(Low32(v.Number)); }},
    {"read_timeout", TValueKind::Seconds,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetReadTimeout(Low32(v.Number)); }},
    {"write_timeout", TValueKind::Seconds,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetWriteTimeout(Low32(v.Number)); }},
    {"call_timeout", TValueKind::Seconds,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetCallTimeout(Low32(v.Number)); }},
    {"reconnect", TValueKind::Bool, [](TMysqlClient& c, const TConfigValue& v) { c.SetShouldReconnect(v.Flag); }},
    {"client_flag", TValueKind::Flags,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetClientFlag(Low32(v.Number)); }},
    {"secure_auth", TValueKind::Bool, [](TMysqlClient& c, const TConfigValue& v) { c.SetSecureAuth(v.Flag); }},
    {"max_result_bytes", TValueKind::Bytes,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetMaxResultBytes(v.Number); }},
    {"max_packet_size", TValueKind::Bytes,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetMaxPacketSize(v.Number); }},
    {"protocol41", TValueKind::Bool, [](TMysqlClient& c, const TConfigValue& v) { c.SetProtocol41(v.Flag); }},
    {"multi_statements", TValueKind::Bool,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetMultiStatements(v.Flag); }},
    {"allow_public_key_request", TValueKind::Bool,
     [](TMysqlClient& c, const TConfigValue& v) { c.SetAllowPublicKeyRequest(v.Flag); }},
    {"session_init", TValueKind::Statement, nullptr},
};

const TConfigKey* FindKey(std::string_view name) {
  for (const TConfigKey& key : ConfigKeys) {
    if (key.Name == name) return &key;
  }
  return nullptr;
}

bool ReadBool(std::string_view text, bool& flag) {
  for (std::string_view yes : {"1", "true", "on", "yes"}) {
    if (SameIgnoringCase(text, yes)) return flag = true;
  }
  for (std::string_view no : {"0", "false", "off", "no"}) {
    if (SameIgnoringCase(text, no)) {
      flag = false;
      return true;
    }
  }
  return false;
}

// Decimal digits (or, with `hex`, 0x and hex digits) wholly, at most `most`.
bool ReadNumber(std::string_view text, uint64_t most, bool hex, uint64_t& number) {
  int base = 10;
  if (hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > most) return false;
  number = value;
  return true;
}

// The value of `key` as its kind takes it; false with what was expected.
bool ParseValue(const TConfigKey& key, const std::string& text, TConfigValue& value, std::string& expected) {
  switch (key.Kind) {
    case TValueKind::Text:
    case TValueKind::Statement:
      value.Text = text;
      return true;
    case TValueKind::Host: {
      uint32_t port = 0;
      if (!ReadHostValue(text, value.Text, port, expected)) return false;
      value.Number = port;
      return true;
    }
    case TValueKind::Port: {
      uint32_t port = 0;
      expected = "a port number 1-65535 expected";
      if (!ReadPort(text, port)) return false;
      value.Number = port;
      return true;
    }
    case TValueKind::Bool:
    case TValueKind::Ssl:
      expected = "1, 0, true, false, on, off, yes or no expected";
      if (!ReadBool(text, value.Flag)) return false;
      expected = "this build has no TLS";
      return key.Kind != TValueKind::Ssl || !value.Flag || TMysqlClient::HasSsl();
    case TValueKind::SslText:
      expected = "this build has no TLS";
      value.Text = text;
      return key.Apply != nullptr;
    case TValueKind::Seconds:
      expected = "a number of seconds 0-4294967295 expected";
      return ReadNumber(text, UINT32_MAX, false, value.Number);
    case TValueKind::Bytes:
      expected = "a number of bytes expected";
      return ReadNumber(text, UINT64_MAX, false, value.Number);
    case TValueKind::Flags:
      expected = "a 32-bit number, decimal or 0x hex, expected";
      return ReadNumber(text, UINT32_MAX, true, value.Number);
    case TValueKind::Charset:
      expected = "a character set name of letters, digits and _ expected";
      value.Text = text;
      return IsPlainName(text);
  }
  return false;
}

struct TConfigWrite {
  const TConfigKey* Key;
  TConfigValue Value;
};

// Every pair's key found and value parsed, or `why`; the session
// statements gathered into their list.
bool ParsePairs(const std::vector<TConfigPair>& pairs, std::vector<TConfigWrite>& writes,
                std::vector<std::string>& statements, bool& hasStatements, std::string& why) {
  std::string_view previous;
  for (const TConfigPair& pair : pairs) {
    const TConfigKey* key = FindKey(pair.Key);
    if (key == nullptr) {
      // Behind a password, an unknown "key" may be the rest of a password
      // with a blank in it: it is not shown.
      why = previous == "password" ? "an unknown key behind 'password' (a value with blanks goes in single quotes)"
                                   : "unknown key '" + pair.Key.substr(0, 64) + "'";
      return false;
    }
    previous = key->Name;
    TConfigWrite write{key, TConfigValue()};
    std::string expected;
    if (!ParseValue(*key, pair.Value, write.Value, expected)) {
      why = "the value of '" + pair.Key + "' does not parse: " + expected;
      return false;
    }
    if (key->Kind == TValueKind::Statement) {
      hasStatements = true;
      statements.push_back(std::move(write.Value.Text));
    } else {
      writes.push_back(std::move(write));
    }
  }
  return true;
}

}  // namespace

bool TMysqlClient::Configure(std::string_view text) {
  try {
    std::vector<TConfigPair> pairs;
    std::vector<TConfigWrite> writes;
    std::vector<std::string> statements;
    bool hasStatements = false;
    std::string why;
    if (!ReadConfigText(text, pairs, why) || !ParsePairs(pairs, writes, statements, hasStatements, why)) {
      FNet->SetError(WcBadConfiguration, "Configure: " + why);
      return false;
    }
    FNet->ClearError();
    for (const TConfigWrite& write : writes) write.Key->Apply(*this, write.Value);
    if (hasStatements) SetSessionInit(std::move(statements));
    // A writer that acts on an open connection (db, charset) may fail there.
    return FNet->ErrorNumber() == 0;
  } catch (const std::bad_alloc&) {
    SetClientError(CrOutOfMemory);
    return false;
  }
}

}  // namespace wirecask
