// Reading local files as bytes, for the upload that a server asks for, and
// checking a directory of trusted certificates.
#pragma once

#include <cstddef>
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

}  // namespace wirecask::platform
