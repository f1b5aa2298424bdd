// The server's answers read into small records: plain functions over the
// bytes of one packet, with no I/O and no client state. The client applies
// a record and decides what to close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "uMysqlCT.h"
#include "uMysqlClient.h"
#include "uMysqlClient_Packet.h"
#include "uMysqlErrors.h"
#include "uMysqlNet_Bytes.h"
#include "uMysqlNet_ErrorPacket.h"

namespace wirecask {

// The greeting: the server's version, the connection's thread id and
// challenges, and what the server offers.
struct TGreeting {
  std::string ServerVersion;
  uint32_t ThreadId = 0;
  std::string Scramble;  // the old challenge, at most 8 bytes
  bool HasCapabilities = false;
  uint32_t Capabilities = 0;
  bool HasLanguageAndStatus = false;
  uint32_t Language = 0;
  uint32_t Status = 0;
  std::string Challenge41;  // the 20-byte challenge of current servers; empty when none
  // Behind the status word: the upper 16 capability bits, and with the
  // plugin capability the method the challenge is meant for.
  uint32_t UpperCapabilities = 0;
  std::string AuthMethod;
};

// The 13 bytes behind the status word (upper capabilities, the length of
// the whole challenge, 10 reserved), then the challenge's second part (at
// least 13 bytes) and, with the plugin capability, the method's name.
inline void ParseGreetingTail(const uint8_t* body, size_t length, size_t n, TGreeting& out) {
  out.UpperCapabilities = Load2(body + n + 20);
  if (!((out.UpperCapabilities << 16) & ClientPluginAuth)) return;
  const size_t challengeBytes = body[n + 22];
  const size_t at = n + 33 + (challengeBytes > 21 ? challengeBytes - 8 : 13);
  if (at < length) out.AuthMethod = ZeroEndedText(body + at, body + length);
}

// The greeting from its protocol byte on. False when the version text's
// end, the thread id or the 9-byte challenge field lies outside the packet.
// Current servers send 12 more challenge bytes after the 13 behind the
// status word (upper capabilities, challenge length, reserved): the 20-byte
// challenge is the 8 of the old field and these 12, NUL-ended.
inline bool ParseGreeting(TPacketCursor cursor, TGreeting& out) {
  const uint8_t* body = cursor.Pos;
  const auto length = static_cast<size_t>(cursor.End - cursor.Pos);
  if (length < 1) return false;
  const uint8_t* version = body + 1;
  const auto* zero = static_cast<const uint8_t*>(std::memchr(version, 0, length - 1));
  if (zero == nullptr) return false;
  const auto n = static_cast<size_t>(zero - version);
  if (length < n + 15) return false;
  out.ServerVersion.assign(reinterpret_cast<const char*>(version), n);
  out.ThreadId = Load4(body + n + 2);
  out.Scramble = ZeroEndedText(body + n + 6, body + n + 15, MaxChallengeBytes);
  // Capabilities of one byte only: the second is 0.
  if (length >= n + 16) {
    out.HasCapabilities = true;
    out.Capabilities = length >= n + 17 ? Load2(body + n + 15) : body[n + 15];
  }
  if (length >= n + 33) {
    out.HasLanguageAndStatus = true;
    out.Language = body[n + 17];
    out.Status = Load2(body + n + 18);
  }
  constexpr size_t RestBytes = Challenge41Bytes - MaxChallengeBytes;
  const size_t at = n + 33;
  if (out.Scramble.size() == MaxChallengeBytes && length >= at + RestBytes) {
    const std::string rest = ZeroEndedText(body + at, body + length, RestBytes);
    if (rest.size() == RestBytes) out.Challenge41 = out.Scramble + rest;
  }
  if (out.HasLanguageAndStatus) ParseGreetingTail(body, length, n, out);
  return true;
}

// An authentication switch (the first byte 0xFE): alone, the old scramble
// of the challenge held; else a method's name and its challenge, each up to
// a zero byte or the end.
struct TAuthSwitch {
  bool HasMethod = false;
  std::string Method;
  std::string Challenge;
};

inline void ParseAuthSwitch(TPacketCursor cursor, TAuthSwitch& out) {
  out = TAuthSwitch();
  if (cursor.End - cursor.Pos <= 1) return;
  out.HasMethod = true;
  out.Method = ZeroEndedText(cursor.Pos + 1, cursor.End);
  const uint8_t* challenge = cursor.Pos + 1 + out.Method.size() + 1;
  if (challenge < cursor.End) out.Challenge = ZeroEndedText(challenge, cursor.End, Challenge41Bytes);
}

// An OK packet after its leading 0: the affected rows, the insert id, the
// status word (when `withStatus` and 2 bytes are left) and the info text.
struct TOkPacket {
  uint64_t AffectedRows = 0;
  uint64_t LastInsertId = 0;
  bool HasStatus = false;
  uint32_t Status = 0;
  const char* Info = nullptr;  // inside the packet, up to a zero byte; null when none
  size_t InfoLength = 0;
  uint32_t Warnings = 0;  // the 4.1 layout only
};

// The info text that may end an OK packet: a length, which only says
// whether there is one, then the text up to a zero byte or the end.
inline bool ParseOkInfo(TPacketCursor& cursor, TOkPacket& out) {
  if (cursor.AtEnd()) return true;
  const uint64_t infoLength = cursor.Length();
  if (cursor.Failed) return false;
  if (infoLength != 0) {
    const uint8_t* stop = cursor.Pos;
    while (stop < cursor.End && *stop != 0) ++stop;
    out.Info = reinterpret_cast<const char*>(cursor.Pos);
    out.InfoLength = static_cast<size_t>(stop - cursor.Pos);
  }
  return true;
}

// False when a number runs past the end; what was read before it stays in
// `out` (the two numbers read as 0 from where they failed).
inline bool ParseOkPacket(TPacketCursor cursor, bool withStatus, TOkPacket& out) {
  out.AffectedRows = cursor.Length();
  out.LastInsertId = cursor.Length();
  if (cursor.Failed) return false;
  if (withStatus && cursor.End - cursor.Pos >= 2) {
    out.HasStatus = true;
    out.Status = cursor.Word16();
  }
  return ParseOkInfo(cursor, out);
}

// What the first answer to a statement announces, when it is no error
// packet.
enum class TResultHeaderKind : uint8_t {
  Malformed,    // the count runs past the end or is more than MaxFieldsCount
  FileRequest,  // a count of NULL: the server asks for the local file FileName
  NoResult,     // a count of 0: the packet is an OK packet, its numbers at OkPacket
  ResultSet,    // FieldsCount field packets follow
};

struct TResultHeader {
  TResultHeaderKind Kind = TResultHeaderKind::Malformed;
  std::string FileName;               // a copy: answering the request writes over the packet
  const uint8_t* OkPacket = nullptr;  // inside the packet, the rest of it
  uint32_t FieldsCount = 0;           // 1 to MaxFieldsCount
  uint64_t ExtraInfo = 0;             // the number behind the count; 0 when there is none
};

// A result header: a length-coded count, whose whole 64 bits are compared
// with MaxFieldsCount, behind a field count an optional length-coded extra
// number. The file name runs up to a zero byte or the end. False when it is
// malformed: Kind is Malformed, or ResultSet (with ExtraInfo 0) when only the
// extra number runs past the end.
[[gnu::always_inline]] inline bool ParseResultHeader(TPacketCursor cursor, TResultHeader& out) {
  // Set member by member: a header made anew and moved in costs more than
  // the parse.
  out.Kind = TResultHeaderKind::Malformed;
  out.FileName.clear();
  out.OkPacket = nullptr;
  out.FieldsCount = 0;
  out.ExtraInfo = 0;
  const uint64_t count = cursor.Length();
  if (cursor.Failed) return false;
  if (count == NullLength) {
    out.Kind = TResultHeaderKind::FileRequest;
    out.FileName = ZeroEndedText(cursor.Pos, cursor.End);
    return true;
  }
  if (count > MaxFieldsCount) return false;
  if (count == 0) {
    out.Kind = TResultHeaderKind::NoResult;
    out.OkPacket = cursor.Pos;
    return true;
  }
  out.Kind = TResultHeaderKind::ResultSet;
  out.FieldsCount = static_cast<uint32_t>(count);
  out.ExtraInfo = cursor.AtEnd() ? 0 : cursor.Length();
  return !cursor.Failed;
}

// A field packet of the older layout: table, name, length (3 bytes), type
// (1), flags and decimals (2, or 3 with the long flag), five length-coded
// parts into `field` (as made: empty texts, zero numbers); an empty or NULL
// part is absent. False when the packet is malformed. The numeric flag is
// not added.
[[gnu::always_inline]] inline bool ParseField(TPacketCursor cursor, bool longFlag, TMysqlField& field) {
  constexpr int Parts = 5;
  const uint8_t* values[Parts];
  uint64_t sizes[Parts];
  for (int i = 0; i < Parts; ++i)
    if (!cursor.Text(values[i], sizes[i])) return false;
  // Length, type and flags must hold the bytes taken from them.
  if ((sizes[2] != 0 && sizes[2] < 3) || (sizes[4] != 0 && sizes[4] < (longFlag ? 3u : 2u))) return false;
  if (sizes[0] != 0) AppendZeroEnded(field.Table, values[0], sizes[0]);
  if (sizes[1] != 0) AppendZeroEnded(field.Name, values[1], sizes[1]);
  if (sizes[2] != 0) field.Length = Load3(values[2]);
  if (sizes[3] != 0) field.FieldType = values[3][0];
  if (sizes[4] != 0) {
    if (longFlag) {
      field.Flags = Load2(values[4]);
      field.Decimals = values[4][2];
    } else {
      field.Flags = values[4][0];
      field.Decimals = values[4][1];
    }
  }
  return true;
}

}  // namespace wirecask
