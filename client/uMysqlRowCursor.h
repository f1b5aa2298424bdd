// A place among the rows of a stored result (uMysqlRowStore.h), owned by
// the result: loads the row it is moved to into the result's current row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "uMysqlRowStore.h"

namespace wirecask {

class TMysqlRowCursor {
 public:
  // Walks `rows`, which must hold all their rows by the first move.
  explicit TMysqlRowCursor(const TMysqlRowStore& rows) : FRows(rows) {}

  // Loads row `index` (below Count()) into `row`: values, lengths, marks.
  void Load(uint64_t index, TMysqlRowArrays& row);
  // Loads the row after the one loaded last when it lies in the same block
  // and neither it nor the one before has a NULL, as a walk over the rows
  // mostly moves; false, with nothing changed, otherwise (Load then).
  bool LoadNext(TMysqlRowArrays& row);

 private:
  // Moves over a stored result go mostly to the next row or stay.
  const uint8_t* RowAt(uint64_t index) {
    if (FRow == nullptr || index != FIndex) {
      if (FRow != nullptr && index == FIndex + 1)
        Step();
      else
        Seek(index);
    }
    return FRow;
  }
  // To the next row, or to row `index` from the kept place before it.
  void Step();
  void Seek(uint64_t index);

  const TMysqlRowStore& FRows;
  // The row stood on (none yet: null), the row after it once known (from
  // loading it), where the rows of its block end, and that block.
  uint64_t FIndex = 0;
  const uint8_t* FRow = nullptr;
  const uint8_t* FNext = nullptr;
  const uint8_t* FEnd = nullptr;
  size_t FBlock = 0;
};

// Every move over a stored result runs these: defined here, where the
// result's navigation can inline them.

inline void TMysqlRowCursor::Step() {
  const uint8_t* next = FNext != nullptr ? FNext : FRow + FRows.RowSize(FRow);
  if (next == FEnd) {
    ++FBlock;
    next = FRows.BlockStart(FBlock);
    FEnd = FRows.RowsEnd(FBlock);
  }
  FRow = next;
  FNext = nullptr;
  ++FIndex;
}

inline void TMysqlRowCursor::Seek(uint64_t index) {
  const uint64_t place = index / TMysqlRowStore::Stride;
  FIndex = place * TMysqlRowStore::Stride;
  FBlock = FRows.BlockOfRow(FIndex);
  FRow = FRows.KeptRow(place, FBlock);
  FNext = nullptr;
  FEnd = FRows.RowsEnd(FBlock);
  while (FIndex < index) Step();
}

inline void TMysqlRowCursor::Load(uint64_t index, TMysqlRowArrays& row) {
  const uint8_t* stored = RowAt(index);
  FNext = FRows.LoadNullMarks(stored, FRows.LoadValues(stored, row), row);
}

inline bool TMysqlRowCursor::LoadNext(TMysqlRowArrays& row) {
  // Loading a row leaves where it ends in FNext. Rows with NULLs, and the
  // row after them, take the general way.
  const uint8_t* stored = FNext;
  if (FRow == nullptr || stored == FEnd || row.NullsMarked || TMysqlRowStore::HasNulls(stored)) return false;
  FRow = stored;
  ++FIndex;
  FNext = FRows.LoadValues(stored, row);
  return true;
}

}  // namespace wirecask
