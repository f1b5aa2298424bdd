// The rows of a result without a server: the stored rows and their cursor
// (blocks, kept places, walks in every direction, Max_Length) and a used
// result's stream row, over one table of row shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeServer.h"
#include "uMysqlRowCursor.h"
#include "uMysqlRowStore.h"
#include "uMysqlStreamRow.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

constexpr uint32_t Columns = 3;
using Shape = std::vector<std::optional<size_t>>;  // a length per column; none: NULL

struct NamedShape {
  const char* Name;
  Shape Lengths;
};

// Every length form (1, 3 and 4 bytes, each at its edges) and NULLs in
// every place.
const NamedShape Shapes[] = {
    {"empty", {0, 0, 0}},
    {"250", {250, 1, 2}},
    {"251", {251, 1, 2}},
    {"300", {1, 300, 2}},
    {"65535", {65535, 1, 2}},
    {"65536", {1, 2, 65536}},
    {"70000", {70000, 0, 2}},
    {"NULL first", {std::nullopt, 1, 2}},
    {"NULL in the middle", {1, std::nullopt, 2}},
    {"NULL last", {1, 2, std::nullopt}},
    {"NULL beside a long value", {std::nullopt, 70000, std::nullopt}},
    {"all NULL", {std::nullopt, std::nullopt, std::nullopt}},
};

// Value `column` of row `row`: its length from the shape, its bytes from
// both numbers, so that every row differs from its neighbours.
std::optional<std::string> ValueOf(const Shape& shape, uint64_t row, uint32_t column) {
  if (!shape[column]) return std::nullopt;
  std::string value(*shape[column], 'a');
  for (size_t i = 0; i < value.size(); i += 97) value[i] = static_cast<char>('a' + (row * 7 + column + i) % 26);
  return value;
}

Bytes RowPacket(const Shape& shape, uint64_t row) {
  Bytes packet;
  for (uint32_t c = 0; c < Columns; ++c) {
    const auto value = ValueOf(shape, row, c);
    const Bytes part = value ? LenEncString(*value) : Bytes{251};
    packet.insert(packet.end(), part.begin(), part.end());
  }
  return packet;
}

// A result's current row, as the result lays it out.
struct Row {
  std::vector<const char*> Values = std::vector<const char*>(Columns);
  std::vector<uint32_t> Lengths = std::vector<uint32_t>(Columns);
  std::vector<uint8_t> Nulls = std::vector<uint8_t>(Columns);
  TMysqlRowArrays Arrays{Values.data(), Lengths.data(), Nulls.data(), Columns};
};

void ExpectRow(const Row& got, const Shape& shape, uint64_t row) {
  SCOPED_TRACE("row " + std::to_string(row));
  for (uint32_t c = 0; c < Columns; ++c) {
    const auto value = ValueOf(shape, row, c);
    EXPECT_EQ(got.Nulls[c], value ? 0 : 1) << "column " << c;
    const size_t length = value ? value->size() : 0;
    ASSERT_EQ(got.Lengths[c], length) << "column " << c;
    if (length == 0) {
      EXPECT_EQ(got.Values[c], nullptr) << "column " << c;
      continue;
    }
    ASSERT_NE(got.Values[c], nullptr) << "column " << c;
    EXPECT_EQ(std::string(got.Values[c], length), *value) << "column " << c;
    EXPECT_EQ(got.Values[c][length], '\0') << "column " << c;
  }
}

std::vector<TMysqlField> NewFields() { return std::vector<TMysqlField>(Columns); }

// The rows of a stored result of `count` rows: all of one shape, or (null)
// every shape in turn.
struct StoredRows {
  StoredRows(const NamedShape* only, uint64_t count, size_t blockSize) : Rows(Columns, blockSize) {
    for (uint64_t r = 0; r < count; ++r) {
      Kinds.push_back(only != nullptr ? only->Lengths : Shapes[r % std::size(Shapes)].Lengths);
      const Bytes packet = RowPacket(Kinds.back(), r);
      EXPECT_TRUE(Rows.AddRow(packet.data(), static_cast<uint32_t>(packet.size()), Fields.data()));
    }
  }
  uint32_t LongestOf(uint32_t column) const {
    size_t longest = 0;
    for (const Shape& shape : Kinds) longest = std::max(longest, shape[column].value_or(0));
    return static_cast<uint32_t>(longest);
  }
  std::vector<TMysqlField> Fields = NewFields();
  TMysqlRowStore Rows;
  std::vector<Shape> Kinds;
};

// Forward the way a stored result's Next goes (the cursor's short way when
// it can), backward, and by jumps that land on and beside the kept places.
void WalkEveryWay(StoredRows& stored) {
  const uint64_t count = stored.Rows.Count();
  TMysqlRowCursor cursor(stored.Rows);
  Row row;
  cursor.Load(0, row.Arrays);
  ExpectRow(row, stored.Kinds[0], 0);
  for (uint64_t r = 1; r < count; ++r) {
    if (!cursor.LoadNext(row.Arrays)) cursor.Load(r, row.Arrays);
    ExpectRow(row, stored.Kinds[r], r);
  }
  for (uint64_t r = count; r-- > 0;) {
    cursor.Load(r, row.Arrays);
    ExpectRow(row, stored.Kinds[r], r);
  }
  std::vector<uint64_t> jumps = {count - 1, 0, 17, 15, 16, 31, 32, 33, count / 2, 1, count - 1};
  for (uint64_t r = 0; r < count; ++r) jumps.push_back(r * 7 % count);
  for (uint64_t r : jumps) {
    if (r >= count) continue;
    cursor.Load(r, row.Arrays);
    ExpectRow(row, stored.Kinds[r], r);
  }
}

}  // namespace

TEST(StoredRows, EveryShapeAtEveryCountIsFoundEveryWay) {
  for (const NamedShape& shape : Shapes) {
    for (uint64_t count : {1, 15, 16, 17}) {
      SCOPED_TRACE(std::string(shape.Name) + ", " + std::to_string(count) + " rows");
      StoredRows stored(&shape, count, 1 << 20);
      ASSERT_EQ(stored.Rows.Count(), count);
      for (uint32_t c = 0; c < Columns; ++c) EXPECT_EQ(stored.Fields[c].Max_Length, stored.LongestOf(c));
      WalkEveryWay(stored);
    }
  }
}

// Every shape in turn, in small blocks: rows in the store's own block, in
// the doubling blocks, in full ones, and long rows in blocks of their own,
// with a walk over each boundary between them.
TEST(StoredRows, MixedRowsAcrossEveryBlockBoundary) {
  for (uint64_t count : {1, 15, 16, 17, 100}) {
    SCOPED_TRACE(std::to_string(count) + " rows");
    StoredRows stored(nullptr, count, 4096);
    std::set<size_t> blocks;
    for (uint64_t r = 0; r < count; ++r) blocks.insert(stored.Rows.BlockOfRow(r));
    if (count == 100) {
      EXPECT_GE(blocks.size(), 20u);
    }
    for (uint32_t c = 0; c < Columns; ++c) EXPECT_EQ(stored.Fields[c].Max_Length, stored.LongestOf(c));
    WalkEveryWay(stored);
  }
}

namespace {

// Row packets that are not the rows of three columns they claim to be; the
// first value of each is longer than any kept before it.
struct Malformed {
  const char* Name;
  Bytes Packet;
};

std::vector<Malformed> MalformedRows() {
  const std::string longer(200, 'x');  // a 1-byte length: the whole-row copy
  const std::string longest(70000, 'y');  // a 3-byte length: value by value
  return {
      {"runs past its end", Concat({LenEncString(longer), LenEncString("b"), {10, 'c', 'c'}})},
      {"runs past its end, long lengths", Concat({LenEncString(longest), LenEncString("b"), {10, 'c'}})},
      {"a length cut short", Concat({LenEncString(longer), LenEncString("b"), {0xFC, 1}})},
      {"bytes left over", Concat({LenEncString(longer), LenEncString("b"), LenEncString("c"), {'!'}})},
      {"bytes left over, long lengths",
       Concat({LenEncString(longest), LenEncString("b"), LenEncString("c"), {'!'}})},
      {"a value missing", Concat({LenEncString(longer), LenEncString("b")})},
      {"empty", {}},
  };
}

}  // namespace

TEST(StoredRows, ARefusedRowIsNotKeptAndLeavesMaxLength) {
  const NamedShape& shape = Shapes[3];  // values of 1, 300 and 2 bytes
  for (const Malformed& bad : MalformedRows()) {
    for (uint64_t count : {0, 1, 15, 16, 17}) {
      SCOPED_TRACE(std::string(bad.Name) + " after " + std::to_string(count) + " rows");
      StoredRows stored(&shape, count, 1 << 20);
      EXPECT_FALSE(stored.Rows.AddRow(bad.Packet.data(), static_cast<uint32_t>(bad.Packet.size()),
                                      stored.Fields.data()));
      EXPECT_EQ(stored.Rows.Count(), count);
      for (uint32_t c = 0; c < Columns; ++c) EXPECT_EQ(stored.Fields[c].Max_Length, stored.LongestOf(c));
      // The next row goes where the refused one would have.
      const Bytes next = RowPacket(shape.Lengths, count);
      EXPECT_TRUE(stored.Rows.AddRow(next.data(), static_cast<uint32_t>(next.size()), stored.Fields.data()));
      stored.Kinds.push_back(shape.Lengths);
      WalkEveryWay(stored);
    }
  }
}

TEST(StoredRows, ClearDropsTheRowsAndMaxLength) {
  StoredRows stored(nullptr, 40, 4096);
  stored.Rows.Clear(stored.Fields.data());
  EXPECT_EQ(stored.Rows.Count(), 0u);
  for (const TMysqlField& field : stored.Fields) EXPECT_EQ(field.Max_Length, 0u);
  // The store takes rows again, from its own block on.
  const Bytes packet = RowPacket(Shapes[0].Lengths, 0);
  ASSERT_TRUE(stored.Rows.AddRow(packet.data(), static_cast<uint32_t>(packet.size()), stored.Fields.data()));
  stored.Kinds = {Shapes[0].Lengths};
  WalkEveryWay(stored);
}

// A used result's row: parsed where it lies, or copied first; a row held in
// place is copied out before its bytes are reused. Every shape, each after
// a row with NULLs, whose marks must not stay.
TEST(StreamRow, EveryShapeInPlaceAndCopied) {
  Row row;
  TMysqlStreamRow stream(row.Arrays, 16 << 10);
  const Shape nulls = Shapes[11].Lengths;
  uint64_t number = 0;
  for (const NamedShape& shape : Shapes) {
    SCOPED_TRACE(shape.Name);
    for (const Shape* kind : {&nulls, &shape.Lengths}) {
      const uint64_t r = number++;
      const Bytes packet = RowPacket(*kind, r);
      ASSERT_TRUE(stream.ReplaceRow(packet.data(), static_cast<uint32_t>(packet.size())));
      ExpectRow(row, *kind, r);
      // In place: the packet with the zero behind it, as the read-ahead has it.
      Bytes inPlace = packet;
      inPlace.push_back(0);
      ASSERT_TRUE(stream.TakeRowInPlace(inPlace.data(), static_cast<uint32_t>(packet.size())));
      EXPECT_TRUE(stream.HoldsRowInPlace());
      ExpectRow(row, *kind, r);
      ASSERT_TRUE(stream.KeepRowInPlace());
      EXPECT_FALSE(stream.HoldsRowInPlace());
      std::fill(inPlace.begin(), inPlace.end(), '#');
      ExpectRow(row, *kind, r);
    }
  }
}

TEST(StreamRow, AMalformedRowIsRefusedAndClearsTheRow) {
  Row row;
  TMysqlStreamRow stream(row.Arrays, 16 << 10);
  for (const Malformed& bad : MalformedRows()) {
    SCOPED_TRACE(bad.Name);
    const Bytes good = RowPacket(Shapes[7].Lengths, 0);
    ASSERT_TRUE(stream.ReplaceRow(good.data(), static_cast<uint32_t>(good.size())));
    EXPECT_FALSE(stream.ReplaceRow(bad.Packet.data(), static_cast<uint32_t>(bad.Packet.size())));
    ExpectRow(row, Shape{0, 0, 0}, 0);
    Bytes inPlace = bad.Packet;
    inPlace.push_back(0);
    EXPECT_FALSE(stream.TakeRowInPlace(inPlace.data(), static_cast<uint32_t>(bad.Packet.size())));
    EXPECT_FALSE(stream.HoldsRowInPlace());
  }
}
