// Client error numbers and their texts, and the library's own numbers
// beyond the classic table.
#pragma once

#include <cstdint>
#include <string>

namespace wirecask {

inline constexpr int32_t CrUnknownError = 2000;
inline constexpr int32_t CrConnectionError = 2002;
inline constexpr int32_t CrConnHostError = 2003;
inline constexpr int32_t CrIpSockError = 2004;
inline constexpr int32_t CrUnknownHost = 2005;
inline constexpr int32_t CrServerGoneError = 2006;
inline constexpr int32_t CrVersionError = 2007;
inline constexpr int32_t CrOutOfMemory = 2008;
inline constexpr int32_t CrWrongHostInfo = 2009;
inline constexpr int32_t CrServerHandshakeErr = 2012;
inline constexpr int32_t CrServerLost = 2013;
inline constexpr int32_t CrCommandsOutOfSync = 2014;
inline constexpr int32_t CrNamedPipeWaitError = 2016;
inline constexpr int32_t CrNamedPipeOpenError = 2017;
inline constexpr int32_t CrNamedPipeSetStateError = 2018;
inline constexpr int32_t CrNetPacketTooLarge = 2020;

inline constexpr int32_t CrFirstClientError = 2000;
inline constexpr int32_t CrLastClientError = 2020;

// Numbers of Wirecask's own, outside the classic table (see README).
inline constexpr int32_t WcSslNotOffered = 2026;      // UseSsl set, server offers no SSL
inline constexpr int32_t WcSslSetupFailed = 2027;     // SSL switch failed, OpenSSL queue empty
inline constexpr int32_t WcDbNameTooLong = 2050;      // ChangeUser body would not fit
inline constexpr int32_t WcLocalFileRefused = 2051;   // server asked for a file not named by the statement
inline constexpr int32_t WcBadCharacterSet = 2052;    // CharacterSet holds more than letters, digits, _
inline constexpr int32_t WcNoHost = 2053;             // Connect with an empty Host
inline constexpr int32_t WcPortOutOfRange = 2054;     // Port outside 1-65535
inline constexpr int32_t WcNoProcessList = 2055;      // process list answered without a result set
inline constexpr int32_t WcLocalFileNotFound = 2056;  // the local file asked for cannot be opened
inline constexpr int32_t WcLocalFileReadError = 2057; // reading the local file failed
// Statements with values, transactions.
inline constexpr int32_t WcUnknownCharacterSet = 2060;  // text cannot be escaped for the connection's set
inline constexpr int32_t WcNoCharacterSet = 2061;       // not connected, CharacterSet empty: no set to escape for
inline constexpr int32_t WcPlaceholderCount = 2062;     // placeholders and values differ in number
inline constexpr int32_t WcValueNotWritable = 2063;     // a value with no literal (NaN, infinity)
inline constexpr int32_t WcTransactionLost = 2064;      // the transaction's connection was lost
inline constexpr int32_t WcNoTransaction = 2065;        // Commit or Rollback of a guard not active
inline constexpr int32_t WcSessionStateUnknown = 2066;  // the session's set and quoting mode cannot be known
inline constexpr int32_t WcValueNeedsQuotes = 2067;     // a value with no quoted form both quoting modes read alike
inline constexpr int32_t WcPlaceholdersAmbiguous = 2068;  // placeholders differ between the quoting modes
// One outcome per statement, configuration from one text.
inline constexpr int32_t WcStatementCancelled = 2069;  // Run: a cancel was asked while the statement ran
inline constexpr int32_t WcBadConfiguration = 2070;    // Configure: an unknown key or a value that does not parse
// Several servers and the pool.
inline constexpr int32_t WcBadHostList = 2071;      // an entry of Hosts that does not parse
inline constexpr int32_t WcTargetMismatch = 2072;   // the server is read-only (or not) against TargetSession
inline constexpr int32_t WcPoolExhausted = 2073;    // no connection of the pool within AcquireTimeoutMs
// Prepared statements.
inline constexpr int32_t WcNoPreparedStatements = 2074;  // Prepare on a connection of the 3.23 layout
inline constexpr int32_t WcStatementClosed = 2075;       // a call of a statement closed (or never prepared)
// The 4.1 layout's authentication.
inline constexpr int32_t WcAuthMethodUnknown = 2080;  // the server asks for a method this client lacks
inline constexpr int32_t WcPasswordNeedsTls = 2081;   // full caching_sha2_password without TLS, no key asked for
inline constexpr int32_t WcPublicKeyBad = 2082;       // the server's public key cannot encrypt the password
inline constexpr int32_t WcPublicKeyUnsupported = 2083;  // this build has no RSA (Windows)

// Number of entries in the classic table (2000..2020).
inline constexpr int ClientErrorCount = 21;

// The text of client error `number` (2000..2020); empty outside that range.
const char* ClientErrorText(int32_t number);

// printf-style filling of a table text; texts use %-.64s, %-.32s, %d, %u, %lu.
std::string FormatError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The same into `out` (zero-ended, cut to `size` - 1 characters), without
// allocating; the length written.
size_t FormatErrorInto(char* out, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace wirecask
