// Wirecask's interface: TMysqlClient, one connection to a server, and
// TMysqlResult, one result set of it.
//
// The contract, for every operation below:
// - Nothing throws. An operation that fails says so in its result (false,
//   -1, null, an empty text) and leaves the number and text of the failure
//   in the client's error state, LastErrorNo() and LastError(), numbered as
//   the table below says. A command empties the error state as it goes out;
//   it holds the last failure until then (0 and "" when there was none).
// - A result belongs to the caller (the std::unique_ptr that Query and
//   ListProcesses hand out) and may outlive its client. A stored result holds
//   all its rows and no longer needs the client. A used result reads its
//   rows from the client as Next asks for them: until it has read its last
//   row (Eof) or is destroyed, which reads and drops the rest, every command
//   of its client fails with 2014 and sends nothing. Closing the client ends
//   the stream; the current row stays.
// - A FieldValue pointer of a stored result stays valid as long as the
//   result; of a used result until the next navigation of the result or the
//   next operation of its client (the row itself is kept: ask FieldValue
//   again). FieldDef pointers stay valid as long as the result.
// - Query's `executed` is true when the server ran the statement and its
//   answer was read as a success: a result for a result set, null for a
//   statement without one (then AffectedRows, LastInsertId and Info say what
//   it did). A stored result whose rows broke off midway still counts as
//   executed, with HadErrors() and the cause in the error state. False, with
//   a null result: nothing ran, or the answer was a failure.
//
// Error numbers, by where they come from (the ranges do not overlap):
//
//   number             from        meaning
//   0                  -           no error; LastError() is ""
//   1000-1999, and     the server  its error packet, with its own text (1045
//     3000-65535                   access denied, 1049 unknown database, ...);
//                                  the client acts only on 1047 (unknown
//                                  command: CreateDb and DropDb then run as
//                                  statements)
//   2000-2020          the client  the classic table, texts in uMysqlErrors.h
//                                  (2003-2005 and 2016-2018 the transport,
//                                  2006 and 2013 a lost connection, 2008
//                                  memory, 2014 out of sync, 2020 a packet
//                                  too large, ...)
//   2026-2027          Wirecask    TLS not offered, or a switch that failed
//                                  for a cause of the client's own
//   2050-2079          Wirecask    one number for each failure that has no
//                                  classic one: the Wc... constants of
//                                  uMysqlErrors.h (README "Error numbers")
//   2080-2089          Wirecask    the 4.1 layout's authentication: a method
//                                  this client lacks (2080), a password that
//                                  would leave TLS unencrypted (2081), a
//                                  public key that cannot be used (2082) or
//                                  that this build cannot use (2083)
//   8388608 and up,    OpenSSL     a failed TLS switch (TLS build only):
//     or negative                  OpenSSL's packed error code, negative for
//                                  a system error it reports; the text is
//                                  "OpenSSL: ..."
//   1153               the packet  internal: the packet layer refused to grow
//                      layer       its buffer; the read that fails on it turns
//                                  it into 2020, so the caller sees 1153 only
//                                  as the server's
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uMysqlCT.h"
#include "uMysqlClient_Options.h"
#include "uMysqlErrors.h"

namespace wirecask {

class TMysqlNet;
enum class TOversized : uint8_t;
class TMysqlAnswerReader;
class TMysqlResult;
class TMysqlStatement;
class TMysqlRowCursor;
class TMysqlRowStore;
class TMysqlRowIterator;
class TMysqlStreamRow;
struct TGreeting;
struct TOkPacket;
struct TPacketCursor;
struct TMysqlCharset;
struct TCancelTarget;
std::shared_ptr<TCancelTarget> NewCancelTarget();

// A date and a time of day, as DATE, DATETIME and TIMESTAMP values carry
// them (a DATE's time of day is 0).
struct TMysqlDateTime {
  uint16_t Year = 0;
  uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Microsecond = 0;
};
// A TIME value: a span of up to 838 hours either way.
struct TMysqlTime {
  bool Negative = false;
  uint32_t Hours = 0;
  uint8_t Minute = 0, Second = 0;
  uint32_t Microsecond = 0;
};

// A value for a placeholder of Query and FormatStatement, written into the
// statement as a literal of its type: text quoted or as a hex literal
// (README, "Writing statements safely"), numbers in full (a char is a
// number too), finite doubles only, NULL for a null pointer, nullopt or an
// empty optional, binary data as a hex literal, a date and time as
// TIMESTAMP'…' and a time as TIME'…' (their fields in range; a fraction
// only when there is one). It refers to the text it was made from without copying
// it: make values in the argument list of the call that uses them.
class TMysqlValue {
 public:
  enum class TKind : uint8_t { Null, Text, Bytes, Bool, Int, UInt, Double, DateTime, Time };
  TMysqlValue() = default;
  TMysqlValue(std::nullptr_t) {}
  TMysqlValue(std::nullopt_t) {}
  TMysqlValue(const std::string& text) : FKind(TKind::Text), FText(text) {}
  TMysqlValue(std::string_view text) : FKind(TKind::Text), FText(text) {}
  TMysqlValue(const char* text) : FKind(text ? TKind::Text : TKind::Null), FText(text ? text : "") {}
  TMysqlValue(bool value) : FKind(TKind::Bool), FUInt(value ? 1 : 0) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  TMysqlValue(T value) : FKind(TKind::Int), FInt(value) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  TMysqlValue(T value) : FKind(TKind::UInt), FUInt(value) {}
  template <std::floating_point T>
  TMysqlValue(T value) : FKind(TKind::Double), FDouble(static_cast<double>(value)) {}
  TMysqlValue(const TMysqlDateTime& value) : FKind(TKind::DateTime), FDateTime(value) {}
  TMysqlValue(const TMysqlTime& value) : FKind(TKind::Time), FTime(value) {}
  template <typename T>
  TMysqlValue(const std::optional<T>& value) : TMysqlValue(value ? TMysqlValue(*value) : TMysqlValue()) {}
  static TMysqlValue Bytes(std::string_view bytes) {
    TMysqlValue value(bytes);
    value.FKind = TKind::Bytes;
    return value;
  }

  TKind Kind() const { return FKind; }
  std::string_view Text() const { return FText; }  // Text and Bytes
  int64_t Int() const { return FInt; }
  uint64_t UInt() const { return FUInt; }  // UInt and Bool
  double Double() const { return FDouble; }
  const TMysqlDateTime& DateTime() const { return FDateTime; }
  const TMysqlTime& Time() const { return FTime; }

 private:
  TKind FKind = TKind::Null;
  std::string_view FText;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FDouble = 0;
  TMysqlDateTime FDateTime;
  TMysqlTime FTime;
};

// One column descriptor of a result set.
struct TMysqlField {
  std::string Name;   // empty = absent
  std::string Table;  // empty = absent
  uint8_t FieldType = 0;
  uint32_t Length = 0;
  uint32_t Max_Length = 0;
  uint32_t Flags = 0;
  uint32_t Decimals = 0;
  // What the 4.1 layout adds (empty and 0 in the older one): the database,
  // the table and column names before any alias, the character set number.
  std::string Db;
  std::string OrgTable;
  std::string OrgName;
  uint32_t CharsetNr = 0;
  bool IsNumeric() const { return (Flags & NumericFlag) != 0; }
};

// The outcome of one statement: of Run, and of each statement of
// RunPipeline, in the order sent. Answered false: no answer came (nothing
// was sent, or the connection was lost before its answer, and whether it
// ran is unknown; ErrorNo and Error say why). Otherwise Executed,
// AffectedRows, LastInsertId, Info, ErrorNo and Error as Query and the
// client's properties would show them, and Result the result of a
// statement that returned rows.
struct TMysqlOutcome {
  // True only when the statement ran and everything it answered arrived:
  // answered, executed, no error, and a result whose rows did not break off
  // (a used result's, as far as it has been read).
  bool Ok() const;

  bool Answered = false;
  bool Executed = false;
  int32_t ErrorNo = 0;
  std::string Error;
  uint64_t AffectedRows = 0;
  uint64_t LastInsertId = 0;
  std::string Info;
  std::unique_ptr<TMysqlResult> Result;
};

// The current row of a result as its accessors read it: per column its
// value (null when absent), its length and its NULL mark (1 for NULL).
// Filled by the stored rows' cursor and by a used result's stream row.
struct TMysqlRowArrays {
  const char** Values = nullptr;
  uint32_t* Lengths = nullptr;
  uint8_t* Nulls = nullptr;
  uint32_t Count = 0;  // the columns
  // Whether a NULL mark may be set: only a NULL writes one, and the marks
  // are cleared before the next row only when one was.
  bool NullsMarked = false;
};

// What Continue (and TMysqlResult::ContinueNext) found: the operation has
// ended well or failed, or it waits for the socket to be readable or
// writable (Socket, within TimeLeftMs).
enum class TMysqlStep : uint8_t { Done, Failed, WantRead, WantWrite };
class TMysqlOperation;

class TMysqlClient {
 public:
  TMysqlClient();
  ~TMysqlClient();  // closes as Close does
  TMysqlClient(const TMysqlClient&) = delete;
  TMysqlClient& operator=(const TMysqlClient&) = delete;

  // Connection.
  // Connects and logs in with the properties below; true at once when
  // already connected. On failure the transport's error (2003-2005,
  // 2016-2018), the lost connection's (2006, 2013), a bad greeting's (2007,
  // 2012), the server's refusal (1045 and others), SSL's (2026, 2027 or
  // OpenSSL's), 2052-2054 for options that cannot work, or 2008. Sets the
  // server's properties (ServerVersion to ServerLanguage, ThreadId).
  bool Connect();
  // Connect with these values, which become the properties first (an empty
  // host keeps Host). When already connected: true, and none is taken; on
  // 2053 or 2054 none is taken either.
  bool RealConnect(const std::string& host, const std::string& user, const std::string& password,
                   const std::string& db, uint32_t port, const std::string& unixSocket,
                   bool trySockets, uint32_t clientFlag);
  // True when connected, or when a closed connection may be opened again
  // (ShouldReconnect, no transaction open) and Connect succeeds; else 2006
  // or Connect's error. A refusal for an open transaction forgets the
  // transaction (the flags of ServerStatus are cleared), so the next
  // attempt connects.
  //
  // Reconnection. Every operation below opens a lost connection again at
  // most once when ShouldReconnect allows, wherever it finds it lost (before
  // sending, after a failed send, after a lost answer, in the look before a
  // statement). It never does so while the server's last status said a
  // transaction was open or autocommit was off: the operation that finds
  // such a connection lost fails (2013, or 2006 when it could not send) and
  // sends nothing on a new connection; the next operation is refused once
  // more (2006) and forgets the transaction, and the one after it connects.
  // A new connection is a new session: it has lost the user and session
  // variables, temporary tables, locks and an open transaction of the old
  // one, and it uses Db, not a database chosen by a USE statement (Db does
  // not follow USE); CharacterSet is set again.
  bool Reconnect();
  // How many times this client has opened a lost connection again.
  uint64_t ReconnectCount() const { return FReconnectCount; }
  // Sends the quit and closes; forgets what the server and the last command
  // left (ThreadId to Info; Status is Ready) and what the login made of the
  // options (Host, UnixSocket, UseNamedPipe, ClientFlag and SslCipher read
  // the values written again); the options stay. A used result
  // still streaming keeps its current row. Never fails. On an open
  // connection the quit, a command, empties the error state (or leaves the
  // error of a quit that cannot go out); a connection already lost keeps
  // the error of its loss.
  void Close();

  // Sends one command (a closed connection is opened again first, as
  // Reconnect does, at most once per command) and reads its first answer
  // into the packet layer: 0, or -1 with the error state. `skipAnswer`
  // returns once sent. `retry` sends the command once more after any answer
  // that is a failure, a lost one (2013, which closes as Close does) or the
  // server's refusal alike; never after a loss inside a transaction (see
  // Reconnect). 2014 while a result is pending, 2020 when the argument is
  // too large to send, 2006 (2013 after a time-out) when it cannot go out.
  // The answer is not examined: any packet but an error packet is success.
  // Empties the error state, Info, AffectedRows and LastInsertId.
  int32_t SimpleCommand(uint8_t command, const std::string& arg, uint32_t length, bool skipAnswer,
                        bool retry);

  // Administrative commands: true on success, else false with the error
  // state (SimpleCommand's errors, or the server's refusal). With
  // ShouldReconnect a command whose answer is a failure (lost or refused) is
  // sent once more. Each must be answered by an OK packet (Shutdown and
  // DumpDebugInfo also by the end marker a server sends there): any other
  // answer fails with 2013 and closes the connection, so that nothing of it
  // is read as the next command's answer.
  bool SelectDb(const std::string& dbName);  // sets Db on success
  // Run as statements where the server no longer knows the commands.
  bool CreateDb(const std::string& dbName);
  // Dropping the database in Db also empties Db, so that a later
  // reconnection does not ask for a database that is gone.
  bool DropDb(const std::string& dbName);
  bool Refresh(uint32_t options);
  // Closes the connection whether or not the server stops; the quit that
  // closes it empties the error state, so a refusal is not kept there.
  bool Shutdown();
  // The server's statistics line; empty on failure (2009 for an empty answer).
  std::string Stat();
  bool Kill(uint32_t id);
  bool DumpDebugInfo();
  bool Ping();
  // Logs in anew as `user` on this connection (a dropped one is opened again
  // first, as Reconnect does): sets User, Password and Db on success and
  // sends CharacterSet again; false when that fails, with the three already
  // set. 2050 when the database name does not fit (nothing is sent), 2080
  // for a switch to a method this client cannot answer (the connection is
  // closed), else the server's refusal or SimpleCommand's errors.
  bool ChangeUser(const std::string& user, const std::string& password, const std::string& db);

  // Resets the session and keeps the connection: the server drops its
  // variables, temporary tables, locks, prepared statements and an open
  // transaction (rolled back), as a new login would, without one. Sent as
  // the reset command, or, where the server does not know it (1047), as
  // ChangeUser to the same account; then CharacterSet and SessionInit as
  // after a login (a failure of theirs closes the connection). False with
  // SimpleCommand's errors, the server's refusal, or ChangeUser's.
  bool ResetSession();

  // Queries.
  // Runs `sql`: `store` reads all rows into the result, else the result is a
  // used one that reads them as Next asks. With ShouldReconnect a connection
  // the server has closed is replaced first. `executed` as above; the error
  // state on failure: the server's, 2014 while a result is pending, 2008
  // when memory ran out or the result passes MaxResultBytes, 2051 for a
  // local file the statement does not name (or a second one), 2056 (not
  // found) or 2057 (a read error) with the file's name in the text for one
  // that cannot be read, 2013 for an answer lost or that does not parse (the
  // connection is closed), or SimpleCommand's. Sets AffectedRows (a stored result's rows),
  // LastInsertId, Info, ServerStatus, ExtraInfo; a result set while
  // autocommit is off sets the transaction flag of ServerStatus.
  std::unique_ptr<TMysqlResult> Query(const std::string& sql, bool store, bool& executed);
  // Multiple results (4.1 layout): a statement's answer that says more
  // follow (a CALL, several statements with MultiStatements) leaves
  // MoreResults true; NextResult reads the next result as Query reads the
  // first (null for a statement without a result set, with AffectedRows,
  // Info and the rest set, or on failure with the error state: the error
  // state tells them apart). Until the last is read every other command
  // fails with 2014; Close drops the rest (within ReadTimeout). Null with
  // 2014 while a used result streams; null and no error when none follows.
  bool MoreResults() const { return FMoreResults; }
  std::unique_ptr<TMysqlResult> NextResult(bool store);
  // The server's process list as a stored result; null with the error state
  // (Query's, and 2055 when the server answers with an OK packet).
  std::unique_ptr<TMysqlResult> ListProcesses();
  // Sends the statements one after another without waiting for answers and
  // reads the answers in order, one outcome each; a failing statement does
  // not stop the others. True when every statement was answered (the error
  // state is then empty). A lost connection ends it: no statement is sent
  // again, and the next command reconnects as after any loss. A statement
  // asking for a local file sends none and fails with 2051; when statements
  // were sent behind it the connection is closed and those are not answered.
  // 2014 (nothing sent) while a result is pending, and for every command
  // while a pipeline runs.
  bool RunPipeline(const std::vector<std::string>& statements, std::vector<TMysqlOutcome>& outcomes);

  // Operations that never wait (README, "Without blocking"). Start* begins
  // one: false when it cannot start (2014 while another runs or a result is
  // pending, 2006 with no connection, or the input refused as the blocking
  // call refuses it). Continue advances it with what the transport holds now
  // and says whether it has ended (Failed: LastErrorNo and LastError say
  // why) or waits for Socket to be readable or writable. Nothing here
  // reconnects: a lost connection fails the operation, and StartConnect
  // opens a new one. A blocking call while an operation runs fails with
  // 2014. CallTimeout bounds each operation, and so do the connect, read and
  // write time-outs (TimeLeftMs: the time until the nearest, -1 for none).
  bool StartConnect();
  bool StartQuery(const std::string& sql, bool store);
  bool StartQuery(std::string_view sql, std::initializer_list<TMysqlValue> values, bool store);
  bool StartPipeline(const std::vector<std::string>& statements);
  bool StartPing();
  TMysqlStep Continue();
  intptr_t Socket() const;
  int32_t TimeLeftMs() const;
  bool Busy() const;
  // StartQuery's result once it is Done or Failed (null without a result
  // set), and whether the statement ran; StartPipeline's outcomes.
  std::unique_ptr<TMysqlResult> TakeResult(bool& executed);
  std::vector<TMysqlOutcome> TakeOutcomes();

  // Statements with values (README, "Writing statements safely").
  // The session's character set and quoting mode (its sql_mode) are asked
  // of the server, with a statement of its own (AffectedRows, LastInsertId
  // and Info are kept), before the first escaping after a login and after
  // any command whose words may change them (SET with NAMES, CHARACTER,
  // CHARSET, character_set_client or sql_mode; EXECUTE; CALL) or that is
  // none of the plain commands. CharacterSet's set is known at once after
  // its SET NAMES.
  //
  // `text` escaped for use between single quotes on this connection, into
  // `out`. False, `out` as it was: 2066 when not connected (nothing is
  // known of the next session), 2060 for a set whose byte ranges are not
  // known (its name in the text), or the error of asking the server.
  bool EscapeString(std::string_view text, std::string& out);
  // Each `?` outside quoted text, backquoted names and comments takes the
  // next value, in a literal that every set and quoting mode read alike;
  // the statement Query would send, into `out`. Only text that names its
  // set (or sits quoted where the statement takes nothing else, with a
  // backslash inside a character) needs the connection's set, asked for as
  // above. False, `out` as it was: 2062 when the values are more or fewer
  // than the placeholders, 2063 for a value without a literal (NaN,
  // infinity), 2067 for a backslash where only a quoted string may stand,
  // 2068 for a statement whose placeholders differ between the quoting
  // modes, 2061 when not connected without CharacterSet and a value needs
  // the set, or the error of asking the server.
  bool FormatStatement(std::string_view sql, std::initializer_list<TMysqlValue> values, std::string& out);
  // Query with the statement FormatStatement makes; nothing is sent when it
  // cannot be made. A closed connection is opened before the values are
  // written, and the statement is never sent again on another connection
  // (its text was written for this one): a loss fails it.
  std::unique_ptr<TMysqlResult> Query(std::string_view sql, std::initializer_list<TMysqlValue> values,
                                      bool store, bool& executed);
  // The same with a list of values made at run time (a multi-row INSERT
  // built in a loop); the values refer to their text as above.
  bool FormatStatement(std::string_view sql, std::span<const TMysqlValue> values, std::string& out);
  std::unique_ptr<TMysqlResult> Query(std::string_view sql, std::span<const TMysqlValue> values, bool store,
                                      bool& executed);

  // One outcome per statement (README, "One outcome per statement"): runs
  // `sql` as Query does, with its values when there are any (without
  // values the text goes as written, `?` included), and says in one record
  // whether it ran and everything it answered arrived (Ok), with the error
  // when not. A stored result whose rows broke off is not Ok, nor is a
  // statement during which CancelQuery asked to cancel it (2069 when the
  // server answered it all the same). With `store`, the further results of
  // a statement that has several (MoreResults) are read and dropped, and
  // one that fails makes the outcome not Ok with its error; the outcome's
  // AffectedRows, LastInsertId and Info are the first result's.
  TMysqlOutcome Run(std::string_view sql, std::initializer_list<TMysqlValue> values = {}, bool store = true);
  TMysqlOutcome Run(std::string_view sql, std::span<const TMysqlValue> values, bool store = true);

  // Prepared statements (4.1 layout; README, "Prepared statements"): the
  // server parses `sql` once, its `?` placeholders take typed values at
  // each Execute (uMysqlStatement.h). Null with the error state: 2074 on a
  // connection of the 3.23 layout (nothing sent), the server's error for a
  // statement it cannot prepare, 2008 when the descriptors pass
  // MaxResultBytes, 2013 for an answer that does not parse (the connection
  // is closed), or SimpleCommand's. A closed connection is opened first as
  // for any command.
  std::unique_ptr<TMysqlStatement> Prepare(std::string_view sql);

  // Statements run in order after every login: the first, every automatic
  // reconnection, and ChangeUser, after CharacterSet's SET NAMES and, for
  // a connection, within ConnectTimeout. One that fails fails the connect
  // (or ChangeUser) with the server's error, and the connection is closed;
  // LastErrorDetail names its place in the list, never its text. Read at
  // the next login; the texts are the caller's SQL and may hold secrets:
  // the library shows them nowhere.
  void SetSessionInit(std::vector<std::string> statements);
  const std::vector<std::string>& SessionInit() const { return FSessionInit; }

  // Every property from one text (README, "Configuration from one text"):
  // `key=value` pairs separated by blanks (a value in single quotes when it
  // holds blanks; \' and \\ inside), or a URL
  // mysql://user:password@host:port/db?key=value&... (percent-escapes
  // decoded, an IPv6 host in brackets). Everything is read first, then
  // written through the property writers (with their effects on an open
  // connection), in the order given. False, nothing changed: 2070 for an
  // unknown key or a value that does not parse, the key named in the text
  // (never a value).
  bool Configure(std::string_view text);

  // Ends the statement this client is running: a second connection with
  // this client's options (those of its last login) sends KILL QUERY with
  // this client's ThreadId and closes. The one member that may be called
  // from another thread while a call of this client runs; it touches
  // nothing of the client but the copy of those options, and leaves the
  // client's error state alone. The running call returns as the server ends
  // the statement (its interruption error, or its result). False when the
  // client has no connection to cancel on, or the second connection or its
  // statement fails (then `why`, when given, says why).
  bool CancelQuery(std::string* why = nullptr);

  // Properties, each reader beside its writer. A text that cannot be copied
  // keeps its old value and sets 2008.
  //
  // Where and as whom to connect. A changed value closes an open connection
  // (no quit is sent); the next command reconnects with it when
  // ShouldReconnect is on. Every login starts from the values written: what
  // a connection made of them shows in Host, UnixSocket and UseNamedPipe
  // (below) until Close or the next write of that property, and is never
  // carried into the next login.
  //
  // After a connection through a pipe or local socket: the host it went to
  // ("." for this machine).
  const std::string& Host() const { return FSession.Opened.Host ? *FSession.Opened.Host : FOptions.Host; }
  void SetHost(const std::string& value);
  const std::string& User() const { return FOptions.User; }
  void SetUser(const std::string& value);
  const std::string& Password() const { return FOptions.Password; }
  void SetPassword(const std::string& value);
  uint32_t Port() const { return FSession.Opened.Port.value_or(FOptions.Port); }
  void SetPort(uint32_t value);
  // Several servers: entries "host[:port]" separated by commas ("[::1]:3307"
  // for IPv6; an entry without a port takes Port). When not empty the list
  // is used instead of Host and Port (and of a pipe or local socket): every
  // connection, an automatic reconnection included, tries the entries in
  // turn, each over TCP within a ConnectTimeout of its own (CallTimeout
  // bounds them all), and stays on the first whose login succeeds and
  // whose kind fits TargetSession. While connected, Host() and Port() read
  // the entry connected to; Hosts() reads what was written. When no entry
  // fits the connection fails with the last entry's error, and
  // LastErrorDetail lists each entry's outcome in the order tried
  // ("host:port: number text", separated by "; "). A list that does not
  // parse fails it with 2071, naming the entry by its place; nothing is
  // connected. A changed value closes an open connection, as Host does.
  const std::string& Hosts() const { return FOptions.Hosts; }
  void SetHosts(const std::string& value);
  // InOrder (the default) tries the entries as written; Random shuffles
  // them once per connection attempt, to spread the load. Read at the next
  // connection.
  TMysqlHostOrder HostOrder() const { return FOptions.HostOrder; }
  void SetHostOrder(TMysqlHostOrder value) { FOptions.HostOrder = value; }
  // The kind of server a connection must end on, checked after each login
  // (with or without a list): Any (the default) checks nothing and sends
  // nothing more; ReadWrite passes over a server whose @@global.read_only
  // or @@innodb_read_only is on, ReadOnly over one where both are off, with
  // one statement after CharacterSet's SET NAMES and before SessionInit. A
  // server passed over gets the quit and fails the entry with 2072, which
  // names it. Read at the next connection.
  TMysqlTarget TargetSession() const { return FOptions.TargetSession; }
  void SetTargetSession(TMysqlTarget value) { FOptions.TargetSession = value; }
  // False after a pipe that could not be opened fell back to TCP (the next
  // login tries the pipe again).
  bool UseNamedPipe() const { return FSession.Opened.UseNamedPipe.value_or(FOptions.UseNamedPipe); }
  void SetUseNamedPipe(bool value);
  // The pipe or local socket; closes only while UseNamedPipe is on. After a
  // connection: the pipe's name through a pipe, empty over TCP.
  const std::string& UnixSocket() const {
    return FSession.Opened.UnixSocket ? *FSession.Opened.UnixSocket : FOptions.UnixSocket;
  }
  void SetUnixSocket(const std::string& value);
  // Compressed blocks (Compress, on by default) are asked for only when the
  // connection leaves this machine: not through a pipe or local socket, nor
  // over TCP to the host "localhost" or a loopback address (127.0.0.0/8,
  // ::1, ::ffff:127.x.y.z), where compression costs time and saves nothing.
  // CompressLocal (default false) asks for them there too; a change closes
  // only while Compress is on. Compress reads what was written, whatever a
  // login made of it.
  bool Compress() const { return FOptions.Compress; }
  void SetCompress(bool value);
  bool CompressLocal() const { return FOptions.CompressLocal; }
  void SetCompressLocal(bool value);
  // Whether the open connection speaks compressed blocks (false while
  // closed).
  bool Compressed() const;
  // The build without SSL always stores false.
  bool UseSsl() const { return FOptions.UseSsl; }
  void SetUseSsl(bool value);
#if defined(WIRECASK_WITH_SSL)
  // The SSL properties exist only in the build with the SSL transport; a
  // change closes only while UseSsl is on.
  const std::string& SslKey() const { return FOptions.SslKey; }
  void SetSslKey(const std::string& value);
  const std::string& SslCert() const { return FOptions.SslCert; }
  void SetSslCert(const std::string& value);
  const std::string& SslCa() const { return FOptions.SslCa; }
  void SetSslCa(const std::string& value);
  const std::string& SslCaPath() const { return FOptions.SslCaPath; }
  void SetSslCaPath(const std::string& value);
  // The cipher in use after a switch, until Close or the next write; before
  // one, or after one that failed, the list the caller set.
  const std::string& SslCipher() const {
    return FSession.SslCipher.empty() ? FOptions.SslCipher : FSession.SslCipher;
  }
  void SetSslCipher(const std::string& value);
#endif
  //
  // Read at the next connection or command; a write changes nothing open.
  bool ShouldReconnect() const { return FOptions.ShouldReconnect; }
  void SetShouldReconnect(bool value) { FOptions.ShouldReconnect = value; }
  // Whether a pipe that cannot be opened falls back to TCP.
  bool TrySockets() const { return FOptions.TrySockets; }
  void SetTrySockets(bool value) { FOptions.TrySockets = value; }
  // Seconds the connection attempt may take, 0 = no limit.
  uint32_t ConnectTimeout() const { return FOptions.ConnectTimeout; }
  void SetConnectTimeout(uint32_t value) { FOptions.ConnectTimeout = value; }
  // The capability flags asked for at each login. The login decides some
  // bits from the options, whatever this value holds: ClientCompress from
  // Compress, CompressLocal and where the connection goes (and the
  // server's offer), ClientSsl from UseSsl,
  // ClientConnectWithDb from Db, ClientSecureConnection from SecureAuth and
  // the greeting; the base flags 0x2085 are always added. Only the low 16
  // bits fit the 3.23 login; in the 4.1 layout the upper 16 are the
  // client's own (MultiStatements, multiple results, the method's name).
  // The reader shows the bits the last login sent, from its greeting until
  // Close; otherwise the value written. A write is read at the next login:
  // nothing one login added is carried into the next.
  uint32_t ClientFlag() const { return FSession.ClientFlag.value_or(FOptions.ClientFlag); }
  void SetClientFlag(uint32_t value) { FOptions.ClientFlag = value; }
  // False keeps the old password answer even for a server that takes the
  // newer one.
  bool SecureAuth() const { return FOptions.SecureAuth; }
  void SetSecureAuth(bool value) { FOptions.SecureAuth = value; }
  // The most bytes the rows of a stored result, and the field descriptors
  // of any result, may hold (as received); 0 = no limit. Past it 2008.
  uint64_t MaxResultBytes() const { return FOptions.MaxResultBytes; }
  void SetMaxResultBytes(uint64_t value) { FOptions.MaxResultBytes = value; }
  // The longest packet sent or received, in bytes: 64 MiB unless set; 0 or
  // more than 1 GiB is 1 GiB, less than 64 KiB is 64 KiB. A statement
  // longer is not sent; a packet longer fails its command with 2020 (a row
  // of a result as any row that breaks off), the rest of the rows read and
  // dropped within ReadTimeout, or the connection closed when there is none.
  // Applied at once.
  uint64_t MaxPacketSize() const;
  void SetMaxPacketSize(uint64_t value);
  //
  // Applied at once to an open connection, which stays open.
  // Seconds, 0 = none: the longest wait for the server's next bytes, and for
  // it to take more.
  uint32_t ReadTimeout() const { return FOptions.ReadTimeout; }
  void SetReadTimeout(uint32_t value);
  uint32_t WriteTimeout() const { return FOptions.WriteTimeout; }
  void SetWriteTimeout(uint32_t value);
  // Seconds, 0 = none: the longest a whole call may take, every wait in it
  // together (connecting, logging in again, sending, reading the answer and
  // a stored result's rows; for a used result each Next). Past it the call
  // fails with 2013 "... (timed out after N s)" and the connection is
  // closed, not opened again within the call. Looking up a host name that
  // is not an address is not bounded.
  uint32_t CallTimeout() const { return FOptions.CallTimeout; }
  void SetCallTimeout(uint32_t value) { FOptions.CallTimeout = value; }
  // Stored; on an open connection also selected at once (as SelectDb, with
  // its errors).
  const std::string& Db() const { return FOptions.Db; }
  void SetDb(const std::string& value);
  // Stored; on an open connection a non-empty name is also set at once, and
  // after every login and change of user. 2052 for a name of more than
  // letters, digits and _ (nothing is sent).
  const std::string& CharacterSet() const { return FOptions.CharacterSet; }
  void SetCharacterSet(const std::string& value);
  //
  // The 4.1 layout, read at the next login. With Protocol41 a server of 4.1
  // or later that offers it gets the 4.1 login reply (32-bit capabilities,
  // the character set of CharacterSet or utf8mb4, an authentication method),
  // and the connection's answers are read in that layout (warnings, the
  // original names of fields, multiple results); without it, or with an
  // older server, the 3.23 layout. Layout41 says which one the connection
  // speaks (false while closed).
  bool Protocol41() const { return FOptions.Protocol41; }
  void SetProtocol41(bool value) { FOptions.Protocol41 = value; }
  bool Layout41() const;
  // Several statements in one Query (4.1 layout). Off, the server takes one
  // statement per Query, so that a value spliced into it cannot add another.
  bool MultiStatements() const { return FOptions.MultiStatements; }
  void SetMultiStatements(bool value) { FOptions.MultiStatements = value; }
  // caching_sha2_password without TLS: whether the server may be asked for
  // its public key to encrypt the password with (a key that someone in the
  // middle could replace). Off, such a login fails with 2081; the password
  // never goes out in clear text outside TLS.
  bool AllowPublicKeyRequest() const { return FOptions.AllowPublicKeyRequest; }
  void SetAllowPublicKeyRequest(bool value) { FOptions.AllowPublicKeyRequest = value; }

  // The connection, as the server and the last command left it (read only).
  uint32_t ThreadId() const { return FSession.ThreadId; }
  uint64_t AffectedRows() const { return FAffectedRows; }
  uint64_t LastInsertId() const { return FLastInsertId; }
  // Ready, GetResult (a result header read, its rows not yet taken) or
  // UseResult (a used result streams).
  TMysqlStatus Status() const { return FStatus; }
  const std::string& ServerVersion() const { return FSession.ServerVersion; }
  uint32_t ServerCapabilities() const { return FSession.ServerCapabilities; }
  uint32_t ServerStatus() const { return FServerStatus; }
  uint32_t ServerLanguage() const { return FSession.ServerLanguage; }
  // The extra number of the last result header (0 when it had none).
  uint64_t ExtraInfo() const { return FExtraInfo; }
  // The text of the last OK packet ("Records: ..."), empty when none.
  const std::string& Info() const { return FInfo; }
  // The warnings of the last statement (4.1 layout; always 0 in the 3.23 one).
  uint32_t WarningCount() const { return FWarningCount; }
  const char* ClientVersion() const { return ClientVersionText; }
  uint32_t ProtocolVersion() const;
  // The error state (see the top of this file). The text stays valid until
  // the next operation of this client; reading it allocates nothing.
  const std::string& LastError() const;
  int32_t LastErrorNo() const;
  // The SQL state of the server's error (five characters, "42S02" for an
  // unknown table) in the 4.1 layout; empty in the 3.23 layout, for the
  // errors a server sends before it has read the login reply, and for the
  // client's own errors (2000-2089, OpenSSL's). Kept with the error state.
  const std::string& LastSqlState() const;
  // More about the last error, where there is more to say than its text:
  // for a failed connection (2003-2005) the host and the port, and each
  // address tried with the system's message (or that the name gave none); for a session statement that failed,
  // its place in the list. Empty otherwise; kept with the error state.
  const std::string& LastErrorDetail() const;
  // Whether the transport is open (a server that hung up shows at the next
  // read).
  bool Connected() const;
  // The used result that streams from this client; null when none.
  TMysqlResult* CurrentResult() const { return FCurrentResult; }
  // Whether this build has the SSL transport.
  static bool HasSsl();

  // Internal, for the tests and tools of this library: the packet layer of
  // this connection (its header is not installed).
  TMysqlNet& Net() { return *FNet; }

 private:
  // Nothing below is part of the interface.
  friend class TMysqlResult;
  friend struct TMysqlLayout;
  friend struct TPoolPrototype;  // a pool's connections take the prototype's options
  friend class TMysqlStatement;
  // The statements prepared on it and not yet freed (detached as it goes).
  std::vector<TMysqlStatement*> FStatements;
  void ForgetStatement(TMysqlStatement* statement);
  void DetachStatements();

  // The running call's bound (CallTimeout), started by the outermost call:
  // true when this one started it.
  bool BeginCall();
  void EndCall();
  // The bound of one call, held for its length: every operation, and a used
  // result's calls that read on (its Next, Last, its freeing). A call
  // inside another runs under the outer one's bound.
  class TCallClock {
   public:
    explicit TCallClock(TMysqlClient& client)
        : FClient(client), FTimed(client.FOptions.CallTimeout != 0 && client.BeginCall()) {}
    ~TCallClock() {
      if (FTimed) FClient.EndCall();
    }
    TCallClock(const TCallClock&) = delete;
    TCallClock& operator=(const TCallClock&) = delete;

   private:
    TMysqlClient& FClient;
    const bool FTimed;
  };
  // Command dispatch. One public operation: the outermost gives the
  // operation its one reconnection (FMayReconnect); operations called
  // inside it share that one.
  class TOperation {
   public:
    explicit TOperation(TMysqlClient& client) : FClient(client), FClock(client) {
      if (FClient.FOperationDepth++ == 0) FClient.FMayReconnect = true;
    }
    ~TOperation() { --FClient.FOperationDepth; }
    TOperation(const TOperation&) = delete;
    TOperation& operator=(const TOperation&) = delete;

   private:
    TMysqlClient& FClient;
    TCallClock FClock;
  };
  // What answer a command expects: any packet but an error packet, or an OK
  // packet (or the end marker too).
  enum class TAnswer : uint8_t { Any, Ok, OkOrEnd, OkOrSwitch };
  // How an exchange ended: answered, failed (refused, out of step), or the
  // connection lost with no reconnection left to send it again.
  enum class TExchangeEnd : uint8_t { Done, Failed, Lost };
  // What the look before a statement found (ConnectionUsable): a command
  // sent right after it need not look at the transport again.
  enum class TLooked : uint8_t { No, NothingWaiting };
  TExchangeEnd Exchange(uint8_t command, const std::string& arg, uint32_t length, bool skipAnswer, bool retry,
                        TAnswer expected, TLooked looked = TLooked::No);
  bool ReconnectOnce();
  bool TransactionOpen() const;
  void ForgetTransaction();
  bool CloseAfterLoss();
  bool AnswerIs(TAnswer expected);
  bool RefuseAnswer();
  int32_t AdminCommand(uint8_t command, const std::string& arg, TAnswer expected);

  // Handshake.
  bool OpenTransport(const std::string& host, uint32_t port, bool listed);
  bool LoginAt(const std::string& host, uint32_t port, bool listed);
  // The host list and the target (uMysqlClient_HostList.cpp).
  bool ConnectThroughHosts();
  bool TargetFits();
  void RefuseTarget(bool readOnly);
  bool AskReadOnly(bool& readOnly);
  void SendQuit();
  void ApplyGreeting(TGreeting& greeting);
  uint32_t ComputeClientFlags() const;
  bool WantsCompression() const;
  bool SslPossible();
  std::string SslServerName() const;
  void ReportSslFailure();
  bool TargetValid(const std::string& host, uint32_t port, bool trySockets);
  void BeginAttempt();
  bool TakeGreeting(int32_t length);
  bool ReportSslErrors();
  bool UseSecureAnswer() const;
  uint32_t LoginFlags() const;
  bool AppendPasswordAnswer(std::string& out, const std::string& password);
  bool BuildLoginReply(std::string& reply);
  uint32_t KeepFlags(uint32_t flags) const;
  void AppendHandshakePrefix(std::string& out) const;
  void AppendChangeUserTail(std::string& body) const;
  bool CompleteChangeUser(const std::string& password);
  bool AnswerAuthSwitch(const std::string& password);
  // Where an authentication exchange stands: the method answered last, a
  // switch met, the packets taken.
  struct TAuthRound {
    std::string Method;
    bool Switched = false;
    int32_t Rounds = 0;
  };
  int32_t AuthRound(TAuthRound& round, const std::string& password);
  int32_t AuthRound41(TAuthRound& round, const std::string& password);
  bool RunAuthRounds(TAuthRound& round, const std::string& password,
                     int32_t (TMysqlClient::*step)(TAuthRound&, const std::string&));
  bool SwitchAnswer(const std::string& method, const std::string& password, std::string& answer);
  bool CharacterSetNameValid();
  bool SendCharacterSet();
  // The login ends: the error (with its text), the transport closed; false.
  bool FailHandshake(int32_t number);
  bool FailHandshake(int32_t number, const std::string& text);
  std::string TakeAuthSwitch(int32_t length);
  bool SendAuthData(const std::string& data);

  // The 4.1 layout: the login reply, the authentication methods, the
  // answers read in it, multiple results.
  bool Speaks41(const TGreeting& greeting) const;
  uint32_t ComputeFlags41(uint32_t flags) const;
  uint8_t CharsetNumber() const;
  void AppendHandshakePrefix41(std::string& out) const;
  bool BuildLoginReply41(std::string& reply);
  void AppendChangeUserTail41(std::string& body) const;
  bool AuthAnswer41(const std::string& method, const std::string& password, std::string& answer);
  bool CompleteAuth41(std::string method, const std::string& password);
  bool CompleteChangeUser41(const std::string& password);
  bool AnswerSwitch41(std::string& method, const std::string& password);
  bool AnswerMoreData(const std::string& password);
  bool SendFullPassword(const std::string& password);
  bool ParseOk(TPacketCursor cursor, TOkPacket& ok);
  int32_t EndMarkerAt(const uint8_t* payload, int32_t length, bool rowsEnd);
  TOversized OversizedRow() const;
  std::unique_ptr<TMysqlResult> RunNextResult(bool store);
  void DropMoreResults();
  void EndAnswerOutOfMemory();
  bool DrainTimedOut(int64_t deadline);
  void CloseIfChanged(bool changed);
  void SetClientError(int32_t number);

  // Memory ran out where it is not known how far the current exchange got:
  // the transport is closed (the next command may reconnect), the client is
  // left ready, and the error is 2008.
  void LoseStreamOutOfMemory();
  // Runs `body`; an allocation that fails inside it ends the operation with
  // `failed` after LoseStreamOutOfMemory. Every public operation that may
  // allocate runs this way, so that no exception leaves the library.
  template <typename T, typename F>
  T Guarded(T failed, F&& body) {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      LoseStreamOutOfMemory();
      return failed;
    }
  }
  // Runs `body` with the operation's reconnection held back: nothing inside
  // reconnects, and what the operation may still do is as it was after.
  template <typename F>
  auto WithoutReconnect(F&& body) {
    const bool mayReconnect = FMayReconnect;
    FMayReconnect = false;
    auto result = body();
    FMayReconnect = mayReconnect;
    return result;
  }
  // A property's text, kept as it was (with 2008) when it cannot be copied.
  void AssignText(std::string& to, const std::string& value);

  // Queries and results.
  bool ConnectionUsable(TLooked& looked);
  std::unique_ptr<TMysqlResult> RunQuery(const std::string& sql, bool store, bool& executed);
  std::unique_ptr<TMysqlResult> RunListProcesses();
  int32_t RunCommand(uint8_t command, const std::string& arg, uint32_t length, bool skipAnswer, bool retry,
                     TAnswer expected = TAnswer::Any, TLooked looked = TLooked::No);
  TExchangeEnd SendChangeUser(const std::string& user, const std::string& password, const std::string& db);
  bool RunRealConnect(const std::string& host, const std::string& user, const std::string& password,
                      const std::string& db, uint32_t port, const std::string& unixSocket,
                      bool trySockets, uint32_t clientFlag);
  std::string RunStat();
  bool RunChangeUser(const std::string& user, const std::string& password, const std::string& db);
  bool RunResetSession();
  int32_t ReadQueryResult();
  int32_t ReadQueryAnswer();
  bool ReadFieldPackets();
  bool FailAnswer();
  bool ReadRowsInto(TMysqlRowStore& rows, TMysqlField* fields);
  void DrainRows();
  bool DrainAnswer(int endMarkers);
  bool OverResultLimit(uint64_t heldBytes, int endMarkers);
  void SetResultLimitError();
  bool PastResultLimit(uint64_t heldBytes) const {
    return FOptions.MaxResultBytes != 0 && heldBytes > FOptions.MaxResultBytes;
  }
  bool CutOffCurrentResult();
  void AbandonResultSet();
  std::unique_ptr<TMysqlResult> NewPendingResult(bool stored);
  std::unique_ptr<TMysqlResult> StoreResult();
  std::unique_ptr<TMysqlResult> UseResult(bool now = false);
  int32_t SendFileToServer(const std::string& fileName);
  int32_t RefuseFile(const std::string& fileName, const char* why);
  bool LocalFileAllowed(const std::string& fileName) const;
  bool ReportMalformed();
  bool ReportMalformedRow();
  void FreeFields();
  void ForgetLastAnswer();
  void SetStatus(TMysqlStatus status, TMysqlResult* streaming = nullptr) {
    FStatus = status;
    FCurrentResult = status == TMysqlStatus::UseResult ? streaming : nullptr;
  }
  // What a used result tells its client: it has read its last row (or
  // failed), having read `rowsRead`; it is freed (true when it was still
  // streaming, and the rest of its rows has been dropped).
  void EndUsedResult(uint64_t rowsRead);
  bool DropStreamingResult();
  bool RunDbStatement(uint8_t command, const std::string& dbName);

  std::unique_ptr<TMysqlNet> FNet;
  TMysqlOptions FOptions;  // what the caller set (uMysqlClient_Options.h)
  TMysqlSession FSession;  // what the last login negotiated
  uint64_t FAffectedRows = 0;
  uint64_t FLastInsertId = 0;
  TMysqlStatus FStatus = TMysqlStatus::Ready;
  uint32_t FServerStatus = ServerStatusAutocommit;
  uint64_t FExtraInfo = 0;
  std::string FInfo;
  uint32_t FFieldsCount = 0;
  // The result set whose descriptors wait for their rows (status GetResult).
  std::unique_ptr<TMysqlResult> FPendingResult;
  TMysqlResult* FCurrentResult = nullptr;
  // The one reconnection the operation running may still make, and how
  // deep operations are nested (TOperation).
  bool FMayReconnect = true;
  int32_t FOperationDepth = 0;
  uint64_t FReconnectCount = 0;
  const std::string* FLastStatement = nullptr;  // the statement of the Query running (local-file check)
  // The 4.1 layout: what its last answers said.
  bool FMoreResults = false;
  uint32_t FWarningCount = 0;
  // Where the answer being read stands (uMysqlEngine_Answer.h); it reads
  // the session and options above and writes the answer's numbers there.
  std::unique_ptr<TMysqlAnswerReader> FAnswer;

  // The operation without waiting (uMysqlClient_NoWait*.cpp).
  friend class TMysqlOperation;
  std::unique_ptr<TMysqlOperation> FRunning;
  bool FBusy = false;  // an operation runs: every blocking call fails with 2014
  void AbandonOperation();
  bool StartOperation(uint8_t kind, bool needsConnection);
  bool DropOperation();
  bool BeginQuery(const std::string& sql, bool store);
  bool BeginPing();
  bool BeginConnect();
  TMysqlStep Advance(TMysqlOperation& op);
  TMysqlStep RunWaiting(TMysqlOperation& op);
  TMysqlStep AdvanceStage(TMysqlOperation& op);
  TMysqlStep Finish(TMysqlOperation& op, TMysqlStep step);
  bool OperationOverdue(TMysqlOperation& op);
  void ExtendStep(TMysqlOperation& op, bool writing);
  bool QueueStatement(uint8_t command, const std::string& sql, TMysqlOperation& op);
  TMysqlStep StepHeader(TMysqlOperation& op);
  TMysqlStep StepFields(TMysqlOperation& op);
  TMysqlStep StepRows(TMysqlOperation& op);
  TMysqlStep AnswerEnded(TMysqlOperation& op, bool failed);
  TMysqlStep RefuseFileNow(TMysqlOperation& op, const char* why);
  TMysqlStep NextPipelined(TMysqlOperation& op, bool failed);
  bool QueuePipelined(TMysqlOperation& op);
  TMysqlStep BeginPipeline(TMysqlOperation& op, const std::vector<std::string>& statements, bool dropWaiting);
  bool EndPipeline(TMysqlOperation& op, TMysqlStep step);
  TMysqlStep StepOpening(TMysqlOperation& op);
  TMysqlStep StepGreeting(TMysqlOperation& op);
  TMysqlStep StepTls(TMysqlOperation& op);
  TMysqlStep SendLoginReply(TMysqlOperation& op);
  TMysqlStep StepLoginAnswer(TMysqlOperation& op);
  TMysqlStep StepSetup(TMysqlOperation& op);
  TMysqlStep SetupAnswered(TMysqlOperation& op, bool failed);
  TMysqlStep FailLogin();
  bool LoginStarted(TMysqlOperation& op);
  TMysqlStep StartEntry(TMysqlOperation& op);
  TMysqlStep EntryEnded(TMysqlOperation& op, TMysqlStep step);
  int32_t ReadRowNow(TMysqlResult& result);
  TMysqlStep StartUpload(TMysqlOperation& op);
  bool EndUpload(TMysqlOperation& op, bool failed);
  bool FailAnswerNow(TMysqlOperation& op);
  TMysqlStep StepDrop(TMysqlOperation& op);
  TMysqlStep StepUpload(TMysqlOperation& op);
  int OpenRequestedFile(const std::string& fileName, bool& refused);
  void SetFileReadError(const std::string& fileName, int error);

  // Statements with values: the connection's character set as the escaping
  // sees it, and what CancelQuery reaches (uMysqlClient_Charset.cpp,
  // uMysqlClient_Statements.cpp, uMysqlClient_Cancel.cpp).
  void AfterLogin();
  void ForgetSessionState();
  void AdoptCharset(const std::string& name);
  // Nothing to watch while nothing is known of the session's state.
  void WatchCommand(uint8_t command, std::string_view arg) {
    if (FCharsetKnown || FModeKnown) WatchKnownState(command, arg);
  }
  void WatchKnownState(uint8_t command, std::string_view arg);
  bool LearnSessionState();
  bool TextCharset(const TMysqlCharset*& charset, std::string_view& name);
  const TMysqlCharset* LexerCharset() const;
  bool RunEscapeString(std::string_view text, std::string& out);
  bool WriteStatement(std::string_view sql, std::span<const TMysqlValue> values, std::string& out);
  bool WriteValues(std::string_view sql, std::span<const TMysqlValue> values, const TMysqlCharset* lexer,
                   size_t size, size_t texts, bool needSet, std::string& out);
  std::unique_ptr<TMysqlResult> RunStatement(const std::string& sql, bool store, bool& executed,
                                             TLooked looked = TLooked::No);
  std::unique_ptr<TMysqlResult> RunQueryWithValues(std::string_view sql, std::span<const TMysqlValue> values,
                                                   bool store, bool& executed);
  // One outcome (uMysqlClient_Run.cpp), the session's statements after a
  // login (uMysqlClient_SessionInit.cpp), how many cancels were asked for.
  void RunOutcome(std::string_view sql, std::span<const TMysqlValue> values, bool store, TMysqlOutcome& outcome);
  bool DropFurtherResults();
  bool RunSessionInit();
  bool RunSessionStatement(const std::string& statement);
  uint64_t CancelsAsked() const;
  std::vector<std::string> FSessionInit;
  // Prepared statements (uMysqlClient_Prepare.cpp): each login counted, so
  // that a statement knows whether it was prepared on this connection.
  bool PrepareOn(TMysqlStatement& statement);
  bool ReadPrepareAnswer(TMysqlStatement& statement);
  bool EnsureConnected();
  bool PreparedHere(const TMysqlStatement& statement) const;
  bool StatementUsable(const TMysqlStatement& statement);
  std::unique_ptr<TMysqlResult> ExecuteStatement(TMysqlStatement& statement, std::span<const TMysqlValue> values,
                                                 bool store, bool& executed);
  std::unique_ptr<TMysqlResult> RunExecute(TMysqlStatement& statement, std::span<const TMysqlValue> values,
                                           bool store, bool& executed);
  int32_t ReadExecuteAnswer();
  bool SendLongData(TMysqlStatement& statement, uint32_t param, std::string_view chunk);
  bool ResetStatement(TMysqlStatement& statement);
  bool CloseStatement(TMysqlStatement& statement);
  uint64_t FLogins = 0;
  bool FBinaryResults = false;  // the last command was an execution: its further results are binary
  void NoteCancelTarget();
  void AimAt(const TMysqlOptions& options);
  void ForgetCancelTarget() noexcept;
  friend class TMysqlTransaction;
  // The session's character set (the last known, or the login's until the
  // server is asked) and quoting mode; each known only until a login or a
  // command that may change it.
  const TMysqlCharset* FEscapeCharset = nullptr;  // null: a set of unknown ranges (or none)
  std::string FEscapeCharsetName;                 // the set's name; empty when none is known
  bool FCharsetKnown = false;
  bool FModeKnown = false;
  bool FNoBackslashEscapes = false;  // the sql_mode asked for has NO_BACKSLASH_ESCAPES
  uint64_t FStateAsks = 0;           // how often the server was asked
  std::shared_ptr<TCancelTarget> FCancelTarget = NewCancelTarget();
};

// A guard of one transaction on a client: START TRANSACTION when made,
// ROLLBACK when it is left still active. Its connection must not change
// under it: a connection lost (and perhaps opened again) since the start
// fails Commit and Rollback with 2064 and nothing is sent on the new one.
class TMysqlTransaction {
 public:
  // Sends START TRANSACTION; Active() false when it failed, the cause in
  // the client's error state.
  explicit TMysqlTransaction(TMysqlClient& client);
  // Rolls back a transaction still active; lets nothing escape.
  ~TMysqlTransaction();
  TMysqlTransaction(const TMysqlTransaction&) = delete;
  TMysqlTransaction& operator=(const TMysqlTransaction&) = delete;

  bool Active() const { return FActive; }
  // True when the server committed (rolled back). Either ends the guard,
  // but for 2014 (a used result still streams; nothing was sent): the
  // guard then stays active. 2065 when it is not active.
  bool Commit();
  bool Rollback();

 private:
  bool EndGuarded(const std::string& statement);
  bool End(const std::string& statement);
  TMysqlClient& FClient;
  uint32_t FThreadId = 0;
  bool FActive = false;
};

}  // namespace wirecask

// The result set and its rows, and prepared statements.
#include "uMysqlResult.h"
#include "uMysqlStatement.h"
