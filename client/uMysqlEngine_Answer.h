// The answer to a statement as explicit states: TMysqlAnswerReader is given
// the answer's packets one at a time and keeps in itself where the answer
// stands (its header, a file request, the field packets, the rows, the end
// marker, the result after it). It never reads the transport: its state
// says what it needs next (a packet, the caller's action on a file request
// or on the descriptors read, or nothing: done or failed).
//
// Error packets never reach it: the packet layer turns them (and a lost
// stream) into the connection's error state, and the caller that reads no
// packet stops feeding the reader (Fail says so). Every other packet is fed
// as SafeRead hands it out (payload and length), or as a row lying whole in
// the read-ahead (TakeRow).
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "uMysqlCT.h"
#include "uMysqlClient.h"
#include "uMysqlClient_Answers.h"
#include "uMysqlClient_Answers41.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlEngine_Layout.h"
#include "uMysqlNet.h"
#include "uMysqlRowStore.h"

namespace wirecask {

// The answer reader's own helpers.
namespace answer_detail {

// Type 246 is DECIMAL as servers since 5.0 send it.
inline bool IsNumericType(uint8_t type, uint32_t length) {
  if (type == 13 || type == 246) return true;
  if (type > 9) return false;
  return type != 7 || length == 14 || length == 8;
}

// One field packet in the connection's layout, the numeric flag added.
inline bool UnpackAnyField(const uint8_t* payload, uint32_t length, const TMysqlLayout& layout, bool longFlag,
                    TMysqlField& field) {
  const TPacketCursor cursor(payload, payload + length);
  const bool parsed = layout.FieldForm == TFieldForm::Named ? ParseField41(cursor, field)
                                                           : ParseField(cursor, longFlag, field);
  if (!parsed) return false;
  if (IsNumericType(field.FieldType, field.Length)) field.Flags |= NumericFlag;
  return true;
}

}  // namespace answer_detail

enum class TAnswerState : uint8_t {
  Header,    // needs the answer's first packet (an OK packet, a result header, a file request)
  File,      // a file request (FileName): the caller answers it, then FileAnswered
  Fields,    // needs field packets up to their end marker (into SetFields' descriptors)
  Columns,   // the descriptors are in: the caller takes them, then StoreRows or Drop
  Rows,      // needs rows (into StoreRows' store) up to their end marker
  Dropping,  // needs packets, dropped up to DropsLeft end markers
  Done,      // an OK packet, or the end marker that closed the rows or the drop
  Failed,    // Fault says why
};

enum class TAnswerFault : uint8_t {
  None,
  Malformed,     // an answer that does not parse (the stream's place is unknown)
  MalformedRow,  // the same inside the rows: the descriptors stay good
  NoMemory,      // memory ran out with the packet read whole: the stream is in step
                 // (DropsLeft end markers to come)
  OverLimit,     // the bytes held pass MaxResultBytes (Held, DropsLeft end markers to come)
  UploadFailed,  // a file request's upload failed; the header after it was read
  ReadFailed,    // no packet could be read (the packet layer's error stands)
};

// Where the reader reads the connection's settings and writes what the
// answer says: references into the client (or a test's record).
struct TAnswerContext {
  const TMysqlLayout* const& Layout;
  const uint32_t& ServerCapabilities;
  const uint64_t& MaxResultBytes;
  uint32_t& ServerStatus;
  uint32_t& WarningCount;
  bool& MoreResults;
  uint64_t& AffectedRows;
  uint64_t& LastInsertId;
  uint64_t& ExtraInfo;
  std::string& Info;
};

class TMysqlAnswerReader {
 public:
  explicit TMysqlAnswerReader(const TAnswerContext& context) : FContext(context) {}
  TMysqlAnswerReader(const TMysqlAnswerReader&) = delete;
  TMysqlAnswerReader& operator=(const TMysqlAnswerReader&) = delete;

  // A new answer: its first packet comes next (its rows text rows).
  void Start();
  // The rows of this answer are in the binary format (an executed
  // statement's): each is kept as the text row of its values
  // (uMysqlEngine_BinaryRow.h). Set after Start.
  void SetBinaryRows() { FBinaryRows = true; }
  // A result set of `count` columns (a result header read, or one the
  // caller read itself, without Start): field packets come next, or OverLimit when their
  // descriptors alone pass MaxResultBytes, Malformed past MaxFieldsCount.
  TAnswerState ExpectFields(uint32_t count);
  // The descriptors the field packets go into (`count` made empty), or null
  // when they could not be made: the packets are read on, and the end marker
  // gives NoMemory.
  void SetFields(TMysqlField* fields);
  // The descriptors are taken: the rows go into `rows` (Max_Length raised in
  // `fields`).
  void StoreRows(TMysqlRowStore& rows, TMysqlField* fields);
  // Whatever the state, the packets from here are dropped up to
  // `endMarkers` end markers (2 before the field packets' end, 1 before the
  // rows').
  void Drop(int32_t endMarkers);
  // The file request has been answered (`failed`: with an error of the
  // caller's); the server's next header comes next.
  void FileAnswered(bool failed);
  // No packet could be read: the answer ends there.
  void Fail() { Stop(TAnswerFault::ReadFailed); }

  // One packet (no error packet) in the states that need one.
  TAnswerState Feed(const uint8_t* payload, uint32_t length);
  // Feed in the state known to be Header, Fields or Rows (the blocking
  // loops).
  TAnswerState FeedHeader(const uint8_t* payload, uint32_t length) { return ReadHeader(payload, length); }
  TAnswerState FeedField(const uint8_t* payload, uint32_t length) { return ReadField(payload, length); }
  TAnswerState FeedRow(const uint8_t* payload, uint32_t length) { return ReadRowsEnd(payload, length); }
  // A row into the store in Rows (TakeRow's way there): false when it
  // failed (the state says how).
  bool StoreRow(const uint8_t* payload, uint32_t length);
  // A row lying whole in the read-ahead (never an end marker nor an error
  // packet: TMysqlNet::TakeRows), in Rows or Dropping; true when the next
  // may follow.
  bool TakeRow(const uint8_t* payload, uint32_t length);

  // An end marker in the connection's layout: 1 (its warnings and status
  // taken and, ending rows, whether another result follows), 0 for another
  // packet, -1 for a 4.1 end marker cut short.
  int32_t EndMarkerAt(const uint8_t* payload, int32_t length, bool rowsEnd);
  // An OK packet after its leading 0 in the connection's layout, its
  // status (and warnings) taken; false when it is malformed.
  bool ParseOk(TPacketCursor cursor, TOkPacket& ok);
  // How the packet layer treats an oversized packet read next.
  TOversized NextOversized() const {
    return FState == TAnswerState::Rows || (FState == TAnswerState::Dropping && FDropsLeft == 1)
               ? FLayout->OversizedRow
               : TOversized::Close;
  }

  TAnswerState State() const { return FState; }
  TAnswerFault Fault() const { return FFault; }
  bool NeedsPacket() const {
    return FState == TAnswerState::Header || FState == TAnswerState::Fields || FState == TAnswerState::Rows ||
           FState == TAnswerState::Dropping;
  }
  // The header read last announced a result set (also when it failed after).
  bool ResultSetAnnounced() const { return FResultSet; }
  const std::string& FileName() const { return FFileName; }
  int32_t FileRequests() const { return FFileRequests; }
  uint32_t FieldsCount() const { return FFieldsCount; }
  uint64_t Held() const { return FHeld; }  // counted under a limit only
  int32_t DropsLeft() const { return FDropsLeft; }

 private:
  // Inline into the blocking path's one call, the statement's first packet.
  __attribute__((always_inline)) TAnswerState ReadHeader(const uint8_t* payload, uint32_t length);
  TAnswerState ReadOk(const uint8_t* pos, const uint8_t* end);
  TAnswerState ReadField(const uint8_t* payload, uint32_t length);
  TAnswerState DropPacket(const uint8_t* payload, uint32_t length);
  TAnswerState Stop(TAnswerFault fault) {
    FFault = fault;
    FState = TAnswerState::Failed;
    return FState;
  }
  TAnswerState ReadRowsEnd(const uint8_t* payload, uint32_t length);
  bool AddRow(const uint8_t* payload, uint32_t length);
  bool StoreBinaryRow(const uint8_t* payload, uint32_t length);

  TAnswerContext FContext;
  // Read from the context as an answer (or a drop) starts, or its field
  // packets or rows: the path of every statement reads them here.
  const TMysqlLayout* FLayout = &TMysqlLayout::Layout323;
  uint64_t FMaxResultBytes = 0;
  bool FLongFlag = false;
  TAnswerState FState = TAnswerState::Done;
  TAnswerFault FFault = TAnswerFault::None;
  bool FResultSet = false;
  bool FUploadFailed = false;
  bool FBinaryRows = false;
  std::string FRowText;  // a binary row as text (SetBinaryRows)
  int32_t FFileRequests = 0;
  int32_t FDropsLeft = 0;
  uint32_t FFieldsCount = 0;
  uint32_t FReceived = 0;
  uint64_t FHeld = 0;  // under a limit: the bytes of the descriptors, or of the rows, as received
  TMysqlField* FFields = nullptr;
  TMysqlRowStore* FRows = nullptr;
  std::string FFileName;
  TResultHeader FHeader;
};

// What each later state needs is set as it is entered.
// (Fault is set by every failure and read only after one.)
inline void TMysqlAnswerReader::Start() {
  FState = TAnswerState::Header;
  FUploadFailed = false;
  FBinaryRows = false;
  FFileRequests = 0;
}

inline TAnswerState TMysqlAnswerReader::ExpectFields(uint32_t count) {
  FLayout = FContext.Layout;
  FFieldsCount = count;
  FReceived = 0;
  FFields = nullptr;  // until SetFields gives the descriptors
  FLongFlag = (FContext.ServerCapabilities & ClientLongFlag) != 0;
  FMaxResultBytes = FContext.MaxResultBytes;
  if (count > MaxFieldsCount) return Stop(TAnswerFault::Malformed);
  FState = TAnswerState::Fields;
  // The descriptors hold their records and the bytes of their packets.
  if (FMaxResultBytes != 0 && (FHeld = static_cast<uint64_t>(count) * sizeof(TMysqlField)) > FMaxResultBytes) {
    FDropsLeft = 2;
    Stop(TAnswerFault::OverLimit);
  }
  return FState;
}

inline void TMysqlAnswerReader::SetFields(TMysqlField* fields) {
  FFields = fields;
}

inline void TMysqlAnswerReader::StoreRows(TMysqlRowStore& rows, TMysqlField* fields) {
  FRows = &rows;
  FFields = fields;
  FHeld = 0;
  FMaxResultBytes = FContext.MaxResultBytes;
  FState = TAnswerState::Rows;
}

// The field packets are read on every result: inline, as the rows are.
inline TAnswerState TMysqlAnswerReader::ReadField(const uint8_t* payload, uint32_t length) {
  const int32_t end = EndMarkerAt(payload, static_cast<int32_t>(length), false);
  if (end < 0) return Stop(TAnswerFault::Malformed);
  if (end > 0) {
    // Descriptors that could not be kept: the rows are to be dropped.
    if (FFields == nullptr) {
      FDropsLeft = 1;
      return Stop(TAnswerFault::NoMemory);
    }
    FState = TAnswerState::Columns;
    return FState;
  }
  // More field packets than the header announced: the answer is not what
  // this client can follow.
  if (FReceived >= FFieldsCount) return Stop(TAnswerFault::Malformed);
  if (FMaxResultBytes != 0 && (FHeld += length) > FMaxResultBytes) {
    FDropsLeft = 2;
    return Stop(TAnswerFault::OverLimit);
  }
  if (FFields != nullptr) {
    try {
      if (!answer_detail::UnpackAnyField(payload, length, *FLayout, FLongFlag, FFields[FReceived]))
        return Stop(TAnswerFault::Malformed);
    } catch (const std::bad_alloc&) {
      FFields = nullptr;
    }
  }
  ++FReceived;
  return FState;
}

inline int32_t TMysqlAnswerReader::EndMarkerAt(const uint8_t* payload, int32_t length, bool rowsEnd) {
  const TMysqlLayout& layout = *FLayout;
  if (!layout.IsEndMarker(payload, length)) return 0;
  if (!layout.EndMarkerStatus) return 1;
  TEndMarker41 end;
  if (!ParseEndMarker41(TPacketCursor(payload, payload + length), end)) return -1;
  FContext.WarningCount = end.Warnings;
  FContext.ServerStatus = end.Status;
  if (rowsEnd) FContext.MoreResults = (end.Status & ServerMoreResultsExist) != 0;
  return 1;
}

// A row into the store: false when it failed (the state says how).
inline bool TMysqlAnswerReader::StoreRow(const uint8_t* payload, uint32_t length) {
  if (FMaxResultBytes != 0 && (FHeld += length) > FMaxResultBytes) {
    FDropsLeft = 1;
    Stop(TAnswerFault::OverLimit);
    return false;
  }
  if (FBinaryRows) [[unlikely]] return StoreBinaryRow(payload, length);
  return AddRow(payload, length);
}

inline bool TMysqlAnswerReader::AddRow(const uint8_t* payload, uint32_t length) {
  try {
    if (FRows->AddRow(payload, length, FFields)) return true;
    Stop(TAnswerFault::MalformedRow);
  } catch (const std::bad_alloc&) {
    FDropsLeft = 1;  // the rest of the rows
    Stop(TAnswerFault::NoMemory);
  }
  return false;
}

inline bool TMysqlAnswerReader::TakeRow(const uint8_t* payload, uint32_t length) {
  if (FState == TAnswerState::Rows) return StoreRow(payload, length);
  return FState == TAnswerState::Dropping;
}

// The header decides what the answer is. After a failed upload a header
// that parses ends the answer with that failure (the upload's error
// stands); a malformed one is reported as such.
inline TAnswerState TMysqlAnswerReader::ReadHeader(const uint8_t* payload, uint32_t length) {
  const bool parsed = ParseResultHeader(TPacketCursor(payload, payload + length), FHeader);
  FResultSet = FHeader.Kind == TResultHeaderKind::ResultSet;
  if (FHeader.Kind == TResultHeaderKind::FileRequest) {
    ++FFileRequests;
    FFileName.swap(FHeader.FileName);
    FState = TAnswerState::File;
    return FState;
  }
  if (FHeader.Kind == TResultHeaderKind::Malformed) return Stop(TAnswerFault::Malformed);
  if (FUploadFailed) return Stop(TAnswerFault::UploadFailed);
  if (FHeader.Kind == TResultHeaderKind::NoResult) return ReadOk(FHeader.OkPacket, payload + length);
  // A result set opens a transaction where autocommit is off.
  if (!(FContext.ServerStatus & ServerStatusAutocommit)) FContext.ServerStatus |= ServerStatusInTrans;
  FContext.ExtraInfo = FHeader.ExtraInfo;
  if (!parsed) return Stop(TAnswerFault::Malformed);
  return ExpectFields(FHeader.FieldsCount);
}

// A packet among the rows: a row or their end marker.
inline TAnswerState TMysqlAnswerReader::ReadRowsEnd(const uint8_t* payload, uint32_t length) {
  const int32_t end = EndMarkerAt(payload, static_cast<int32_t>(length), true);
  if (end > 0) {
    FState = TAnswerState::Done;
  } else if (end < 0) {
    Stop(TAnswerFault::MalformedRow);
  } else {
    StoreRow(payload, length);
  }
  return FState;
}

inline TAnswerState TMysqlAnswerReader::Feed(const uint8_t* payload, uint32_t length) {
  if (FState == TAnswerState::Rows) return ReadRowsEnd(payload, length);
  if (FState == TAnswerState::Fields) return ReadField(payload, length);
  if (FState == TAnswerState::Header) return ReadHeader(payload, length);
  if (FState == TAnswerState::Dropping) return DropPacket(payload, length);
  return FState;
}

}  // namespace wirecask
