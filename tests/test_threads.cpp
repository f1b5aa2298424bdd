// Separate clients on separate threads at once, against the real server:
// every thread logs in (plain, compressed and, in the TLS build, over TLS)
// and queries at the same moment as the others, so the first connections of
// the process race for the once-only start-up of the sockets and of
// OpenSSL. A client is then handed to another thread and goes on there.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClientSessions.h"
#include "RealServer.h"
#include "uMysqlClient.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

constexpr int Threads = 16;
constexpr int Logins = 4;   // per thread
constexpr int Queries = 8;  // per login

// Spins until every thread has arrived, so that they all start together.
void AwaitTheOthers(std::atomic<int>& arrived) {
  arrived.fetch_add(1);
  while (arrived.load() < Threads) std::this_thread::yield();
}

void Aim(TMysqlClient& client, int thread) {
  AimAtReal(client, NoPassUser, "", thread % 2 == 1);
  client.SetDb(RealServer::Get().Db);
#if defined(WIRECASK_WITH_SSL)
  if (thread % 4 >= 2) {
    client.SetUseSsl(true);
    client.SetSslCa(RealServer::Get().Certs + "/ca.pem");
  }
#endif
}

// A thread's logins and queries; empty when all went as they should, else
// what went wrong first.
std::string Session(TMysqlClient& client, int thread) {
  for (int login = 0; login < Logins; ++login) {
    if (!client.Connect())
      return "connect: " + std::to_string(client.LastErrorNo()) + " " + client.LastError();
    if (client.Net().Compress() != (thread % 2 == 1)) return "compression not as asked";
    for (int q = 0; q < Queries; ++q) {
      const std::string mark = std::to_string(thread * 1000 + login * 100 + q);
      bool executed = false;
      auto result = client.Query("SELECT CONNECTION_ID(), " + mark + ", REPEAT('x', " +
                                     std::to_string(1000 + thread) + ")",
                                 q % 2 == 0, executed);
      if (!result || result->Eof())
        return "query: " + std::to_string(client.LastErrorNo()) + " " + client.LastError();
      if (std::to_string(client.ThreadId()) != result->FieldValue(0) ||
          mark != result->FieldValue(1) ||
          std::string(result->FieldValue(2)) != std::string(1000 + thread, 'x'))
        return "another connection's answer for " + mark;
      result->Next();
      if (!result->Eof() || result->HadErrors()) return "rows after the one of " + mark;
    }
    if (login + 1 < Logins) client.Close();
  }
  return "";
}

}  // namespace

TEST(Threads, SeparateClientsConnectAndQueryAtOnce) {
  WIRECASK_REQUIRE_SERVER();
  std::vector<std::unique_ptr<TMysqlClient>> clients;
  for (int t = 0; t < Threads; ++t) {
    clients.push_back(std::make_unique<TMysqlClient>());
    Aim(*clients.back(), t);
  }
  std::vector<std::string> failures(Threads);
  std::atomic<int> arrived{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      AwaitTheOthers(arrived);
      failures[t] = Session(*clients[t], t);
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < Threads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  // Each connection is this test's own, and still usable on this thread.
  for (int t = 0; t < Threads; ++t) {
    SCOPED_TRACE("thread " + std::to_string(t));
    for (int u = 0; u < t; ++u) EXPECT_NE(clients[t]->ThreadId(), clients[u]->ThreadId());
    EXPECT_EQ(QueryValue(*clients[t], "SELECT CONNECTION_ID()"), std::to_string(clients[t]->ThreadId()));
  }
}
