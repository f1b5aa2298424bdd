// Connects, prints the server version and thread id, and closes.
//   server_info HOST PORT USER [PASSWORD] [DB]
// The password may also come from the WIRECASK_PASSWORD environment variable.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "uMysqlClient.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s HOST PORT USER [PASSWORD] [DB]\n", argv[0]);
    return 2;
  }
  const char* envPassword = std::getenv("WIRECASK_PASSWORD");
  std::string password = argc > 4 ? argv[4] : (envPassword ? envPassword : "");
  std::string db = argc > 5 ? argv[5] : "";

  wirecask::TMysqlClient client;
  if (!client.RealConnect(argv[1], argv[3], password, db,
                          static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)), "", false,
                          client.ClientFlag())) {
    std::fprintf(stderr, "connect failed: %d %s\n", client.LastErrorNo(), client.LastError().c_str());
    return 1;
  }
  std::printf("server version: %s\n", client.ServerVersion().c_str());
  std::printf("thread id: %u\n", client.ThreadId());
  client.Close();
  return 0;
}
