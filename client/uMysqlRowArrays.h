// Emptying a result's current row (TMysqlRowArrays, uMysqlClient.h): what
// the stored rows' cursor and the stream row do before and between rows.
#pragma once

#include <algorithm>
#include <cstdint>

#include "uMysqlClient.h"

namespace wirecask {

// No row: every value absent, length 0, no NULL.
inline void ClearRowArrays(TMysqlRowArrays& row) {
  std::fill(row.Values, row.Values + row.Count, nullptr);
  std::fill(row.Lengths, row.Lengths + row.Count, 0u);
  std::fill(row.Nulls, row.Nulls + row.Count, static_cast<uint8_t>(0));
  row.NullsMarked = false;
}

// Clears the NULL marks when a row before set one.
inline void ClearNullMarks(TMysqlRowArrays& row) {
  if (!row.NullsMarked) return;
  std::fill(row.Nulls, row.Nulls + row.Count, static_cast<uint8_t>(0));
  row.NullsMarked = false;
}

}  // namespace wirecask
