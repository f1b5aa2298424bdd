// Statements with values: FormatStatement and the Query that sends its
// statement.
#include <new>

#include "uMysqlClient.h"
#include "uMysqlClient_Format.h"
#include "uMysqlNet.h"

namespace wirecask {

bool TMysqlClient::FormatStatement(std::string_view sql, std::initializer_list<TMysqlValue> values,
                                   std::string& out) {
  TOperation operation(*this);
  try {
    return WriteStatement(sql, values, out);
  } catch (const std::bad_alloc&) {
    SetClientError(CrOutOfMemory);
    return false;
  }
}

// The statement in one allocation: its size is bounded first, from the
// template and each value's longest literal.
bool TMysqlClient::WriteStatement(std::string_view sql, std::initializer_list<TMysqlValue> values,
                                  std::string& out) {
  const TMysqlCharset* charset = nullptr;
  std::string_view name;
  if (!EscapeCharset(charset, name)) return false;
  const bool noBackslashEscapes = (FServerStatus & ServerStatusNoBackslashEscapes) != 0;
  const size_t placeholders = CountPlaceholders(sql, charset, noBackslashEscapes);
  if (placeholders != values.size()) {
    FNet->SetError(WcPlaceholderCount,
                   FormatError("The statement has %u placeholders but %u values were given",
                               static_cast<unsigned>(placeholders), static_cast<unsigned>(values.size())));
    return false;
  }
  size_t size = sql.size();
  unsigned number = 0;
  for (const TMysqlValue& value : values) {
    ++number;
    if (!HasLiteral(value)) {
      FNet->SetError(WcValueNotWritable,
                     FormatError("Value %u cannot be written into the statement: NaN and infinity have no literal",
                                 number));
      return false;
    }
    if (charset == nullptr && value.Kind() == TMysqlValue::TKind::Text && !IntroducerNameValid(name)) {
      FNet->SetError(WcUnknownCharacterSet,
                     FormatError("Unknown character set '%-.64s': text cannot be written for it",
                                 std::string(name).c_str()));
      return false;
    }
    size += MaxLiteralLength(value, name.size());
  }
  std::string statement;
  statement.reserve(size);
  TPlaceholderScanner scanner(sql, charset, noBackslashEscapes);
  size_t from = 0;
  for (const TMysqlValue& value : values) {
    const size_t at = scanner.Next();
    statement.append(sql.substr(from, at - from));
    AppendLiteral(value, charset, name, noBackslashEscapes, statement);
    from = at + 1;
  }
  statement.append(sql.substr(from));
  out = std::move(statement);
  return true;
}

std::unique_ptr<TMysqlResult> TMysqlClient::Query(std::string_view sql, std::initializer_list<TMysqlValue> values,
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
                                                               std::initializer_list<TMysqlValue> values,
                                                               bool store, bool& executed) {
  if (!FNet->Connected() && !ReconnectOnce()) {
    if (FNet->ErrorNumber() == 0) SetClientError(CrServerGoneError);
    return nullptr;
  }
  TLooked looked = TLooked::No;
  if (FOptions.ShouldReconnect && !ConnectionUsable(looked)) return nullptr;
  // Asking the server for its character set is an exchange of its own:
  // the statement after it looks at the transport again.
  if (FAskCharset) looked = TLooked::No;
  std::string statement;
  if (!WriteStatement(sql, values, statement)) return nullptr;
  FLastStatement = &statement;
  FMayReconnect = false;
  std::unique_ptr<TMysqlResult> result = RunStatement(statement, store, executed, looked);
  FLastStatement = nullptr;
  if (executed) WatchCharsetChange(sql);
  return result;
}

}  // namespace wirecask
