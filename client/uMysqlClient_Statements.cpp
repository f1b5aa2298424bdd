// Statements with values: FormatStatement and the Query that sends its
// statement.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlClient_Format.h"
#include "uMysqlNet.h"

namespace wirecask {

namespace {

// Whether text can be written where it stands, for the set of that name;
// otherwise the error says why.
bool TextWritable(TMysqlNet& net, std::string_view text, TTextPlace place, const TMysqlCharset* charset,
                  std::string_view name, unsigned number) {
  const TTextNeed need = NeedOf(text, place);
  if (need == TTextNeed::SetName && !IntroducerNameValid(name)) {
    net.SetError(WcUnknownCharacterSet, FormatError("Unknown character set '%-.64s': text cannot be written for it",
                                                      std::string(name).c_str()));
    return false;
  }
  if (need == TTextNeed::CertainSet && !QuotableInBothModes(text, charset)) {
    net.SetError(WcValueNeedsQuotes,
                   FormatError("Value %u has a backslash where the statement takes only a quoted string: no "
                               "quoted form reads alike in both quoting modes",
                               number));
    return false;
  }
  return true;
}

}  // namespace

bool TMysqlClient::FormatStatement(std::string_view sql, std::initializer_list<TMysqlValue> values,
                                   std::string& out) {
  return FormatStatement(sql, std::span<const TMysqlValue>(values.begin(), values.size()), out);
}

bool TMysqlClient::FormatStatement(std::string_view sql, std::span<const TMysqlValue> values, std::string& out) {
  TOperation operation(*this);
  try {
    return WriteStatement(sql, values, out);
  } catch (const std::bad_alloc&) {
    SetClientError(CrOutOfMemory);
    return false;
  }
}

// The statement in one allocation: its size is bounded first, from the
// template and each value's longest literal. The template's placeholders
// are found as the server's lexer reads it, in the set last known; the
// values' literals read alike in every quoting mode and set, so that
// nothing of the session's state decides where a value ends. Only a value
// that names its set, or a quoted one whose backslashes stand inside
// characters, needs the set for certain.
bool TMysqlClient::WriteStatement(std::string_view sql, std::span<const TMysqlValue> values, std::string& out) {
  const TMysqlCharset* lexer = LexerCharset();
  if (!PlaceholdersAgree(sql, lexer)) {
    FNet->SetError(WcPlaceholdersAmbiguous,
                   "The statement's placeholders are not the same with and without backslash escapes (a "
                   "backslash in its quoted text): write that text so that both quoting modes read it alike");
    return false;
  }
  TPlaceholderScanner scanner(sql, lexer, false);
  size_t size = sql.size();
  size_t texts = 0;
  bool needSet = false;
  unsigned number = 0;
  size_t found = 0;
  for (const TMysqlValue& value : values) {
    ++number;
    const size_t at = scanner.Next();
    if (at == std::string_view::npos) break;
    ++found;
    if (const char* why = WithoutLiteral(value)) {
      FNet->SetError(WcValueNotWritable, FormatError("Value %u cannot be written into the statement: %s", number, why));
      return false;
    }
    if (value.Kind() == TMysqlValue::TKind::Text) {
      ++texts;
      if (NeedOf(value.Text(), PlaceOf(sql, at, value.Text())) != TTextNeed::Nothing) needSet = true;
    }
    size += MaxLiteralLength(value, 0);
  }
  const size_t placeholders = found == values.size() && scanner.Next() == std::string_view::npos
                                  ? values.size()
                                  : CountPlaceholders(sql, lexer, false);
  if (placeholders != values.size()) {
    FNet->SetError(WcPlaceholderCount,
                   FormatError("The statement has %u placeholders but %u values were given",
                               static_cast<unsigned>(placeholders), static_cast<unsigned>(values.size())));
    return false;
  }
  return WriteValues(sql, values, lexer, size, texts, needSet, out);
}

// The literals, for the set text values need (asked for only when one
// needs it). The placeholders are found again in the set the first pass
// read the template in (`lexer`): the answer to the question may name
// another, in which the template could split elsewhere.
bool TMysqlClient::WriteValues(std::string_view sql, std::span<const TMysqlValue> values,
                               const TMysqlCharset* lexer, size_t size, size_t texts, bool needSet,
                               std::string& out) {
  const TMysqlCharset* charset = nullptr;
  std::string_view name;
  if (needSet && !TextCharset(charset, name)) return false;
  size += texts * name.size();
  TPlaceholderScanner scanner(sql, lexer, false);
  std::string statement;
  statement.reserve(size);
  size_t from = 0;
  unsigned number = 0;
  for (const TMysqlValue& value : values) {
    ++number;
    const size_t at = scanner.Next();
    const bool text = value.Kind() == TMysqlValue::TKind::Text;
    const TTextPlace place = text ? PlaceOf(sql, at, value.Text()) : TTextPlace::Expression;
    if (text && !TextWritable(*FNet, value.Text(), place, charset, name, number)) return false;
    statement.append(sql.substr(from, at - from));
    AppendLiteral(value, place, charset, name, statement);
    from = at + 1;
  }
  statement.append(sql.substr(from));
  out = std::move(statement);
  return true;
}

std::unique_ptr<TMysqlResult> TMysqlClient::Query(std::string_view sql, std::initializer_list<TMysqlValue> values,
                                                  bool store, bool& executed) {
  return Query(sql, std::span<const TMysqlValue>(values.begin(), values.size()), store, executed);
}

std::unique_ptr<TMysqlResult> TMysqlClient::Query(std::string_view sql, std::span<const TMysqlValue> values,
                                                  bool store, bool& executed) {
  TOperation operation(*this);
  executed = false;
  std::unique_ptr<TMysqlResult> result;
  try {
    result = RunQueryWithValues(sql, values, store, executed);
  } catch (const std::bad_alloc&) {
    LoseStreamOutOfMemory();
    executed = false;
  }
  FLastStatement = nullptr;
  return result;
}

// The values are written for the connection the statement goes out on: it
// is opened (or found closed by the server and replaced) first, with the
// operation's one reconnection, and the statement is never sent again on
// another one.
std::unique_ptr<TMysqlResult> TMysqlClient::RunQueryWithValues(std::string_view sql,
                                                               std::span<const TMysqlValue> values,
                                                               bool store, bool& executed) {
  if (!FNet->Connected() && !ReconnectOnce()) {
    if (FNet->ErrorNumber() == 0) SetClientError(CrServerGoneError);
    return nullptr;
  }
  TLooked looked = TLooked::No;
  if (FOptions.ShouldReconnect && !ConnectionUsable(looked)) return nullptr;
  // Asking the server for its character set is an exchange of its own:
  // the statement after it looks at the transport again.
  const uint64_t asks = FStateAsks;
  std::string statement;
  if (!WriteStatement(sql, values, statement)) return nullptr;
  if (FStateAsks != asks) looked = TLooked::No;
  FLastStatement = &statement;
  FMayReconnect = false;
  std::unique_ptr<TMysqlResult> result = RunStatement(statement, store, executed, looked);
  FLastStatement = nullptr;
  return result;
}

}  // namespace wirecask
