#include "files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wirecask::platform {

TFileHandle OpenForReading(const std::string& name, int& error) {
  int fd;
  do {
    // Close-on-exec keeps the descriptor out of programs the process starts.
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) error = errno;
  return fd;
}

long ReadFileBlock(TFileHandle file, void* buffer, size_t count, int& error) {
  size_t done = 0;
  // Fill the block so that every packet but the last is full.
  while (done < count) {
    ssize_t n = ::read(file, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      // Bytes already read are handed over first: 4096 read and then a failure gives 4096 with
      // `error` set, not -1.
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<long>(done);
}

void CloseFile(TFileHandle file) { ::close(file); }

bool CanListDirectory(const std::string& name, int& error) {
  DIR* dir = ::opendir(name.c_str());
  if (dir == nullptr) {
    error = errno;
    return false;
  }
  ::closedir(dir);
  return true;
}

namespace {

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

TFileStamp StampOf(const std::string& name) {
  TFileStamp stamp;
  struct stat seen {};
  if (name.empty() || ::stat(name.c_str(), &seen) != 0) return stamp;
  stamp.Size = static_cast<uint64_t>(seen.st_size);
  stamp.Modified = Nanoseconds(seen.st_mtim);
  stamp.Changed = Nanoseconds(seen.st_ctim);
  stamp.Device = static_cast<uint64_t>(seen.st_dev);
  stamp.Node = static_cast<uint64_t>(seen.st_ino);
  return stamp;
}

}  // namespace wirecask::platform
