// The answer reader alone, over arbitrary packets in both layouts. Byte 0:
// options (bit 0 the 4.1 layout, bit 1 a MaxResultBytes of 256, bit 2 the
// descriptors never made, bit 3 the answer dropped from its start up to two
// end markers); then packets, each a 2-byte length and its bytes. The reader
// is driven as the client drives it (file requests answered, failed when
// the name's first byte is odd; descriptors made; rows stored; the next
// result started when one follows); its states stay consistent: a stopped
// reader takes no more, a failure has a fault, the rows stored parse.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "packets.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlRowCursor.h"

using namespace wirecask;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TConnection {
  const TMysqlLayout* Layout = &TMysqlLayout::Layout323;
  uint32_t ServerCapabilities = ClientLongFlag | ClientTransactions;
  uint64_t MaxResultBytes = 0;
  uint32_t ServerStatus = ServerStatusAutocommit;
  uint32_t WarningCount = 0;
  bool MoreResults = false;
  uint64_t AffectedRows = 0;
  uint64_t LastInsertId = 0;
  uint64_t ExtraInfo = 0;
  std::string Info;
  TMysqlAnswerReader Reader{TAnswerContext{Layout, ServerCapabilities, MaxResultBytes, ServerStatus, WarningCount,
                                           MoreResults, AffectedRows, LastInsertId, ExtraInfo, Info}};
};

// Every stored row loads, each value inside the store's bytes.
void WalkRows(const TMysqlRowStore& rows) {
  const uint32_t columns = rows.FieldsCount();
  std::vector<const char*> values(columns);
  std::vector<uint32_t> lengths(columns);
  std::vector<uint8_t> nulls(columns);
  TMysqlRowArrays arrays{values.data(), lengths.data(), nulls.data(), columns};
  TMysqlRowCursor cursor(rows);
  for (uint64_t r = 0; r < rows.Count(); ++r) {
    cursor.Load(r, arrays);
    for (uint32_t c = 0; c < columns; ++c)
      if (lengths[c] != 0) Check(values[c][lengths[c]] == 0);
  }
}

class TDriver {
 public:
  TDriver(TConnection& c, bool makeFields) : FC(c), FMakeFields(makeFields) {}

  void Settle() {
    TMysqlAnswerReader& r = FC.Reader;
    for (;;) {
      switch (r.State()) {
        case TAnswerState::File:
          r.FileAnswered(!r.FileName().empty() && (r.FileName()[0] & 1) != 0);
          Check(r.State() == TAnswerState::Header);
          continue;
        case TAnswerState::Fields:
          if (!FFieldsGiven) {
            FFieldsGiven = true;
            FFields.assign(r.FieldsCount(), TMysqlField());
            r.SetFields(FMakeFields ? FFields.data() : nullptr);
          }
          return;
        case TAnswerState::Columns:
          Check(FMakeFields);
          FRows = std::make_unique<TMysqlRowStore>(static_cast<uint32_t>(FFields.size()), 4096);
          r.StoreRows(*FRows, FFields.data());
          return;
        case TAnswerState::Done:
          if (FRows) WalkRows(*FRows);
          FRows.reset();
          FFieldsGiven = false;
          if (!FC.MoreResults) return;
          FC.MoreResults = false;
          r.Start();
          return;
        case TAnswerState::Failed:
          Check(r.Fault() != TAnswerFault::None);
          if (r.Fault() == TAnswerFault::OverLimit) Check(r.DropsLeft() == 1 || r.DropsLeft() == 2);
          if (FRows) FRows->Clear(FFields.data());
          return;
        default:
          return;
      }
    }
  }

  void Feed(const uint8_t* payload, uint32_t length) {
    TMysqlAnswerReader& r = FC.Reader;
    if (!r.NeedsPacket()) {
      const TAnswerState before = r.State();
      Check(r.Feed(payload, length) == before);  // a stopped reader takes nothing
      return;
    }
    // A packet the read-ahead would hand out as a row goes that way.
    const bool rowLike = length > 0 && payload[0] != ErrorPacketMarker && payload[0] != EndMarkerByte;
    if (rowLike && r.State() == TAnswerState::Rows && (length & 1) != 0) {
      r.TakeRow(payload, length);
    } else {
      r.Feed(payload, length);
    }
    Settle();
  }

 private:
  TConnection& FC;
  bool FMakeFields;
  bool FFieldsGiven = false;
  std::vector<TMysqlField> FFields;
  std::unique_ptr<TMysqlRowStore> FRows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  TConnection c;
  if (options & 1) c.Layout = &TMysqlLayout::Layout41;
  if (options & 2) c.MaxResultBytes = 256;
  TDriver driver(c, (options & 4) == 0);
  c.Reader.Start();
  if (options & 8) c.Reader.Drop(2);
  driver.Settle();
  fuzz::ForEachPacket(data, size, 1, [&](const uint8_t* payload, uint32_t length) {
    if (length > 0 && payload[0] == ErrorPacketMarker) {
      c.Reader.Fail();  // the packet layer's error state
      Check(c.Reader.State() == TAnswerState::Failed);
      return false;
    }
    driver.Feed(payload, length);
    return true;
  });
  return 0;
}
