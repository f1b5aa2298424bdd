// The client object: connection options, handshake and login, command
// dispatch, administrative commands, queries and result sets.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "uMysqlCT.h"
#include "uMysqlErrors.h"

namespace wirecask {

class TMysqlNet;
class TMysqlResult;
class TMysqlRowStore;

// Password scrambling of the protocol version 10 login.
struct TPasswordHash {
  uint32_t Hash0;
  uint32_t Hash1;
};
struct TRandomState {
  uint32_t Seed1;
  uint32_t Seed2;
};
TPasswordHash HashPassword(const std::string& text);
double NextRandom(TRandomState& state);
// The answer to `message` (at most 8 characters used); empty when either is empty.
std::string Scramble(const std::string& password, const std::string& message);
// Current servers' answer to a 20-byte challenge:
// SHA1(password) xor SHA1(challenge + SHA1(SHA1(password))), 20 bytes; empty
// for an empty password. False when the challenge is not 20 bytes or no
// digest can be computed.
bool Scramble41(const std::string& password, const std::string& challenge, std::string& answer);

// Length-coded numbers; `pos` advances past the number.
int32_t NetFieldLength(const uint8_t*& pos);
uint64_t NetFieldLength64(const uint8_t*& pos);

// One column descriptor of a result set.
struct TMysqlField {
  std::string Name;   // empty = absent
  std::string Table;  // empty = absent
  uint8_t FieldType = 0;
  uint32_t Length = 0;
  uint32_t Max_Length = 0;
  uint32_t Flags = 0;
  uint32_t Decimals = 0;
  bool IsNumeric() const { return (Flags & NumericFlag) != 0; }
};

class TMysqlClient {
 public:
  TMysqlClient();
  ~TMysqlClient();
  TMysqlClient(const TMysqlClient&) = delete;
  TMysqlClient& operator=(const TMysqlClient&) = delete;

  // Connection.
  bool Connect();
  bool RealConnect(const std::string& host, const std::string& user, const std::string& password,
                   const std::string& db, uint32_t port, const std::string& unixSocket,
                   bool trySockets, uint32_t clientFlag);
  bool Reconnect();
  void Close();

  // Command dispatch: 0 on success, -1 on failure (error state set).
  int32_t SimpleCommand(uint8_t command, const std::string& arg, uint32_t length, bool skipAnswer,
                        bool retry);

  // Administrative commands.
  bool SelectDb(const std::string& dbName);
  bool CreateDb(const std::string& dbName);
  bool DropDb(const std::string& dbName);
  bool Refresh(uint32_t options);
  bool Shutdown();
  std::string Stat();
  bool Kill(uint32_t id);
  bool DumpDebugInfo();
  bool Ping();
  bool ChangeUser(const std::string& user, const std::string& password, const std::string& db);

  // Queries.
  std::unique_ptr<TMysqlResult> Query(const std::string& sql, bool store, bool& executed);
  std::unique_ptr<TMysqlResult> ListProcesses();

  // Properties: reading.
  const std::string& Host() const { return FHost; }
  const std::string& User() const { return FUser; }
  const std::string& Password() const { return FPassword; }
  const std::string& UnixSocket() const { return FUnixSocket; }
  const std::string& Db() const { return FDb; }
  uint32_t Port() const { return FPort; }
  uint32_t ThreadId() const { return FThreadId; }
  uint64_t AffectedRows() const { return FAffectedRows; }
  uint64_t LastInsertId() const { return FLastInsertId; }
  TMysqlStatus Status() const { return FStatus; }
  bool ShouldReconnect() const { return FShouldReconnect; }
  bool UseNamedPipe() const { return FUseNamedPipe; }
  bool TrySockets() const { return FTrySockets; }
  uint32_t ConnectTimeout() const { return FConnectTimeout; }
  uint32_t ReadTimeout() const { return FReadTimeout; }
  uint32_t WriteTimeout() const { return FWriteTimeout; }
  uint64_t MaxResultBytes() const { return FMaxResultBytes; }
  bool Compress() const { return FCompress; }
  uint32_t ClientFlag() const { return FClientFlag; }
  bool SecureAuth() const { return FSecureAuth; }
  const std::string& CharacterSet() const { return FCharacterSet; }
  const std::string& ServerVersion() const { return FServerVersion; }
  uint32_t ServerCapabilities() const { return FServerCapabilities; }
  uint32_t ServerStatus() const { return FServerStatus; }
  uint32_t ServerLanguage() const { return FServerLanguage; }
  uint64_t ExtraInfo() const { return FExtraInfo; }
  const std::string& Info() const { return FInfo; }
  bool UseSsl() const { return FUseSsl; }
#if defined(WIRECASK_WITH_SSL)
  // The SSL properties exist only in the build with the SSL transport.
  const std::string& SslKey() const { return FSslKey; }
  const std::string& SslCert() const { return FSslCert; }
  const std::string& SslCa() const { return FSslCa; }
  const std::string& SslCaPath() const { return FSslCaPath; }
  // The cipher in use after a switch; before one, or after one that failed,
  // the list the caller set.
  const std::string& SslCipher() const { return FSslCipher; }
#endif

  // Derived values.
  const char* ClientVersion() const { return ClientVersionText; }
  uint32_t ProtocolVersion() const;
  // Valid until the next operation of this client; reading it allocates nothing.
  const std::string& LastError() const;
  int32_t LastErrorNo() const;
  bool Connected() const;
  TMysqlResult* CurrentResult() const { return FCurrentResult; }
  // Whether this build has the SSL transport.
  static bool HasSsl();

  // Properties: writing (with the side effects of each property).
  void SetHost(const std::string& value);
  void SetUser(const std::string& value);
  void SetPassword(const std::string& value);
  void SetUnixSocket(const std::string& value);
  void SetDb(const std::string& value);
  void SetPort(uint32_t value);
  void SetShouldReconnect(bool value) { FShouldReconnect = value; }
  void SetUseNamedPipe(bool value);
  void SetTrySockets(bool value) { FTrySockets = value; }
  void SetConnectTimeout(uint32_t value) { FConnectTimeout = value; }
  // Seconds, 0 = none; they apply at once and keep the connection.
  void SetReadTimeout(uint32_t value);
  void SetWriteTimeout(uint32_t value);
  // The most bytes the rows of a stored result, and the field descriptors
  // of any result, may hold (as received); 0 = no limit.
  void SetMaxResultBytes(uint64_t value) { FMaxResultBytes = value; }
  void SetCompress(bool value);
  void SetClientFlag(uint32_t value) { FClientFlag = value; }
  // Read at the next login: false keeps the old answer even for a server
  // that takes the newer one.
  void SetSecureAuth(bool value) { FSecureAuth = value; }
  // Stored; on an open connection a non-empty name is also set at once.
  void SetCharacterSet(const std::string& value);
  void SetUseSsl(bool value);  // the build without SSL always stores false
#if defined(WIRECASK_WITH_SSL)
  void SetSslKey(const std::string& value);
  void SetSslCert(const std::string& value);
  void SetSslCa(const std::string& value);
  void SetSslCaPath(const std::string& value);
  void SetSslCipher(const std::string& value);
#endif

  // The packet layer of this connection (tests and tools).
  TMysqlNet& Net() { return *FNet; }

 private:
  friend class TMysqlResult;

  // Command dispatch: the reconnection a command may still make.
  bool ReconnectOnce(bool& mayReconnect);

  // Handshake.
  bool ParseGreeting(const uint8_t* body, int32_t length);
  void ComputeClientFlags();
  bool SwitchToSsl();
  bool ReportSslErrors();
  void ParseChallenge41(const uint8_t* body, size_t length, size_t versionLength);
  bool UseSecureAnswer() const;
  uint32_t LoginFlags() const;
  bool AppendPasswordAnswer(std::string& out, const std::string& password);
  bool BuildLoginReply(std::string& reply);
  bool AnswerAuthSwitch(int32_t length, const std::string& password);
  bool SwitchAnswer(const std::string& method, const std::string& password, std::string& answer);
  bool CharacterSetNameValid();
  bool SendCharacterSet();
  bool FailHandshake(int32_t number);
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
  // A property's text, kept as it was (with 2008) when it cannot be copied.
  void AssignText(std::string& to, const std::string& value);

  // Queries and results.
  bool ConnectionUsable();
  std::unique_ptr<TMysqlResult> RunQuery(const std::string& sql, bool store, bool& executed);
  std::unique_ptr<TMysqlResult> RunListProcesses();
  int32_t RunCommand(uint8_t command, const std::string& arg, uint32_t length, bool skipAnswer, bool retry,
                     bool& mayReconnect);
  bool RunRealConnect(const std::string& host, const std::string& user, const std::string& password,
                      const std::string& db, uint32_t port, const std::string& unixSocket,
                      bool trySockets, uint32_t clientFlag);
  std::string RunStat();
  bool RunChangeUser(const std::string& user, const std::string& password, const std::string& db);
  int32_t ReadQueryResult();
  bool ReadOkPacket(const uint8_t* pos, const uint8_t* end);
  bool ReadFieldPackets(uint32_t count);
  bool ReadRowsInto(TMysqlRowStore& rows, TMysqlField* fields);
  void DrainRows();
  bool DrainAnswer(int endMarkers);
  bool OverResultLimit(uint64_t heldBytes, int endMarkers);
  bool CutOffCurrentResult();
  void AbandonResultSet();
  std::unique_ptr<TMysqlResult> NewPendingResult(bool stored);
  std::unique_ptr<TMysqlResult> StoreResult();
  std::unique_ptr<TMysqlResult> UseResult();
  int32_t SendFileToServer(const std::string& fileName);
  int32_t RefuseFile(const std::string& fileName, const char* why);
  bool LocalFileAllowed(const std::string& fileName) const;
  bool ReportMalformed();
  bool ReportMalformedRow();
  void FreeFields();
  bool RunDbStatement(uint8_t command, const std::string& dbName);

  std::unique_ptr<TMysqlNet> FNet;
  std::string FHost;
  std::string FUser;
  std::string FPassword;
  std::string FUnixSocket;
  std::string FDb;
  uint32_t FPort = DefaultPort;
  std::string FScrambleBuffer;
  std::string FChallenge41;     // the connection's 20-byte challenge, when it has one
  bool FSecureLogin = false;    // the connection's login sent the 20-byte answer
  uint32_t FThreadId = 0;
  uint64_t FAffectedRows = 0;
  uint64_t FLastInsertId = 0;
  TMysqlStatus FStatus = TMysqlStatus::Ready;
  bool FShouldReconnect = true;
  // Set by ConnectionUsable when it found no input waiting; the next command
  // then need not look again.
  bool FInputChecked = false;
  bool FUseNamedPipe = false;
  bool FTrySockets = false;
  uint32_t FConnectTimeout = 0;
  uint32_t FReadTimeout = 0;
  uint32_t FWriteTimeout = 0;
  uint64_t FMaxResultBytes = 0;
  bool FCompress = true;
  uint32_t FClientFlag = ClientBaseFlags;
  bool FSecureAuth = true;
  std::string FCharacterSet;
  std::string FServerVersion;
  uint32_t FServerCapabilities = 0;
  uint32_t FServerStatus = ServerStatusAutocommit;
  uint32_t FServerLanguage = 0;
  uint64_t FExtraInfo = 0;
  std::string FInfo;
  uint32_t FFieldsCount = 0;
  std::vector<TMysqlField> FFields;
  bool FHasFields = false;
  TMysqlResult* FCurrentResult = nullptr;
  bool FReconnecting = false;  // inside Reconnect: a connection attempt reconnects once
  bool FUseSsl = false;
  std::string FSslKey;
  std::string FSslCert;
  std::string FSslCa;
  std::string FSslCaPath;
  std::string FSslCipher;
  std::string FSslCipherList;  // as the caller set it: what every switch offers
  const std::string* FLastStatement = nullptr;  // the statement of the Query running (local-file check)
};

// A result set: stored (all rows in memory) or used (streamed row by row).
class TMysqlResult {
 public:
  TMysqlResult(TMysqlClient* client, bool stored);
  virtual ~TMysqlResult();
  TMysqlResult(const TMysqlResult&) = delete;
  TMysqlResult& operator=(const TMysqlResult&) = delete;

  // Navigation.
  void First();
  void Prior();
  void Next();
  void Last();
  void FetchLengths();

  // Columns of the current row.
  const TMysqlField* FieldDef(int32_t index) const;
  const char* FieldValue(int32_t index) const;  // none for NULL, empty, out of range
  uint32_t FieldLength(int32_t index) const;
  bool FieldIsNull(int32_t index) const;

  // State.
  int32_t FieldsCount() const { return FFieldsCount; }
  uint64_t RowsCount() const { return FRowsCount; }
  bool Stored() const { return FStored; }
  int32_t RecNo() const { return FRecNo; }
  void SetRecNo(int32_t value);
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  bool HasLengths() const { return FHasLengths; }
  void SetHasLengths(bool value);
  int32_t ReadState() const { return FReadState; }
  bool HadErrors() const { return FReadState < 0; }
  bool LastRowRead() const { return FReadState != 0; }
  TMysqlClient* Client() const { return FClient; }

  // The arrays behind the accessors (their addresses are shown by the demo);
  // null when absent.
  const TMysqlField* FieldDefs() const { return FFieldDefs.empty() ? nullptr : FFieldDefs.data(); }
  const uint32_t* Lengths() const { return FFieldsCount > 0 ? FLengths : nullptr; }
  const char* const* CurrentRow() const { return FHasCurrentRow && FFieldsCount > 0 ? FCurrentRow : nullptr; }

 private:
  friend class TMysqlClient;

  // The row store and the current row's arrays for `count` columns; false
  // when memory runs out.
  bool MakeRoom(uint32_t count, size_t blockSize);
  void SetupColumns(std::vector<TMysqlField>&& fields, uint32_t count);
  void LoadStoredRow(uint64_t index);
  int32_t ReadOneRow();
  int32_t ReadNextRow();
  int32_t RowOutOfMemory(bool inStep);
  bool KeepRowInPlace();
  void ForgetRowInPlace();
  static void KeepRowBeforeRefill(void* result);
  void ClearRow();
  void ReleaseClient();
  void Detach();

  TMysqlClient* FClient;
  bool FStored;
  int32_t FFieldsCount = 0;
  uint64_t FRowsCount = 0;
  std::vector<TMysqlField> FFieldDefs;
  // The current row's arrays, a value per column, in one allocation.
  std::unique_ptr<uint8_t[]> FColumnArrays;
  const char** FCurrentRow = nullptr;
  uint32_t* FLengths = nullptr;
  uint32_t* FRowLengths = nullptr;  // stored: the current row's lengths as loaded
  uint8_t* FNullMarks = nullptr;  // 1 where the value is NULL
  bool FHasCurrentRow = false;
  std::unique_ptr<TMysqlRowStore> FRows;  // stored: all rows; used: the current row
  // used: the current row's packet when its values point into the client's
  // read-ahead, which stays untouched until the next read
  const uint8_t* FRowInPlace = nullptr;
  uint32_t FRowInPlaceLength = 0;
  int64_t FCursor = -1;                   // stored: index of the current row
  int32_t FRecNo = -1;
  bool FEof = false;
  bool FBof = true;
  bool FHasLengths = false;
  int32_t FReadState = 0;
};

// The column accessors run for every value of every row, so they are defined
// here, where a caller's compiler can inline them.
inline const char* TMysqlResult::FieldValue(int32_t index) const {
  if (index < 0 || index >= FFieldsCount || !FHasCurrentRow) return nullptr;
  return FCurrentRow[static_cast<size_t>(index)];
}

inline uint32_t TMysqlResult::FieldLength(int32_t index) const {
  if (index < 0 || index >= FFieldsCount || !FHasLengths) return 0;
  return FLengths[static_cast<size_t>(index)];
}

inline bool TMysqlResult::FieldIsNull(int32_t index) const {
  if (index < 0 || index >= FFieldsCount || !FHasCurrentRow) return false;
  return FNullMarks[static_cast<size_t>(index)] != 0;
}

}  // namespace wirecask
