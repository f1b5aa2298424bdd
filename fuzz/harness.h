// What the fuzz targets share: the input format, a client session over the
// memory transport, and walks over results that touch every value handed out.
//
// Input format: byte 0 options, byte 1 split seed, then the server's turns,
// each a 2-byte little-endian length and that many bytes (a last turn cut
// short by the end of the input keeps what there is).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memory_wsock.h"
#include "uMysqlClient.h"

namespace wirecask::fuzz {

// Option bits shared by every target; bits 3 to 7 are the target's own.
inline constexpr uint8_t OptCompress = 0x01;   // the client asks for compression (and the prologue offers it)
inline constexpr uint8_t OptWrap = 0x02;       // turns are plain packets, cut into blocks while compressing
inline constexpr uint8_t OptReconnect = 0x04;  // ShouldReconnect

struct TFuzzInput {
  uint8_t Options = 0;
  uint8_t Split = 0;
  std::vector<Bytes> Turns;
  uint8_t Mode() const { return static_cast<uint8_t>(Options >> 3); }
};

bool ParseInput(const uint8_t* data, size_t size, TFuzzInput& input);
Bytes EncodeInput(const TFuzzInput& input);

// Set by the seed recorder: sessions then talk to a real server.
extern bool g_Recording;
// Set by every session: whether its connections begin with the harness's
// own greeting and login answer (which the recorder then leaves out).
extern bool g_UsesPrologue;

inline constexpr const char* FuzzUser = "wc_nopass";
inline constexpr const char* FuzzDb = "wirecask_test";

// A client wired to the memory transport (or, when recording, to the real
// server), configured from the input's options.
class TSession {
 public:
  TSession(const TFuzzInput& input, bool prologue);
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  TMysqlClient& Client() { return *FClient; }
  const TFuzzInput& Input() const { return FInput; }
  // Query, walk the result (if any), free it.
  void Run(const std::string& sql, bool store, uint8_t walk);

 private:
  TFuzzInput FInput;
  std::unique_ptr<TMysqlClient> FClient;
};

// Touches every property of the client, and checks what must always hold.
void ExerciseClient(const TMysqlClient& client);
// Walks the result in the manner given by `walk`, touching every value.
void ExerciseResult(TMysqlResult* result, uint8_t walk);

// Files for the local-file targets: fixed paths, written once per process.
const std::string& SmallLocalFile();
const std::string& LargeLocalFile();

// Aborts with a message: an invariant of the library was broken.
[[noreturn]] void Broken(const char* what);

}  // namespace wirecask::fuzz
