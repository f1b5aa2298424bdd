// Reading local files as bytes, for the upload that a server asks for,
// checking a directory of trusted certificates, and telling whether a file
// changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wirecask::platform {

using TFileHandle = int;
inline constexpr TFileHandle InvalidFile = -1;

TFileHandle OpenForReading(const std::string& name, int& error);
// Bytes read, 0 at the end, -1 on failure with `error` set.
long ReadFileBlock(TFileHandle file, void* buffer, size_t count, int& error);
void CloseFile(TFileHandle file);
// Whether the directory can be opened and listed; `error` set when not.
bool CanListDirectory(const std::string& name, int& error);

// What tells one version of a file or directory from another: its size,
// when its contents and when its entry last changed, and which file it is.
// All zero for an empty name or one that cannot be looked at.
struct TFileStamp {
  uint64_t Size = 0;
  int64_t Modified = 0;  // nanoseconds since the epoch
  int64_t Changed = 0;
  uint64_t Device = 0;
  uint64_t Node = 0;
  bool operator==(const TFileStamp&) const = default;
};
TFileStamp StampOf(const std::string& name);

}  // namespace wirecask::platform
