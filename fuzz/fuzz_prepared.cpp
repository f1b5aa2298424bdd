// The prepared statements' readers alone, over arbitrary packets. Byte 0:
// options (bit 0 a MaxResultBytes of 256); byte 1: the number of columns
// of the binary rows (up to 8), then a byte per column: its type (the low
// bits of a table of every type) and flags (UNSIGNED, ZEROFILL, decimals);
// then packets, each a 2-byte length and its bytes. The preparation's
// reader takes packets until it stops (a stopped reader takes no more, a
// failure has a fault, Done has as many descriptors as announced); every
// packet after is a binary row: one that is taken is a text row the row
// store takes too, and its values load inside the store's bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "packets.h"
#include "uMysqlEngine_BinaryRow.h"
#include "uMysqlEngine_Statement.h"
#include "uMysqlRowCursor.h"
#include "uMysqlRowStore.h"

using namespace wirecask;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr uint8_t Types[] = {FieldTypeTiny,     FieldTypeShort,      FieldTypeLong,     FieldTypeFloat,
                             FieldTypeDouble,   FieldTypeNull,       FieldTypeTimestamp, FieldTypeLongLong,
                             FieldTypeInt24,    FieldTypeDate,       FieldTypeTime,     FieldTypeDateTime,
                             FieldTypeYear,     FieldTypeBit,        FieldTypeNewDecimal, FieldTypeEnum,
                             FieldTypeBlob,     FieldTypeVarString,  FieldTypeString,   FieldTypeJson};

struct TPreparation {
  const TMysqlLayout* Layout = &TMysqlLayout::Layout41;
  uint32_t ServerCapabilities = ClientLongFlag | ClientProtocol41;
  uint64_t MaxResultBytes = 0;
  uint32_t ServerStatus = 0;
  uint32_t WarningCount = 0;
  TMysqlPrepareReader Reader{TPrepareContext{Layout, ServerCapabilities, MaxResultBytes, ServerStatus, WarningCount}};
};

void FeedPreparation(TPreparation& p, const uint8_t* payload, uint32_t length) {
  TMysqlPrepareReader& r = p.Reader;
  if (!r.NeedsPacket()) {
    const TPrepareState before = r.State();
    Check(r.Feed(payload, length) == before);
    return;
  }
  r.Feed(payload, length);
  if (r.State() == TPrepareState::Failed) Check(r.Fault() != TPrepareFault::None);
}

void CheckRow(const std::vector<TMysqlField>& columns, const uint8_t* payload, uint32_t length) {
  std::string text;
  const auto count = static_cast<uint32_t>(columns.size());
  if (!BinaryRowAsText(payload, length, columns.data(), count, text)) return;
  std::vector<TMysqlField> fields(columns);
  TMysqlRowStore rows(count, 4096);
  Check(rows.AddRow(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), fields.data()));
  std::vector<const char*> values(count);
  std::vector<uint32_t> lengths(count);
  std::vector<uint8_t> nulls(count);
  TMysqlRowArrays arrays{values.data(), lengths.data(), nulls.data(), count};
  TMysqlRowCursor cursor(rows);
  cursor.Load(0, arrays);
  for (uint32_t c = 0; c < count; ++c)
    if (lengths[c] != 0) Check(values[c][lengths[c]] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  TPreparation p;
  if (data[0] & 1) p.MaxResultBytes = 256;
  const size_t count = std::min<size_t>(data[1], 8);
  if (size < 2 + count) return 0;
  std::vector<TMysqlField> columns(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = data[2 + i];
    columns[i].FieldType = Types[(b & 31) % sizeof Types];
    columns[i].Flags = (b & 32 ? UnsignedFlag : 0) | (b & 64 ? ZerofillFlag : 0);
    columns[i].Decimals = b & 128 ? 6 : 39;
    columns[i].Length = 8;
  }
  p.Reader.Start();
  fuzz::ForEachPacket(data, size, 2 + count, [&](const uint8_t* payload, uint32_t length) {
    if (p.Reader.NeedsPacket())
      FeedPreparation(p, payload, length);
    else
      CheckRow(columns, payload, length);
    return true;
  });
  return 0;
}
