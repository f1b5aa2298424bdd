// The character set that escaping on this connection follows: the server's
// default from the greeting, CharacterSet's, or the one a statement sent
// through Query chose, which the server is asked for; and EscapeString.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlClient_Escape.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

// Words of a statement that may change the connection's character set.
enum : unsigned { WordSet = 1, WordNames = 2, WordRuns = 4 };

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

unsigned KindOfWord(std::string_view word) {
  if (SameIgnoringCase(word, "set")) return WordSet;
  if (SameIgnoringCase(word, "names") || SameIgnoringCase(word, "character") || SameIgnoringCase(word, "charset") ||
      SameIgnoringCase(word, "character_set_client"))
    return WordNames;
  if (SameIgnoringCase(word, "execute") || SameIgnoringCase(word, "call")) return WordRuns;
  return 0;
}

// Every word counts, in quoted text and comments too: an executable
// comment, EXECUTE IMMEDIATE and a prepared statement's text are run. A
// word found where it changes nothing costs one question to the server.
bool MayChangeCharset(std::string_view sql) {
  unsigned found = 0;
  size_t i = 0;
  while (i < sql.size()) {
    if (!IsWordByte(sql[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < sql.size() && IsWordByte(sql[i])) ++i;
    const size_t length = i - start;
    if (length >= 3 && length <= 20) found |= KindOfWord(sql.substr(start, length));
    if ((found & WordRuns) || (found & (WordSet | WordNames)) == (WordSet | WordNames)) return true;
  }
  return false;
}

const std::string AskStatement = "SELECT @@character_set_client";

}  // namespace

// At every login and change of user: the server's default set, until
// CharacterSet's is set (SendCharacterSet) or a statement sets another. A
// collation number not listed is asked for.
void TMysqlClient::AfterLogin() {
  // The 4.1 login named the connection's set; the 3.23 one took the server's.
  FEscapeCharset = CharsetOfCollation(FSession.Layout41 ? CharsetNumber() : FSession.ServerLanguage);
  FEscapeCharsetName = FEscapeCharset != nullptr ? FEscapeCharset->Name : "";
  FAskCharset = FEscapeCharset == nullptr;
  NoteCancelTarget();
}

void TMysqlClient::AdoptCharset(const std::string& name) {
  FEscapeCharset = FindCharset(name);
  FEscapeCharsetName = FEscapeCharset != nullptr ? std::string(FEscapeCharset->Name) : name;
  FAskCharset = false;
}

void TMysqlClient::WatchCharsetChange(std::string_view sql) {
  if (!FAskCharset && MayChangeCharset(sql)) FAskCharset = true;
}

// Asks the server which set its lexer reads this connection's statements
// in. What the last statement left (AffectedRows, LastInsertId, Info,
// ExtraInfo) stays as it was.
bool TMysqlClient::AskCharset() {
  return Guarded(false, [this] {
    const uint64_t affected = FAffectedRows, insertId = FLastInsertId, extra = FExtraInfo;
    std::string info = FInfo;
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = RunStatement(AskStatement, true, executed);
    FAffectedRows = affected;
    FLastInsertId = insertId;
    FExtraInfo = extra;
    FInfo = std::move(info);
    if (!result) return false;
    const std::optional<std::string_view> name = result->Value(0);
    if (result->HadErrors() || !name) {
      if (!result->HadErrors())
        FNet->SetError(WcUnknownCharacterSet, "The server named no character set for this connection");
      return false;
    }
    AdoptCharset(std::string(*name));
    return true;
  });
}

// The set to escape for, and its name. A closed connection is taken as the
// next login will set it.
bool TMysqlClient::EscapeCharset(const TMysqlCharset*& charset, std::string_view& name) {
  if (!FNet->Connected()) {
    if (!FOptions.CharacterSet.empty()) {
      charset = FindCharset(FOptions.CharacterSet);
      name = FOptions.CharacterSet;
      return true;
    }
    charset = CharsetOfCollation(FSession.ServerLanguage);
    if (charset == nullptr) {
      FNet->SetError(WcNoCharacterSet,
                     "Not connected and CharacterSet is empty: the connection's character set is not known");
      return false;
    }
    name = charset->Name;
    return true;
  }
  if (FAskCharset && !AskCharset()) return false;
  charset = FEscapeCharset;
  name = FEscapeCharsetName;
  return true;
}

bool TMysqlClient::EscapeString(std::string_view text, std::string& out) {
  TOperation operation(*this);
  try {
    return RunEscapeString(text, out);
  } catch (const std::bad_alloc&) {
    SetClientError(CrOutOfMemory);
    return false;
  }
}

bool TMysqlClient::RunEscapeString(std::string_view text, std::string& out) {
  const TMysqlCharset* charset = nullptr;
  std::string_view name;
  if (!EscapeCharset(charset, name)) return false;
  if (charset == nullptr) {
    FNet->SetError(WcUnknownCharacterSet,
                   FormatError("Unknown character set '%-.64s': text cannot be escaped for it",
                               std::string(name).c_str()));
    return false;
  }
  std::string escaped;
  escaped.reserve(MaxEscapedLength(text.size()));
  EscapeText(*charset, (FServerStatus & ServerStatusNoBackslashEscapes) != 0, text, escaped);
  out = std::move(escaped);
  return true;
}

}  // namespace wirecask
