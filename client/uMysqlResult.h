// A statement's result set (TMysqlResult), stored or used, and its rows in
// a range-for (TMysqlRowView, TMysqlRowIterator). Results are made by the
// client (uMysqlClient.h), whose first lines say how long a value handed
// out stays valid.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "uMysqlClient.h"

namespace wirecask {

// A result set: stored (all rows in memory) or used (streamed row by row).
// Made by the client's Query and ListProcesses; none of its operations fail
// in a way of their own: a row that cannot be read ends a used result
// (Eof, HadErrors) with the cause in its client's error state.
class TMysqlResult {
 public:
  TMysqlResult(TMysqlClient* client, bool stored);  // for the client
  // A used result still streaming reads and drops the rest of its rows
  // (within the client's read time-out), which leaves its client ready.
  virtual ~TMysqlResult();
  TMysqlResult(const TMysqlResult&) = delete;
  // The client makes results with new (std::nothrow); the memory of the
  // last one freed on a thread serves the next one made there.
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* block, size_t size) noexcept;
  TMysqlResult& operator=(const TMysqlResult&) = delete;

  // Navigation. A stored result moves over its rows (Eof past the last, Bof
  // before the first). A used result reads: Next the next row (Eof at the
  // end or on a failure, when the client is released), Last all the rest;
  // First and Prior keep the current row and set Bof (rows cannot be read
  // again).
  void First();
  void Prior();
  void Next();
  void Last();
  // Next without waiting, for a used result read by the operations without
  // waiting (TMysqlClient::StartQuery): Done when the next row is current
  // or Eof is set, WantRead when the row has not come yet (call again once
  // the client's Socket is readable), Failed when the rows broke off (Eof
  // set, HadErrors). A stored result moves as Next does.
  TMysqlStep ContinueNext();
  // Makes FieldLength valid for the current row (a used result's always are).
  void FetchLengths();

  // Columns of the current row; an index out of range gives null, 0, false.
  const TMysqlField* FieldDef(int32_t index) const;  // valid as long as the result
  // A zero byte ends the value (it may hold zeros of its own: FieldLength);
  // null for NULL. How long it stays valid: see the top of uMysqlClient.h.
  const char* FieldValue(int32_t index) const;
  uint32_t FieldLength(int32_t index) const;  // 0 until FetchLengths
  bool FieldIsNull(int32_t index) const;

  // Typed reading of the current row. The view has the value's full length
  // (zeros inside included) without FetchLengths, and stays valid as long
  // as FieldValue's pointer; nullopt for NULL, out of range or no row.
  std::optional<std::string_view> Value(int32_t index) const;
  // False for NULL, for a text that is not wholly a number of that type
  // (decimal digits with an optional '-' for GetInt64; no spaces, no '+'),
  // and outside the type's range. GetDouble takes finite values only.
  bool GetInt64(int32_t index, int64_t& value) const;
  bool GetUInt64(int32_t index, uint64_t& value) const;
  bool GetDouble(int32_t index, double& value) const;
  // A DATE, DATETIME or TIMESTAMP value (GetDateTime) or a TIME value
  // (GetTime) as the server writes it; false for NULL, for any other text
  // and for fields out of range (the zero date is taken).
  bool GetDateTime(int32_t index, TMysqlDateTime& value) const;
  bool GetTime(int32_t index, TMysqlTime& value) const;
  // The first column of that name (byte for byte), -1 when there is none.
  int32_t FieldIndex(std::string_view name) const;
  // Columns by name: Value of FieldIndex(column), nullopt for NULL and for
  // a name no column has (FieldIndex tells them apart). A name is searched
  // for once per result: the columns found last are kept, and a name is
  // compared with theirs before any search, so a loop over the rows by
  // name costs about what it does by index.
  std::optional<std::string_view> Value(std::string_view column) const { return Value(ColumnOf(column)); }
  std::optional<std::string_view> operator[](std::string_view column) const { return Value(ColumnOf(column)); }
  std::optional<std::string_view> operator[](int32_t index) const { return Value(index); }
  // The rows in a range-for, stored and used results alike: a stored result
  // from its first row (First), a used result from its current row; each
  // step is Next, and the loop ends at Eof (HadErrors then says whether the
  // rows broke off). The navigation above is unchanged by it.
  TMysqlRowIterator begin();
  std::default_sentinel_t end() const { return {}; }

  // State.
  int32_t FieldsCount() const { return FFieldsCount; }
  // Stored: all rows; used: the rows read so far.
  uint64_t RowsCount() const { return FRowsCount; }
  bool Stored() const { return FStored; }
  // The current row's number from 0 (-1 before any); setting it moves a
  // stored result there (a number out of range, or a used result: ignored).
  int32_t RecNo() const { return FRecNo; }
  void SetRecNo(int32_t value);
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  // Setting true is FetchLengths; false changes nothing.
  bool HasLengths() const { return FHasLengths; }
  void SetHasLengths(bool value);
  // 0 rows may follow, 1 all rows read, -1 the rows broke off (the cause in
  // the client's error state).
  int32_t ReadState() const { return FReadState; }
  bool HadErrors() const { return FReadState < 0; }
  bool LastRowRead() const { return FReadState != 0; }
  // The client a used result reads from; null once it no longer does, and
  // always null for a stored result, which holds all its rows (and may
  // outlive the client).
  TMysqlClient* Client() const { return FClient; }

  // The arrays behind the accessors (their addresses are shown by the demo);
  // null when absent.
  const TMysqlField* FieldDefs() const { return FFieldsCount > 0 ? FFieldDefs : nullptr; }
  const uint32_t* Lengths() const { return FFieldsCount > 0 ? FRow.Lengths : nullptr; }
  const char* const* CurrentRow() const { return FValuesCount > 0 ? FRow.Values : nullptr; }

 private:
  friend class TMysqlClient;

  // The client reads a result header's field packets into the result
  // (MakeFields: `count` empty descriptors; throws std::bad_alloc when
  // memory runs out), and once it knows how the rows are read, makes
  // their room: stored (the row store and its cursor) or used (the stream
  // row), and the current row's arrays; false when memory runs out.
  TMysqlField* MakeFields(uint32_t count);
  bool MakeRoom(bool stored, size_t blockSize);
  // `bytes` of the room, aligned for any of its objects; null when they do
  // not fit.
  void* TakeRoom(size_t bytes);
  void FreeRoom();
  void SetupColumns();
  // The column of a name: the column expected next (a loop reads its names
  // in the same order row after row), else the others found last
  // (FNameHits), else a search whose finding is kept.
  int32_t ColumnOf(std::string_view column) const;
  [[gnu::noinline]] int32_t FindColumn(std::string_view column) const;
  void MarkLengths(bool has) {
    FHasLengths = has;
    FLengthsMask = has ? ~0u : 0u;
  }
  void LoadStoredRow(uint64_t index);
  void ShowStoredRow(uint64_t index);
  void NextStored();
  // Kept out of NextStored, whose usual path then needs no frame.
  [[gnu::noinline]] void MoveToNextStored();
  // A used row: in Next the usual one, taken where it lies after a row
  // without NULL marks (TakeUsualRow: 0, 1 when it is not such a row, -1
  // when it is malformed, the arrays to be cleared), calling nothing; any
  // row, the general way included (ReadOneRow: ReadRowCopied's states).
  int32_t TakeUsualRow();
  int32_t ReadOneRow();
  // Next of a used result when TakeUsualRow did not give the row (`taken`),
  // or there is no client (NoClientToRead): kept out of Next, whose usual
  // path then needs no frame.
  static constexpr int32_t NoClientToRead = 2;
  [[gnu::noinline]] void NextNotTaken(int32_t taken);
  int32_t RefuseTakenRow();
  static constexpr int32_t RowNotNow = 3;
  int32_t ReadRowCopied(bool now = false);
  bool ReplaceBinaryRow(const uint8_t* payload, uint32_t length);
  int32_t TakeBinaryRow(const uint8_t* payload, uint32_t length);
  int32_t RowOutOfMemory(bool inStep);
  bool KeepRowInPlace();
  void ForgetRowInPlace();
  void ClearRow();
  void ReleaseClient();
  void Detach();
  // What the client tells a new result: its columns, and for a stored
  // result whether its rows were read to the end; a used result, given its
  // columns (SetupColumns), reads its first row.
  TMysqlRowStore& Rows() { return *FRows; }
  TMysqlField* Fields() { return FFieldDefs; }
  void StartStored(bool complete);
  // A used result: its first row read (without `now`), or ReadFirstNow
  // reads it without waiting (StartQuery), Bof set after it as after Next.
  void StartStreaming(bool now = false);
  TMysqlStep ReadFirstNow();

  TMysqlClient* FClient;
  bool FStored;
  bool FFieldsInRoom = false;  // the descriptors are in the room
  int32_t FFieldsCount = 0;
  uint64_t FRowsCount = 0;
  // The descriptors: in the room, or in FOwnedFields.
  TMysqlField* FFieldDefs = nullptr;
  std::vector<TMysqlField> FOwnedFields;
  // The current row's arrays, a value per column, in one block: in the
  // room, or in FOwnedArrays.
  uint8_t* FColumnArrays = nullptr;
  std::unique_ptr<uint8_t[]> FOwnedArrays;
  TMysqlRowArrays FRow;
  // The columns the accessors may read: FFieldsCount while there is a
  // current row, else 0. Its lengths show through FLengthsMask once handed
  // out (all ones; 0 before): one bound for every accessor of a column.
  uint32_t FValuesCount = 0;
  uint32_t FLengthsMask = 0;
  // Stored: all rows, and the place of the current row among them (both
  // in the room).
  TMysqlRowStore* FRows = nullptr;
  TMysqlRowCursor* FRowCursor = nullptr;
  int64_t FCursor = -1;  // stored: index of the current row
  // Used: the current row (kept by it when its values point into the
  // client's read-ahead), in the room.
  TMysqlStreamRow* FStreamRow = nullptr;
  int32_t FRecNo = -1;
  bool FEof = false;
  bool FBof = true;
  bool FHasLengths = false;
  // Its rows are in the binary format (an executed statement's): a used
  // result writes each as text (FRowText, made at its first row) before its
  // stream row takes it.
  bool FBinaryRows = false;
  int32_t FReadState = 0;
  std::unique_ptr<std::string> FRowText;
  // The columns last found by name (-1: none), in the result's own 1 KiB:
  // a result has at most 4096 columns.
  static constexpr uint32_t NameHitCount = 4;
  mutable int16_t FNameHits[NameHitCount] = {-1, -1, -1, -1};
  // The place in FNameHits of the column expected next by name (not a
  // byte, whose writes the compiler must take to reach anything).
  mutable uint16_t FNextNameHit = 0;
  // The result's own objects (above) in the result itself: the rows'
  // objects always; the descriptors and the row arrays while they fit. A
  // result of one column is a single allocation, and no larger than what
  // the allocator's fastest sizes serve (1 KiB).
  static constexpr size_t RowsRoomBytes = 432;
  static constexpr size_t RoomBytes = 408;
  alignas(8) unsigned char FRowsRoom[RowsRoomBytes];
  size_t FRoomUsed = 0;
  alignas(8) unsigned char FRoom[RoomBytes];
};

// The column accessors run for every value of every row, so they are defined
// here, where a caller's compiler can inline them.
// One unsigned comparison each: a negative index is out of range too. The
// array is read before the comparison, so that a caller's loop over the
// columns reads it once, not once for each value.
inline const char* TMysqlResult::FieldValue(int32_t index) const {
  const auto i = static_cast<uint32_t>(index);
  const char* const* values = FRow.Values;
  return i < FValuesCount ? values[i] : nullptr;
}

// A row's lengths are in Lengths as soon as the row is (loaded with a stored
// row's values, parsed with a used row's; all 0 without a row): FetchLengths
// only makes FieldLength give them.
inline void TMysqlResult::FetchLengths() { MarkLengths(true); }

inline uint32_t TMysqlResult::FieldLength(int32_t index) const {
  const auto i = static_cast<uint32_t>(index);
  const uint32_t* lengths = FRow.Lengths;
  return i < FValuesCount ? lengths[i] & FLengthsMask : 0;
}

inline bool TMysqlResult::FieldIsNull(int32_t index) const {
  const auto i = static_cast<uint32_t>(index);
  return i < FValuesCount && FRow.Nulls[i] != 0;
}

inline std::optional<std::string_view> TMysqlResult::Value(int32_t index) const {
  const auto i = static_cast<uint32_t>(index);
  if (i >= FValuesCount || FRow.Nulls[i] != 0) return std::nullopt;
  const char* value = FRow.Values[i];
  return value != nullptr ? std::string_view(value, FRow.Lengths[i]) : std::string_view();
}

// A column's name against a name asked for, byte for byte: names are short,
// and a loop compares them faster than a call.
inline bool SameColumnName(const std::string& name, std::string_view column) {
  const size_t length = column.size();
  if (name.size() != length) return false;
  const char* a = name.data();
  const char* b = column.data();
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

inline int32_t TMysqlResult::ColumnOf(std::string_view column) const {
  const uint32_t next = FNextNameHit;
  const int32_t index = FNameHits[next];
  if (index >= 0 && SameColumnName(FFieldDefs[index].Name, column)) {
    FNextNameHit = static_cast<uint16_t>((next + 1) % NameHitCount);
    return index;
  }
  return FindColumn(column);
}

// One row of a result in a range-for: the current row of its result.
class TMysqlRowView {
 public:
  explicit TMysqlRowView(const TMysqlResult& result) : FResult(&result) {}
  std::optional<std::string_view> Value(int32_t index) const { return FResult->Value(index); }
  // By name, as the result's Value(column) finds it.
  std::optional<std::string_view> Value(std::string_view column) const { return FResult->Value(column); }
  std::optional<std::string_view> operator[](std::string_view column) const { return FResult->Value(column); }
  std::optional<std::string_view> operator[](int32_t index) const { return FResult->Value(index); }
  bool GetInt64(int32_t index, int64_t& value) const { return FResult->GetInt64(index, value); }
  bool GetUInt64(int32_t index, uint64_t& value) const { return FResult->GetUInt64(index, value); }
  bool GetDouble(int32_t index, double& value) const { return FResult->GetDouble(index, value); }
  bool GetDateTime(int32_t index, TMysqlDateTime& value) const { return FResult->GetDateTime(index, value); }
  bool GetTime(int32_t index, TMysqlTime& value) const { return FResult->GetTime(index, value); }
  bool FieldIsNull(int32_t index) const { return FResult->FieldIsNull(index); }
  const char* FieldValue(int32_t index) const { return FResult->FieldValue(index); }
  const TMysqlResult& Result() const { return *FResult; }

 private:
  const TMysqlResult* FResult;
};

class TMysqlRowIterator {
 public:
  explicit TMysqlRowIterator(TMysqlResult& result) : FResult(&result) {}
  TMysqlRowView operator*() const { return TMysqlRowView(*FResult); }
  TMysqlRowIterator& operator++() {
    FResult->Next();
    return *this;
  }
  bool operator==(std::default_sentinel_t) const { return FResult->Eof(); }

 private:
  TMysqlResult* FResult;
};

inline TMysqlRowIterator TMysqlResult::begin() {
  if (FStored) First();
  return TMysqlRowIterator(*this);
}

}  // namespace wirecask
