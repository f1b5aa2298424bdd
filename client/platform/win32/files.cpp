// Reading local files as bytes, listing a directory and a file's stamp, on Win32. Handles are 32-bit on this
// platform and travel through the interface as integers.
#include <windows.h>

#include "files.h"

namespace wirecask::platform {

namespace {

HANDLE Handle(TFileHandle file) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)); }

// 100-nanosecond units since 1601, as Win32 counts them.
int64_t Ticks(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

}  // namespace

TFileHandle OpenForReading(const std::string& name, int& error) {
  HANDLE file = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(::GetLastError());
    return InvalidFile;
  }
  return static_cast<TFileHandle>(reinterpret_cast<intptr_t>(file));
}

long ReadFileBlock(TFileHandle file, void* buffer, size_t count, int& error) {
  size_t done = 0;
  // Fill the block so that every packet but the last is full.
  while (done < count) {
    DWORD n = 0;
    if (!::ReadFile(Handle(file), static_cast<char*>(buffer) + done, static_cast<DWORD>(count - done), &n,
                    nullptr)) {
      error = static_cast<int>(::GetLastError());
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (n == 0) break;
    done += n;
  }
  return static_cast<long>(done);
}

void CloseFile(TFileHandle file) { ::CloseHandle(Handle(file)); }

bool CanListDirectory(const std::string& name, int& error) {
  WIN32_FIND_DATAA entry;
  HANDLE listing = ::FindFirstFileA((name + "\\*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(::GetLastError());
    return false;
  }
  ::FindClose(listing);
  return true;
}

// Win32 names no device or file number here; the creation time stands for a
// file replaced by another of the same name.
TFileStamp StampOf(const std::string& name) {
  TFileStamp stamp;
  WIN32_FILE_ATTRIBUTE_DATA seen;
  if (name.empty() || !::GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &seen)) return stamp;
  stamp.Size = (static_cast<uint64_t>(seen.nFileSizeHigh) << 32) | seen.nFileSizeLow;
  stamp.Modified = Ticks(seen.ftLastWriteTime);
  stamp.Changed = Ticks(seen.ftCreationTime);
  return stamp;
}

}  // namespace wirecask::platform
