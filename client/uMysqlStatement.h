// A prepared statement (TMysqlStatement) of a connection in the 4.1
// layout: parsed once by the server, executed with typed values that never
// travel as SQL text, its rows read in the binary format through the same
// TMysqlResult as a text result's (uMysqlResult.h). Made by the client's
// Prepare (uMysqlClient.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uMysqlClient.h"

namespace wirecask {

// One statement prepared on a client. Its calls follow the client's
// contract: nothing throws, a failure is false or null with the client's
// error state. A call of a statement closed fails with 2075 and sends
// nothing. A statement that outlives its client was closed with it: its
// calls fail (with no client, there is no error state to read them from).
//
// Reconnection: a statement prepared on a connection that has since been
// opened again (outside a transaction, as the client's operations do) is
// prepared again on the new one before it runs; long data sent on the old
// connection is lost with it. A server that no longer knows the statement
// (1243) has it prepared again, once per execution.
class TMysqlStatement {
 public:
  // Closes it on the server as Close does.
  ~TMysqlStatement();
  TMysqlStatement(const TMysqlStatement&) = delete;
  TMysqlStatement& operator=(const TMysqlStatement&) = delete;

  // The placeholders (`?`) and the columns of its result set (0 for a
  // statement without one), as the server described them when it prepared
  // it; FieldDef null out of range.
  int32_t ParamCount() const { return static_cast<int32_t>(FParamCount); }
  int32_t FieldsCount() const { return static_cast<int32_t>(FFields.size()); }
  const TMysqlField* FieldDef(int32_t index) const;

  // Runs it with one value per placeholder (2062 when they differ in
  // number; 2063 for NaN, infinity, a date or time with a field out of
  // range; nothing is sent then), as the client's Query does otherwise:
  // `store` reads all rows into the result, else a used result reads them
  // as Next asks; `executed` as Query's. The result's accessors read the
  // binary rows as they read text rows: Value gives each value's text as a
  // text result would (a DOUBLE in the shortest digits that read back to
  // the same bits, as the server writes it), GetInt64 to GetTime its
  // number, date or time. Sets
  // AffectedRows and LastInsertId (here and on the client), and the
  // client's WarningCount and ServerStatus.
  std::unique_ptr<TMysqlResult> Execute(std::initializer_list<TMysqlValue> values, bool store, bool& executed);
  std::unique_ptr<TMysqlResult> Execute(std::span<const TMysqlValue> values, bool store, bool& executed);

  // Sends `chunk` as (more of) placeholder `param`'s value: the chunks sent
  // stand for it at the next Execute, whatever value is given there, and are
  // forgotten after it (and by Reset). The server does not answer: a chunk
  // it refuses shows at the execution. False for a placeholder out of range
  // (2062), a statement closed, or a command that cannot go out.
  bool SendLongData(uint32_t param, std::string_view chunk);

  // What the last execution changed (a statement with a result set: its
  // stored rows, or 0).
  uint64_t AffectedRows() const { return FAffectedRows; }
  uint64_t LastInsertId() const { return FLastInsertId; }
  // Forgets the long data sent (and closes an open cursor) on the server.
  bool Reset();
  // Closes it on the server (the server does not answer); from then on
  // every call fails with 2075. It leaves the client's error state and the
  // last answer's numbers as they were. True once closed, also when the
  // connection was lost (the server forgot it with the connection). False
  // when a used result of its client still streams (2014): it stays open
  // then (freed then, it stays open on the server until the connection
  // ends).
  bool Close();
  bool Closed() const { return FClosed; }

 private:
  friend class TMysqlClient;
  TMysqlStatement(TMysqlClient& client, std::string sql) : FClient(&client), FSql(std::move(sql)) {}
  void Detach();

  TMysqlClient* FClient;
  std::string FSql;
  uint32_t FId = 0;
  uint32_t FParamCount = 0;
  std::vector<TMysqlField> FFields;
  std::vector<uint8_t> FLongData;  // per placeholder: long data sent since the last execution
  uint64_t FLogin = 0;             // the client's login it was prepared on
  bool FClosed = false;
  uint64_t FAffectedRows = 0;
  uint64_t FLastInsertId = 0;
};

}  // namespace wirecask
