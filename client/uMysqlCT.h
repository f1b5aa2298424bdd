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

// Field flag added by the library to numeric columns.
inline constexpr uint32_t NumericFlag = 32768;

// Client status.
enum class TMysqlStatus : uint8_t { Ready = 0, GetResult = 1, UseResult = 2 };

// Packet-layer limits.
inline constexpr uint32_t MaxPacketBuffer = 16777216;   // a buffer this large is refused
inline constexpr uint32_t MaxFramedPayload = 16777214;  // largest payload that can be framed
inline constexpr uint32_t ErrPacketTooLarge = 1153;     // internal: buffer growth refused

}  // namespace wirecask
