// The result set object: navigation over stored rows, and the row-by-row
// stream of a used result that still reads from its client.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Layout.h"
#include "uMysqlNet.h"
#include "uMysqlClient_Temporal.h"
#include "uMysqlEngine_BinaryRow.h"
#include "uMysqlRowCursor.h"
#include "uMysqlRowStore.h"
#include "uMysqlStreamRow.h"

namespace wirecask {

namespace {

// The whole text as a number of type T (no locale, no blanks, no '+').
template <typename T>
bool NumberOf(std::optional<std::string_view> text, T& value) {
  if (!text || text->empty()) return false;
  const char* end = text->data() + text->size();
  T parsed{};
  const auto [stop, ec] = std::from_chars(text->data(), end, parsed);
  if (ec != std::errc() || stop != end) return false;
  value = parsed;
  return true;
}

}  // namespace

bool TMysqlResult::GetInt64(int32_t index, int64_t& value) const { return NumberOf(Value(index), value); }

bool TMysqlResult::GetUInt64(int32_t index, uint64_t& value) const { return NumberOf(Value(index), value); }

bool TMysqlResult::GetDouble(int32_t index, double& value) const {
  double parsed = 0;
  if (!NumberOf(Value(index), parsed) || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool TMysqlResult::GetDateTime(int32_t index, TMysqlDateTime& value) const {
  const std::optional<std::string_view> text = Value(index);
  return text && ParseDateTimeText(*text, value);
}

bool TMysqlResult::GetTime(int32_t index, TMysqlTime& value) const {
  const std::optional<std::string_view> text = Value(index);
  return text && ParseTimeText(*text, value);
}

int32_t TMysqlResult::FieldIndex(std::string_view name) const {
  for (size_t i = 0; i < static_cast<size_t>(FFieldsCount); ++i) {
    if (FFieldDefs[i].Name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

// A name that is not the one expected next: among the others found last
// (the next expected then the one after it), or searched for and kept in
// the place of the one expected, which the next name is then expected
// after. Names read in the same order in every row are found at the first
// comparison from the second row on.
int32_t TMysqlResult::FindColumn(std::string_view column) const {
  for (uint32_t k = 0; k < NameHitCount; ++k) {
    const int32_t index = FNameHits[k];
    if (index >= 0 && SameColumnName(FFieldDefs[index].Name, column)) {
      FNextNameHit = static_cast<uint16_t>((k + 1) % NameHitCount);
      return index;
    }
  }
  const int32_t index = FieldIndex(column);
  if (index < 0 || index > INT16_MAX) return index;
  FNameHits[FNextNameHit] = static_cast<int16_t>(index);
  FNextNameHit = static_cast<uint16_t>((FNextNameHit + 1) % NameHitCount);
  return index;
}

namespace {

// One result's memory, kept by the thread that freed it for the next result
// it makes: a statement after another then takes none from the allocator.
// (Not under AddressSanitizer, which is to see every result freed.)
#if defined(__SANITIZE_ADDRESS__)
constexpr bool KeepSpareResult = false;
#else
constexpr bool KeepSpareResult = true;
#endif

thread_local void* tSpareResult = nullptr;
thread_local bool tSpareGone = false;  // the thread is ending: nothing more is kept

// Frees the kept memory as the thread ends (made when memory is first kept).
struct TSpareRelease {
  bool Armed = false;
  ~TSpareRelease() {
    ::operator delete(tSpareResult);
    tSpareResult = nullptr;
    tSpareGone = true;
  }
};
thread_local TSpareRelease tSpareRelease;

}  // namespace

void* TMysqlResult::operator new(size_t size, const std::nothrow_t&) noexcept {
  if (KeepSpareResult && size == sizeof(TMysqlResult) && tSpareResult != nullptr)
    return std::exchange(tSpareResult, nullptr);
  return ::operator new(size, std::nothrow);
}

void TMysqlResult::operator delete(void* block, size_t size) noexcept {
  if (KeepSpareResult && size == sizeof(TMysqlResult) && tSpareResult == nullptr && !tSpareGone) {
    tSpareRelease.Armed = true;
    tSpareResult = block;
    return;
  }
  ::operator delete(block);
}

TMysqlResult::TMysqlResult(TMysqlClient* client, bool stored) : FClient(client), FStored(stored) {}

TMysqlResult::~TMysqlResult() {
  if (!FStored && FClient != nullptr) {
    // Nothing of this result needs keeping while the rest is drained.
    TMysqlClient::TCallClock clock(*FClient);
    FClient->Net().ReleaseRow(FStreamRow);
    if (FClient->DropStreamingResult()) ReleaseClient();
  }
  FreeRoom();
}

// The room is taken from its start, each piece aligned for any of the
// result's objects.
inline void* TMysqlResult::TakeRoom(size_t bytes) {
  constexpr size_t align = alignof(std::max_align_t) < 8 ? alignof(std::max_align_t) : 8;
  const size_t start = (FRoomUsed + align - 1) & ~(align - 1);
  if (start > RoomBytes || bytes > RoomBytes - start) return nullptr;
  FRoomUsed = start + bytes;
  return FRoom + start;
}

void TMysqlResult::FreeRoom() {
  if (FFieldsInRoom) std::destroy_n(FFieldDefs, FFieldsCount);
  if (FStreamRow != nullptr) FStreamRow->~TMysqlStreamRow();
  if (FRowCursor != nullptr) FRowCursor->~TMysqlRowCursor();
  if (FRows != nullptr) FRows->~TMysqlRowStore();
}

TMysqlField* TMysqlResult::MakeFields(uint32_t count) {
  void* room = count > 0 ? TakeRoom(sizeof(TMysqlField) * count) : nullptr;
  if (room != nullptr) {
    FFieldDefs = static_cast<TMysqlField*>(room);
    std::uninitialized_default_construct_n(FFieldDefs, count);
    FFieldsInRoom = true;
  } else {
    FOwnedFields.resize(count);
    FFieldDefs = FOwnedFields.data();
  }
  FFieldsCount = static_cast<int32_t>(count);
  return FFieldDefs;
}

bool TMysqlResult::MakeRoom(bool stored, size_t blockSize) {
  static_assert(sizeof(TMysqlRowStore) + sizeof(TMysqlRowCursor) <= RowsRoomBytes &&
                    sizeof(TMysqlStreamRow) <= RowsRoomBytes && alignof(TMysqlRowStore) <= 8 &&
                    alignof(TMysqlRowCursor) <= 8 && alignof(TMysqlStreamRow) <= 8 &&
                    sizeof(TMysqlRowStore) % alignof(TMysqlRowCursor) == 0,
                "the rows' objects fit their room");
  const auto count = static_cast<uint32_t>(FFieldsCount);
  FStored = stored;
  if (stored) {
    FRows = new (FRowsRoom) TMysqlRowStore(count, blockSize);
    FRowCursor = new (FRowsRoom + sizeof(TMysqlRowStore)) TMysqlRowCursor(*FRows);
  } else {
    FStreamRow = new (FRowsRoom) TMysqlStreamRow(FRow, blockSize);
  }
  // The current row's arrays, laid out by SetupColumns: pointers, 32-bit
  // lengths, marks.
  const size_t bytes = (sizeof(const char*) + sizeof(uint32_t) + 1) * count;
  FColumnArrays = static_cast<uint8_t*>(TakeRoom(bytes));
  if (FColumnArrays == nullptr) {
    FOwnedArrays.reset(new (std::nothrow) uint8_t[bytes]);
    FColumnArrays = FOwnedArrays.get();
  }
  return FColumnArrays != nullptr;
}

void TMysqlResult::SetupColumns() {
  const auto count = static_cast<uint32_t>(FFieldsCount);
  // Pointers first, then the 32-bit lengths, then the marks: each part
  // starts aligned for its type.
  const size_t pointers = sizeof(const char*) * count;
  const size_t lengths = sizeof(uint32_t) * count;
  FRow.Values = reinterpret_cast<const char**>(FColumnArrays);
  FRow.Lengths = reinterpret_cast<uint32_t*>(FColumnArrays + pointers);
  FRow.Nulls = FColumnArrays + pointers + lengths;
  FRow.Count = count;
  // No row yet: every array cleared at once (they lie back to back).
  std::memset(FColumnArrays, 0, pointers + lengths + count);
  FRow.NullsMarked = false;
  // A used result's current row is its one row buffer, present from the start.
  FValuesCount = FStored ? 0 : count;
}

void TMysqlResult::StartStored(bool complete) {
  // Every row it will ever have is read: the client may go first.
  FClient = nullptr;
  SetupColumns();
  FRowsCount = FRows->Count();
  if (FRowsCount > 0) {
    LoadStoredRow(0);
    FEof = false;
    FRecNo = 0;
  } else {
    FEof = true;
  }
  FReadState = complete ? 1 : -1;
}

void TMysqlResult::StartStreaming(bool now) {
  FRowsCount = 0;
  // A used row's lengths come with it: FieldLength gives them at once.
  MarkLengths(true);
  if (now) return;
  Next();
  FBof = true;
}

TMysqlStep TMysqlResult::ReadFirstNow() {
  const TMysqlStep step = ContinueNext();
  if (step != TMysqlStep::WantRead) FBof = true;
  return step;
}

void TMysqlResult::LoadStoredRow(uint64_t index) {
  FRowCursor->Load(index, FRow);
  ShowStoredRow(index);
}

// Row `index` of a stored result is in the arrays: it is the current row,
// its lengths hidden until FetchLengths.
inline void TMysqlResult::ShowStoredRow(uint64_t index) {
  FCursor = static_cast<int64_t>(index);
  FValuesCount = static_cast<uint32_t>(FFieldsCount);
  MarkLengths(false);
}

void TMysqlResult::ReleaseClient() {
  FClient->Net().ReleaseRow(FStreamRow);
  FClient->EndUsedResult(FRowsCount);
  FClient = nullptr;
}

void TMysqlResult::ForgetRowInPlace() {
  if (FStreamRow == nullptr) return;
  FStreamRow->ForgetRowInPlace();
  if (FClient != nullptr) FClient->Net().ReleaseRow(FStreamRow);
}

void TMysqlResult::ClearRow() {
  ForgetRowInPlace();
  ClearRowArrays(FRow);
}

// A row left in the read-ahead is copied out before anything reads on, so
// that its values stay valid after the last row, after a failure, after the
// client has gone and whatever else refills the read-ahead (a reconnection).
// False (the row cleared) when there is no memory.
bool TMysqlResult::KeepRowInPlace() {
  if (FStreamRow == nullptr || !FStreamRow->HoldsRowInPlace()) return true;
  if (FClient != nullptr) FClient->Net().ReleaseRow(FStreamRow);
  if (FStreamRow->KeepRowInPlace()) return true;
  ClearRow();
  return false;
}

void TMysqlResult::Detach() {
  KeepRowInPlace();
  FClient = nullptr;
}

// A row that cannot be kept ends the result with 2008. When the row was read
// whole (`inStep`), the rest is read and dropped and the connection stays in
// step; otherwise the transport is closed.
int32_t TMysqlResult::RowOutOfMemory(bool inStep) {
  ClearRow();
  if (inStep)
    FClient->DrainRows();
  else
    FClient->Net().Close();
  FClient->EndAnswerOutOfMemory();
  return -1;
}

// The general way for a row: anything that reads on may refill the
// read-ahead, so the current row is kept first; the new row is copied once,
// into the row buffer.
int32_t TMysqlResult::ReadRowCopied(bool now) {
  try {
    if (!KeepRowInPlace()) return RowOutOfMemory(true);
    TMysqlNet& net = FClient->Net();
    const int32_t length = now ? net.ReadNow(FClient->OversizedRow()) : net.SafeRead(FClient->OversizedRow());
    if (length == TMysqlNet::NetNotNow) return RowNotNow;
    if (length == -1) return -1;
    const uint8_t* payload = net.ReadPos();
    const int32_t end = FClient->EndMarkerAt(payload, length, true);
    if (end > 0) return 1;
    if (end < 0) {
      FClient->ReportMalformed();
      return -1;
    }
    bool parsed;
    try {
      parsed = FBinaryRows ? ReplaceBinaryRow(payload, static_cast<uint32_t>(length))
                           : FStreamRow->ReplaceRow(payload, static_cast<uint32_t>(length));
    } catch (const std::bad_alloc&) {
      return RowOutOfMemory(true);
    }
    if (!parsed) {
      FClient->ReportMalformed();
      return -1;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return RowOutOfMemory(false);
  }
}

// A binary row written as text into the result's own buffer, where the
// current row's values then point (until the next row is written there);
// false when it is malformed. Throws std::bad_alloc when there is no memory
// for the text.
bool TMysqlResult::ReplaceBinaryRow(const uint8_t* payload, uint32_t length) {
  if (!FRowText) FRowText = std::make_unique<std::string>();
  std::string& text = *FRowText;
  if (!BinaryRowAsText(payload, length, FFieldDefs, static_cast<uint32_t>(FFieldsCount), text)) {
    ClearRowArrays(FRow);
    return false;
  }
  // The text's own zero ends its last value.
  return FStreamRow->ParseRowInPlace(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// A binary row lying whole in the read-ahead: written as text from there,
// so nothing of the read-ahead is held.
int32_t TMysqlResult::TakeBinaryRow(const uint8_t* payload, uint32_t length) {
  try {
    if (!ReplaceBinaryRow(payload, length)) return RefuseTakenRow();
  } catch (const std::bad_alloc&) {
    return RowOutOfMemory(true);
  }
  return 0;
}

// A row that lies whole in the read-ahead is used where it lies (nothing
// here allocates); the store holds it until the packet layer reads on. A
// binary row is written as text first.
inline int32_t TMysqlResult::ReadOneRow() {
  TMysqlNet& net = FClient->Net();
  uint8_t* inPlace = nullptr;
  int32_t length = 0;
  if (!net.TakeRow(inPlace, length)) return ReadRowCopied();
  if (FBinaryRows) [[unlikely]] return TakeBinaryRow(inPlace, static_cast<uint32_t>(length));
  if (!FStreamRow->TakeRowInPlace(inPlace, static_cast<uint32_t>(length))) return RefuseTakenRow();
  net.HoldRow(*FStreamRow);
  return 0;
}

// The same for a row in the read-ahead after a row without NULL marks,
// which leaves none to clear: the work of most rows, with no call.
inline int32_t TMysqlResult::TakeUsualRow() {
  if (FRow.NullsMarked || FBinaryRows) return 1;
  TMysqlNet& net = FClient->Net();
  uint8_t* inPlace = nullptr;
  int32_t length = 0;
  if (!net.TakeRow(inPlace, length)) return 1;
  if (!FStreamRow->TakeValuesInPlace(inPlace, static_cast<uint32_t>(length))) return -1;
  net.HoldRow(*FStreamRow);
  return 0;
}

// A row taken that does not parse: the stream is not followed past it.
int32_t TMysqlResult::RefuseTakenRow() {
  ClearRowArrays(FRow);
  FClient->Net().ReleaseRow(FStreamRow);
  FClient->ReportMalformed();
  return -1;
}

void TMysqlResult::First() {
  if (!FStored) {
    FBof = true;
    FEof = FRowsCount == 0;
    return;
  }
  const bool empty = FRowsCount == 0;
  if (!empty) LoadStoredRow(0);
  FBof = true;
  FEof = empty;
  FRecNo = empty ? -1 : 0;
}

void TMysqlResult::Prior() {
  if (!FStored) {
    First();
    return;
  }
  if (FCursor > 0) {
    LoadStoredRow(static_cast<uint64_t>(FCursor - 1));
    --FRecNo;
    FBof = false;
  } else {
    FBof = true;
  }
  FEof = FRowsCount == 0;
}

// A stored result's move to the next row, mostly to the row the store's
// cursor reaches without a call (LoadNext): that path needs no frame, and any
// other move is a call of its own.
void TMysqlResult::NextStored() {
  const uint64_t next = static_cast<uint64_t>(FCursor) + 1;
  if (FCursor >= 0 && next < FRowsCount && FRowCursor->LoadNext(FRow)) {
    ShowStoredRow(next);
    ++FRecNo;
    FEof = false;
    FBof = false;
    return;
  }
  MoveToNextStored();
}

void TMysqlResult::MoveToNextStored() {
  if (FCursor >= 0 && static_cast<uint64_t>(FCursor) + 1 < FRowsCount) {
    LoadStoredRow(static_cast<uint64_t>(FCursor + 1));
    ++FRecNo;
    FEof = false;
  } else {
    FEof = true;
  }
  FBof = FRowsCount == 0;
}

void TMysqlResult::Next() {
  if (FStored) {
    NextStored();
    return;
  }
  FBof = FRowsCount == 0;
  FEof = false;
  const int32_t taken = FClient != nullptr ? TakeUsualRow() : NoClientToRead;
  if (taken != 0) {
    NextNotTaken(taken);
    return;
  }
  FRecNo = static_cast<int32_t>(FRowsCount);
  ++FRowsCount;
}

void TMysqlResult::NextNotTaken(int32_t taken) {
  if (taken == NoClientToRead) {
    if (FReadState == 0) FReadState = -1;
    FEof = true;
    return;
  }
  // While the result reads from its client, its read state is 0.
  TMysqlClient::TCallClock clock(*FClient);
  const int32_t state = taken > 0 ? ReadOneRow() : RefuseTakenRow();
  if (state == 0) {
    FRecNo = static_cast<int32_t>(FRowsCount);
    ++FRowsCount;
  } else {
    FReadState = state;
    FEof = true;
    ReleaseClient();
  }
}

TMysqlStep TMysqlResult::ContinueNext() {
  if (FStored || FClient == nullptr) {
    Next();
    return TMysqlStep::Done;
  }
  const int32_t state = ReadRowCopied(true);
  if (state == RowNotNow) return TMysqlStep::WantRead;
  FBof = FRowsCount == 0;
  FEof = false;
  if (state == 0) {
    FRecNo = static_cast<int32_t>(FRowsCount);
    ++FRowsCount;
    return TMysqlStep::Done;
  }
  FReadState = state;
  FEof = true;
  ReleaseClient();
  return state > 0 ? TMysqlStep::Done : TMysqlStep::Failed;
}

void TMysqlResult::Last() {
  if (FStored) {
    if (FCursor >= 0 && !FEof) LoadStoredRow(FRowsCount - 1);
    FEof = true;
    FBof = FRowsCount == 0;
    FRecNo = static_cast<int32_t>(FRowsCount) - 1;
    return;
  }
  FEof = true;
  FBof = FRowsCount == 0;
  if (FClient == nullptr) {
    if (FReadState == 0) FReadState = -1;
    return;
  }
  TMysqlClient::TCallClock clock(*FClient);
  int32_t state;
  while ((state = ReadOneRow()) == 0) ++FRowsCount;
  FReadState = state;
  FRecNo = static_cast<int32_t>(FRowsCount) - 1;
  ReleaseClient();
}

void TMysqlResult::SetRecNo(int32_t value) {
  if (!FStored || value < 0 || static_cast<uint64_t>(value) >= FRowsCount) return;
  FBof = false;
  FEof = false;
  LoadStoredRow(static_cast<uint64_t>(value));
  FRecNo = value;
}

void TMysqlResult::SetHasLengths(bool value) {
  if (value && !FHasLengths) FetchLengths();
}

const TMysqlField* TMysqlResult::FieldDef(int32_t index) const {
  if (index < 0 || index >= FFieldsCount) return nullptr;
  return FFieldDefs + index;
}

// FetchLengths, FieldValue, FieldLength and FieldIsNull are defined inline in
// uMysqlClient.h.

}  // namespace wirecask
