// What the library knows of the session's state (the character set the
// server's lexer reads statements in, the quoting mode), learned from the
// server where a login or a command may have changed it; and EscapeString.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlClient_Escape.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

// Words of a statement that may change the connection's character set or
// its quoting mode.
enum : unsigned { WordSet = 1, WordNames = 2, WordRuns = 4 };

// The bytes of words, and among them the first letters of the words
// looked for (set, sql_mode, names, character…, charset, call, execute).
enum : uint8_t { NotWord = 0, InWord = 1, StartsKeyword = 2 };
struct TWordBytes {
  uint8_t Class[256] = {};
  constexpr TWordBytes() {
    for (int c = 0; c < 256; ++c) Class[c] = IsWordByte(static_cast<uint8_t>(c)) ? InWord : NotWord;
    for (char c : {'s', 'n', 'c', 'e'}) {
      Class[static_cast<uint8_t>(c)] = StartsKeyword;
      Class[static_cast<uint8_t>(c - 'a' + 'A')] = StartsKeyword;
    }
  }
};
constexpr TWordBytes WordBytes;

unsigned KindOfWord(std::string_view word) {
  if (SameIgnoringCase(word, "set")) return WordSet;
  if (SameIgnoringCase(word, "names") || SameIgnoringCase(word, "character") || SameIgnoringCase(word, "charset") ||
      SameIgnoringCase(word, "character_set_client") || SameIgnoringCase(word, "sql_mode"))
    return WordNames;
  if (SameIgnoringCase(word, "execute") || SameIgnoringCase(word, "call")) return WordRuns;
  return 0;
}

// Every word counts, in quoted text and comments too: an executable
// comment, EXECUTE IMMEDIATE and a prepared statement's text are run, and a
// procedure may set anything. A word found where it changes nothing costs
// one question to the server before the next escaping. Only the words that
// start with a letter of those looked for are compared.
bool MayChangeSession(std::string_view sql) {
  const auto* p = reinterpret_cast<const uint8_t*>(sql.data());
  const uint8_t* const end = p + sql.size();
  unsigned found = 0;
  while (p < end) {
    while (p < end && WordBytes.Class[*p] == NotWord) ++p;
    if (p == end) break;
    const uint8_t* const start = p;
    const bool candidate = WordBytes.Class[*p] == StartsKeyword;
    while (p < end && WordBytes.Class[*p] != NotWord) ++p;
    const size_t length = static_cast<size_t>(p - start);
    if (!candidate || length < 3 || length > 20) continue;
    found |= KindOfWord(std::string_view(reinterpret_cast<const char*>(start), length));
    if ((found & WordRuns) || (found & (WordSet | WordNames)) == (WordSet | WordNames)) return true;
  }
  return false;
}

// The commands that leave the session's character set and quoting mode as
// they were; any other (a change of user, a prepared statement run, a
// command this client has no name for) may change them.
bool LeavesSessionState(uint8_t command) {
  switch (command) {
    case CmdQuit:
    case CmdInitDb:
    case CmdCreateDb:
    case CmdDropDb:
    case CmdRefresh:
    case CmdShutdown:
    case CmdStatistics:
    case CmdProcessInfo:
    case CmdProcessKill:
    case CmdDebug:
    case CmdPing:
      return true;
    default:
      return false;
  }
}

bool HasNoBackslashEscapes(std::string_view sqlMode) {
  size_t from = 0;
  while (from <= sqlMode.size()) {
    size_t comma = sqlMode.find(',', from);
    if (comma == std::string_view::npos) comma = sqlMode.size();
    if (SameIgnoringCase(sqlMode.substr(from, comma - from), "no_backslash_escapes")) return true;
    from = comma + 1;
  }
  return false;
}

const std::string AskStatement = "SELECT @@character_set_client, @@sql_mode";

}  // namespace

// At every login and change of user: the set the login named (or the
// server's default) stands for the set until the server is asked; nothing
// is known for certain, since the server's init_connect or a global
// character_set_client may have changed it, and sql_mode is the server's.
void TMysqlClient::AfterLogin() {
  ++FLogins;
  // The 4.1 login named the connection's set; the 3.23 one took the server's.
  FEscapeCharset = CharsetOfCollation(FSession.Layout->LoginNamesCharset ? CharsetNumber() : FSession.ServerLanguage);
  FEscapeCharsetName = FEscapeCharset != nullptr ? FEscapeCharset->Name : "";
  ForgetSessionState();
  NoteCancelTarget();
}

void TMysqlClient::ForgetSessionState() {
  FCharsetKnown = false;
  FModeKnown = false;
}

// A SET NAMES of this client's own has been answered: the set is known.
void TMysqlClient::AdoptCharset(const std::string& name) {
  FEscapeCharset = FindCharset(name);
  FEscapeCharsetName = FEscapeCharset != nullptr ? std::string(FEscapeCharset->Name) : name;
  FCharsetKnown = true;
}

// Every command that goes out, by any path: one that may change the set or
// the mode makes the next escaping ask the server first.
void TMysqlClient::WatchKnownState(uint8_t command, std::string_view arg) {
  if (command == CmdQuery ? MayChangeSession(arg) : !LeavesSessionState(command)) ForgetSessionState();
}

// Asks the server which set its lexer reads this connection's statements
// in, and its sql_mode. What the last statement left (AffectedRows,
// LastInsertId, Info, ExtraInfo) stays as it was.
bool TMysqlClient::LearnSessionState() {
  return Guarded(false, [this] {
    const uint64_t affected = FAffectedRows, insertId = FLastInsertId, extra = FExtraInfo;
    std::string info = FInfo;
    bool executed = false;
    ++FStateAsks;
    std::unique_ptr<TMysqlResult> result = RunStatement(AskStatement, true, executed);
    FAffectedRows = affected;
    FLastInsertId = insertId;
    FExtraInfo = extra;
    FInfo = std::move(info);
    if (!result) return false;
    const std::optional<std::string_view> name = result->Value(0), mode = result->Value(1);
    if (result->HadErrors() || !name || !mode) {
      if (!result->HadErrors())
        FNet->SetError(WcSessionStateUnknown,
                       "The server named no character set or sql_mode for this connection: text cannot be "
                       "escaped for it");
      return false;
    }
    AdoptCharset(std::string(*name));
    FNoBackslashEscapes = HasNoBackslashEscapes(*mode);
    FModeKnown = true;
    return true;
  });
}

// The set text values are written for, and its name: CharacterSet's when
// not connected (the next login sets it), else the connection's, asked for
// when not known.
bool TMysqlClient::TextCharset(const TMysqlCharset*& charset, std::string_view& name) {
  if (!FNet->Connected()) {
    if (FOptions.CharacterSet.empty()) {
      FNet->SetError(WcNoCharacterSet,
                     "Not connected and CharacterSet is empty: the connection's character set is not known");
      return false;
    }
    charset = FindCharset(FOptions.CharacterSet);
    name = FOptions.CharacterSet;
    return true;
  }
  if (!FCharsetKnown && !LearnSessionState()) return false;
  charset = FEscapeCharset;
  name = FEscapeCharsetName;
  return true;
}

// The set the template's own text is read in, to find its placeholders:
// the one last known or assumed, asking nothing.
const TMysqlCharset* TMysqlClient::LexerCharset() const {
  if (FNet->Connected()) return FEscapeCharset;
  if (!FOptions.CharacterSet.empty()) return FindCharset(FOptions.CharacterSet);
  return CharsetOfCollation(FSession.ServerLanguage);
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

// The escaping is right only for the session's set and mode: it is made
// for an open connection, whose state is asked for when not known.
bool TMysqlClient::RunEscapeString(std::string_view text, std::string& out) {
  if (!FNet->Connected()) {
    FNet->SetError(WcSessionStateUnknown,
                   "Not connected: the connection's character set and quoting mode are not known");
    return false;
  }
  if ((!FCharsetKnown || !FModeKnown) && !LearnSessionState()) return false;
  if (FEscapeCharset == nullptr) {
    FNet->SetError(WcUnknownCharacterSet,
                   FormatError("Unknown character set '%-.64s': text cannot be escaped for it",
                               FEscapeCharsetName.c_str()));
    return false;
  }
  std::string escaped;
  escaped.reserve(MaxEscapedLength(text.size()));
  EscapeText(*FEscapeCharset, FNoBackslashEscapes, text, escaped);
  out = std::move(escaped);
  return true;
}

}  // namespace wirecask
