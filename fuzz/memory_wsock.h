// A memory-backed stand-in for client/platform/wsock.cpp, linked into the
// fuzz targets instead of it. The "server" is a list of turns: runs of bytes
// that the server sends. A look that does not wait (a poll without time-out,
// a read of a non-blocking socket) sees only the rest of the current turn, so
// that the client's input drain before a command finds only what was already
// sent; a blocking read that finds the turn used up moves on to the next
// turn, as a server would answer the command just sent. Every connect
// starts with the prologue turns (a greeting and a login answer made by the
// harness), then goes on with the input's turns where the last connection
// left them.
//
// Recording mode forwards every call to a real server on 127.0.0.1 instead
// and keeps what the server sent, cut into turns at each client write: the
// seeds of the corpus are made that way.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace wirecask::fuzz {

using Bytes = std::vector<uint8_t>;

struct TTransportScript {
  std::vector<Bytes> Prologue;  // served at the start of every connection
  std::vector<Bytes> Turns;     // then these, in order, across connections
  // Turns are plain packets: while the client reads compressed blocks, each
  // turn is cut into blocks (sizes and zlib use from SplitSeed) with the
  // sequence numbers the client expects.
  bool Wrap = false;
  uint8_t SplitSeed = 0;
  std::function<bool()> ClientCompresses;  // asked when a wrapped turn starts
  int MaxConnections = 6;
};

// Memory mode: serve this script from now on (a fresh state).
void LoadScript(TTransportScript script);
// Drops the script and any state (call at the end of each input).
void ResetTransport();
// The number of bytes the client sent since LoadScript.
uint64_t BytesSent();

// Recording mode: connects go to 127.0.0.1:port, and the server's bytes are
// kept. Each connection's turns, in order.
void StartRecording(uint16_t port);
std::vector<std::vector<Bytes>> StopRecording();

}  // namespace wirecask::fuzz
