// Text between the window and a connection: the window holds Unicode (as
// UTF-8), the connection bytes in its character set. A text that the
// connection's character set cannot hold is never sent altered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "uMysqlClient.h"

enum class TTextCodec { Utf8, Latin1, Ascii };

// The codec of a character set name (utf8, utf8mb3, utf8mb4, latin1) and of
// a greeting's language number; Ascii for any other (only what every
// character set holds).
TTextCodec CodecOfName(const std::string& characterSet);
TTextCodec CodecOfLanguage(uint32_t language);
// The connection's: its CharacterSet when set, else the greeting's language.
TTextCodec ConnectionCodec(const wirecask::TMysqlClient& client);
const char* CodecName(TTextCodec codec);

// The bytes of `text` in the codec; none when it cannot hold every character.
std::optional<std::string> ToConnection(const std::string& text, TTextCodec codec);
// The window's text of bytes in the codec (Ascii shows bytes above 127 as
// Latin-1 would).
std::string FromConnection(const std::string& bytes, TTextCodec codec);

// Whether a server of this version text knows utf8mb4 (5.5.3 and later;
// current MariaDB servers begin theirs with "5.5.5-").
bool KnowsUtf8mb4(const std::string& serverVersion);
