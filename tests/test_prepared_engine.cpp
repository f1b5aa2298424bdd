// The prepared statements' engine without a socket: the preparation's
// answers fed to their reader packet by packet and through the framer cut
// at every byte; binary rows of every column type written as text rows,
// and the malformed ones refused; executions' answers with binary rows
// through the answer reader; the execution's arguments byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FramedAnswer.h"
#include "Layout41.h"
#include "uMysqlEngine_Answer.h"
#include "uMysqlEngine_BinaryRow.h"
#include "uMysqlEngine_Execute.h"
#include "uMysqlEngine_Statement.h"
#include "uMysqlRowCursor.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// The preparation's reader with the settings a client holds.
struct Preparation {
  // The default limit of 0 means no bound: the tables below run with it and their descriptors are
  // kept. Start has to come before the first Feed.
  explicit Preparation(uint64_t maxResultBytes = 0) : MaxResultBytes(maxResultBytes) { Reader.Start(); }
  const TMysqlLayout* Layout = &TMysqlLayout::Layout41;
  uint32_t ServerCapabilities = ClientLongFlag | ClientProtocol41;
  uint64_t MaxResultBytes;
  uint32_t ServerStatus = 0;
  uint32_t WarningCount = 0;
  // Declared after the settings it is built from, since members are initialised in the order of
  // declaration; higher up it would be given members not yet set. The reader reports back through
  // this context, which is how Log finds the warning count in WarningCount.
  TMysqlPrepareReader Reader{TPrepareContext{Layout, ServerCapabilities, MaxResultBytes, ServerStatus, WarningCount}};

  // Hands a packet on only while the reader asks for one. A packet that comes when it asks for
  // none is dropped and remembered, so Log shows an answer that was longer than the reader took.
  void Feed(const uint8_t* payload, uint32_t length) {
    if (!Reader.NeedsPacket()) {
      FExtra = true;
      return;
    }
    Reader.Feed(payload, length);
  }
  // What the reader made of the packets, as text.
  std::string Log() {
    // One line of text for the whole outcome, so that a table row can state it and a failed
    // comparison shows it in full. An answer that stopped too early reads "need".
    std::string log;
    switch (Reader.State()) {
      case TPrepareState::Done: {
        log = "id " + std::to_string(Reader.StatementId()) + ", " + std::to_string(Reader.ParamCount()) +
              " params, columns(";
        // The opening parenthesis as last character marks the first name, which gets no comma:
        // "columns(" becomes "columns(a" and then "columns(a,b".
        for (const TMysqlField& f : Reader.Columns()) log += (log.back() == '(' ? "" : ",") + f.Name;
        log += "), warnings " + std::to_string(WarningCount);
        break;
      }
      case TPrepareState::Failed:
        log = Reader.Fault() == TPrepareFault::Malformed   ? "malformed"
              : Reader.Fault() == TPrepareFault::OverLimit ? "over limit"
                                                            : "read failed";
        break;
      default:
        log = "need";
    }
    // The suffix goes on every outcome, so an expected text without it also asserts that no packet
    // came after the reader had stopped asking.
    return FExtra ? log + " extra" : log;
  }

 private:
  bool FExtra = false;
};

struct PrepareCase {
  const char* Name;
  std::vector<Bytes> Packets;
  const char* Expected;
};

// The table serves both the packet by packet test and the cut test, so a case added here runs in
// both. The malformed answers end at the packet at fault.
std::vector<PrepareCase> Preparations() {
  // One descriptor stands for every placeholder, as the expected texts name only the columns.
  const Bytes p = Column41("?", FieldTypeVarString);
  // PrepareOk takes the number, the columns, the placeholders and the warnings: (1, 2, 0, 3) reads
  // as id 1, 0 params, two columns, 3 warnings. The placeholders' descriptors come before the
  // columns', and a group announced as empty has no end marker. The number is little-endian, so
  // 0x01020304 comes back as 16909060. The short form of 9 bytes is a 0, four bytes of number and
  // two of each count; with 8 bytes it is refused.
  return {
      {"no placeholders, no columns", {PrepareOk(7, 0, 0)}, "id 7, 0 params, columns(), warnings 0"},
      {"two columns", {PrepareOk(1, 2, 0, 3), Column41("a", 3), Column41("b", 253), EndMarker41()},
       "id 1, 0 params, columns(a,b), warnings 3"},
      {"placeholders and columns", {PrepareOk(0x01020304, 1, 2), p, p, EndMarker41(), Column41("x", 8), EndMarker41()},
       "id 16909060, 2 params, columns(x), warnings 0"},
      {"placeholders only", {PrepareOk(2, 0, 1), p, EndMarker41()}, "id 2, 1 params, columns(), warnings 0"},
      {"without warnings (9 bytes)", {Bytes{0, 5, 0, 0, 0, 0, 0, 0, 0}}, "id 5, 0 params, columns(), warnings 0"},
      {"cut off among the columns", {PrepareOk(1, 2, 0), Column41("a", 3)}, "need"},
      // Hostile answers.
      {"first packet short", {Bytes{0, 1, 0, 0, 0, 1, 0, 0}}, "malformed"},
      {"first byte not 0", {Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}, "malformed"},
      {"more columns than announced", {PrepareOk(1, 1, 0), Column41("a", 3), Column41("b", 3)}, "malformed"},
      {"fewer columns than announced", {PrepareOk(1, 2, 0), Column41("a", 3), EndMarker41()}, "malformed"},
      {"more placeholders than announced", {PrepareOk(1, 0, 1), p, p}, "malformed"},
      {"fewer placeholders than announced", {PrepareOk(1, 0, 2), p, EndMarker41()}, "malformed"},
      {"a field packet short", {PrepareOk(1, 1, 0), Bytes{3, 'd', 'e', 'f', 1}}, "malformed"},
      {"a placeholder's field packet short", {PrepareOk(1, 0, 1), Bytes{3, 'd', 'e'}}, "malformed"},
      {"end marker cut short", {PrepareOk(1, 1, 0), Column41("a", 3), Bytes{254, 0}}, "malformed"},
      {"nothing after the end", {PrepareOk(1, 0, 0), OkPacket41()}, "id 1, 0 params, columns(), warnings 0 extra"},
  };
}

TEST(PrepareReader, AnswersPacketByPacket) {
  for (const PrepareCase& k : Preparations()) {
    SCOPED_TRACE(k.Name);
    Preparation prep;
    for (const Bytes& packet : k.Packets) prep.Feed(packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_EQ(prep.Log(), k.Expected);
  }
}

TEST(PrepareReader, AnswersThroughTheFramerCutAtEveryByte) {
  for (const PrepareCase& k : Preparations()) {
    SCOPED_TRACE(k.Name);
    // Both ends are included, so the answer also arrives whole, with the cut before its first byte
    // or after its last.
    for (size_t cut = 0; cut <= WireBytes(k.Packets); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      // A new reader for every cut, since the state and the extra mark of the last run would
      // otherwise carry over.
      Preparation prep;
      FeedFramedAnswer(k.Packets, cut, [&](const uint8_t* payload, uint32_t length) { prep.Feed(payload, length); });
      // ASSERT rather than EXPECT: the first cut that fails ends the test instead of repeating the
      // same failure for the cuts that follow.
      ASSERT_EQ(prep.Log(), k.Expected);
    }
  }
}

// The descriptors' bytes past MaxResultBytes: read to their end marker (the
// stream stays in step), none kept.
TEST(PrepareReader, MaxResultBytesBoundsTheDescriptors) {
  const std::vector<Bytes> packets = {PrepareOk(1, 2, 0), Column41("a", 3), Column41("b", 3), EndMarker41()};
  // Two totals are held against the limit: the memory of the descriptor records and the bytes of
  // the descriptor packets.
  const uint64_t records = 2 * sizeof(TMysqlField);
  const uint64_t bytes = packets[1].size() + packets[2].size();
  // One byte below either total is over the limit. The larger of the two is enough, which shows
  // that the totals are not added together and that reaching the limit exactly is allowed.
  const std::pair<uint64_t, const char*> cases[] = {
      {records - 1, "over limit"}, {bytes - 1, "over limit"}, {std::max(records, bytes), "id 1, 0 params, columns(a,b), warnings 0"}};
  for (const auto& [limit, expected] : cases) {
    SCOPED_TRACE(limit);
    Preparation prep(limit);
    for (const Bytes& packet : packets) prep.Feed(packet.data(), static_cast<uint32_t>(packet.size()));
    // "over limit" without " extra" is the proof that the reader went on asking for packets up to
    // the end marker after the limit was passed.
    EXPECT_EQ(prep.Log(), expected);
  }
}

// The lowest byte goes first: Le(0xFF800000, 4) gives 00 00 80 FF. Negative integers are passed as
// their two's complement pattern. The count must not exceed 8, as a shift by 64 or more is
// undefined.
Bytes Le(uint64_t value, int bytes) {
  Bytes out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

// Copies the value as it lies in memory, so the bytes match the wire's little-endian floating
// point on a little-endian host.
template <typename T>
Bytes BytesOf(T value) {
  Bytes out(sizeof value);
  std::memcpy(out.data(), &value, sizeof value);
  return out;
}

// The length counts here for ZEROFILL, where a width of 6 turns 42 into "000042"; the other
// columns keep the default and are not padded. For FLOAT and DOUBLE, 31 decimals ask for no fixed
// number of places, while 3 writes 1.5 as "1.500".
TMysqlField Column(uint8_t type, uint32_t flags = 0, uint32_t decimals = 0, uint32_t length = 11) {
  TMysqlField f;
  f.FieldType = type;
  f.Flags = flags;
  f.Decimals = decimals;
  f.Length = length;
  return f;
}

// The text row of one value as a text (its length-coded form undone), or
// "refused".
std::string OneValue(const TMysqlField& field, const Bytes& value, bool null = false) {
  // A row of one column. Its NULL is a bit in the bitmap, set by listing column 0, and not
  // something in the value's bytes.
  const Bytes row = BinaryRow(1, null ? std::vector<uint32_t>{0} : std::vector<uint32_t>{}, value);
  std::string text;
  if (!BinaryRowAsText(row.data(), static_cast<uint32_t>(row.size()), &field, 1, text)) return "refused";
  const auto* pos = reinterpret_cast<const uint8_t*>(text.data());
  uint64_t length = 0;
  const uint32_t taken = DecodeLength(pos, pos + text.size(), length);
  // Tested before the sum below, because NullLength is a mark and not a count of bytes.
  if (length == NullLength) return "NULL";
  // Prefix and value together must make up the whole text, so stray bytes after the value are
  // noticed too.
  EXPECT_EQ(taken + length, text.size());
  return text.substr(taken);
}

// Expected is a std::string and not a pointer because BIT and BLOB values may hold zero bytes,
// where a C string would end.
struct ValueCase {
  const char* Name;
  TMysqlField Field;
  Bytes Value;
  std::string Expected;
};

// Signedness comes from the column's flag: the byte 0x80 in a signed TINY is -128, and 0xFF in an
// unsigned one is 255. INT24 takes four bytes on the wire, already sign-extended. FLOAT keeps six
// significant digits, so 123456789 becomes 123457000. DOUBLE takes the shortest digits that read
// back as the same value, and changes from fixed to exponent form at 1e15 and below 1e-15.
TEST(BinaryRows, EveryColumnTypeAsTheTextProtocolWritesIt) {
  // 300 bytes exceed what a one-byte length can state, which ends at 250, so this value needs the
  // longer prefix.
  const std::string longText(300, 'z');
  // Dates and times start with their own length, and parts left out are zero: a DATETIME of 4
  // bytes is midnight. TIME carries a sign, days and hours apart: 34 days and 22 hours make 34 *
  // 24 + 22 = 838. The fraction is in microseconds and cut to the column's decimals, so 500000
  // with 3 gives ".500"; 39 decimals, as a computed column has them, write the six digits.
  const ValueCase cases[] = {
      {"TINY", Column(FieldTypeTiny), {0x80}, "-128"},
      {"TINY UNSIGNED", Column(FieldTypeTiny, UnsignedFlag), {0xFF}, "255"},
      {"SHORT", Column(FieldTypeShort), Le(0x8000, 2), "-32768"},
      {"SHORT UNSIGNED", Column(FieldTypeShort, UnsignedFlag), Le(0xFFFF, 2), "65535"},
      {"INT24 (four bytes)", Column(FieldTypeInt24), Le(0xFF800000, 4), "-8388608"},
      {"LONG", Column(FieldTypeLong), Le(0x80000000, 4), "-2147483648"},
      {"LONG UNSIGNED", Column(FieldTypeLong, UnsignedFlag), Le(0xFFFFFFFF, 4), "4294967295"},
      {"LONGLONG", Column(FieldTypeLongLong), Le(0x8000000000000000, 8), "-9223372036854775808"},
      {"LONGLONG UNSIGNED", Column(FieldTypeLongLong, UnsignedFlag), Le(~0ull, 8), "18446744073709551615"},
      {"ZEROFILL", Column(FieldTypeLong, UnsignedFlag | ZerofillFlag, 0, 6), Le(42, 4), "000042"},
      {"YEAR", Column(FieldTypeYear, UnsignedFlag | ZerofillFlag, 0, 4), Le(2155, 2), "2155"},
      {"FLOAT", Column(FieldTypeFloat, 0, 31), BytesOf(1.5f), "1.5"},
      {"FLOAT(7,3)", Column(FieldTypeFloat, 0, 3), BytesOf(1.5f), "1.500"},
      {"DOUBLE(10,2)", Column(FieldTypeDouble, 0, 2), BytesOf(-2.5), "-2.50"},
      {"FLOAT to six digits", Column(FieldTypeFloat, 0, 31), BytesOf(0.1f), "0.1"},
      {"FLOAT of 1/3", Column(FieldTypeFloat, 0, 31), BytesOf(1.0f / 3.0f), "0.333333"},
      {"FLOAT rounded, fixed", Column(FieldTypeFloat, 0, 31), BytesOf(123456789.0f), "123457000"},
      {"FLOAT past 1e15", Column(FieldTypeFloat, 0, 31), BytesOf(3.4e38f), "3.4e38"},
      {"DOUBLE", Column(FieldTypeDouble, 0, 31), BytesOf(0.1), "0.1"},
      {"DOUBLE exact", Column(FieldTypeDouble, 0, 31), BytesOf(1.0 / 3.0), "0.3333333333333333"},
      {"DOUBLE of 17 digits", Column(FieldTypeDouble, 0, 31), BytesOf(123456789.12345679), "123456789.12345679"},
      {"DOUBLE 1e14, fixed", Column(FieldTypeDouble, 0, 31), BytesOf(1e14), "100000000000000"},
      {"DOUBLE 1e15, exponent", Column(FieldTypeDouble, 0, 31), BytesOf(1e15), "1e15"},
      {"DOUBLE of 17 digits past 1e15", Column(FieldTypeDouble, 0, 31), BytesOf(12345678901234567.0), "1.2345678901234568e16"},
      {"DOUBLE 1e-15, fixed", Column(FieldTypeDouble, 0, 31), BytesOf(1e-15), "0.000000000000001"},
      {"DOUBLE 1e-16, exponent", Column(FieldTypeDouble, 0, 31), BytesOf(-1e-16), "-1e-16"},
      {"DOUBLE smallest normal", Column(FieldTypeDouble, 0, 31), BytesOf(2.2250738585072014e-308), "2.2250738585072014e-308"},
      {"DOUBLE zero", Column(FieldTypeDouble, 0, 31), BytesOf(0.0), "0"},
      {"DOUBLE NaN from a peer", Column(FieldTypeDouble, 0, 31), Le(0x7FF8000000000000, 8), "nan"},
      {"FLOAT infinity from a peer", Column(FieldTypeFloat, 0, 31), Le(0xFF800000, 4), "-inf"},
      {"DECIMAL", Column(FieldTypeNewDecimal), LenEncString("-12.50"), "-12.50"},
      {"DATE", Column(FieldTypeDate), Concat({{4}, Le(2024, 2), {2, 29}}), "2024-02-29"},
      {"DATE zero", Column(FieldTypeDate), {0}, "0000-00-00"},
      {"DATETIME", Column(FieldTypeDateTime), Concat({{7}, Le(1999, 2), {12, 31, 23, 59, 59}}), "1999-12-31 23:59:59"},
      {"DATETIME date only", Column(FieldTypeDateTime), Concat({{4}, Le(2000, 2), {1, 2}}), "2000-01-02 00:00:00"},
      {"DATETIME(6)", Column(FieldTypeDateTime, 0, 6), Concat({{11}, Le(2000, 2), {1, 2, 3, 4, 5}, Le(123456, 4)}),
       "2000-01-02 03:04:05.123456"},
      {"DATETIME(6) without fraction", Column(FieldTypeDateTime, 0, 6), Concat({{7}, Le(2000, 2), {1, 2, 3, 4, 5}}),
       "2000-01-02 03:04:05.000000"},
      {"TIMESTAMP(3)", Column(FieldTypeTimestamp, 0, 3), Concat({{11}, Le(2038, 2), {1, 19, 3, 14, 7}, Le(500000, 4)}),
       "2038-01-19 03:14:07.500"},
      {"computed DATETIME with a fraction", Column(FieldTypeDateTime, 0, 39),
       Concat({{11}, Le(2000, 2), {1, 2, 3, 4, 5}, Le(7, 4)}), "2000-01-02 03:04:05.000007"},
      {"TIME negative past 24 hours", Column(FieldTypeTime), Concat({{8, 1}, Le(34, 4), {22, 59, 59}}), "-838:59:59"},
      {"TIME(6)", Column(FieldTypeTime, 0, 6), Concat({{12, 0}, Le(4, 4), {5, 2, 3}, Le(4, 4)}), "101:02:03.000004"},
      {"TIME zero", Column(FieldTypeTime), {0}, "00:00:00"},
      {"BIT", Column(FieldTypeBit, UnsignedFlag), LenEncString(std::string("\x02\xAA", 2)), std::string("\x02\xAA", 2)},
      {"ENUM", Column(FieldTypeString, EnumFlag), LenEncString("bee"), "bee"},
      {"SET", Column(FieldTypeString, SetFlag), LenEncString("x,z"), "x,z"},
      {"JSON", Column(FieldTypeBlob), LenEncString("{\"k\": 1}"), "{\"k\": 1}"},
      {"BLOB with zeros", Column(FieldTypeBlob, BinaryFlag), LenEncString(std::string("\0\xFF", 2)),
       std::string("\0\xFF", 2)},
      {"VARCHAR of 300", Column(FieldTypeVarString), LenEncString(longText), longText},
      {"empty string", Column(FieldTypeString), {0}, ""},
      {"NULL in a LONGLONG", Column(FieldTypeLongLong), {}, "NULL"},
      {"a NULL column", Column(FieldTypeNull), {}, "NULL"},
      // Malformed values.
      {"integer past the packet", Column(FieldTypeLong), Le(1, 3), "refused"},
      {"DOUBLE past the packet", Column(FieldTypeDouble, 0, 31), Le(1, 7), "refused"},
      {"DATE of 5 bytes", Column(FieldTypeDate), {5, 1, 2, 3, 4, 5}, "refused"},
      {"TIME of 7 bytes", Column(FieldTypeTime), {7, 0, 0, 0, 0, 0, 0, 0}, "refused"},
      {"DATETIME length past the packet", Column(FieldTypeDateTime), {7, 1, 2}, "refused"},
      {"string past the packet", Column(FieldTypeVarString), {5, 'a', 'b'}, "refused"},
      {"string of a NULL length", Column(FieldTypeVarString), {251}, "refused"},
      {"bytes after the last value", Column(FieldTypeTiny), {1, 2}, "refused"},
      {"a value in a NULL column", Column(FieldTypeNull), {0}, "refused"},
  };
  for (const ValueCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // The expected text itself decides whether the bitmap bit is set, so a row expecting "NULL"
    // must have an empty value.
    const bool null = k.Expected == "NULL";
    EXPECT_EQ(OneValue(k.Field, k.Value, null), k.Expected);
  }
}

// The row's frame: the leading 0, the NULL bitmap of (columns + 9) / 8
// bytes with its offset of 2.
TEST(BinaryRows, TheRowsFrameIsChecked) {
  const TMysqlField tiny = Column(FieldTypeTiny);
  // Seven descriptors serve every row below; the count passed along says how many of them are
  // used.
  const std::vector<TMysqlField> seven(7, tiny);
  std::string text;
  // The text is shared between the calls. The comparison below holds only if each conversion
  // starts it afresh, since the row of 6 columns has already written to it.
  auto rowOf = [&](const Bytes& row, uint32_t count) {
    return BinaryRowAsText(row.data(), static_cast<uint32_t>(row.size()), seven.data(), count, text);
  };
  // (6 + 9) / 8 is 1, the largest row that fits in a single bitmap byte.
  EXPECT_TRUE(rowOf(BinaryRow(6, {}, Bytes(6, 1)), 6));  // 6 columns: one bitmap byte
  // (7 + 9) / 8 is 2: column 6 with the offset of 2 is bit 8, the lowest bit of the second byte.
  // Only six value bytes follow, as a NULL has none.
  EXPECT_TRUE(rowOf(BinaryRow(7, {6}, Bytes(6, 1)), 7));  // 7 columns: two bytes
  std::string expected;
  // The literal is split because "\x011" would be read as one long hex escape instead of the
  // length 1 followed by the digit.
  for (int i = 0; i < 6; ++i) expected += "\x01" "1";
  // 0xFB stands in the place of a length and marks the NULL of the seventh column.
  EXPECT_EQ(text, expected + "\xFB");
  // Seven columns need the leading 0 and two bitmap bytes, three in all.
  EXPECT_FALSE(rowOf(Bytes{0, 0}, 7));                                // bitmap too short
  EXPECT_FALSE(rowOf(Bytes{}, 1));                                    // empty packet
  EXPECT_FALSE(rowOf(Bytes{1, 0, 5}, 1));                             // no leading 0
  // Even without columns the bitmap has (0 + 9) / 8 = 1 byte, so these two bytes are a complete
  // row.
  EXPECT_TRUE(rowOf(Bytes{0, 0}, 0));                                 // no columns
}

// An execution's answer through the answer reader with binary rows, stored.
std::string ReadExecution(const std::vector<Bytes>& packets, size_t cut) {
  const TMysqlLayout* layout = &TMysqlLayout::Layout41;
  const uint32_t capabilities = ClientLongFlag | ClientProtocol41;
  const uint64_t limit = 0;
  // The reader reports through these variables, so they are declared before it and outlive it; the
  // counts of an OK answer are read from them at the end.
  uint32_t status = ServerStatusAutocommit, warnings = 0;
  bool more = false;
  uint64_t affected = 0, insertId = 0, extra = 0;
  std::string info;
  TMysqlAnswerReader reader(
      TAnswerContext{layout, capabilities, limit, status, warnings, more, affected, insertId, extra, info});
  reader.Start();
  // Set before the first packet, so that no row can be taken for a text row.
  reader.SetBinaryRows();
  std::vector<TMysqlField> fields;
  std::unique_ptr<TMysqlRowStore> rows;
  FeedFramedAnswer(packets, cut, [&](const uint8_t* payload, uint32_t length) {
    // Packets after the answer's end are passed over without a mark, unlike in Preparation.
    if (!reader.NeedsPacket()) return;
    reader.Feed(payload, length);
    // The array can be made only once the reader knows the number of fields. The test for an empty
    // vector keeps it from being set up twice, and the vector is not resized afterwards, so the
    // pointer given to the reader stays valid.
    if (reader.State() == TAnswerState::Fields && fields.empty()) {
      fields.resize(reader.FieldsCount());
      reader.SetFields(fields.data());
    }
    // The columns are complete and the reader needs a place for the rows. It gets one within the
    // same callback, because the next packet may already be a row.
    if (reader.State() == TAnswerState::Columns) {
      rows = std::make_unique<TMysqlRowStore>(static_cast<uint32_t>(fields.size()), 4096);
      reader.StoreRows(*rows, fields.data());
    }
  });
  if (reader.State() == TAnswerState::Failed)
    return reader.Fault() == TAnswerFault::MalformedRow ? "malformed row" : "failed";
  if (reader.State() != TAnswerState::Done) return "need";
  // No store was made, so the answer had no columns and was a plain OK.
  if (!rows) return "ok " + std::to_string(affected) + "," + std::to_string(insertId);
  const uint32_t count = rows->FieldsCount();
  std::vector<const char*> values(count);
  std::vector<uint32_t> lengths(count);
  std::vector<uint8_t> nulls(count);
  // The cursor fills these arrays in place, so the vectors have their full size before their
  // pointers are taken.
  TMysqlRowArrays arrays{values.data(), lengths.data(), nulls.data(), count};
  TMysqlRowCursor cursor(*rows);
  std::string out;
  for (uint64_t r = 0; r < rows->Count(); ++r) {
    cursor.Load(r, arrays);
    // Columns are parted by "|" and rows by ",". Two rows 7, x and NULL, empty come out as
    // "7|x,NULL|", which keeps NULL apart from the empty string. A null pointer is replaced by "",
    // as a std::string must not be built from one.
    for (uint32_t c = 0; c < count; ++c)
      out += (c > 0 ? "|" : r > 0 ? "," : "") +
             (nulls[c] ? std::string("NULL") : std::string(values[c] ? values[c] : "", lengths[c]));
  }
  return "rows[" + out + "]";
}

TEST(ExecutionAnswers, BinaryRowsThroughTheAnswerReaderCutAtEveryByte) {
  // The first packet of an answer with rows: the number of columns, here 2.
  const Bytes header{2};
  const Bytes a = Column41("a", FieldTypeLong), b = Column41("b", FieldTypeVarString);
  // In the last case column 1 is NULL, so the row carries just the LONG of column 0, with two of
  // its four bytes.
  const struct {
    const char* Name;
    std::vector<Bytes> Packets;
    const char* Expected;
  } cases[] = {
      {"OK", {OkPacket41(3, 9)}, "ok 3,9"},
      {"two rows, a NULL", {header, a, b, EndMarker41(), BinaryRow(2, {}, Concat({Le(7, 4), LenEncString("x")})),
                            BinaryRow(2, {0}, LenEncString("")), EndMarker41()},
       "rows[7|x,NULL|]"},
      {"no rows", {header, a, b, EndMarker41(), EndMarker41()}, "rows[]"},
      // Hostile rows.
      {"lengths past the packet", {header, a, b, EndMarker41(), BinaryRow(2, {}, Concat({Le(7, 4), {9, 'x'}}))},
       "malformed row"},
      {"NULL bitmap too short", {header, a, b, EndMarker41(), Bytes{0}}, "malformed row"},
      {"a value short", {header, a, b, EndMarker41(), BinaryRow(2, {1}, Le(7, 2))}, "malformed row"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    for (size_t cut = 0; cut <= WireBytes(k.Packets); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      ASSERT_EQ(ReadExecution(k.Packets, cut), k.Expected);
    }
  }
}

// The execution's arguments: the number, no cursor, one iteration, the
// NULL bitmap, the types (with the unsigned flag), the values; a
// placeholder with long data sends its type only.
TEST(ExecutionArguments, ByteForByte) {
  // One value for each wire type written, and a TIME of 25 hours, which has to be split into 1 day
  // and 1 hour.
  const std::vector<TMysqlValue> values = {
      int8_t{-1},  uint16_t{2}, 0.5, "ab", TMysqlValue::Bytes("\x01"), nullptr, TMysqlDateTime{2024, 2, 29},
      TMysqlTime{true, 25, 1, 2, 3}, "long"};
  std::vector<uint8_t> longData(values.size(), 0);
  // Marks placeholder 8, the text "long": its type 254 stands in the list, but no bytes of it
  // follow the TIME.
  longData[8] = 1;
  std::string out;
  AppendExecute(0x0A0B0C0D, values, longData, out);
  // Nine placeholders take (9 + 7) / 8 = 2 bitmap bytes, without the offset of 2 that rows have,
  // so placeholder 5 is bit 5, 0x20. A type takes two bytes, the second 0x80 for unsigned.
  // Integers travel as 8 bytes whatever their C++ type, so int8_t -1 becomes eight bytes of FF.
  // The date without a time takes the 4-byte form, and the TIME takes 12 bytes because of its 3
  // microseconds.
  const Bytes expected = Concat({
      Le(0x0A0B0C0D, 4), {0}, Le(1, 4),
      {0x20, 0x00},  // NULL: placeholder 5
      {1},
      {8, 0, 8, 0x80, 5, 0, 254, 0, 252, 0, 6, 0, 12, 0, 11, 0, 254, 0},
      Le(~0ull, 8), Le(2, 8), BytesOf(0.5), {2, 'a', 'b'}, {1, 1},
      {4}, Le(2024, 2), {2, 29},
      {12, 1}, Le(1, 4), {1, 1, 2}, Le(3, 4),
  });
  EXPECT_EQ(Hex(Bytes(out.begin(), out.end())), Hex(expected));
  // Emptied so that the second comparison sees the second call's bytes alone.
  out.clear();
  // Without placeholders the packet ends after the iteration count: no bitmap, no types and no
  // values.
  AppendExecute(1, {}, {}, out);
  EXPECT_EQ(Hex(Bytes(out.begin(), out.end())), Hex(Concat({Le(1, 4), {0}, Le(1, 4)})));
}

}  // namespace
