// Protocol constants shared by the whole library: versions, command codes,
// capability bits, server status bits and the client status values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wirecask {

// Versions.
inline constexpr uint8_t ClientProtocolVersion = 10;
inline constexpr uint8_t OldProtocolVersion = 9;
inline constexpr const char* ClientVersionText = "3.23.38";
inline constexpr uint32_t DefaultPort = 3306;
// The first byte of an answer that says what kind it is.
inline constexpr uint8_t ErrorPacketMarker = 0xFF;  // an error packet: number and text follow
// The end marker that closes a list of field packets or of rows (and
// answers a few commands): one byte, 254.
inline constexpr uint8_t EndMarkerByte = 254;
inline constexpr bool IsEndMarker(const uint8_t* payload, int32_t length) {
  return length == 1 && payload[0] == EndMarkerByte;
}
// In the 4.1 layout it carries warnings and status: 254 and fewer than 9
// bytes (a row that starts with 254, an 8-byte length, is longer).
inline constexpr bool IsEndMarker41(const uint8_t* payload, int32_t length) {
  return length >= 1 && length < 9 && payload[0] == EndMarkerByte;
}
// The first byte of an authentication switch, the server's answer to a
// login or a change of user that asks for another password answer: alone,
// the old scramble of the challenge held; followed by a method's name and
// its challenge.
inline constexpr uint8_t AuthSwitchMarker = 0xFE;
// In the 4.1 layout: more data of the method in use (caching_sha2_password's
// verdicts and the server's public key).
inline constexpr uint8_t AuthMoreDataMarker = 0x01;

// The host name that means this machine, whatever the host table says.
inline constexpr const char* LocalHostName = "localhost";

// Bytes of a user name sent at login and change of user; characters of a
// challenge that the scramble answers.
inline constexpr size_t MaxUserBytes = 32;
inline constexpr size_t MaxChallengeBytes = 8;
// Bytes of the challenge that current servers send (the 8 above and 12 more)
// and of the answer computed from it.
inline constexpr size_t Challenge41Bytes = 20;

// Command codes: the first byte of every command packet.
inline constexpr uint8_t CmdQuit = 1;
inline constexpr uint8_t CmdInitDb = 2;
inline constexpr uint8_t CmdQuery = 3;
inline constexpr uint8_t CmdCreateDb = 5;
inline constexpr uint8_t CmdDropDb = 6;
inline constexpr uint8_t CmdRefresh = 7;
inline constexpr uint8_t CmdShutdown = 8;
inline constexpr uint8_t CmdStatistics = 9;
inline constexpr uint8_t CmdProcessInfo = 10;
inline constexpr uint8_t CmdProcessKill = 12;
inline constexpr uint8_t CmdDebug = 13;
inline constexpr uint8_t CmdPing = 14;
inline constexpr uint8_t CmdChangeUser = 17;

// Capability bits.
inline constexpr uint32_t ClientLongPassword = 0x0001;
inline constexpr uint32_t ClientLongFlag = 0x0004;
inline constexpr uint32_t ClientConnectWithDb = 0x0008;
inline constexpr uint32_t ClientCompress = 0x0020;
inline constexpr uint32_t ClientLocalFiles = 0x0080;
inline constexpr uint32_t ClientSsl = 0x0800;
inline constexpr uint32_t ClientTransactions = 0x2000;
// The password goes out as a length byte and the 20-byte answer of current
// servers.
inline constexpr uint32_t ClientSecureConnection = 0x8000;
// The 4.1 layout: 32-bit capabilities, status and warnings in OK packets
// and end markers, the long field packets; the upper bits go only with it.
inline constexpr uint32_t ClientProtocol41 = 0x0200;
inline constexpr uint32_t ClientReserved41 = 0x4000;  // the 4.1 layout's early bit; no server reads it
inline constexpr uint32_t ClientMultiStatements = 0x00010000;
inline constexpr uint32_t ClientMultiResults = 0x00020000;
inline constexpr uint32_t ClientPluginAuth = 0x00080000;
// Bits that every login asks for, whatever the caller passed.
inline constexpr uint32_t ClientBaseFlags =
    ClientLongPassword | ClientLongFlag | ClientLocalFiles | ClientTransactions;  // 0x2085

// Server status bits.
inline constexpr uint32_t ServerStatusInTrans = 0x0001;
inline constexpr uint32_t ServerStatusAutocommit = 0x0002;
inline constexpr uint32_t ServerMoreResultsExist = 0x0008;  // 4.1 layout: another result follows
// The session's sql_mode has NO_BACKSLASH_ESCAPES: a backslash in a quoted
// literal is an ordinary character.
inline constexpr uint32_t ServerStatusNoBackslashEscapes = 0x0200;

// Field flag added by the library to numeric columns.
inline constexpr uint32_t NumericFlag = 32768;

// Column types (TMysqlField::FieldType) as servers send them.
inline constexpr uint8_t FieldTypeDecimal = 0;  // DECIMAL of 3.23 servers
inline constexpr uint8_t FieldTypeTiny = 1;
inline constexpr uint8_t FieldTypeShort = 2;
inline constexpr uint8_t FieldTypeLong = 3;
inline constexpr uint8_t FieldTypeFloat = 4;
inline constexpr uint8_t FieldTypeDouble = 5;
inline constexpr uint8_t FieldTypeNull = 6;
inline constexpr uint8_t FieldTypeTimestamp = 7;
inline constexpr uint8_t FieldTypeLongLong = 8;
inline constexpr uint8_t FieldTypeInt24 = 9;
inline constexpr uint8_t FieldTypeDate = 10;
inline constexpr uint8_t FieldTypeTime = 11;
inline constexpr uint8_t FieldTypeDateTime = 12;
inline constexpr uint8_t FieldTypeYear = 13;
inline constexpr uint8_t FieldTypeNewDate = 14;
inline constexpr uint8_t FieldTypeVarchar = 15;
inline constexpr uint8_t FieldTypeBit = 16;
inline constexpr uint8_t FieldTypeJson = 245;
inline constexpr uint8_t FieldTypeNewDecimal = 246;  // DECIMAL of today's servers
inline constexpr uint8_t FieldTypeEnum = 247;
inline constexpr uint8_t FieldTypeSet = 248;
inline constexpr uint8_t FieldTypeTinyBlob = 249;
inline constexpr uint8_t FieldTypeMediumBlob = 250;
inline constexpr uint8_t FieldTypeLongBlob = 251;
inline constexpr uint8_t FieldTypeBlob = 252;  // also TEXT
inline constexpr uint8_t FieldTypeVarString = 253;
inline constexpr uint8_t FieldTypeString = 254;
inline constexpr uint8_t FieldTypeGeometry = 255;

// Column flags (TMysqlField::Flags) as servers send them.
inline constexpr uint32_t NotNullFlag = 1;
inline constexpr uint32_t PriKeyFlag = 2;
inline constexpr uint32_t UniqueKeyFlag = 4;
inline constexpr uint32_t MultipleKeyFlag = 8;
inline constexpr uint32_t BlobFlag = 16;
inline constexpr uint32_t UnsignedFlag = 32;
inline constexpr uint32_t ZerofillFlag = 64;
inline constexpr uint32_t BinaryFlag = 128;
inline constexpr uint32_t EnumFlag = 256;
inline constexpr uint32_t AutoIncrementFlag = 512;
inline constexpr uint32_t TimestampFlag = 1024;
inline constexpr uint32_t SetFlag = 2048;
inline constexpr uint32_t NoDefaultValueFlag = 4096;

// Client status.
enum class TMysqlStatus : uint8_t { Ready = 0, GetResult = 1, UseResult = 2 };

// Packet-layer limits.
// A payload of MaxPiece bytes or more travels as pieces of MaxPiece bytes
// each, the last one shorter (possibly empty).
inline constexpr uint32_t MaxPiece = 0xFFFFFF;
inline constexpr uint32_t DefaultMaxPacketSize = 64u << 20;  // bound of one packet, both ways
// The least bound: an upload's chunk fits, and so does every packet that
// lies whole in the transport's read-ahead (rows taken where they lie).
inline constexpr uint32_t MinMaxPacketSize = 64u << 10;
inline constexpr uint32_t MostMaxPacketSize = 1u << 30;
inline constexpr uint32_t ErrPacketTooLarge = 1153;     // internal: buffer growth refused

}  // namespace wirecask
