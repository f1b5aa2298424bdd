// Soak run against a real server: many connections, each opened, used for a
// mix of statements and closed again (or lost and reopened by the client
// itself), with the process's open descriptors and memory measured as it
// goes. Exits non-zero when a statement fails or when descriptors or memory
// grow from the end of the warm-up to the end of the run.
//
//   wirecask_soak [--connections N] [--queries-per-connection N] [--ssl-every N] [--warm-up N]
//
// The server comes from the test environment (WIRECASK_TEST_HOST, _PORT,
// _DB, _CERTS; see scripts/testdb.sh); scripts/soak.sh starts one.
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "uMysqlClient.h"

using namespace wirecask;

namespace {

struct Settings {
  std::string Host = "127.0.0.1";
  uint32_t Port = 0;
  std::string Db = "wirecask_test";
  std::string Certs;
  int Connections = 1000;
  int QueriesPerConnection = 100;
  int SslEvery = 4;      // every n-th connection over TLS (0: never)
  // Connections before the first measurement, each over TLS when TLS is in
  // the mix: OpenSSL fills caches of its own (fetched algorithms and the
  // like) over its first few hundred handshakes, and then holds them.
  int WarmUp = 300;
  int WarmUpQueries = 10;
  int ReportEvery = 100;
};

struct Usage {
  size_t Descriptors = 0;
  long RssKb = 0;
  long PeakRssKb = 0;
  size_t HeapBytes = 0;  // in use by malloc, small and large blocks
};

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
  }
  return n - 1;  // the directory being read
}

long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  return -1;
}

Usage Measure() {
  Usage u;
  u.Descriptors = OpenDescriptors();
  u.RssKb = StatusKb("VmRSS:");
  u.PeakRssKb = StatusKb("VmHWM:");
  const struct mallinfo2 m = ::mallinfo2();
  u.HeapBytes = m.uordblks + m.hblkhd;
  return u;
}

std::string Env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

class Soak {
 public:
  explicit Soak(const Settings& s) : S(s) {
    char path[] = "/tmp/wirecask-soak-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) {
      const std::string lines = "1\tone\n2\ttwo\n3\tthree\n";
      if (::write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) std::perror("soak file");
      ::close(fd);
      FFile = path;
    }
  }
  ~Soak() {
    if (!FFile.empty()) ::unlink(FFile.c_str());
  }

  void Finish() { FClient.reset(); }

  long Queries = 0;
  long Connects = 0;
  long Reconnects = 0;
  long Failures = 0;

  // One connection's life: connect, statements, close. The client object
  // lives on from one connection to the next (a fresh one every tenth), so
  // that what a reconnection leaves behind adds up.
  void RunConnection(int index, bool warmUp) {
    if (!FClient || index % 10 == 0) FClient = std::make_unique<TMysqlClient>();
    TMysqlClient& c = *FClient;
    c.Close();
    c.SetClientFlag(ClientBaseFlags);
    c.SetHost(S.Host);
    c.SetPort(S.Port);
    c.SetUser("wc_nopass");
    c.SetDb(S.Db);
    c.SetCompress(index % 2 == 1);
#if defined(WIRECASK_WITH_SSL)
    const bool ssl = S.SslEvery > 0 && (warmUp || index % S.SslEvery == 0) && !S.Certs.empty();
    c.SetUseSsl(ssl);
    c.SetSslCa(ssl ? S.Certs + "/ca.pem" : std::string());
#endif
    if (!c.Connect()) return Fail(c, "connect");
    ++Connects;
    const int queries = warmUp ? S.WarmUpQueries : S.QueriesPerConnection;
    for (int q = 0; q < queries; ++q) {
      switch (q % 10) {
        case 0: Stored(c, "SELECT seq, CONCAT('v', seq) FROM seq_1_to_20", 20); break;
        case 1: Used(c, "SELECT seq, REPEAT('u', seq) FROM seq_1_to_50", q % 20 == 1 ? 50 : 3); break;
        case 2: Statement(c, "DO 1", true); break;
        case 3: Statement(c, "SELECT nosuch", false); break;
        case 4: Stored(c, "SELECT NULL, '', x'00ff00'", 1); break;
        case 5:
          if (q == 5 && index % 10 == 0) {
            Load(c);
          } else {
            Stored(c, "SELECT seq FROM seq_1_to_200", 200);
          }
          break;
        case 6:
          // Now and then the server drops this connection; the next
          // statement opens a new one.
          if (q == 6 && index % 25 == 0) {
            TMysqlClient other;
            other.SetHost(S.Host);
            other.SetPort(S.Port);
            other.SetUser("wc_nopass");
            const uint32_t thread = c.ThreadId();
            if (!other.Connect() || !other.Kill(thread)) Fail(other, "kill");
            ++Reconnects;
          }
          Stored(c, "SELECT 6", 1);
          break;
        default: Stored(c, "SELECT CONNECTION_ID()", 1); break;
      }
    }
    c.Close();
  }

 private:
  void Fail(const TMysqlClient& c, const char* what) {
    ++Failures;
    if (Failures <= 10) std::fprintf(stderr, "soak: %s failed: %d %s\n", what, c.LastErrorNo(), c.LastError().c_str());
  }

  void Stored(TMysqlClient& c, const char* sql, uint64_t rows) {
    ++Queries;
    bool executed = false;
    std::unique_ptr<TMysqlResult> r = c.Query(sql, true, executed);
    if (!r || r->HadErrors() || r->RowsCount() != rows) return Fail(c, sql);
    for (r->First(); !r->Eof(); r->Next()) {
      for (int32_t i = 0; i < r->FieldsCount(); ++i) FSink = FSink + r->FieldLength(i) + (r->FieldValue(i) ? 1 : 0);
    }
  }

  void Used(TMysqlClient& c, const char* sql, uint64_t read) {
    ++Queries;
    bool executed = false;
    std::unique_ptr<TMysqlResult> r = c.Query(sql, false, executed);
    if (!r) return Fail(c, sql);
    // Read some rows; freeing the result drains the rest.
    for (uint64_t n = 0; n < read && !r->Eof(); ++n) r->Next();
    if (r->HadErrors()) Fail(c, sql);
  }

  void Statement(TMysqlClient& c, const char* sql, bool ok) {
    ++Queries;
    bool executed = false;
    std::unique_ptr<TMysqlResult> r = c.Query(sql, true, executed);
    if (executed != ok || (!ok && c.LastErrorNo() != 1054)) Fail(c, sql);
  }

  void Load(TMysqlClient& c) {
    Statement(c, "CREATE TEMPORARY TABLE soak (a INT, b TEXT)", true);
    ++Queries;
    bool executed = false;
    c.Query("LOAD DATA LOCAL INFILE '" + FFile + "' INTO TABLE soak", true, executed);
    if (!executed || c.AffectedRows() != 3) Fail(c, "load data");
  }

  const Settings& S;
  std::unique_ptr<TMysqlClient> FClient;
  std::string FFile;
  volatile uint64_t FSink = 0;
};

void Print(const char* label, const Usage& u) {
  std::printf("%-8s descriptors %3zu  rss %7ld KiB  peak rss %7ld KiB  heap %9zu bytes\n", label, u.Descriptors,
              u.RssKb, u.PeakRssKb, u.HeapBytes);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  s.Host = Env("WIRECASK_TEST_HOST", s.Host);
  s.Port = static_cast<uint32_t>(std::strtoul(Env("WIRECASK_TEST_PORT", "0").c_str(), nullptr, 10));
  s.Db = Env("WIRECASK_TEST_DB", s.Db);
  s.Certs = Env("WIRECASK_TEST_CERTS", "");
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (arg == "--connections") s.Connections = value;
    else if (arg == "--queries-per-connection") s.QueriesPerConnection = value;
    else if (arg == "--ssl-every") s.SslEvery = value;
    else if (arg == "--warm-up") s.WarmUp = value;
    else {
      std::fprintf(stderr, "usage: %s [--connections N] [--queries-per-connection N] [--ssl-every N] [--warm-up N]\n", argv[0]);
      return 2;
    }
  }
  if (s.Port == 0) {
    std::fprintf(stderr, "soak: no server (WIRECASK_TEST_PORT); run through scripts/soak.sh\n");
    return 2;
  }
  Soak soak(s);
  Print("start", Measure());
  const auto warmStarted = std::chrono::steady_clock::now();
  for (int i = 0; i < s.WarmUp; ++i) soak.RunConnection(i, true);
  soak.Finish();  // both measurements are taken without a client object
  std::printf("warm-up: %d connections, %ld queries in %.2f s\n", s.WarmUp, soak.Queries,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - warmStarted).count());
  const Usage begin = Measure();
  Print("begin", begin);
  soak.Queries = soak.Connects = soak.Reconnects = 0;

  const auto started = std::chrono::steady_clock::now();
  auto loopStarted = started;
  long loopQueries = 0;
  for (int i = 0; i < s.Connections; ++i) {
    soak.RunConnection(i, false);
    if ((i + 1) % s.ReportEvery == 0 || i + 1 == s.Connections) {
      const auto now = std::chrono::steady_clock::now();
      const double loop = std::chrono::duration<double>(now - loopStarted).count();
      const double total = std::chrono::duration<double>(now - started).count();
      const Usage u = Measure();
      std::printf("loop to %5d connections: %6ld queries in %6.2f s (%7.0f/s), total %7.2f s; descriptors %zu, rss %ld KiB, heap %zu\n",
                  i + 1, soak.Queries - loopQueries, loop, (soak.Queries - loopQueries) / loop, total,
                  u.Descriptors, u.RssKb, u.HeapBytes);
      std::fflush(stdout);
      loopStarted = now;
      loopQueries = soak.Queries;
    }
  }
  soak.Finish();
  const Usage end = Measure();
  Print("end", end);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("soak: %ld queries, %ld connections, %ld of them dropped by the server and reopened by the client, "
              "%ld failures, %.1f s\n",
              soak.Queries, soak.Connects, soak.Reconnects, soak.Failures, seconds);

  int status = 0;
  if (soak.Failures != 0) {
    std::printf("soak: FAILED: %ld operations failed\n", soak.Failures);
    status = 1;
  }
  if (end.Descriptors > begin.Descriptors) {
    std::printf("soak: FAILED: open descriptors grew from %zu to %zu\n", begin.Descriptors, end.Descriptors);
    status = 1;
  }
  // The heap may differ by what one connection holds at the moment of the
  // measurement; a leak of a hundred bytes per connection over a thousand
  // connections is above that.
  constexpr size_t HeapSlack = 64 * 1024;
  if (end.HeapBytes > begin.HeapBytes + HeapSlack) {
    std::printf("soak: FAILED: heap in use grew from %zu to %zu bytes\n", begin.HeapBytes, end.HeapBytes);
    status = 1;
  }
  constexpr long RssSlackKb = 2 * 1024;
  if (end.RssKb > begin.RssKb + RssSlackKb) {
    std::printf("soak: FAILED: resident memory grew from %ld to %ld KiB\n", begin.RssKb, end.RssKb);
    status = 1;
  }
  if (status == 0) std::printf("soak: PASSED\n");
  return status;
}
