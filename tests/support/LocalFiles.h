// Shared by the upload tests: a scripted request for a local file, the
// statement that names it, a temporary directory and file contents.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ClientSessions.h"
#include "TestNet.h"

namespace wirecask::test {

// Reads the query (unless this is a further request), asks for `name`, and
// reads the upload up to its empty end packet.
inline Step RequestFile(const std::string& name, bool readQuery = true) {
  return [name, readQuery](Peer& p) {
    if (readQuery) p.Read();
    p.Send(Concat({{251}, ToBytes(name)}));
    Bytes chunk;
    while (p.Read(&chunk) && !chunk.empty()) {
    }
  };
}

inline std::string LoadStatement(const std::string& file) {
  return "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE t";
}

// A directory of the test's own under the system's temporary directory,
// named with forward slashes (every system here takes them, and they need
// no escape in an SQL string); removed with what it holds.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> made{0};
    std::error_code failed;
    const auto dir = std::filesystem::temp_directory_path(failed) /
                     ("wirecask-upload-" + std::to_string(net::ProcessId()) + "-" + std::to_string(made++));
    if (!failed && std::filesystem::create_directories(dir, failed)) FPath = dir.generic_string();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = FPath + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

inline std::string Content(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 61440) % 26);
  return out;
}

}  // namespace wirecask::test
