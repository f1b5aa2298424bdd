// The answer reader alone, without a socket: answers of both layouts fed
// packet by packet (OK packets, file requests, result sets, several
// results, malformed packets in every state, the result limit), the same
// answers through the framer cut at every byte, and the drop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeServer.h"
#include "FramedAnswer.h"
#include "Layout41.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlRowCursor.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// The connection's settings and what the answer wrote, as a client holds them.
struct Connection {
  explicit Connection(bool layout41, uint64_t maxResultBytes = 0)
      : Layout(layout41 ? &TMysqlLayout::Layout41 : &TMysqlLayout::Layout323), MaxResultBytes(maxResultBytes) {}
  const TMysqlLayout* Layout;
  uint32_t ServerCapabilities = ClientLongFlag | ClientTransactions;
  uint64_t MaxResultBytes;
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

const char* FaultName(TAnswerFault fault) {
  switch (fault) {
    case TAnswerFault::None: return "none";
    case TAnswerFault::Malformed: return "malformed";
    case TAnswerFault::MalformedRow: return "malformed row";
    case TAnswerFault::NoMemory: return "no memory";
    case TAnswerFault::OverLimit: return "over limit";
    case TAnswerFault::UploadFailed: return "upload failed";
    case TAnswerFault::ReadFailed: return "read failed";
  }
  return "?";
}

// The rows of a stored result as text: values by '|', NULL as "NULL".
std::string RowsText(const TMysqlRowStore& rows, uint32_t columns) {
  std::vector<const char*> values(columns);
  std::vector<uint32_t> lengths(columns);
  std::vector<uint8_t> nulls(columns);
  TMysqlRowArrays arrays{values.data(), lengths.data(), nulls.data(), columns};
  TMysqlRowCursor cursor(rows);
  std::string out;
  for (uint64_t r = 0; r < rows.Count(); ++r) {
    cursor.Load(r, arrays);
    if (r > 0) out += ",";
    for (uint32_t c = 0; c < columns; ++c) {
      if (c > 0) out += "|";
      out += nulls[c] ? std::string("NULL") : std::string(values[c] == nullptr ? "" : values[c], lengths[c]);
    }
  }
  return out;
}

// Drives one reader through the packets handed to it, as the client does:
// a file request answered (failed when the name says "fail"), descriptors
// made for the field packets, the rows stored, the next result started
// when the last one says more follow. What it saw, as text.
class Driver {
 public:
  explicit Driver(Connection& c) : FC(c) { FC.Reader.Start(); }

  void Feed(const uint8_t* payload, uint32_t length) {
    if (!FC.Reader.NeedsPacket()) {
      FLog += " extra";
      return;
    }
    FC.Reader.Feed(payload, length);
    Settle();
  }

  std::string Log() {
    std::string log = FLog;
    if (FC.Reader.NeedsPacket()) log += " need";
    return log.empty() ? log : log.substr(1);
  }

 private:
  void Settle() {
    TMysqlAnswerReader& r = FC.Reader;
    for (;;) {
      switch (r.State()) {
        case TAnswerState::File:
          FLog += " file(" + r.FileName() + ")";
          r.FileAnswered(r.FileName().find("fail") != std::string::npos);
          continue;
        case TAnswerState::Fields:
          if (FFields.size() != r.FieldsCount()) {
            FFields.assign(r.FieldsCount(), TMysqlField());
            r.SetFields(FFields.data());
          }
          return;
        case TAnswerState::Columns: {
          std::string names;
          for (const TMysqlField& f : FFields) names += (names.empty() ? "" : ",") + f.Name;
          FLog += " fields(" + names + ")";
          FRows = std::make_unique<TMysqlRowStore>(static_cast<uint32_t>(FFields.size()), 4096);
          r.StoreRows(*FRows, FFields.data());
          return;
        }
        case TAnswerState::Done:
          if (FRows) {
            FLog += " rows[" + RowsText(*FRows, static_cast<uint32_t>(FFields.size())) + "]";
          } else {
            FLog += " ok(" + std::to_string(FC.AffectedRows) + "," + std::to_string(FC.LastInsertId) + "," +
                    std::to_string(FC.ServerStatus) + "," + std::to_string(FC.WarningCount) +
                    (FC.Info.empty() ? "" : ",'" + FC.Info + "'") + ")";
          }
          FFields.clear();
          FRows.reset();
          if (!FC.MoreResults) return;
          FLog += " more";
          FC.MoreResults = false;
          r.Start();
          return;
        case TAnswerState::Failed:
          FLog += std::string(" fail(") + FaultName(r.Fault()) + ")";
          return;
        default:
          return;
      }
    }
  }

  Connection& FC;
  std::vector<TMysqlField> FFields;
  std::unique_ptr<TMysqlRowStore> FRows;
  std::string FLog;
};

std::string FeedPackets(bool layout41, const std::vector<Bytes>& packets, uint64_t maxResultBytes = 0) {
  Connection c(layout41, maxResultBytes);
  Driver d(c);
  for (const Bytes& p : packets) d.Feed(p.data(), static_cast<uint32_t>(p.size()));
  return d.Log();
}

// The same answer through the framer, cut at `cut`.
std::string FeedFramed(bool layout41, const std::vector<Bytes>& packets, size_t cut) {
  Connection c(layout41);
  Driver d(c);
  FeedFramedAnswer(packets, cut, [&](const uint8_t* payload, uint32_t length) { d.Feed(payload, length); });
  return d.Log();
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes FileRequest(const std::string& name) { return Concat({{251}, Text(name)}); }

struct AnswerCase {
  const char* Name;
  bool Layout41;
  std::vector<Bytes> Packets;
  const char* Expected;
};

std::vector<AnswerCase> Answers() {
  const uint16_t more = ServerStatusAutocommit | ServerMoreResultsExist;
  std::vector<AnswerCase> cases = {
      {"OK", false, {OkPacket(3, 7, 2)}, "ok(3,7,2,0)"},
      {"OK with info", false, {OkPacket(3, 0, 2, "Records: 3  Duplicates: 0")},
       "ok(3,0,2,0,'Records: 3  Duplicates: 0')"},
      {"OK without status", false, {{0, 1, 0}}, "ok(1,0,2,0)"},
      {"OK of 4.1 with warnings", true, {OkPacket41(2, 5, 2, 4, "Rows matched: 2")},
       "ok(2,5,2,4,'Rows matched: 2')"},
      {"one column, no row", false, ResultSet({"a"}, {}), "fields(a) rows[]"},
      {"one column, one row", false, ResultSet({"a"}, {{"1"}}), "fields(a) rows[1]"},
      {"many columns and rows, NULLs", false, ResultSet({"a", "b", "c"}, {{"1", Null, "x"}, {Null, "", Null}, {"3", "4", "5"}}),
       "fields(a,b,c) rows[1|NULL|x,NULL||NULL,3|4|5]"},
      {"4.1 result set", true, ResultSet41({"a", "b"}, {{"1", Null}, {"22", "x"}}), "fields(a,b) rows[1|NULL,22|x]"},
      {"file request, then OK", false, {FileRequest("/tmp/data.txt"), OkPacket(4)}, "file(/tmp/data.txt) ok(4,0,2,0)"},
      {"file request failed, then OK", false, {FileRequest("/tmp/fail.txt"), OkPacket(4)},
       "file(/tmp/fail.txt) fail(upload failed)"},
      {"4.1 several results", true,
       [&] {
         std::vector<Bytes> p = ResultSet41({"a"}, {{"1"}}, more);
         p.push_back(OkPacket41(1, 0, more, 0));
         const std::vector<Bytes> last = ResultSet41({"b"}, {{"2"}, {"3"}});
         p.insert(p.end(), last.begin(), last.end());
         return p;
       }(),
       "fields(a) rows[1] more ok(1,0,10,0) more fields(b) rows[2,3]"},
      {"3.23 has no further results", false, {OkPacket(0, 0, more)}, "ok(0,0,10,0)"},
      // Malformed packets in every state.
      {"header cut short", false, {{252, 1}}, "fail(malformed)"},
      {"header past the most columns", false, {Concat({{253}, {0, 0, 1}})}, "fail(malformed)"},
      {"extra number cut short", false, {{1, 252}}, "fail(malformed)"},
      {"OK cut short", false, {{0, 252}}, "fail(malformed)"},
      {"4.1 OK without its status", true, {{0, 0, 0, 2}}, "fail(malformed)"},
      {"field packet cut short", false, {{1}, {3, 't'}}, "fail(malformed)"},
      {"4.1 field packet cut short", true, {{1}, {3, 'd', 'e', 'f'}}, "fail(malformed)"},
      {"more field packets than announced", false,
       {{1}, FieldPacket("t", "a", 64, 254, 0, 0), FieldPacket("t", "b", 64, 254, 0, 0)}, "fail(malformed)"},
      {"4.1 field end marker cut short", true, {{1}, FieldPacket41("d", "t", "t", "a", "a", 45, 256, 253), {254, 0}},
       "fail(malformed)"},
      {"row with too few values", false, {{2}, FieldPacket("t", "a", 64, 254, 0, 0), FieldPacket("t", "b", 64, 254, 0, 0),
                                          EndMarker(), RowPacket({"1"})},
       "fields(a,b) fail(malformed row)"},
      {"row value past its end", false, {{1}, FieldPacket("t", "a", 64, 254, 0, 0), EndMarker(), {5, 'a'}},
       "fields(a) fail(malformed row)"},
      {"4.1 rows end marker cut short", true,
       {{1}, FieldPacket41("d", "t", "t", "a", "a", 45, 256, 253), EndMarker41(), RowPacket({"1"}), {254, 0, 0}},
       "fields(a) fail(malformed row)"},
      {"answer cut off in the rows", false, ResultSet({"a"}, {{"1"}}, false), "fields(a) need"},
  };
  return cases;
}

TEST(AnswerReader, AnswersPacketByPacket) {
  for (const AnswerCase& k : Answers()) {
    SCOPED_TRACE(k.Name);
    EXPECT_EQ(FeedPackets(k.Layout41, k.Packets), k.Expected);
  }
}

TEST(AnswerReader, AnswersThroughTheFramerCutAtEveryByte) {
  for (const AnswerCase& k : Answers()) {
    SCOPED_TRACE(k.Name);
    for (size_t cut = 0; cut <= WireBytes(k.Packets); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      ASSERT_EQ(FeedFramed(k.Layout41, k.Packets, cut), k.Expected);
    }
  }
}

// The result's own bytes: the descriptors' records and packets, then the
// rows' packets, each counted against MaxResultBytes, with the end markers
// still to come to be dropped.
TEST(AnswerReader, MaxResultBytesStopsAtTheFirstBytePast) {
  const uint64_t descriptors = sizeof(TMysqlField);
  const uint64_t fieldPacket = ResultSet({"a"}, {})[1].size();
  // Rows longer than the descriptors: a limit the descriptors fit in can
  // stop either row.
  const std::string first(2 * (descriptors + fieldPacket), 'x');
  const std::string second(first.size(), 'y');
  const std::vector<Bytes> answer = ResultSet({"a"}, {{first}, {second}});
  const uint64_t row = answer[3].size();
  struct Limit {
    uint64_t Bytes;
    std::string Expected;
    int32_t DropsLeft;
  };
  const Limit limits[] = {
      {descriptors - 1, "fail(over limit)", 2},
      {descriptors + fieldPacket - 1, "fail(over limit)", 2},
      {row - 1, "fields(a) fail(over limit)", 1},
      {2 * row - 1, "fields(a) fail(over limit)", 1},
      {2 * row, "fields(a) rows[" + first + "," + second + "]", 0},
  };
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.Bytes);
    Connection c(false, l.Bytes);
    Driver d(c);
    for (const Bytes& p : answer)
      if (c.Reader.NeedsPacket()) d.Feed(p.data(), static_cast<uint32_t>(p.size()));
    EXPECT_EQ(d.Log(), l.Expected);
    if (c.Reader.State() == TAnswerState::Failed) {
      EXPECT_EQ(c.Reader.DropsLeft(), l.DropsLeft);
    }
  }
}

// Descriptors that could not be made: the field packets are read on, and
// their end marker says so, with the rows still to drop.
TEST(AnswerReader, DescriptorsNotMadeEndInNoMemoryAtTheEndMarker) {
  for (bool layout41 : {false, true}) {
    Connection c(layout41);
    c.Reader.Start();
    const std::vector<Bytes> answer = layout41 ? ResultSet41({"a", "b"}, {}) : ResultSet({"a", "b"}, {});
    EXPECT_EQ(c.Reader.Feed(answer[0].data(), static_cast<uint32_t>(answer[0].size())), TAnswerState::Fields);
    c.Reader.SetFields(nullptr);
    for (size_t i = 1; i <= 2; ++i)
      EXPECT_EQ(c.Reader.Feed(answer[i].data(), static_cast<uint32_t>(answer[i].size())), TAnswerState::Fields);
    EXPECT_EQ(c.Reader.Feed(answer[3].data(), static_cast<uint32_t>(answer[3].size())), TAnswerState::Failed);
    EXPECT_EQ(c.Reader.Fault(), TAnswerFault::NoMemory);
    EXPECT_EQ(c.Reader.DropsLeft(), 1);
  }
}

// A dropped answer ends at its n-th end marker; only the last one (the
// rows') says whether a result follows, and an oversized packet is a row
// only in the rows.
TEST(AnswerReader, DropEndsAtItsEndMarkers) {
  const uint16_t more = ServerStatusAutocommit | ServerMoreResultsExist;
  std::vector<Bytes> answer = ResultSet41({"a"}, {{"1"}, {"2"}}, more);
  answer.erase(answer.begin());
  Connection c(true);
  c.Reader.Start();
  c.Reader.Drop(2);
  EXPECT_EQ(c.Reader.NextOversized(), TOversized::Close);
  size_t fed = 0;
  while (c.Reader.State() == TAnswerState::Dropping) {
    ASSERT_LT(fed, answer.size());
    if (fed == 2) {
      EXPECT_EQ(c.Reader.NextOversized(), TMysqlLayout::Layout41.OversizedRow);
    }
    EXPECT_TRUE(c.Reader.TakeRow(answer[fed].data(), 1)) << "a row is dropped and the next may follow";
    c.Reader.Feed(answer[fed].data(), static_cast<uint32_t>(answer[fed].size()));
    EXPECT_FALSE(c.MoreResults && fed < answer.size() - 1);
    ++fed;
  }
  EXPECT_EQ(fed, answer.size());
  EXPECT_EQ(c.Reader.State(), TAnswerState::Done);
  EXPECT_TRUE(c.MoreResults);
  EXPECT_EQ(c.ServerStatus, more);
}

// The packet layer's failure ends the answer in any state; rows lying in
// the read-ahead go into the store as the packets fed do.
TEST(AnswerReader, ReadFailureAndRowsTakenFromTheReadAhead) {
  Connection c(false);
  c.Reader.Start();
  const std::vector<Bytes> answer = ResultSet({"a"}, {{"1"}, {"2"}});
  std::vector<TMysqlField> fields(1);
  c.Reader.Feed(answer[0].data(), static_cast<uint32_t>(answer[0].size()));
  c.Reader.SetFields(fields.data());
  for (size_t i = 1; i < 3; ++i) c.Reader.Feed(answer[i].data(), static_cast<uint32_t>(answer[i].size()));
  ASSERT_EQ(c.Reader.State(), TAnswerState::Columns);
  TMysqlRowStore rows(1, 4096);
  c.Reader.StoreRows(rows, fields.data());
  EXPECT_EQ(c.Reader.NextOversized(), TMysqlLayout::Layout323.OversizedRow);
  EXPECT_TRUE(c.Reader.TakeRow(answer[3].data(), static_cast<uint32_t>(answer[3].size())));
  EXPECT_TRUE(c.Reader.TakeRow(answer[4].data(), static_cast<uint32_t>(answer[4].size())));
  EXPECT_EQ(RowsText(rows, 1), "1,2");
  EXPECT_EQ(fields[0].Max_Length, 1u);
  c.Reader.Fail();
  EXPECT_EQ(c.Reader.State(), TAnswerState::Failed);
  EXPECT_EQ(c.Reader.Fault(), TAnswerFault::ReadFailed);
  EXPECT_FALSE(c.Reader.NeedsPacket());
}

// A result set opens a transaction while autocommit is off, and its extra
// number is kept.
TEST(AnswerReader, ResultHeaderSetsTheTransactionFlagAndExtraInfo) {
  Connection c(false);
  c.ServerStatus = 0;
  c.Reader.Start();
  const Bytes header{1, 9};
  EXPECT_EQ(c.Reader.Feed(header.data(), 2), TAnswerState::Fields);
  EXPECT_EQ(c.ServerStatus, ServerStatusInTrans);
  EXPECT_EQ(c.ExtraInfo, 9u);
  EXPECT_TRUE(c.Reader.ResultSetAnnounced());
  EXPECT_EQ(c.Reader.FieldsCount(), 1u);
}

}  // namespace
