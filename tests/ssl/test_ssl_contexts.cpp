// The TLS contexts that connections share: one per set of options and
// versions of their files, a new one for any change, none kept for options
// that fail, a bounded number kept, and many threads connecting at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ClientSessions.h"
#include "TlsClient.h"
#include "uMysqlClient.h"
#include "uMysqlNet.h"
#include "uMysqlSslContexts.h"
#include "uMysqlVio.h"

using namespace wirecask;
using namespace wirecask::test;

namespace {

// The session time-out is one of a context's options: a value of its own
// gives each test contexts that no other test has made.
uint32_t FreshTimeout() {
  static uint32_t next = 7000;
  return next++;
}

uint64_t ContextsMade() { return SslContextCounts().Made; }

const void* ContextOf(TMysqlClient& client) { return client.Net().Vio().SslContextInUse(); }

// A client with the test's own options, TLS asked for.
std::unique_ptr<TMysqlClient> TlsClient(uint32_t timeout) {
  auto client = std::make_unique<TMysqlClient>();
  AskForTls(*client, false);
  client->SetConnectTimeout(timeout);
  return client;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A directory of the test's own, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/wirecask-contexts-XXXXXX";
    if (::mkdtemp(name) != nullptr) FPath = name;
  }
  ~TempDir() {
    for (const std::string& file : FFiles) std::remove(file.c_str());
    ::rmdir(FPath.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string File(const std::string& name) {
    FFiles.push_back(FPath + "/" + name);
    return FFiles.back();
  }
  bool Made() const { return !FPath.empty(); }

 private:
  std::string FPath;
  std::vector<std::string> FFiles;
};

class TlsContexts : public ::testing::Test {
 protected:
  void SetUp() override { WIRECASK_REQUIRE_SERVER(); }
};

TEST_F(TlsContexts, ConnectionsWithTheSameOptionsShareOneContext) {
  const uint32_t timeout = FreshTimeout();
  const uint64_t before = ContextsMade();
  auto first = TlsClient(timeout);
  auto second = TlsClient(timeout);
  ASSERT_TRUE(ConnectAs(*first, SslUser)) << first->LastError();
  ASSERT_TRUE(ConnectAs(*second, SslUser)) << second->LastError();
  ASSERT_NE(ContextOf(*first), nullptr);
  EXPECT_EQ(ContextOf(*first), ContextOf(*second));
  EXPECT_EQ(ContextsMade(), before + 1);
  // Each connection verifies the server and talks on its own.
  EXPECT_EQ(QueryValue(*first, "SELECT 1"), "1");
  EXPECT_EQ(QueryValue(*second, "SELECT 2"), "2");
  // The context outlives the connection that made it, for the next one.
  const void* shared = ContextOf(*first);
  first->Close();
  second->Close();
  ASSERT_TRUE(ConnectAs(*first, SslUser)) << first->LastError();
  EXPECT_EQ(ContextOf(*first), shared);
  EXPECT_EQ(ContextsMade(), before + 1);
}

TEST_F(TlsContexts, AChangedOptionMakesANewContext) {
  const uint32_t timeout = FreshTimeout();
  struct Case {
    const char* What;
    void (*Change)(TMysqlClient&);
  };
  const Case cases[] = {
      {"cipher list", [](TMysqlClient& c) { c.SetSslCipher("TLS_AES_128_GCM_SHA256"); }},
      {"CA directory instead of the file",
       [](TMysqlClient& c) {
         c.SetSslCa("");
         c.SetSslCaPath(RealServer::Get().Certs);
       }},
      {"CA file and directory", [](TMysqlClient& c) { c.SetSslCaPath(RealServer::Get().Certs); }},
      {"client certificate and key",
       [](TMysqlClient& c) {
         c.SetSslCert(CertFile("client-cert.pem"));
         c.SetSslKey(CertFile("client-key.pem"));
       }},
      {"key read from the certificate file", [](TMysqlClient& c) { c.SetSslCert(CertFile("client-combined.pem")); }},
      {"session time-out", [](TMysqlClient& c) { c.SetConnectTimeout(c.ConnectTimeout() + 1000); }},
  };
  auto base = TlsClient(timeout);
  ASSERT_TRUE(ConnectAs(*base, SslUser)) << base->LastError();
  const void* baseContext = ContextOf(*base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const uint64_t before = ContextsMade();
    auto changed = TlsClient(timeout);
    c.Change(*changed);
    ASSERT_TRUE(ConnectAs(*changed, SslUser)) << changed->LastError();
    EXPECT_NE(ContextOf(*changed), baseContext);
    EXPECT_EQ(ContextsMade(), before + 1);
    EXPECT_EQ(QueryValue(*changed, "SELECT 1"), "1");
    // The first options still have theirs.
    auto again = TlsClient(timeout);
    ASSERT_TRUE(ConnectAs(*again, SslUser)) << again->LastError();
    EXPECT_EQ(ContextOf(*again), baseContext);
    EXPECT_EQ(ContextsMade(), before + 1);
  }
}

// The same option values naming files that changed on disk: the context is
// made again from what the files hold now, as a connection of its own
// would have read them.
TEST_F(TlsContexts, FilesChangedOnDiskMakeANewContext) {
  TempDir dir;
  ASSERT_TRUE(dir.Made());
  const std::string ca = dir.File("ca.pem");
  const std::string trusted = ReadWhole(CertFile("ca.pem"));
  ASSERT_FALSE(trusted.empty());
  const uint32_t timeout = FreshTimeout();
  auto connect = [&](const char* what) {
    auto client = TlsClient(timeout);
    client->SetSslCa(ca);
    EXPECT_TRUE(ConnectAs(*client, SslUser)) << what << ": " << client->LastError();
    return client;
  };
  // Missing at first: refused, and nothing is kept for it.
  auto missing = TlsClient(timeout);
  missing->SetSslCa(ca);
  EXPECT_FALSE(ConnectAs(*missing, SslUser));
  EXPECT_EQ(missing->LastErrorNo(), WcSslSetupFailed) << missing->LastError();
  // Written: the same options now connect.
  WriteWhole(ca, trusted);
  auto first = connect("written");
  auto same = connect("unchanged");
  EXPECT_EQ(ContextOf(*same), ContextOf(*first));
  // Rewritten in place, then replaced by another file of the same bytes.
  ::usleep(20000);
  WriteWhole(ca, trusted);
  auto rewritten = connect("rewritten");
  EXPECT_NE(ContextOf(*rewritten), ContextOf(*first));
  const std::string replacement = dir.File("ca.pem.new");
  WriteWhole(replacement, trusted);
  ASSERT_EQ(std::rename(replacement.c_str(), ca.c_str()), 0);
  auto replaced = connect("replaced");
  EXPECT_NE(ContextOf(*replaced), ContextOf(*rewritten));
  EXPECT_NE(ContextOf(*replaced), ContextOf(*first));
  // Now holding another CA: the server is refused, as it would be by a
  // context made for this connection alone.
  WriteWhole(ca, ReadWhole(CertFile("other-ca.pem")));
  auto other = TlsClient(timeout);
  other->SetSslCa(ca);
  EXPECT_FALSE(ConnectAs(*other, SslUser));
  EXPECT_NE(other->LastError().find("certificate verify failed"), std::string::npos) << other->LastError();
}

// A context that cannot be made takes no place among those kept, and every
// connection of those options tries again and fails the same way.
TEST_F(TlsContexts, ContextsThatCannotBeMadeAreNeverKept) {
  struct Case {
    const char* What;
    const char* Cert;
    const char* Key;
    const char* Ca;
    const char* Cipher;
  };
  const Case cases[] = {
      {"key does not match the certificate", "client-cert.pem", "mismatched-key.pem", "ca.pem", ""},
      {"key file holds no key", "client-cert.pem", "ca.pem", "ca.pem", ""},
      {"CA file holds no certificate", "", "", "client-key.pem", ""},
      {"cipher list names nothing known", "", "", "ca.pem", "NO-SUCH-CIPHER"},
  };
  const uint32_t goodTimeout = FreshTimeout();
  auto good = TlsClient(goodTimeout);
  ASSERT_TRUE(ConnectAs(*good, SslUser)) << good->LastError();
  const void* goodContext = ContextOf(*good);
  good->Close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    int32_t error = 0;
    std::string text;
    // More option sets than are ever kept, each tried twice.
    for (size_t attempt = 0; attempt < 2 * (MaxSharedSslContexts + 1); ++attempt) {
      const uint64_t before = ContextsMade();
      auto client = TlsClient(goodTimeout + 1 + static_cast<uint32_t>(attempt / 2));
      if (*c.Cert) client->SetSslCert(CertFile(c.Cert));
      if (*c.Key) client->SetSslKey(CertFile(c.Key));
      client->SetSslCa(CertFile(c.Ca));
      client->SetSslCipher(c.Cipher);
      EXPECT_FALSE(ConnectAs(*client, SslUser));
      EXPECT_EQ(ContextsMade(), before + 1);
      EXPECT_NE(client->LastErrorNo(), 0);
      if (attempt == 0) {
        error = client->LastErrorNo();
        text = client->LastError();
      }
      EXPECT_EQ(client->LastErrorNo(), error);
      EXPECT_EQ(client->LastError(), text);
    }
  }
  // The context made before them is still kept.
  const uint64_t before = ContextsMade();
  ASSERT_TRUE(ConnectAs(*good, SslUser)) << good->LastError();
  EXPECT_EQ(ContextOf(*good), goodContext);
  EXPECT_EQ(ContextsMade(), before);
}

// The contexts kept are bounded: the one used longest ago goes first, and
// a connection still open on it keeps it.
TEST_F(TlsContexts, TheContextUsedLongestAgoIsDroppedFirst) {
  const uint32_t oldest = FreshTimeout();
  auto holder = TlsClient(oldest);
  ASSERT_TRUE(ConnectAs(*holder, SslUser)) << holder->LastError();
  const void* held = ContextOf(*holder);
  for (size_t i = 0; i < MaxSharedSslContexts; ++i) {
    auto client = TlsClient(FreshTimeout());
    ASSERT_TRUE(ConnectAs(*client, SslUser)) << client->LastError();
    EXPECT_LE(SslContextCounts().Kept, MaxSharedSslContexts);
  }
  EXPECT_EQ(SslContextCounts().Kept, MaxSharedSslContexts);
  EXPECT_EQ(QueryValue(*holder, "SELECT 1"), "1");
  // The dropped options get a context made anew.
  const uint64_t before = ContextsMade();
  auto again = TlsClient(oldest);
  ASSERT_TRUE(ConnectAs(*again, SslUser)) << again->LastError();
  EXPECT_NE(ContextOf(*again), held);
  EXPECT_EQ(ContextsMade(), before + 1);
  EXPECT_EQ(QueryValue(*holder, "SELECT 2"), "2");
}

TEST_F(TlsContexts, ManyThreadsConnectAtOnce) {
  constexpr int Threads = 8;
  constexpr int ConnectsEach = 6;
  // Two sets of options, taken by turns.
  const uint32_t timeouts[2] = {FreshTimeout(), FreshTimeout()};
  struct Seen {
    bool Connected = false;
    std::string Answer;
    const void* Context = nullptr;
  };
  std::vector<std::vector<Seen>> seen(Threads, std::vector<Seen>(ConnectsEach));
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ConnectsEach; ++i) {
        auto client = TlsClient(timeouts[(t + i) % 2]);
        Seen& s = seen[t][i];
        s.Connected = ConnectAs(*client, SslUser);
        if (!s.Connected) continue;
        s.Context = ContextOf(*client);
        s.Answer = QueryValue(*client, "SELECT " + std::to_string(t * 100 + i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const void* contexts[2] = {nullptr, nullptr};
  for (int t = 0; t < Threads; ++t) {
    for (int i = 0; i < ConnectsEach; ++i) {
      SCOPED_TRACE("thread " + std::to_string(t) + ", connection " + std::to_string(i));
      const Seen& s = seen[t][i];
      ASSERT_TRUE(s.Connected);
      EXPECT_EQ(s.Answer, std::to_string(t * 100 + i));
      const void*& shared = contexts[(t + i) % 2];
      if (shared == nullptr) shared = s.Context;
      EXPECT_EQ(s.Context, shared);
    }
  }
  EXPECT_NE(contexts[0], contexts[1]);
}

}  // namespace
