// Wirecask against the floor any client pays for the same work: each case runs
// the library and its baseline side by side, several times, and prints the
// medians and their ratio. Every target is a ratio measured in the same run.
//
//   wirecask_bench [--reps N] [--rows N] [--pings N] [--logins N]
//                  [--cases drain,compress,tls,canned,memory,bigvalue,ping,threads,large,login,
//                           compresscost,values,pipeline,layout41,defaults,connmemory,byname,nowait,
//                           prepared]
//
// The server comes from the WIRECASK_TEST_* variables of scripts/testdb.sh.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <barrier>
#include <latch>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CannedServer.h"
#include "DelayProxy.h"
#include "HeapCounter.h"
#include "NoWaitLoop.h"
#include "RawClient.h"
#include "uMysqlClient.h"

using wirecask::TMysqlClient;
using wirecask::TMysqlResult;
using wirecask::TMysqlValue;

namespace wcbench {
namespace {

struct TConfig {
  std::string Host;
  uint32_t Port = 0;
  std::string Certs;
  std::string Db;
  std::string User = "wc_nopass";
  std::string SslUser = "wc_ssl";
  uint64_t Rows = 1000000;
  int Reps = 5;
  int Pings = 10000;
  int Logins = 200;
  int ServerPid = 0;  // 0: the server's CPU time is not measured
  std::vector<std::string> Cases = {"drain",        "compress", "tls",      "canned",   "memory",   "bigvalue",
                                    "ping",         "threads",  "large",    "login",    "compresscost",
                                    "values",       "pipeline", "layout41", "defaults", "connmemory",
                                    "byname",       "nowait",       "prepared"};
  // Exact match on the name. It serves main, to choose the cases to run, and ReadConfig, to check
  // the names given to --cases.
  bool Wants(const std::string& name) const {
    return std::find(Cases.begin(), Cases.end(), name) != Cases.end();
  }
};

// Ends the run before PrintTable is reached, so a failed check gives an error and no table at all.
// std::exit does not unwind the stack: the destructors of the callers' local objects do not run.
// Inside the child made by InChild it ends the child alone, which the parent then notices by the
// exit status.
[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "wirecask_bench: %s\n", text.c_str());
  std::exit(1);
}

// Folds both parts of the time into one double: 2 s and 500000000 ns give 2.5. The value has a
// meaning only as a difference between two readings of the same clock.
double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Wall time, the calling thread's CPU time (user and system) and its recv
// calls over one measured stretch.
struct TSample {
  double Wall = 0;
  double Cpu = 0;
  uint64_t Recvs = 0;
  // Two kinds of figure land here: WirecaskRows stores the growth of the operator new count,
  // BigValueCase the growth of the resident bytes. Where neither is measured it stays 0, and so
  // does Kept.
  int64_t Peak = 0;    // heap growth at its highest, when measured
  int64_t Kept = 0;    // heap growth still held at the end, when measured
};

class TStopwatch {
 public:
  // Members are initialised in the order they are declared, so the wall clock is read first and
  // the CPU clock after it, while Stop reads them the other way round. The CPU stretch thus lies
  // within the wall stretch. Keep the declaration order when adding a member.
  TStopwatch() : FWall(Seconds(CLOCK_MONOTONIC)), FCpu(Seconds(CLOCK_THREAD_CPUTIME_ID)), FRecvs(RecvCalls()) {}
  // Leaves the start figures as they are, so a second call would measure from the same start
  // again. The CPU clock is that of the calling thread: construct and stop the watch on the thread
  // that does the work.
  TSample Stop() const {
    TSample s;
    s.Cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - FCpu;
    s.Wall = Seconds(CLOCK_MONOTONIC) - FWall;
    s.Recvs = RecvCalls() - FRecvs;
    return s;
  }

 private:
  double FWall;
  double FCpu;
  uint64_t FRecvs;
};

// Takes its own copy, since sorting would destroy the round order that RoundRatio relies on. An
// odd count gives the middle value, an even one the mean of the two middle ones: {3, 1, 2} gives 2
// and {4, 1, 3, 2} gives 2.5. An empty list gives 0, which is what a side that was never run
// reports.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The samples of one side of a case.
struct TSeries {
  // One entry per round, in round order. RoundRatio pairs two series by index, so all sides of a
  // case must add exactly one sample a round.
  std::vector<TSample> Samples;
  // Picks one figure out of each sample and takes the median of those alone. The medians of two
  // figures, say Wall and Cpu, may therefore come from different rounds.
  double Med(const std::function<double(const TSample&)>& f) const {
    std::vector<double> v;
    for (const TSample& s : Samples) v.push_back(f(s));
    return Median(v);
  }
  double Wall() const { return Med([](const TSample& s) { return s.Wall; }); }
  double Cpu() const { return Med([](const TSample& s) { return s.Cpu; }); }
  double Recvs() const { return Med([](const TSample& s) { return static_cast<double>(s.Recvs); }); }
  double Peak() const { return Med([](const TSample& s) { return static_cast<double>(s.Peak); }); }
  double Kept() const { return Med([](const TSample& s) { return static_cast<double>(s.Kept); }); }
};

// The ratio of two sides of a case: the median of the ratios of each round,
// whose two figures were taken next to each other (so that a slow stretch of
// the machine falls on both).
double RoundRatio(const TSeries& a, const TSeries& b, double (*figure)(const TSample&)) {
  std::vector<double> v;
  // Example: rounds of 110, 300 and 120 against 100, 250 and 125 give the ratios 1.10, 1.20 and
  // 0.96, so the result is 1.10. Dividing the medians, 120 by 125, would give 0.96. The ratio in
  // the table can thus differ from the quotient of the two times printed beside it.
  for (size_t i = 0; i < a.Samples.size() && i < b.Samples.size(); ++i) {
    const double base = figure(b.Samples[i]);
    // A round whose base figure is 0, such as a CPU time too short for the clock, is left out
    // rather than divided by. If no round remains, the median of nothing gives 0.
    if (base > 0) v.push_back(figure(a.Samples[i]) / base);
  }
  return Median(v);
}
double WallOf(const TSample& s) { return s.Wall; }
double CpuOf(const TSample& s) { return s.Cpu; }
double WallRatio(const TSeries& a, const TSeries& b) { return RoundRatio(a, b, WallOf); }
double CpuRatio(const TSeries& a, const TSeries& b) { return RoundRatio(a, b, CpuOf); }

// Every case first runs one round that is not counted: it warms the server's
// caches and the allocator for all sides alike.
void DropWarmUp(std::initializer_list<TSeries*> series) {
  // Call it once per series, after the last round: a second call would throw away a counted round.
  // Series that a case did not fill are passed in too, such as the storing floor of the compressed
  // drain, and erasing from an empty vector is not allowed, hence the test.
  for (TSeries* s : series)
    if (!s->Samples.empty()) s->Samples.erase(s->Samples.begin());
}
// The cases count rounds from -1, and -1 is the warm-up; round 0 is shown as 1. The text goes to
// stderr, so that stdout carries nothing but the figures and can be redirected on its own.
void Progress(const char* what, int rep, int reps) {
  if (rep < 0)
    std::fprintf(stderr, "  %s, warm-up round\n", what);
  else
    std::fprintf(stderr, "  %s, round %d of %d\n", what, rep + 1, reps);
}

// ------------------------------------------------------------- the table

struct TRow {
  std::string Case;
  // Both sides arrive as finished text, because the rows mix units (ms, us, ns, MB). Ratio is
  // therefore handed over as a number of its own and not worked out from them.
  std::string Wirecask;
  std::string Baseline;
  double Ratio = 0;
  double Target = 0;  // 0: reported only
};

// These three lists collect output while the cases run, and PrintTable writes them out at the end
// of main. The rows appear in the order the cases ran; a leading pair of blanks in a name marks a
// row that explains the one above it.
std::vector<TRow> gRows;
// Complete table lines, bars included. Each must have the six cells of the second heading in
// PrintTable.
std::vector<std::string> gFloors;
std::vector<std::string> gNotes;

std::string Fmt(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void AddRow(const std::string& name, const std::string& wc, const std::string& base, double ratio,
            double target) {
  gRows.push_back(TRow{name, wc, base, ratio, target});
}

void PrintTable() {
  // The starting widths are the lengths of the headings "case", "Wirecask" and "baseline", so a
  // column never gets narrower than its title even when all its cells are short.
  size_t w0 = 4, w1 = 8, w2 = 8;
  for (const TRow& r : gRows) {
    w0 = std::max(w0, r.Case.size());
    w1 = std::max(w1, r.Wirecask.size());
    w2 = std::max(w2, r.Baseline.size());
  }
  std::printf("\n| %-*s | %-*s | %-*s | %-6s | %-7s | %-4s |\n", static_cast<int>(w0), "case",
              static_cast<int>(w1), "Wirecask", static_cast<int>(w2), "baseline", "ratio", "target",
              "met");
  // Two more dashes than the column width, for the blank on either side of a cell. The last three
  // columns have fixed widths of 6, 7 and 4, hence their 8, 9 and 6 dashes; they must change
  // together with the widths in the two row formats.
  std::printf("|%s|%s|%s|--------|---------|------|\n", std::string(w0 + 2, '-').c_str(),
              std::string(w1 + 2, '-').c_str(), std::string(w2 + 2, '-').c_str());
  for (const TRow& r : gRows) {
    const std::string target = r.Target > 0 ? Fmt("<= %.2f", r.Target) : "-";
    // A row without a target shows a dash, not a verdict. The comparison uses the unrounded ratio:
    // 1.1502 against a target of 1.15 prints as 1.150 and still reads NO.
    const char* met = r.Target <= 0 ? "-" : (r.Ratio <= r.Target ? "yes" : "NO");
    std::printf("| %-*s | %-*s | %-*s | %6.3f | %-7s | %-4s |\n", static_cast<int>(w0), r.Case.c_str(),
                static_cast<int>(w1), r.Wirecask.c_str(), static_cast<int>(w2), r.Baseline.c_str(),
                r.Ratio, target.c_str(), met);
  }
  if (!gFloors.empty()) {
    std::printf("\n| floor | MB on the wire | MB/s (wire) | MB/s (packets) | recv calls per wire MB (floor) | "
                "recv calls per wire MB (Wirecask stored) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const std::string& f : gFloors) std::printf("%s\n", f.c_str());
  }
  if (!gNotes.empty()) {
    std::printf("\n");
    for (const std::string& n : gNotes) std::printf("- %s\n", n.c_str());
  }
}

// ------------------------------------------------------------- helpers

std::string RowsStatement(uint64_t rows) {
  // seq_1_to_N is a table of MariaDB's Sequence engine: the server makes up the rows as it goes,
  // so nothing has to be loaded first and the row count is known for the checks. Row 5 holds 5,
  // 35, nineteen a's followed by 5, and thirty-four b's followed by 15: two short values and two
  // of fixed width.
  return "SELECT seq, seq*7, LPAD(seq,20,'a'), LPAD(seq*3,36,'b') FROM seq_1_to_" + std::to_string(rows);
}

// Has to match NewClient in user, database, compression and TLS, or the two sides of a case would
// ask the server for different work. UnixPath stays empty, which selects TCP; CannedCase fills its
// own options for the socket.
TRawOptions RawOptions(const TConfig& c, bool compress, bool ssl) {
  TRawOptions o;
  o.Host = c.Host;
  o.Port = c.Port;
  o.User = ssl ? c.SslUser : c.User;
  o.Db = c.Db;
  o.Compress = compress;
  o.Ssl = ssl;
  o.SslCa = c.Certs + "/ca.pem";
  return o;
}

std::unique_ptr<TMysqlClient> NewClient(const TConfig& c, bool compress, bool ssl, bool layout41 = false) {
  auto w = std::make_unique<TMysqlClient>();
  w->SetProtocol41(layout41);
  w->SetHost(c.Host);
  w->SetPort(c.Port);
  w->SetUser(ssl ? c.SslUser : c.User);
  w->SetDb(c.Db);
  w->SetCompress(compress);
  w->SetCompressLocal(compress);  // the server is on this machine
  w->SetShouldReconnect(false);
  if (ssl) {
    w->SetUseSsl(true);
    w->SetSslCa(c.Certs + "/ca.pem");
  }
  return w;
}

void ConnectOrDie(TMysqlClient& w, const char* what) {
  if (!w.Connect()) Die(std::string(what) + ": Wirecask connect failed: " + w.LastError());
}

// Touches every value of every row: its pointer, its first byte, its length.
struct TWalk {
  uint64_t Rows = 0;
  uint64_t Sum = 0;
};

// Consumes the result from its current row to the end, so it works once per result. The sum adds
// the length and the first byte of each value: "42" adds 2 and 52, together 54. DrainValues builds
// its checksum from the same two parts, which lets the cases compare the library's values with
// those of the raw client.
TWalk Walk(TMysqlResult& r) {
  TWalk walk;
  const int32_t columns = r.FieldsCount();
  while (!r.Eof()) {
    // Comes before the FieldLength calls of the row, and again after every Next, since the lengths
    // belong to the current row.
    r.FetchLengths();
    for (int32_t i = 0; i < columns; ++i) {
      const char* value = r.FieldValue(i);
      walk.Sum += r.FieldLength(i);
      // A null pointer stands for NULL and has no first byte to read; its length is still added to
      // the sum.
      if (value != nullptr) walk.Sum += static_cast<uint8_t>(value[0]);
    }
    ++walk.Rows;
    r.Next();
  }
  return walk;
}

// A Wirecask query with every value touched; the result is freed inside the
// measured stretch (that work is the client's too).
// `run` makes the result: a Query, or a prepared statement's Execute.
TSample TimedRows(TMysqlClient& w, const std::function<std::unique_ptr<TMysqlResult>()>& run, uint64_t rows,
                  uint64_t& checksum, bool heap = false) {
  const int64_t heapBefore = HeapInUse();
  const int64_t mallocBefore = MallocInUse();
  if (heap) ResetHeapPeak();
  TStopwatch watch;
  std::unique_ptr<TMysqlResult> result = run();
  if (!result) Die("Wirecask query failed: " + w.LastError());
  const TWalk walk = Walk(*result);
  int64_t kept = 0;
  if (heap) kept = MallocInUse() - mallocBefore;
  result.reset();
  TSample s = watch.Stop();
  if (heap) {
    s.Peak = HeapPeak() - heapBefore;
    s.Kept = kept;
  }
  if (walk.Rows != rows) Die("Wirecask read " + std::to_string(walk.Rows) + " rows");
  if (checksum == 0) checksum = walk.Sum;
  if (walk.Sum != checksum) Die("Wirecask values differ between runs");
  return s;
}

TSample WirecaskRows(TMysqlClient& w, const std::string& sql, bool store, uint64_t rows, uint64_t& checksum,
                     bool heap = false) {
  return TimedRows(
      w,
      [&] {
        bool executed = false;
        return w.Query(sql, store, executed);
      },
      rows, checksum, heap);
}

// Times one statement from sending it to the final end marker, on a client the caller has already
// connected. It is the counterpart of WirecaskRows without the walk over the values. `figures`
// receives the byte and row counts, which the caller has to check itself.
TSample RawRows(TRawClient& raw, const std::string& sql, TDrainFigures& figures) {
  TStopwatch watch;
  if (!raw.SendCommand(wirecask::CmdQuery, sql) || !raw.Drain(figures)) Die("raw drain failed: " + raw.Error());
  return watch.Stop();
}

// Decimal megabytes, as for the figures in MB/s: 40000000 bytes are 40.0 MB.
double Mb(double bytes) { return bytes / 1e6; }

// The server's whole answer to `sql`, as the raw client receives it: its
// bytes gathered in one growing buffer.
std::vector<uint8_t> CaptureAnswer(const TConfig& c, const std::string& sql) {
  std::vector<uint8_t> answer;
  TRawClient r;
  if (!r.Connect(RawOptions(c, false, false))) Die(std::string("raw connect: ") + r.Error());
  TDrainFigures f;
  if (!r.SendCommand(wirecask::CmdQuery, sql) || !r.Drain(f, &answer)) Die("capture failed: " + r.Error());
  r.Close(true);
  return answer;
}

// ------------------------------------------------------------- drain cases

enum class TLink { Plain, Compressed, Tls };

// Each run opens a connection of its own and connects before the stopwatch starts, so login and
// the TLS handshake stay out of the figures. The compressed link has no storing floor, and the
// streamed side runs on the plain link alone; the series of the sides left out stay empty.
void DrainCase(const TConfig& c, TLink link) {
  const bool compress = link == TLink::Compressed;
  const bool ssl = link == TLink::Tls;
  const std::string sql = RowsStatement(c.Rows);
  const char* label = compress ? "compressed" : ssl ? "TLS" : "plain";
  TSeries raw, stored, used, keep;
  uint64_t checksum = 0;
  // Collected here and compared after the loop, because the reference may not exist yet: over TLS
  // the warm-up round runs the storing drain before the first Wirecask run has set `checksum`.
  std::vector<uint64_t> keepSums;
  TDrainFigures last;
  // Without compression the storing floor is measured too: the raw drain
  // that also locates every value and copies every row into fresh memory.
  const bool withKeep = !compress;
  const std::string what = std::string(label) + " drain";
  // The round numbered -1 is the warm-up. It goes through the same steps and checks as the others
  // and is taken out by DropWarmUp below.
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress(what.c_str(), rep, c.Reps);
    auto runKeep = [&] {
      if (!withKeep) return;
      TRawClient r;
      if (!r.Connect(RawOptions(c, compress, ssl))) Die(std::string("raw connect: ") + r.Error());
      TDrainFigures f;
      uint64_t sum = 0;
      TStopwatch watch;
      if (!r.SendCommand(wirecask::CmdQuery, sql) || !r.DrainValues(f, TRawClient::TValueWork::Keep, sum))
        Die("storing drain failed: " + r.Error());
      keep.Samples.push_back(watch.Stop());
      keepSums.push_back(sum);
      r.Close(true);
    };
    auto runRaw = [&] {
      TRawClient r;
      if (!r.Connect(RawOptions(c, compress, ssl))) Die(std::string("raw connect: ") + r.Error());
      TDrainFigures f;
      raw.Samples.push_back(RawRows(r, sql, f));
      if (f.RowPackets != c.Rows) Die("raw drain saw " + std::to_string(f.RowPackets) + " rows");
      // Overwritten every round, so the byte counts printed below are those of the last raw drain
      // to run.
      last = f;
      r.Close(true);
    };
    auto runWc = [&](bool store, TSeries& into) {
      auto w = NewClient(c, compress, ssl);
      ConnectOrDie(*w, label);
      into.Samples.push_back(WirecaskRows(*w, sql, store, c.Rows, checksum));
      w->Close();
    };
    // The order turns from round to round, so that a drift of the machine
    // falls on every side alike.
    if (rep % 2 == 0) {
      // In C++ -1 % 2 is -1, not 1, so the warm-up round takes the other branch, together with the
      // odd rounds. Both branches must list the same sides, the second in reverse.
      runRaw();
      runWc(true, stored);
      runKeep();
      if (link == TLink::Plain) runWc(false, used);
    } else {
      if (link == TLink::Plain) runWc(false, used);
      runKeep();
      runWc(true, stored);
      runRaw();
    }
  }
  DropWarmUp({&raw, &stored, &used, &keep});
  // The storing floor and the library must have seen the same values; otherwise their times would
  // compare different work.
  for (uint64_t sum : keepSums)
    if (sum != checksum) Die("the storing drain and Wirecask saw different values");
  const double rawWall = raw.Wall();
  const double bytes = static_cast<double>(last.WireBytes);
  const std::string base = Fmt("%.1f ms", rawWall * 1e3);
  const std::string rowsText = std::to_string(c.Rows / 1000) + "k rows";
  if (link == TLink::Plain) {
    // The plain link is judged twice: storing the rows may take 1.15 times the raw drain,
    // streaming them 1.10 times. The ratio is taken from the rounds, not from the two medians
    // shown.
    AddRow(rowsText + ", stored, every value touched", Fmt("%.1f ms", stored.Wall() * 1e3), base,
           WallRatio(stored, raw), 1.15);
    AddRow(rowsText + ", used (streamed)", Fmt("%.1f ms", used.Wall() * 1e3), base, WallRatio(used, raw),
           1.10);
  } else if (compress) {
    AddRow(rowsText + ", stored, compressed", Fmt("%.1f ms", stored.Wall() * 1e3), base,
           WallRatio(stored, raw), 1.15);
  } else {
    AddRow(rowsText + ", stored, TLS", Fmt("%.1f ms", stored.Wall() * 1e3), base, WallRatio(stored, raw), 1.15);
  }
  if (withKeep) {
    // Shows how much of the distance to the raw drain comes from locating and copying the values
    // at all. The row after it sets the library against this higher floor. Both are reported
    // without a target.
    AddRow("  floor: + values located, rows copied to fresh memory", Fmt("%.1f ms", keep.Wall() * 1e3), base,
           WallRatio(keep, raw), 0);
    AddRow("  stored against that floor", Fmt("%.1f ms", stored.Wall() * 1e3), Fmt("%.1f ms", keep.Wall() * 1e3),
           WallRatio(stored, keep), 0);
  }
  char line[256];
  // The speeds divide by the median wall time of the raw drain: 80 MB in 0.04 s would be 2000
  // MB/s. The packet speed counts the bytes after inflation, so it differs from the wire speed
  // when the link is compressed. The recv calls of both sides are divided by the same wire bytes,
  // those of the raw drain.
  std::snprintf(line, sizeof line, "| raw drain, %s | %.1f | %.0f | %.0f | %.2f | %.2f |", label, Mb(bytes),
                Mb(bytes) / rawWall, Mb(static_cast<double>(last.PlainBytes)) / rawWall, raw.Recvs() / Mb(bytes),
                stored.Recvs() / Mb(bytes));
  gFloors.push_back(line);
  if (link == TLink::Plain) {
    std::snprintf(line, sizeof line,
                  "%s: %.1f MB on the wire, %" PRIu64 " row packets of %.1f MB (4-byte headers included); "
                  "client CPU: raw %.1f ms, stored %.1f ms, used %.1f ms",
                  label, Mb(bytes), last.RowPackets, Mb(static_cast<double>(last.RowPacketBytes)),
                  raw.Cpu() * 1e3, stored.Cpu() * 1e3, used.Cpu() * 1e3);
  } else {
    std::snprintf(line, sizeof line, "%s: %.1f MB on the wire; client CPU: raw %.1f ms, stored %.1f ms", label,
                  Mb(bytes), raw.Cpu() * 1e3, stored.Cpu() * 1e3);
  }
  gNotes.push_back(line);
}

// ------------------------------------------------------------- memory

// The peak heap of one stored result against the bytes of its row packets.
void MemoryOf(const TConfig& c, const std::string& sql, const std::string& name, double target) {
  TSeries stored;
  uint64_t checksum = 0;
  // This one raw drain is not timed. It only counts the bytes of the row packets, which serve as
  // the baseline for the rounds below.
  TDrainFigures f;
  {
    TRawClient r;
    if (!r.Connect(RawOptions(c, false, false))) Die(std::string("raw connect: ") + r.Error());
    RawRows(r, sql, f);
    r.Close(true);
  }
  // Starts at 0: bytes are counted here, not time, so there is no warm-up round and nothing to
  // drop afterwards. Each round uses a new client.
  for (int rep = 0; rep < c.Reps; ++rep) {
    std::fprintf(stderr, "  memory (%s), round %d of %d\n", name.c_str(), rep + 1, c.Reps);
    auto w = NewClient(c, false, false);
    ConnectOrDie(*w, "memory");
    stored.Samples.push_back(WirecaskRows(*w, sql, true, c.Rows, checksum, true));
    w->Close();
  }
  const double packets = static_cast<double>(f.RowPacketBytes);
  // The baseline is one fixed number of bytes, so the ratio is simply the median peak divided by
  // it.
  AddRow("peak heap of the stored " + std::to_string(c.Rows / 1000) + "k rows" + name,
         Fmt("%.1f MB", Mb(stored.Peak())), Fmt("%.1f MB", Mb(packets)), stored.Peak() / packets, target);
  gNotes.push_back("memory" + name + ": glibc's own count (mallinfo2) of what the result still held before it was freed:" +
                   Fmt(" %.1f MB", Mb(stored.Kept())));
}

void MemoryCase(const TConfig& c) {
  MemoryOf(c, RowsStatement(c.Rows), "", 1.15);
  // With one short column the fixed cost per row weighs far more. A six-digit number takes 11
  // bytes on the wire: 4 of header, 1 of length and 6 digits. That is why the target here is 1.5
  // instead of 1.15.
  MemoryOf(c, "SELECT seq FROM seq_1_to_" + std::to_string(c.Rows), ", one integer column", 1.5);
  gNotes.push_back(
      "memory: baseline = the row packets' bytes, 4-byte headers included; Wirecask = the highest growth of "
      "the bytes held through operator new during Query and the walk");
}

// ------------------------------------------------------------- one large value

// Runs `work` in a child process, whose heap holds nothing freed by earlier
// cases, and returns the figure it measured.
int64_t InChild(const std::function<int64_t()>& work) {
  // The figure comes back through a pipe, as the child's memory is separate from the parent's
  // after the fork.
  int fds[2];
  if (pipe(fds) != 0) Die("no pipe");
  const pid_t child = fork();
  if (child < 0) Die("no fork");
  if (child == 0) {
    // When `work` ends in Die, the child exits with status 1 before writing, and the parent gets
    // no figure.
    const int64_t figure = work();
    const bool written = write(fds[1], &figure, sizeof figure) == static_cast<ssize_t>(sizeof figure);
    // _exit skips the exit handlers and the flushing of stdio buffers, both of which the child
    // inherited from the parent and which are the parent's to run.
    _exit(written ? 0 : 1);
  }
  // The parent has to close its own writing end before it reads. While that end is open a child
  // that died without writing would not produce an end of file, and the read would wait for ever.
  close(fds[1]);
  int64_t figure = -1;
  const bool got = read(fds[0], &figure, sizeof figure) == static_cast<ssize_t>(sizeof figure);
  close(fds[0]);
  int status = 0;
  // Collects the child so that it does not stay behind as a zombie, and gets its exit status. The
  // figure counts only if it arrived whole and the child also ended normally with status 0.
  waitpid(child, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("the measuring process failed");
  return figure;
}

// The peak memory of reading one value of 40 MB (three pieces on the wire),
// against the value's size: the growth of the resident bytes at their
// highest during Query, the walk and the result's end.
void BigValueCase(const TConfig& c) {
  constexpr double Size = 40000000;
  const std::string sql = "SELECT RPAD('', 40000000, 'abcdefghijklm')";
  // A process that has worked before: the value's answer, gathered once in a
  // growing buffer and freed, has moved glibc's mmap threshold (to the 16
  // MiB block it gave back), as the cases before this one do in a full run.
  // Each round's process is forked from that state.
  if (CaptureAnswer(c, sql).size() < Size) Die("the value's answer is too short");
  struct TSide {
    const char* Name;
    bool Compress;
    bool Store;
    double Target;
  };
  const TSide sides[] = {{"stored", false, true, 2.05},
                         {"used", false, false, 2.05},
                         {"stored, compressed", true, true, 2.05},
                         {"used, compressed", true, false, 2.05}};
  for (const TSide& side : sides) {
    TSeries series;
    for (int rep = 0; rep < c.Reps; ++rep) {
      std::fprintf(stderr, "  one 40 MB value (%s), round %d of %d\n", side.Name, rep + 1, c.Reps);
      TSample s;
      s.Peak = InChild([&] {
        auto w = NewClient(c, side.Compress, false);
        ConnectOrDie(*w, "bigvalue");
        uint64_t checksum = 0;
        const int64_t before = ResidentBytes();
        ResetResidentPeak();
        WirecaskRows(*w, sql, side.Store, 1, checksum);
        const int64_t peak = ResidentPeak() - before;
        w->Close();
        return peak;
      });
      series.Samples.push_back(s);
    }
    AddRow(std::string("peak memory reading one 40 MB value, ") + side.Name, Fmt("%.1f MB", Mb(series.Peak())),
           Fmt("%.1f MB", Mb(Size)), series.Peak() / Size, side.Target);
  }
  gNotes.push_back(
      "one 40 MB value: each round in a process of its own, forked after the value's answer was gathered in a "
      "growing buffer and freed; Wirecask = the growth of the resident bytes (VmHWM "
      "after a reset, less VmRSS before) during Query, the walk and the freeing of the result; baseline = the "
      "value's bytes");
}

// ------------------------------------------------------------- canned stream

void CannedCase(const TConfig& c) {
  const std::string sql = RowsStatement(c.Rows);
  std::vector<uint8_t> answer = CaptureAnswer(c, sql);
  char dir[] = "/tmp/wirecask-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) Die("no temporary directory");
  TCannedServer server(std::move(answer));
  if (!server.Start(std::string(dir) + "/canned.sock")) Die("canned server did not start");

  TSeries recv, stored, used, leastUsed, handOut, leastStored, keepHandOut;
  uint64_t checksum = 0;
  std::vector<uint64_t> floorSums;
  TRawOptions canned;
  canned.UnixPath = server.Path();
  canned.User = c.User;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("canned stream", rep, c.Reps);
    auto runRecv = [&] {
      TRawClient r;
      if (!r.Connect(canned)) Die("raw connect to the canned server: " + r.Error());
      TDrainFigures f;
      TStopwatch watch;
      if (!r.SendCommand(wirecask::CmdQuery, sql) || !r.Receive(server.AnswerBytes(), f))
        Die("receive failed: " + r.Error());
      recv.Samples.push_back(watch.Stop());
      r.Close(true);
    };
    // The least any client does to hand out every value (and to keep every
    // row): the floors under the two Wirecask figures.
    auto runLeast = [&](TRawClient::TValueWork work, TSeries& into) {
      TRawClient r;
      if (!r.Connect(canned)) Die("raw connect to the canned server: " + r.Error());
      TDrainFigures f;
      uint64_t sum = 0;
      TStopwatch watch;
      if (!r.SendCommand(wirecask::CmdQuery, sql) || !r.DrainValues(f, work, sum))
        Die("value drain failed: " + r.Error());
      into.Samples.push_back(watch.Stop());
      if (f.RowPackets != c.Rows) Die("value drain saw " + std::to_string(f.RowPackets) + " rows");
      floorSums.push_back(sum);
      r.Close(true);
    };
    auto runWc = [&](bool store, TSeries& into) {
      TMysqlClient w;
      w.SetHost("localhost");
      w.SetUser(c.User);
      w.SetUseNamedPipe(true);
      w.SetUnixSocket(server.Path());
      w.SetCompress(false);
      w.SetShouldReconnect(false);
      ConnectOrDie(w, "canned");
      into.Samples.push_back(WirecaskRows(w, sql, store, c.Rows, checksum));
      w.Close();
    };
    if (rep % 2 == 0) {
      runRecv();
      runLeast(TRawClient::TValueWork::Locate, leastUsed);
      runLeast(TRawClient::TValueWork::HandOut, handOut);
      runWc(false, used);
      runLeast(TRawClient::TValueWork::Keep, leastStored);
      runWc(true, stored);
      runLeast(TRawClient::TValueWork::KeepThenHandOut, keepHandOut);
    } else {
      runLeast(TRawClient::TValueWork::KeepThenHandOut, keepHandOut);
      runWc(true, stored);
      runLeast(TRawClient::TValueWork::Keep, leastStored);
      runWc(false, used);
      runLeast(TRawClient::TValueWork::HandOut, handOut);
      runLeast(TRawClient::TValueWork::Locate, leastUsed);
      runRecv();
    }
  }
  server.Stop();
  ::rmdir(dir);
  DropWarmUp({&recv, &stored, &used, &leastUsed, &handOut, &leastStored, &keepHandOut});
  for (uint64_t sum : floorSums)
    if (sum != checksum) Die("the value drain and Wirecask saw different values");
  const double base = recv.Cpu();
  const std::string baseText = Fmt("%.1f ms", base * 1e3);
  AddRow("canned stream, used, client CPU", Fmt("%.1f ms", used.Cpu() * 1e3), baseText, CpuRatio(used, recv), 0);
  AddRow("canned stream, stored, client CPU", Fmt("%.1f ms", stored.Cpu() * 1e3), baseText,
         CpuRatio(stored, recv), 0);
  AddRow("  floor: values located in place, no copy", Fmt("%.1f ms", leastUsed.Cpu() * 1e3), baseText,
         CpuRatio(leastUsed, recv), 0);
  AddRow("  floor: + zero-ended, handed out a row per call", Fmt("%.1f ms", handOut.Cpu() * 1e3), baseText,
         CpuRatio(handOut, recv), 0);
  AddRow("  floor: located + one copy into fresh memory", Fmt("%.1f ms", leastStored.Cpu() * 1e3), baseText,
         CpuRatio(leastStored, recv), 0);
  AddRow("  floor: + every copy handed out a row per call", Fmt("%.1f ms", keepHandOut.Cpu() * 1e3), baseText,
         CpuRatio(keepHandOut, recv), 0);
  AddRow("  used against its floor", Fmt("%.1f ms", used.Cpu() * 1e3), Fmt("%.1f ms", leastUsed.Cpu() * 1e3),
         CpuRatio(used, leastUsed), 0);
  AddRow("  used against the hand-out floor", Fmt("%.1f ms", used.Cpu() * 1e3), Fmt("%.1f ms", handOut.Cpu() * 1e3),
         CpuRatio(used, handOut), 1.15);
  AddRow("  stored against the copy-once floor", Fmt("%.1f ms", stored.Cpu() * 1e3),
         Fmt("%.1f ms", leastStored.Cpu() * 1e3), CpuRatio(stored, leastStored), 1.3);
  AddRow("  that floor against the copy-once floor", Fmt("%.1f ms", keepHandOut.Cpu() * 1e3),
         Fmt("%.1f ms", leastStored.Cpu() * 1e3), CpuRatio(keepHandOut, leastStored), 0);
  AddRow("  stored against the copy-and-hand-out floor", Fmt("%.1f ms", stored.Cpu() * 1e3),
         Fmt("%.1f ms", keepHandOut.Cpu() * 1e3), CpuRatio(stored, keepHandOut), 0);
  const double bytes = static_cast<double>(server.AnswerBytes());
  char line[256];
  std::snprintf(line, sizeof line, "| receive-only, canned stream (unix socket) | %.1f | %.0f | %.0f | %.2f | %.2f |",
                Mb(bytes), Mb(bytes) / recv.Wall(), Mb(bytes) / recv.Wall(), recv.Recvs() / Mb(bytes),
                stored.Recvs() / Mb(bytes));
  gFloors.push_back(line);
}

// ------------------------------------------------------------- round trips

// Short exchanges take microseconds while the machine's load changes over
// milliseconds, so the sides of these cases take turns in small slices of
// work, each slice timed on its own and added to its side's round.
constexpr int SliceCount = 100;

// Adds one timed slice to `into`.
void AddSlice(TSample& into, const TSample& slice) {
  // Sums wall time, CPU time and recv calls. Peak and Kept are left out, since highest levels do
  // not add up over slices.
  into.Wall += slice.Wall;
  into.Cpu += slice.Cpu;
  into.Recvs += slice.Recvs;
}

// Runs `slices` rounds of the given sides, the order turning each time.
void TakeTurns(int slices, std::vector<std::function<void()>>& sides) {
  // Each slice runs every side once and starts one side further on. With three sides the order is
  // 0 1 2, then 1 2 0, then 2 0 1, so none of them always follows the same pause or cache state.
  for (int k = 0; k < slices; ++k)
    for (size_t i = 0; i < sides.size(); ++i) sides[(i + static_cast<size_t>(k)) % sides.size()]();
}

void ExchangeCase(const TConfig& c, const std::string& sql, int count, const std::string& name, double target,
                  bool withReconnectOn) {
  TSeries raw, polled, off, on;
  const int perSlice = std::max(1, count / SliceCount);
  const int slices = (count + perSlice - 1) / perSlice;
  const std::string what = name;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress(what.c_str(), rep, c.Reps);
    // The three connections are made in an order that turns from round to
    // round: the one made last was measurably slower on the server's side
    // (its thread), whichever client it served.
    TRawClient r;
    auto wOff = NewClient(c, false, false);
    auto wOn = NewClient(c, false, false);
    wOn->SetShouldReconnect(true);
    const std::function<void()> connects[] = {
        [&] {
          if (!r.Connect(RawOptions(c, false, false))) Die(std::string("raw connect: ") + r.Error());
        },
        [&] { ConnectOrDie(*wOff, name.c_str()); },
        [&] { ConnectOrDie(*wOn, name.c_str()); },
    };
    for (int k = 0; k < 3; ++k) connects[(k + rep + 1) % 3]();
    TSample rawRound, polledRound, offRound, onRound;
    uint64_t rows = 0;
    auto wirecask = [&](TMysqlClient& w, TSample& into) {
      TStopwatch watch;
      for (int i = 0; i < perSlice; ++i) {
        bool executed = false;
        std::unique_ptr<TMysqlResult> result = w.Query(sql, true, executed);
        if (!result || result->RowsCount() != 1 || result->FieldValue(0) == nullptr)
          Die("Wirecask " + name + " failed: " + w.LastError());
        rows += result->RowsCount();
      }
      AddSlice(into, watch.Stop());
    };
    std::vector<std::function<void()>> sides = {
        [&] {
          TDrainFigures f;
          TStopwatch watch;
          for (int i = 0; i < perSlice; ++i)
            if (!r.SendCommand(wirecask::CmdQuery, sql) || !r.Drain(f)) Die("raw " + name + " failed: " + r.Error());
          AddSlice(rawRound, watch.Stop());
        },
        [&] { wirecask(*wOff, offRound); },
    };
    // The raw ping-pong with the library's check for stale input before
    // every command: what that one system call costs.
    if (withReconnectOn)
      sides.push_back([&] {
        TDrainFigures f;
        TStopwatch watch;
        for (int i = 0; i < perSlice; ++i)
          if (r.InputWaiting() || !r.SendCommand(wirecask::CmdQuery, sql) || !r.Drain(f))
            Die("raw " + name + " failed: " + r.Error());
        AddSlice(polledRound, watch.Stop());
      });
    if (withReconnectOn) sides.push_back([&] { wirecask(*wOn, onRound); });
    TakeTurns(slices, sides);
    raw.Samples.push_back(rawRound);
    polled.Samples.push_back(polledRound);
    off.Samples.push_back(offRound);
    on.Samples.push_back(onRound);
    r.Close(true);
    wOff->Close();
    wOn->Close();
  }
  DropWarmUp({&raw, &polled, &off, &on});
  const int total = perSlice * slices;
  const double per = 1e6 / total;
  const std::string n = std::to_string(total) + " x " + name;
  if (!withReconnectOn) {
    AddRow(n, Fmt("%.0f us each", off.Wall() * per), Fmt("%.0f us each", raw.Wall() * per), WallRatio(off, raw),
           target);
    return;
  }
  AddRow(n + ", ShouldReconnect off", Fmt("%.1f us each", off.Wall() * per), Fmt("%.1f us each", raw.Wall() * per),
         WallRatio(off, raw), target);
  AddRow(n + ", default settings (ShouldReconnect on)", Fmt("%.1f us each", on.Wall() * per),
         Fmt("%.1f us each", raw.Wall() * per), WallRatio(on, raw), target);
  AddRow("  floor: raw + the stale-input poll before each command", Fmt("%.1f us each", polled.Wall() * per),
         Fmt("%.1f us each", raw.Wall() * per), WallRatio(polled, raw), 0);
  AddRow("  ShouldReconnect off against that floor", Fmt("%.1f us each", off.Wall() * per),
         Fmt("%.1f us each", polled.Wall() * per), WallRatio(off, polled), 0);
  gNotes.push_back(name + Fmt(": recv calls per query: raw %.2f", raw.Recvs() / total) +
                   Fmt(", Wirecask %.2f", off.Recvs() / total) + Fmt(" (ShouldReconnect on: %.2f)", on.Recvs() / total) +
                   Fmt("; client CPU per query: raw %.1f us", raw.Cpu() * per) +
                   Fmt(", raw with the poll %.1f us", polled.Cpu() * per) +
                   Fmt(", Wirecask %.1f us", off.Cpu() * per) + Fmt(" (on: %.1f us)", on.Cpu() * per));
}

void PingCase(const TConfig& c) { ExchangeCase(c, "SELECT 1", c.Pings, "SELECT 1", 1.05, true); }

// Many connections at once: ThreadCount threads, each with a connection of
// its own, run SELECT 1 one after another (a stored result, the default
// settings: ShouldReconnect on), against as many raw clients doing the same.
// The server and the clients share the machine's CPUs, so what each
// statement costs the client shows in the time all of them take. One round
// of each side after the other, the order turning; the figure is the wall
// time from the start of all threads to the end of the last.
constexpr int ThreadCount = 256;

// Runs body(i) on ThreadCount threads started at once; the wall time.
TSample RunThreads(const std::function<void(int)>& body) {
  std::latch start(1);
  std::vector<std::thread> threads;
  threads.reserve(ThreadCount);
  for (int i = 0; i < ThreadCount; ++i)
    threads.emplace_back([&, i] {
      start.wait();
      body(i);
    });
  TStopwatch watch;
  start.count_down();
  for (std::thread& t : threads) t.join();
  return watch.Stop();
}

// `count` stored statements one after another on a blocking client.
void BlockingQueries(TMysqlClient& w, const std::string& sql, int count, const char* what) {
  for (int k = 0; k < count; ++k) {
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = w.Query(sql, true, executed);
    if (!result || result->FieldValue(0) == nullptr)
      Die(std::string(what) + ": Wirecask " + sql + " failed: " + w.LastError());
  }
}

void ThreadsCase(const TConfig& c) {
  const int perThread = std::max(1, c.Pings / 20);
  const std::string sql = "SELECT 1";
  {
    // Room for both sides' connections and the tests' own.
    auto admin = NewClient(c, false, false);
    ConnectOrDie(*admin, "threads");
    bool executed = false;
    admin->Query("SET GLOBAL max_connections = GREATEST(@@max_connections, " + std::to_string(2 * ThreadCount + 50) +
                     ")",
                 true, executed);
    if (!executed) Die("threads: SET GLOBAL max_connections failed: " + admin->LastError());
  }
  TSeries raw, lib;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("SELECT 1 on 256 threads", rep, c.Reps);
    std::vector<std::unique_ptr<TRawClient>> raws;
    std::vector<std::unique_ptr<TMysqlClient>> libs;
    for (int i = 0; i < ThreadCount; ++i) {
      raws.push_back(std::make_unique<TRawClient>());
      if (!raws.back()->Connect(RawOptions(c, false, false))) Die("threads: raw connect: " + raws.back()->Error());
      libs.push_back(NewClient(c, false, false));
      libs.back()->SetShouldReconnect(true);
      ConnectOrDie(*libs.back(), "threads");
    }
    auto rawSide = [&] {
      return RunThreads([&](int i) {
        TRawClient& r = *raws[static_cast<size_t>(i)];
        TDrainFigures f;
        for (int k = 0; k < perThread; ++k)
          if (!r.SendCommand(wirecask::CmdQuery, sql) || !r.Drain(f)) Die("threads: raw SELECT 1 failed: " + r.Error());
      });
    };
    auto libSide = [&] {
      return RunThreads([&](int i) { BlockingQueries(*libs[static_cast<size_t>(i)], sql, perThread, "threads"); });
    };
    if (rep % 2 == 0) {
      raw.Samples.push_back(rawSide());
      lib.Samples.push_back(libSide());
    } else {
      lib.Samples.push_back(libSide());
      raw.Samples.push_back(rawSide());
    }
    for (auto& r : raws) r->Close(true);
    for (auto& w : libs) w->Close();
  }
  DropWarmUp({&raw, &lib});
  const double per = 1e6 / (static_cast<double>(ThreadCount) * perThread);
  AddRow(std::to_string(ThreadCount) + " threads x " + std::to_string(perThread) + " x SELECT 1, one client each",
         Fmt("%.2f us each", lib.Wall() * per), Fmt("%.2f us each", raw.Wall() * per), WallRatio(lib, raw), 1.05);
}

// The 4.1 layout beside the 3.23 one, over the same floor (the raw client,
// which reads either layout's rows alike): the plain drain, stored and used,
// and SELECT 1. Each 4.1 side is also set against its 3.23 side, the same
// round's figures next to each other.
void Layout41Case(const TConfig& c) {
  const std::string sql = RowsStatement(c.Rows);
  // Index 0 is the 3.23 layout and index 1 the 4.1 layout, here and in the arrays further down.
  TSeries raw, stored[2], used[2];
  // One checksum for all four Wirecask sides, so the two layouts must also deliver the same values
  // as each other.
  uint64_t checksum = 0;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("drain in both layouts", rep, c.Reps);
    std::vector<std::function<void()>> sides = {[&] {
      TRawClient r;
      if (!r.Connect(RawOptions(c, false, false))) Die(std::string("raw connect: ") + r.Error());
      TDrainFigures f;
      raw.Samples.push_back(RawRows(r, sql, f));
      r.Close(true);
    }};
    // The closures run after these loops have ended, so they take `layout` and `store` by value; a
    // reference would point at variables that no longer exist. What they share with the rest of
    // the round is taken by reference.
    for (int layout = 0; layout < 2; ++layout)
      for (bool store : {true, false})
        sides.push_back([&, layout, store] {
          auto w = NewClient(c, false, false, layout == 1);
          ConnectOrDie(*w, "drain");
          // Looks at what was agreed on with the server, not at what was requested. Had the client
          // fallen back, the case would compare one layout with itself.
          if (w->Layout41() != (layout == 1)) Die("the layout asked for is not the one spoken");
          (store ? stored : used)[layout].Samples.push_back(WirecaskRows(*w, sql, store, c.Rows, checksum));
          w->Close();
        });
    // The order turns from round to round.
    if (rep % 2 != 0) std::reverse(sides.begin(), sides.end());
    for (const auto& side : sides) side();
  }
  DropWarmUp({&raw, &stored[0], &stored[1], &used[0], &used[1]});
  const std::string base = Fmt("%.1f ms", raw.Wall() * 1e3);
  const std::string rowsText = std::to_string(c.Rows / 1000) + "k rows";
  const char* names[2] = {", 3.23 layout", ", 4.1 layout"};
  for (int layout = 0; layout < 2; ++layout) {
    AddRow(rowsText + ", stored" + names[layout], Fmt("%.1f ms", stored[layout].Wall() * 1e3), base,
           WallRatio(stored[layout], raw), 1.15);
    AddRow(rowsText + ", used" + names[layout], Fmt("%.1f ms", used[layout].Wall() * 1e3), base,
           WallRatio(used[layout], raw), 1.10);
  }
  // Both figures come from the library, so the raw floor cancels out: the 4.1 layout may cost at
  // most 5% more than the 3.23 one.
  AddRow("  stored, 4.1 against 3.23", Fmt("%.1f ms", stored[1].Wall() * 1e3), Fmt("%.1f ms", stored[0].Wall() * 1e3),
         WallRatio(stored[1], stored[0]), 1.05);
  AddRow("  used, 4.1 against 3.23", Fmt("%.1f ms", used[1].Wall() * 1e3), Fmt("%.1f ms", used[0].Wall() * 1e3),
         WallRatio(used[1], used[0]), 1.05);

  TSeries pingRaw, ping[2];
  // The same slicing as in ExchangeCase, with the raw client and one Wirecask client per layout
  // taking turns over open connections.
  const int perSlice = std::max(1, c.Pings / SliceCount);
  const int slices = (c.Pings + perSlice - 1) / perSlice;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("SELECT 1 in both layouts", rep, c.Reps);
    TRawClient r;
    if (!r.Connect(RawOptions(c, false, false))) Die(std::string("raw connect: ") + r.Error());
    std::unique_ptr<TMysqlClient> w[2] = {NewClient(c, false, false), NewClient(c, false, false, true)};
    for (auto& client : w) ConnectOrDie(*client, "SELECT 1");
    TSample rawRound, round[2];
    std::vector<std::function<void()>> sides = {[&] {
      TDrainFigures f;
      TStopwatch watch;
      for (int i = 0; i < perSlice; ++i)
        if (!r.SendCommand(wirecask::CmdQuery, "SELECT 1") || !r.Drain(f)) Die("raw SELECT 1 failed: " + r.Error());
      AddSlice(rawRound, watch.Stop());
    }};
    for (int layout = 0; layout < 2; ++layout)
      sides.push_back([&, layout] {
        TStopwatch watch;
        for (int i = 0; i < perSlice; ++i) {
          bool executed = false;
          std::unique_ptr<TMysqlResult> result = w[layout]->Query("SELECT 1", true, executed);
          if (!result || result->FieldValue(0) == nullptr) Die("Wirecask SELECT 1 failed: " + w[layout]->LastError());
        }
        AddSlice(round[layout], watch.Stop());
      });
    TakeTurns(slices, sides);
    pingRaw.Samples.push_back(rawRound);
    ping[0].Samples.push_back(round[0]);
    ping[1].Samples.push_back(round[1]);
    r.Close(true);
  }
  DropWarmUp({&pingRaw, &ping[0], &ping[1]});
  const double per = 1e6 / (perSlice * slices);
  const std::string n = std::to_string(perSlice * slices) + " x SELECT 1";
  for (int layout = 0; layout < 2; ++layout)
    AddRow(n + names[layout], Fmt("%.1f us each", ping[layout].Wall() * per), Fmt("%.1f us each", pingRaw.Wall() * per),
           WallRatio(ping[layout], pingRaw), 1.05);
  AddRow("  SELECT 1, 4.1 against 3.23", Fmt("%.1f us each", ping[1].Wall() * per),
         Fmt("%.1f us each", ping[0].Wall() * per), WallRatio(ping[1], ping[0]), 1.05);
}

// A statement longer than the packet buffer leaves in several writes; each
// must go out at once rather than wait for the server's acknowledgement of
// the one before.
void LargeStatementCase(const TConfig& c) {
  // 100 exchanges make 100 slices of one. LENGTH keeps the answer to one short row, so the time
  // goes into sending. The target of 0 means it is only reported.
  ExchangeCase(c, "SELECT LENGTH('" + std::string(20000, 'x') + "')", 100, "a 20000-byte statement", 0, false);
}

// A statement with values against the plain Query of the same text: the
// round trip with the formatting in it, and the formatting alone (in one
// allocation) against copying that text.
void ValuesCase(const TConfig& c) {
  const std::string name = "O'Brien \\ the \"elder\"";
  const std::string sql = "SELECT ?, ?, ?, ?, ? FROM DUAL WHERE ? IS NULL";
  const std::string text =
      "SELECT 123456789, -2.5e+00, _utf8mb4 X'4F27427269656E205C207468652022656C64657222', TRUE, X'00FF' "
      "FROM DUAL WHERE NULL IS NULL";
  TSeries plain, withValues, copy, format;
  const int count = c.Pings;
  const int perSlice = std::max(1, count / SliceCount);
  const int slices = (count + perSlice - 1) / perSlice;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("statements with values", rep, c.Reps);
    auto w = NewClient(c, false, false);
    ConnectOrDie(*w, "values");
    w->SetCharacterSet("utf8mb4");
    std::string formatted;
    if (!w->FormatStatement(sql, {123456789, -2.5, name, true, TMysqlValue::Bytes(std::string("\0\xFF", 2)), nullptr},
                            formatted) ||
        formatted != text)
      Die("FormatStatement wrote " + formatted + ": " + w->LastError());
    TSample plainRound, valuesRound, copyRound, formatRound;
    auto check = [&](std::unique_ptr<TMysqlResult>& result) {
      if (!result || result->RowsCount() != 1) Die("values: " + w->LastError());
    };
    std::vector<std::function<void()>> sides = {
        [&] {
          TStopwatch watch;
          for (int i = 0; i < perSlice; ++i) {
            bool executed = false;
            auto result = w->Query(text, true, executed);
            check(result);
          }
          AddSlice(plainRound, watch.Stop());
        },
        [&] {
          TStopwatch watch;
          for (int i = 0; i < perSlice; ++i) {
            bool executed = false;
            auto result = w->Query(sql, {123456789, -2.5, name, true, TMysqlValue::Bytes(std::string("\0\xFF", 2)),
                                         nullptr},
                                   true, executed);
            check(result);
          }
          AddSlice(valuesRound, watch.Stop());
        },
        [&] {
          TStopwatch watch;
          for (int i = 0; i < perSlice * 10; ++i) {
            std::string out(text);
            formatted.swap(out);
          }
          AddSlice(copyRound, watch.Stop());
        },
        [&] {
          TStopwatch watch;
          for (int i = 0; i < perSlice * 10; ++i) {
            std::string out;
            w->FormatStatement(sql, {123456789, -2.5, name, true, TMysqlValue::Bytes(std::string("\0\xFF", 2)), nullptr},
                               out);
            formatted.swap(out);
          }
          AddSlice(formatRound, watch.Stop());
        },
    };
    TakeTurns(slices, sides);
    plain.Samples.push_back(plainRound);
    withValues.Samples.push_back(valuesRound);
    copy.Samples.push_back(copyRound);
    format.Samples.push_back(formatRound);
    // One allocation: the statement's buffer is reserved once, at its bound.
    std::string out;
    const int64_t before = HeapInUse();
    if (!w->FormatStatement(sql, {123456789, -2.5, name, true, TMysqlValue::Bytes(std::string("\0\xFF", 2)), nullptr},
                            out))
      Die("FormatStatement: " + w->LastError());
    if (rep == c.Reps - 1)
      gNotes.push_back(Fmt("statements with values: the statement of %.0f bytes", static_cast<double>(out.size())) +
                       Fmt(" takes %.0f bytes of heap, in one buffer",
                           static_cast<double>(HeapInUse() - before)));
    w->Close();
  }
  DropWarmUp({&plain, &withValues, &copy, &format});
  const int total = perSlice * slices;
  const double per = 1e6 / total;
  AddRow(std::to_string(total) + " x a SELECT of six values, through placeholders",
         Fmt("%.1f us each", withValues.Wall() * per), Fmt("%.1f us each", plain.Wall() * per),
         WallRatio(withValues, plain), 1.05);
  AddRow("  FormatStatement alone, against copying its text", Fmt("%.0f ns each", format.Cpu() * per * 100),
         Fmt("%.0f ns each", copy.Cpu() * per * 100), format.Cpu() / copy.Cpu(), 0);
}

// Columns by name against by index: the same million rows read in a
// range-for by the four columns' names and by their indexes, the passes
// taking turns: the loop alone over a stored result in memory, and the
// whole query with its loop, stored and streamed. Every value's length and
// first byte are summed, and the sums must agree.
uint64_t SumRows(TMysqlResult& result, bool byName) {
  static const std::string_view names[] = {"id", "n", "a", "b"};
  uint64_t sum = 0;
  for (wirecask::TMysqlRowView row : result) {
    for (int32_t i = 0; i < 4; ++i) {
      const std::optional<std::string_view> value = byName ? row[names[i]] : row[i];
      if (value && !value->empty()) sum += value->size() + static_cast<uint8_t>((*value)[0]);
    }
  }
  return sum;
}

void ByNameCase(const TConfig& c) {
  const std::string sql = "SELECT seq AS id, seq*7 AS n, LPAD(seq,20,'a') AS a, LPAD(seq*3,36,'b') AS b FROM seq_1_to_" +
                          std::to_string(c.Rows);
  constexpr int Passes = 4;
  TSeries storedIndex, storedName, queryIndex, queryName, usedIndex, usedName;
  uint64_t checksum = 0;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("columns by name", rep, c.Reps);
    auto w = NewClient(c, false, false);
    ConnectOrDie(*w, "byname");
    bool executed = false;
    std::unique_ptr<TMysqlResult> stored = w->Query(sql, true, executed);
    if (!stored || stored->RowsCount() != c.Rows) Die("byname: " + w->LastError());
    TSample roundIndex, roundName, roundQueryIndex, roundQueryName, roundUsedIndex, roundUsedName;
    auto pass = [&](bool byName, TSample& into) {
      TStopwatch watch;
      const uint64_t sum = SumRows(*stored, byName);
      AddSlice(into, watch.Stop());
      if (checksum == 0) checksum = sum;
      if (sum != checksum) Die("byname: the sums differ");
    };
    auto queried = [&](bool store, bool byName, TSample& into) {
      TStopwatch watch;
      bool ran = false;
      std::unique_ptr<TMysqlResult> used = w->Query(sql, store, ran);
      if (!used) Die("byname: " + w->LastError());
      const uint64_t sum = SumRows(*used, byName);
      used.reset();
      AddSlice(into, watch.Stop());
      if (sum != checksum) Die("byname: the sums of a query differ");
    };
    std::vector<std::function<void()>> sides = {[&] { pass(false, roundIndex); }, [&] { pass(true, roundName); }};
    TakeTurns(Passes, sides);
    stored.reset();
    std::vector<std::function<void()>> queries = {
        [&] { queried(true, false, roundQueryIndex); }, [&] { queried(true, true, roundQueryName); },
        [&] { queried(false, false, roundUsedIndex); }, [&] { queried(false, true, roundUsedName); }};
    TakeTurns(2, queries);
    storedIndex.Samples.push_back(roundIndex);
    storedName.Samples.push_back(roundName);
    queryIndex.Samples.push_back(roundQueryIndex);
    queryName.Samples.push_back(roundQueryName);
    usedIndex.Samples.push_back(roundUsedIndex);
    usedName.Samples.push_back(roundUsedName);
    w->Close();
  }
  DropWarmUp({&storedIndex, &storedName, &queryIndex, &queryName, &usedIndex, &usedName});
  const double rows = static_cast<double>(c.Rows);
  AddRow(Fmt("%.0f stored rows in a range-for, 4 columns by name", rows),
         Fmt("%.1f ns a row", storedName.Cpu() / Passes / rows * 1e9),
         Fmt("%.1f ns a row by index", storedIndex.Cpu() / Passes / rows * 1e9), CpuRatio(storedName, storedIndex),
         1.05);
  AddRow("  the query and its loop, stored", Fmt("%.3f s", queryName.Wall() / 2),
         Fmt("%.3f s by index", queryIndex.Wall() / 2), WallRatio(queryName, queryIndex), 1.05);
  AddRow("  the query and its loop, streamed", Fmt("%.3f s", usedName.Wall() / 2),
         Fmt("%.3f s by index", usedIndex.Wall() / 2), WallRatio(usedName, usedIndex), 1.05);
}

// The server's CPU time (user and system) so far, from /proc; 0 when it
// cannot be read.
double ServerCpuSeconds(int pid) {
  // 0 is the setting for no measurement, and it gives a difference of 0 between any two readings.
  if (pid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');  // the name may hold blanks
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  // Skips the bracket and the blank behind it, so fields[0] is field 3 of the line. Field 14, the
  // user time, is then fields[11], and field 15, the system time, is fields[12].
  size_t at = close + 2;
  while (at < text.size() && fields.size() < 13) {
    const size_t blank = text.find(' ', at);
    fields.push_back(text.substr(at, blank - at));
    if (blank == std::string::npos) break;
    at = blank + 1;
  }
  if (fields.size() < 13) return 0;  // utime and stime are fields 14 and 15
  // The kernel counts these times in clock ticks: at 100 ticks a second, 150 user and 50 system
  // ticks make 2.0 s. A difference between two readings can be no finer than one tick.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) / ticks;
}

// What compression costs on a fast link: the same streamed export with and
// without it. The client only inflates; the server compresses every block,
// which its CPU time shows.
void CompressionCostCase(const TConfig& c) {
  const std::string sql = RowsStatement(c.Rows);
  TSeries plain, compressed;
  std::vector<double> serverPlain, serverCompressed;
  uint64_t checksum = 0;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("compression cost", rep, c.Reps);
    auto run = [&](bool compress) {
      auto w = NewClient(c, compress, false);
      ConnectOrDie(*w, compress ? "compressed" : "plain");
      // Read after connecting, so the login does not count. The figure covers the whole server
      // process, including whatever else it does during the query.
      const double server = ServerCpuSeconds(c.ServerPid);
      (compress ? compressed : plain).Samples.push_back(WirecaskRows(*w, sql, false, c.Rows, checksum));
      (compress ? serverCompressed : serverPlain).push_back(ServerCpuSeconds(c.ServerPid) - server);
      w->Close();
    };
    // The warm-up and the odd rounds run the compressed side first, the even rounds the plain one.
    run(rep % 2 != 0);
    run(rep % 2 == 0);
  }
  DropWarmUp({&plain, &compressed});
  const std::string rowsText = std::to_string(c.Rows / 1000) + "k rows";
  AddRow(rowsText + ", used, compressed against plain", Fmt("%.1f ms", compressed.Wall() * 1e3),
         Fmt("%.1f ms", plain.Wall() * 1e3), WallRatio(compressed, plain), 0);
  // These are plain lists and not TSeries, so DropWarmUp does not reach them and their first round
  // is removed by hand. There is always one to remove, as Reps is at least 1.
  serverPlain.erase(serverPlain.begin());
  serverCompressed.erase(serverCompressed.begin());
  std::string note = "compression on loopback, " + rowsText + " streamed: client CPU " +
                     Fmt("%.1f ms", plain.Cpu() * 1e3) + " plain, " + Fmt("%.1f ms", compressed.Cpu() * 1e3) +
                     " compressed";
  // Without the server's process id the lists hold only zeros, so the note leaves the server out.
  if (c.ServerPid > 0)
    note += "; server CPU " + Fmt("%.0f ms", Median(serverPlain) * 1e3) + " plain, " +
            Fmt("%.0f ms", Median(serverCompressed) * 1e3) + " compressed";
  gNotes.push_back(note);
}

// Logins in clear text and, in the TLS build, over TLS: the library against
// the raw client of the same link, taking turns.
void LoginCase(const TConfig& c) {
  const bool tls = TMysqlClient::HasSsl() && !c.Certs.empty();
  TSeries raw, wc, rawTls, wcTls;
  const std::string what = std::to_string(c.Logins) + " logins";
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress(what.c_str(), rep, c.Reps);
    TSample rawRound, wcRound, rawTlsRound, wcTlsRound;
    auto rawLogin = [&](bool ssl, TSample& into) {
      TStopwatch watch;
      TRawClient r;
      if (!r.Connect(RawOptions(c, false, ssl))) Die(std::string("raw login: ") + r.Error());
      r.Close(true);
      AddSlice(into, watch.Stop());
    };
    auto wcLogin = [&](bool ssl, TSample& into) {
      TStopwatch watch;
      auto w = NewClient(c, false, ssl);
      ConnectOrDie(*w, ssl ? "TLS login" : "login");
      w->Close();
      w.reset();
      AddSlice(into, watch.Stop());
    };
    std::vector<std::function<void()>> sides = {[&] { rawLogin(false, rawRound); },
                                                [&] { wcLogin(false, wcRound); }};
    if (tls) {
      sides.push_back([&] { rawLogin(true, rawTlsRound); });
      sides.push_back([&] { wcLogin(true, wcTlsRound); });
    }
    TakeTurns(c.Logins, sides);
    raw.Samples.push_back(rawRound);
    wc.Samples.push_back(wcRound);
    rawTls.Samples.push_back(rawTlsRound);
    wcTls.Samples.push_back(wcTlsRound);
  }
  DropWarmUp({&raw, &wc, &rawTls, &wcTls});
  const double per = 1e6 / c.Logins;
  AddRow(std::to_string(c.Logins) + " x connect, log in, close", Fmt("%.0f us each", wc.Wall() * per),
         Fmt("%.0f us each", raw.Wall() * per), WallRatio(wc, raw), 1.10);
  if (!tls) return;
  // The floor shares one TLS context and offers X25519 first.
  AddRow(std::to_string(c.Logins) + " x connect, log in over TLS, close", Fmt("%.0f us each", wcTls.Wall() * per),
         Fmt("%.0f us each", rawTls.Wall() * per), WallRatio(wcTls, rawTls), 1.20);
  AddRow("  TLS login against the login in clear", Fmt("%.0f us each", wcTls.Wall() * per),
         Fmt("%.0f us each", wc.Wall() * per), WallRatio(wcTls, wc), 0);
}

// ------------------------------------------------------------- pipelines

// N single-row INSERTs: one by one (each waits for its answer) and through
// RunPipeline, directly and over the delaying proxy (D ms each way). What
// no client can beat: the server's time for the statements plus one round
// trip.
std::vector<std::string> InsertStatements(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("INSERT INTO bench_pipeline (v) VALUES (" + std::to_string(i) + ")");
  return out;
}

// Success is read from `executed`, because an INSERT brings no rows and the returned result says
// nothing about it. The next statement is not sent until this one is answered, so over a slow link
// each costs a full round trip.
TSample OneByOne(TMysqlClient& w, const std::vector<std::string>& statements) {
  TStopwatch watch;
  for (const std::string& sql : statements) {
    bool executed = false;
    w.Query(sql, true, executed);
    if (!executed) Die("INSERT failed: " + w.LastError());
  }
  return watch.Stop();
}

// There are two levels of failure: the return value covers the pipeline as a whole, and each
// outcome tells whether its own statement was carried out. Both are looked at after the clock has
// stopped.
TSample Pipelined(TMysqlClient& w, const std::vector<std::string>& statements) {
  std::vector<wirecask::TMysqlOutcome> outcomes;
  TStopwatch watch;
  const bool answered = w.RunPipeline(statements, outcomes);
  TSample s = watch.Stop();
  if (!answered) Die("pipeline failed: " + w.LastError());
  for (const wirecask::TMysqlOutcome& o : outcomes)
    if (!o.Executed) Die("a pipelined INSERT failed: " + o.Error);
  return s;
}

// Replaces the port and nothing else, so the same settings lead straight to the server or through
// the proxy, depending on the port given.
std::unique_ptr<TMysqlClient> ClientThrough(const TConfig& c, uint16_t port) {
  auto w = NewClient(c, false, false);
  w->SetPort(port);
  ConnectOrDie(*w, "pipeline");
  return w;
}

std::string Ms(double seconds) { return Fmt("%.1f ms", seconds * 1e3); }

void PipelineCase(const TConfig& c) {
  // This connection stays open for the whole case. It creates and drops the table and runs the
  // direct side of all comparisons.
  auto direct = ClientThrough(c, static_cast<uint16_t>(c.Port));
  bool executed = false;
  direct->Query("CREATE TABLE IF NOT EXISTS bench_pipeline (id INT AUTO_INCREMENT PRIMARY KEY, v INT)", true,
                executed);
  if (!executed) Die("pipeline table: " + direct->LastError());
  // One by one over a slow link takes N round trips a round: three rounds.
  const int reps = std::min(c.Reps, 3);
  for (int n : {200, 2000}) {
    const std::vector<std::string> statements = InsertStatements(n);
    TSeries single, pipelined;
    std::vector<double> server;
    for (int rep = -1; rep < c.Reps; ++rep) {
      Progress("pipeline, plain loopback", rep, c.Reps);
      single.Samples.push_back(OneByOne(*direct, statements));
      const double before = ServerCpuSeconds(c.ServerPid);
      pipelined.Samples.push_back(Pipelined(*direct, statements));
      // The warm-up is skipped here at once, so this list needs no clean-up later, unlike the two
      // series beside it.
      if (rep >= 0) server.push_back(ServerCpuSeconds(c.ServerPid) - before);
    }
    DropWarmUp({&single, &pipelined});
    const std::string label = "pipeline N=" + std::to_string(n);
    // Even without any delay, sending all statements together must not take longer than sending
    // them one by one.
    AddRow(label + ", loopback: pipelined / one by one", Ms(pipelined.Wall()), Ms(single.Wall()),
           WallRatio(pipelined, single), 1.0);
    for (int d : {1, 5}) {
      // A proxy for each delay. `slow` is declared after it and so destroyed before it: the
      // connection ends while the proxy still exists.
      TDelayProxy proxy(c.Host, static_cast<uint16_t>(c.Port), d);
      if (!proxy.Start()) Die("the delaying proxy does not start");
      auto slow = ClientThrough(c, proxy.Port());
      // One round trip in seconds, the delay counted in both directions: 5 ms each way gives
      // 0.010.
      const double trip = 2.0 * d / 1e3;
      // The server's time for the INSERTs moves from round to round: each
      // round runs the direct pipeline next to the one over the proxy, and
      // the ratio is taken per round.
      TSeries near, far, slowSingle;
      std::vector<double> ratios;
      for (int rep = -1; rep < c.Reps; ++rep) {
        Progress(("pipeline over " + std::to_string(d) + " ms").c_str(), rep, c.Reps);
        near.Samples.push_back(Pipelined(*direct, statements));
        far.Samples.push_back(Pipelined(*slow, statements));
        // The direct pipeline of the same round plus four round trips is the allowance. At 5 ms
        // each way, 30 ms direct allows 30 + 40 = 70 ms; a pipeline of 63 ms over the proxy then
        // has the ratio 0.9.
        if (rep >= 0) ratios.push_back(far.Samples.back().Wall / (near.Samples.back().Wall + 4 * trip));
      }
      // Only these two series have a warm-up round. `ratios` left it out when it was filled, and
      // `slowSingle` below starts at round 0.
      DropWarmUp({&near, &far});
      // One by one waits a round trip per statement: three rounds.
      for (int rep = 0; rep < reps; ++rep) slowSingle.Samples.push_back(OneByOne(*slow, statements));
      const std::string over = label + ", D=" + std::to_string(d) + " ms";
      AddRow(over + ": pipelined / (direct pipelined + 4 round trips)", Ms(far.Wall()),
             Ms(near.Wall() + 4 * trip), Median(ratios), 1.0);
      // The two sides ran in separate loops, possibly with different numbers of rounds, so there
      // are no pairs and the medians are divided. The target applies to 5 ms alone: 200 statements
      // one by one wait at least 2 s, and a twentieth of that is 100 ms.
      AddRow(over + ": pipelined / one by one", Ms(far.Wall()), Ms(slowSingle.Wall()),
             far.Wall() / slowSingle.Wall(), d == 5 ? 0.05 : 0);
      // The server's time is at most the direct pipeline's (which adds only
      // loopback and the client); its CPU time counts all its threads.
      gNotes.push_back(over + ": floor " + Ms(near.Wall() + trip) + " (the direct pipeline's " + Ms(near.Wall()) +
                       " and one round trip of " + Ms(trip) + "), pipelined over the proxy " + Ms(far.Wall()) +
                       ", one by one " + Ms(slowSingle.Wall()) + "; the server's CPU time, all threads, " +
                       Ms(Median(server)));
    }
  }
  direct->Query("DROP TABLE bench_pipeline", true, executed);
}

// ------------------------------------------------------------- the defaults, on many threads

// A client with nothing set but where to go and who to be: Compress is on,
// as it is by default.
std::unique_ptr<TMysqlClient> DefaultClient(const TConfig& c) {
  auto w = std::make_unique<TMysqlClient>();
  w->SetHost(c.Host);
  w->SetPort(c.Port);
  w->SetUser(c.User);
  w->SetDb(c.Db);
  return w;
}

// A client that compresses on loopback too.
std::unique_ptr<TMysqlClient> CompressedClient(const TConfig& c) { return NewClient(c, true, false); }

// A lookup of 70 bytes, one row of two columns.
const std::string LookupStatement = "SELECT seq, CONCAT('name-', seq) FROM seq_1_to_100000 WHERE seq = 4242";
static_assert(sizeof("SELECT seq, CONCAT('name-', seq) FROM seq_1_to_100000 WHERE seq = 4242") == 71);

// One side of a threaded case: made on its thread before the clock starts,
// then asked to run one statement at a time.
struct TThreadSide {
  virtual ~TThreadSide() = default;
  virtual void Run(const std::string& sql, uint64_t rows) = 0;
};

struct TRawSide : TThreadSide {
  explicit TRawSide(const TConfig& c) {
    if (!Raw.Connect(RawOptions(c, false, false))) Die(std::string("raw connect: ") + Raw.Error());
  }
  ~TRawSide() override { Raw.Close(true); }
  void Run(const std::string& sql, uint64_t rows) override {
    TDrainFigures f;
    if (!Raw.SendCommand(wirecask::CmdQuery, sql) || !Raw.Drain(f) || f.RowPackets != rows)
      Die("raw query failed: " + Raw.Error());
  }
  TRawClient Raw;
};

struct TWirecaskSide : TThreadSide {
  explicit TWirecaskSide(std::unique_ptr<TMysqlClient> w) : W(std::move(w)) { ConnectOrDie(*W, "threaded"); }
  ~TWirecaskSide() override { W->Close(); }
  void Run(const std::string& sql, uint64_t rows) override {
    bool executed = false;
    std::unique_ptr<TMysqlResult> result = W->Query(sql, true, executed);
    if (!result) Die("Wirecask query failed: " + W->LastError());
    if (Walk(*result).Rows != rows) Die("Wirecask read another number of rows");
  }
  std::unique_ptr<TMysqlClient> W;
};

using TSideMaker = std::function<std::unique_ptr<TThreadSide>()>;

// `threads` threads, each with a connection of every side made before the
// clock starts, run `count` statements each per side: in `slices` turns,
// the order of the sides turning from one to the next, every thread running
// the same side at a time. Each side's wall time from the start of a turn to
// the last thread done, and the process's CPU time meanwhile, are added up
// over its turns.
std::vector<TSample> ThreadedTurns(int threads, int count, int slices, const std::vector<TSideMaker>& makers,
                                   const std::string& sql, uint64_t rows) {
  const size_t sides = makers.size();
  const int perSlice = std::max(1, count / slices);
  std::barrier sync(threads + 1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      std::vector<std::unique_ptr<TThreadSide>> mine;
      for (const TSideMaker& make : makers) mine.push_back(make());
      sync.arrive_and_wait();
      for (int k = 0; k < slices; ++k)
        for (size_t j = 0; j < sides; ++j) {
          sync.arrive_and_wait();
          for (int i = 0; i < perSlice; ++i) mine[(j + static_cast<size_t>(k)) % sides]->Run(sql, rows);
          sync.arrive_and_wait();
        }
    });
  std::vector<TSample> out(sides);
  sync.arrive_and_wait();  // every connection made
  for (int k = 0; k < slices; ++k)
    for (size_t j = 0; j < sides; ++j) {
      TSample& into = out[(j + static_cast<size_t>(k)) % sides];
      TStopwatch watch;
      const double cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
      sync.arrive_and_wait();
      sync.arrive_and_wait();
      TSample slice = watch.Stop();
      slice.Cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;  // every thread's
      AddSlice(into, slice);
    }
  for (std::thread& t : pool) t.join();
  return out;
}

// Two sides of a threaded comparison, round by round.
void ThreadedPair(const TConfig& c, const std::string& name, int threads, int count, const std::string& sql,
                  uint64_t rows, const TSideMaker& subject, const TSideMaker& floor, const std::string& floorName,
                  double target) {
  constexpr int slices = 10;
  TSeries a, b;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress(name.c_str(), rep, c.Reps);
    const std::vector<TSample> round = ThreadedTurns(threads, count, slices, {subject, floor}, sql, rows);
    a.Samples.push_back(round[0]);
    b.Samples.push_back(round[1]);
  }
  DropWarmUp({&a, &b});
  const int done = std::max(1, count / slices) * slices;
  const double per = 1e6 / done;
  AddRow(name, Fmt("%.1f us each", a.Wall() * per), Fmt("%.1f us each", b.Wall() * per) + " (" + floorName + ")",
         WallRatio(a, b), target);
  const double statements = static_cast<double>(done) * threads;
  gNotes.push_back(name + ": the client's CPU time per statement (all threads) " +
                   Fmt("%.1f us", a.Cpu() * 1e6 / statements) + " against " +
                   Fmt("%.1f us", b.Cpu() * 1e6 / statements) + " (" + floorName + ")");
}

void DefaultsCase(const TConfig& c) {
  const TSideMaker raw = [&c] { return std::make_unique<TRawSide>(c); };
  const TSideMaker defaults = [&c] { return std::make_unique<TWirecaskSide>(DefaultClient(c)); };
  const TSideMaker compressed = [&c] { return std::make_unique<TWirecaskSide>(CompressedClient(c)); };
  const TSideMaker plain = [&c] { return std::make_unique<TWirecaskSide>(NewClient(c, false, false)); };
  const std::string hundred = RowsStatement(100);
  ThreadedPair(c, "defaults: 70-byte lookup, 1 thread", 1, 10000, LookupStatement, 1, defaults, raw, "raw", 1.15);
  ThreadedPair(c, "defaults: 70-byte lookup, 16 threads", 16, 5000, LookupStatement, 1, defaults, raw, "raw", 1.15);
  ThreadedPair(c, "defaults: 100-row query, 16 threads", 16, 2000, hundred, 100, defaults, raw, "raw", 1.30);
  ThreadedPair(c, "compressed lookup against uncompressed, 1 thread", 1, 10000, LookupStatement, 1, compressed,
               plain, "Wirecask uncompressed", 0);
  ThreadedPair(c, "compressed lookup against uncompressed, 16 threads", 16, 5000, LookupStatement, 1, compressed,
               plain, "Wirecask uncompressed", 1.30);
  // The streamed export with the defaults against the raw drain.
  const std::string sql = RowsStatement(c.Rows);
  TSeries rawDrain, used;
  uint64_t checksum = 0;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("defaults: streamed export", rep, c.Reps);
    auto runRaw = [&] {
      TRawClient r;
      if (!r.Connect(RawOptions(c, false, false))) Die(std::string("raw connect: ") + r.Error());
      TDrainFigures f;
      rawDrain.Samples.push_back(RawRows(r, sql, f));
      r.Close(true);
    };
    auto runWc = [&] {
      auto w = DefaultClient(c);
      ConnectOrDie(*w, "defaults");
      used.Samples.push_back(WirecaskRows(*w, sql, false, c.Rows, checksum));
      w->Close();
    };
    if (rep % 2 == 0) {
      runRaw();
      runWc();
    } else {
      runWc();
      runRaw();
    }
  }
  DropWarmUp({&rawDrain, &used});
  AddRow("defaults: " + std::to_string(c.Rows / 1000) + "k rows streamed", Fmt("%.1f ms", used.Wall() * 1e3),
         Fmt("%.1f ms (raw)", rawDrain.Wall() * 1e3), WallRatio(used, rawDrain), 1.20);
}

// ------------------------------------------------------------- memory per connection

using TClients = std::vector<std::unique_ptr<TMysqlClient>>;
constexpr int HeldConnections = 256;

// What each of HeldConnections clients that open(clients) made and left
// open holds: the growth of glibc's count of everything in use (the
// library's malloc included), or of the process's resident bytes, divided
// by their number; in a child process, whose heap holds nothing of earlier
// rounds.
double HeldPer(bool resident, const std::function<void(TClients&)>& open) {
  const int64_t held = InChild([resident, &open]() -> int64_t {
    const int64_t before = resident ? ResidentBytes() : MallocInUse();
    TClients clients;
    open(clients);
    const int64_t after = resident ? ResidentBytes() : MallocInUse();
    for (auto& w : clients) w->Close();
    return after - before;
  });
  return static_cast<double>(held) / HeldConnections;
}

// What each of 256 open connections holds after a lookup and a 100-row
// query.
double HeldPerConnection(const TConfig& c, bool compress, bool resident) {
  return HeldPer(resident, [&c, compress](TClients& clients) {
    for (int i = 0; i < HeldConnections; ++i) {
      clients.push_back(compress ? CompressedClient(c) : NewClient(c, false, false));
      ConnectOrDie(*clients.back(), "connection memory");
      bool executed = false;
      if (!clients.back()->Query(LookupStatement, true, executed)) Die("lookup failed");
      if (!clients.back()->Query(RowsStatement(100), true, executed)) Die("query failed");
    }
  });
}

void ConnectionMemoryCase(const TConfig& c) {
  {
    // The server's default of 151 connections is too few.
    auto w = NewClient(c, false, false);
    ConnectOrDie(*w, "connection memory");
    bool executed = false;
    w->Query("SET GLOBAL max_connections = GREATEST(@@max_connections, 400)", true, executed);
    if (!executed) Die("cannot raise max_connections: " + w->LastError());
  }
  std::vector<double> plain, compressed, plainResident, compressedResident;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("memory per connection", rep, c.Reps);
    // The compressed side first in one round, second in the next.
    for (bool compress : {rep % 2 == 0, rep % 2 != 0}) {
      (compress ? compressed : plain).push_back(HeldPerConnection(c, compress, false));
      (compress ? compressedResident : plainResident).push_back(HeldPerConnection(c, compress, true));
    }
  }
  for (auto* v : {&plain, &compressed, &plainResident, &compressedResident}) v->erase(v->begin());
  AddRow("memory per connection of 256 (malloc), compressed against uncompressed",
         Fmt("%.1f KB", Median(compressed) / 1e3), Fmt("%.1f KB", Median(plain) / 1e3),
         Median(compressed) / Median(plain), 0);
  AddRow("memory per connection of 256 (resident), compressed against uncompressed",
         Fmt("%.1f KB", Median(compressedResident) / 1e3), Fmt("%.1f KB", Median(plainResident) / 1e3),
         Median(compressedResident) / Median(plainResident), 0);
}

// ------------------------------------------------------------- one thread without waiting

// Dies unless the server takes `needed` connections at once.
void RequireConnections(const TConfig& c, int needed, const char* what) {
  auto w = NewClient(c, false, false);
  ConnectOrDie(*w, what);
  bool executed = false;
  std::unique_ptr<TMysqlResult> r = w->Query("SELECT @@max_connections", true, executed);
  const char* value = r ? r->FieldValue(0) : nullptr;
  if (value == nullptr) Die(std::string(what) + ": SELECT @@max_connections failed: " + w->LastError());
  if (std::atoi(value) < needed)
    Die(std::string(what) + ": the server takes " + value + " connections, the case needs " +
        std::to_string(needed) + " (scripts/testdb.sh start DIR --server-option --max-connections=1000)");
}

// Clients logged in, all at once, by StartConnect on one thread.
void OpenWithoutWaiting(const TConfig& c, TClients& clients, int count) {
  for (int i = 0; i < count; ++i) clients.push_back(NewClient(c, false, false));
  std::string error;
  if (!ConnectAll(clients, error)) Die("nowait: " + error);
}

// ThreadCount connections on one thread, each running SELECT 1 after
// SELECT 1 without blocking (bench/NoWaitLoop.cpp, on epoll), against
// ThreadCount threads with a blocking client each, as in the threads case:
// the throughput of one thread against that of ThreadCount. The floor: as
// many raw clients on the same loop. All the connections of the three sides
// stay open through a round; the sides take turns, the order turning from
// round to round.
void NoWaitThroughput(const TConfig& c) {
  const int perClient = std::max(1, c.Pings / 20);
  const std::string sql = "SELECT 1";
  TSeries loop, rawLoop, rawAsLibrary, threads;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("SELECT 1 on 256 connections of one thread, and on 256 threads", rep, c.Reps);
    TClients waiting, blocking;
    std::vector<std::unique_ptr<TRawClient>> raws;
    OpenWithoutWaiting(c, waiting, ThreadCount);
    for (int i = 0; i < ThreadCount; ++i) {
      blocking.push_back(NewClient(c, false, false));
      blocking.back()->SetShouldReconnect(true);
      ConnectOrDie(*blocking.back(), "nowait");
      raws.push_back(std::make_unique<TRawClient>());
      if (!raws.back()->Connect(RawOptions(c, false, false))) Die("nowait: raw connect: " + raws.back()->Error());
    }
    std::vector<std::function<void()>> sides = {
        [&] {
          std::string error;
          TStopwatch watch;
          if (!QueryAll(waiting, sql, perClient, error)) Die("nowait: " + error);
          loop.Samples.push_back(watch.Stop());
        },
        [&] {
          std::string error;
          TStopwatch watch;
          if (!RawQueryAll(raws, sql, perClient, false, error)) Die("nowait: " + error);
          rawLoop.Samples.push_back(watch.Stop());
        },
        [&] {
          std::string error;
          TStopwatch watch;
          if (!RawQueryAll(raws, sql, perClient, true, error)) Die("nowait: " + error);
          rawAsLibrary.Samples.push_back(watch.Stop());
        },
        [&] {
          threads.Samples.push_back(RunThreads(
              [&](int i) { BlockingQueries(*blocking[static_cast<size_t>(i)], sql, perClient, "nowait"); }));
        },
    };
    for (size_t k = 0; k < sides.size(); ++k) sides[(k + static_cast<size_t>(rep + 1)) % sides.size()]();
    for (auto& w : waiting) w->Close();
    for (auto& w : blocking) w->Close();
    for (auto& r : raws) r->Close(true);
  }
  DropWarmUp({&loop, &rawLoop, &rawAsLibrary, &threads});
  const double statements = static_cast<double>(ThreadCount) * perClient;
  const std::string n = std::to_string(ThreadCount) + " x " + std::to_string(perClient) + " x SELECT 1";
  auto rate = [&](const TSeries& s) { return Fmt("%.0f k/s", statements / s.Wall() / 1e3); };
  const double ratio = WallRatio(loop, threads);
  AddRow(n + ", one thread without waiting, against 256 threads (time)", rate(loop), rate(threads), ratio, 1.25);
  AddRow("  floor: raw clients on the same loop, against 256 threads", rate(rawLoop), rate(threads),
         WallRatio(rawLoop, threads), 0);
  AddRow("  one thread without waiting against that floor", rate(loop), rate(rawLoop), WallRatio(loop, rawLoop), 0);
  AddRow("  floor + the library's other calls (poll, 2 fcntl, a read too early)", rate(rawAsLibrary), rate(rawLoop),
         WallRatio(rawAsLibrary, rawLoop), 0);
  AddRow("  one thread without waiting against floor + those calls", rate(loop), rate(rawAsLibrary),
         WallRatio(loop, rawAsLibrary), 0);
  auto cpu = [&](const TSeries& s) { return Fmt("%.2f us", s.Cpu() / statements * 1e6); };
  gNotes.push_back("nowait: one thread's throughput " + Fmt("%.2f", 1 / ratio) +
                   " times that of 256 threads (target 0.80); the loop thread's CPU time per statement " + cpu(loop) +
                   Fmt(" (%.0f %% of its wall time)", 100 * loop.Cpu() / loop.Wall()) + ", the raw loop's " +
                   cpu(rawLoop) + Fmt(" (%.0f %%)", 100 * rawLoop.Cpu() / rawLoop.Wall()) + ", with the library's calls " +
                   cpu(rawAsLibrary));
}

// How the idle connections of NoWaitMemory were made.
enum class TIdleKind { Connect, StartConnect, StartConnectThenQuery };

void OpenIdle(const TConfig& c, TClients& clients, TIdleKind kind) {
  if (kind == TIdleKind::Connect) {
    for (int i = 0; i < HeldConnections; ++i) {
      clients.push_back(NewClient(c, false, false));
      ConnectOrDie(*clients.back(), "nowait memory");
    }
    return;
  }
  OpenWithoutWaiting(c, clients, HeldConnections);
  if (kind == TIdleKind::StartConnectThenQuery)
    for (auto& w : clients) BlockingQueries(*w, "SELECT 1", 1, "nowait memory");
}

// What each of 256 idle connections holds just after its login, connected
// by Connect or by StartConnect on one thread; and after StartConnect and
// one blocking SELECT 1, which both ways of reading have then served.
void NoWaitMemory(const TConfig& c) {
  constexpr TIdleKind kinds[] = {TIdleKind::Connect, TIdleKind::StartConnect, TIdleKind::StartConnectThenQuery};
  constexpr const char* names[] = {"Connect", "StartConnect", "StartConnect, then one blocking SELECT 1,"};
  std::vector<double> held[3][2];  // [kind][resident]
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("memory per idle connection", rep, c.Reps);
    for (size_t k = 0; k < 3; ++k) {
      const size_t kind = (k + static_cast<size_t>(rep + 1)) % 3;
      for (bool resident : {false, true})
        held[kind][resident].push_back(
            HeldPer(resident, [&c, &kinds, kind](TClients& clients) { OpenIdle(c, clients, kinds[kind]); }));
    }
  }
  for (auto& byKind : held)
    for (auto& v : byKind) v.erase(v.begin());
  for (int resident : {0, 1})
    for (size_t kind = 1; kind < 3; ++kind) {
      const double base = Median(held[0][resident]);
      const double figure = Median(held[kind][resident]);
      AddRow(std::string("memory per idle connection of 256 (") + (resident ? "resident" : "malloc") + "), " +
                 names[kind] + " against Connect",
             Fmt("%.1f KB", figure / 1e3), Fmt("%.1f KB", base / 1e3), figure / base, 0);
    }
}

void NoWaitCase(const TConfig& c) {
  RequireConnections(c, 3 * ThreadCount + 10, "nowait");
  NoWaitThroughput(c);
  NoWaitMemory(c);
}

// The server comes from the environment alone and the sizes and cases from the arguments alone.
// Whatever is not given keeps the default of TConfig.
TConfig ReadConfig(int argc, char** argv) {
  TConfig c;
  const char* host = std::getenv("WIRECASK_TEST_HOST");
  const char* port = std::getenv("WIRECASK_TEST_PORT");
  const char* certs = std::getenv("WIRECASK_TEST_CERTS");
  const char* db = std::getenv("WIRECASK_TEST_DB");
  const char* serverPid = std::getenv("WIRECASK_TEST_SERVER_PID");
  // The address has no default, so the benchmark never runs against a server that was not named.
  // The other variables may be missing: the TLS case then refuses to run, and the server's CPU
  // time is not measured.
  if (host == nullptr || port == nullptr) Die("no server: source the env.sh of scripts/testdb.sh start");
  c.Host = host;
  c.Port = static_cast<uint32_t>(std::strtoul(port, nullptr, 10));
  c.Certs = certs != nullptr ? certs : "";
  c.Db = db != nullptr ? db : "wirecask_test";
  c.ServerPid = serverPid != nullptr ? std::atoi(serverPid) : 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves `i` on past the value, so the loop does not take it for an argument. It is called
    // inside the branches only, so an unknown argument is reported as unknown even when it comes
    // last.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--reps") {
      // atoi gives 0 for text that is no number, so such a value counts as 1. The cases rely on at
      // least one counted round.
      c.Reps = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--rows") {
      // Not raised to 1 like the others: 0, which is also what text without a number gives, is
      // refused after the loop.
      c.Rows = std::strtoull(value().c_str(), nullptr, 10);
    } else if (arg == "--pings") {
      c.Pings = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--logins") {
      c.Logins = std::max(1, std::atoi(value().c_str()));
    } else if (arg == "--cases") {
      // The list replaces the default one instead of adding to it.
      c.Cases.clear();
      std::string list = value();
      size_t start = 0;
      // The bound includes the end of the text, so "drain," gives the name "drain" and then an
      // empty one, which is refused below as unknown. "ping,login" is cut at position 4, and the
      // next name starts at 5.
      while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        c.Cases.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else {
      Die("unknown argument " + arg);
    }
  }
  if (c.Rows == 0) Die("--rows must be positive");
  // Default settings, used here for their full list of case names. The check runs before any case
  // starts, so a misspelt name does not surface after minutes of measuring.
  const TConfig all;
  for (const std::string& name : c.Cases)
    if (!all.Wants(name)) Die("unknown case " + name);
  return c;
}

// ------------------------------------------------------------- prepared statements

std::unique_ptr<wirecask::TMysqlStatement> PrepareOrDie(TMysqlClient& w, const std::string& sql) {
  std::unique_ptr<wirecask::TMysqlStatement> statement = w.Prepare(sql);
  if (!statement) Die("Prepare failed: " + w.LastError());
  return statement;
}

TSample ExecutedRows(TMysqlClient& w, wirecask::TMysqlStatement& statement, bool store, uint64_t rows,
                     uint64_t& checksum, bool heap = false) {
  return TimedRows(
      w,
      [&] {
        bool executed = false;
        return statement.Execute({}, store, executed);
      },
      rows, checksum, heap);
}

// A million rows of four integer columns, binary rows of a prepared
// statement against the text rows of the same query, stored and used, and
// the peak heap of the stored results.
void PreparedRowsCase(const TConfig& c) {
  const std::string sql = "SELECT seq, seq*7, seq*3, seq+11 FROM seq_1_to_" + std::to_string(c.Rows);
  TSeries text[2], binary[2], textHeap, binaryHeap;
  uint64_t checksum = 0;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress("binary rows against text rows", rep, c.Reps);
    std::vector<std::function<void()>> sides;
    for (int store = 0; store < 2; ++store) {
      sides.push_back([&, store] {
        auto w = NewClient(c, false, false, true);
        ConnectOrDie(*w, "text rows");
        text[store].Samples.push_back(WirecaskRows(*w, sql, store == 1, c.Rows, checksum));
      });
      sides.push_back([&, store] {
        auto w = NewClient(c, false, false, true);
        ConnectOrDie(*w, "binary rows");
        auto statement = PrepareOrDie(*w, sql);
        binary[store].Samples.push_back(ExecutedRows(*w, *statement, store == 1, c.Rows, checksum));
      });
    }
    if (rep % 2 != 0) std::reverse(sides.begin(), sides.end());
    for (const auto& side : sides) side();
    if (rep < 0) continue;
    auto w = NewClient(c, false, false, true);
    ConnectOrDie(*w, "memory");
    textHeap.Samples.push_back(WirecaskRows(*w, sql, true, c.Rows, checksum, true));
    auto statement = PrepareOrDie(*w, sql);
    binaryHeap.Samples.push_back(ExecutedRows(*w, *statement, true, c.Rows, checksum, true));
  }
  DropWarmUp({&text[0], &text[1], &binary[0], &binary[1]});
  const std::string rowsText = std::to_string(c.Rows / 1000) + "k rows of 4 integers";
  const char* names[2] = {", used", ", stored"};
  for (int store = 0; store < 2; ++store) {
    AddRow(rowsText + names[store] + ", prepared against text", Fmt("%.1f ms", binary[store].Wall() * 1e3),
           Fmt("%.1f ms", text[store].Wall() * 1e3), WallRatio(binary[store], text[store]), 1.0);
    gNotes.push_back(std::string("prepared") + names[store] + ": client CPU" +
                     Fmt(", binary rows %.1f ms", binary[store].Cpu() * 1e3) +
                     Fmt(", text rows %.1f ms", text[store].Cpu() * 1e3));
  }
  // Binary rows are kept as the text rows of their values: the same bound,
  // with one row's text besides.
  AddRow("  peak heap of the stored rows, prepared against text", Fmt("%.1f MB", Mb(binaryHeap.Peak())),
         Fmt("%.1f MB", Mb(textHeap.Peak())), binaryHeap.Peak() / textHeap.Peak(), 1.01);
  gNotes.push_back(Fmt("prepared: stored peak heap, binary minus text rows: %.0f bytes",
                       binaryHeap.Peak() - textHeap.Peak()));
}

// One kind of short statement, prepared against placeholders, the two
// taking turns a slice at a time: each side runs its statement number `i`.
struct TPreparedExchange {
  std::string Name;
  std::string Sql;
  int Count;
  double Target;
  std::function<void(TMysqlClient&)> SetUp;
  std::function<TMysqlValue(int)> Value;  // the statement's values: Value(i), ...
  int Values;
};

std::vector<TMysqlValue> ValuesOf(const TPreparedExchange& e, int i) {
  std::vector<TMysqlValue> values;
  for (int k = 0; k < e.Values; ++k) values.push_back(e.Value(i * e.Values + k));
  return values;
}

void PreparedExchanges(const TConfig& c, const TPreparedExchange& e) {
  TSeries withPrepared, withPlaceholders;
  const int perSlice = std::max(1, e.Count / SliceCount);
  const int slices = (e.Count + perSlice - 1) / perSlice;
  for (int rep = -1; rep < c.Reps; ++rep) {
    Progress(e.Name.c_str(), rep, c.Reps);
    auto w = NewClient(c, false, false, true);
    ConnectOrDie(*w, e.Name.c_str());
    e.SetUp(*w);
    auto statement = PrepareOrDie(*w, e.Sql);
    TSample preparedRound, placeholdersRound;
    int next[2] = {0, 0};
    auto check = [&](bool executed) {
      if (!executed) Die(e.Name + ": " + w->LastError());
    };
    std::vector<std::function<void()>> sides = {
        [&] {
          TStopwatch watch;
          for (int i = 0; i < perSlice; ++i) {
            const std::vector<TMysqlValue> values = ValuesOf(e, next[0]++);
            bool executed = false;
            statement->Execute(values, true, executed);
            check(executed);
          }
          AddSlice(preparedRound, watch.Stop());
        },
        [&] {
          TStopwatch watch;
          for (int i = 0; i < perSlice; ++i) {
            const std::vector<TMysqlValue> values = ValuesOf(e, next[1]++);
            bool executed = false;
            w->Query(e.Sql, values, true, executed);
            check(executed);
          }
          AddSlice(placeholdersRound, watch.Stop());
        },
    };
    TakeTurns(slices, sides);
    withPrepared.Samples.push_back(preparedRound);
    withPlaceholders.Samples.push_back(placeholdersRound);
  }
  DropWarmUp({&withPrepared, &withPlaceholders});
  const int total = perSlice * slices;
  const double per = 1e6 / total;
  AddRow(std::to_string(total) + " x " + e.Name + ", prepared against placeholders",
         Fmt("%.1f us each", withPrepared.Wall() * per), Fmt("%.1f us each", withPlaceholders.Wall() * per),
         WallRatio(withPrepared, withPlaceholders), e.Target);
}

void RunOrDie(TMysqlClient& w, const std::string& sql) {
  bool executed = false;
  w.Query(sql, true, executed);
  if (!executed) Die(sql + ": " + w.LastError());
}

void PreparedCase(const TConfig& c) {
  PreparedRowsCase(c);
  constexpr int keys = 1000;
  PreparedExchanges(c, {"a primary-key lookup", "SELECT id, name, n FROM bench_pk WHERE id = ?", 2 * c.Pings, 1.0,
                        [](TMysqlClient& w) {
                          RunOrDie(w, "CREATE TABLE IF NOT EXISTS bench_pk (id INT PRIMARY KEY, name VARCHAR(40), "
                                      "n INT)");
                          RunOrDie(w, "REPLACE INTO bench_pk SELECT seq, CONCAT('name ', seq), seq * 3 FROM "
                                      "seq_1_to_" + std::to_string(keys));
                        },
                        [](int i) { return TMysqlValue(1 + i % keys); }, 1});
  // Three values a row: an integer, a text, a double.
  static const std::string text = "a row of text";
  PreparedExchanges(c, {"an INSERT of one row", "INSERT INTO bench_insert (a, b, c) VALUES (?, ?, ?)", c.Pings, 0,
                        [](TMysqlClient& w) {
                          RunOrDie(w, "DROP TABLE IF EXISTS bench_insert");
                          RunOrDie(w, "CREATE TABLE bench_insert (id INT AUTO_INCREMENT PRIMARY KEY, a INT, "
                                      "b VARCHAR(40), c DOUBLE)");
                        },
                        [](int i) {
                          return i % 3 == 0 ? TMysqlValue(i) : i % 3 == 1 ? TMysqlValue(text) : TMysqlValue(i * 0.5);
                        },
                        3});
}

}  // namespace
}  // namespace wcbench

int main(int argc, char** argv) {
  using namespace wcbench;
  const TConfig c = ReadConfig(argc, argv);
  std::fprintf(stderr, "wirecask_bench: %d rounds per case, server %s:%u\n", c.Reps, c.Host.c_str(), c.Port);
  if (c.Wants("drain")) DrainCase(c, TLink::Plain);
  if (c.Wants("compress")) DrainCase(c, TLink::Compressed);
  if (c.Wants("tls")) {
    if (!TMysqlClient::HasSsl() || c.Certs.empty()) Die("the TLS case needs the TLS build and WIRECASK_TEST_CERTS");
    DrainCase(c, TLink::Tls);
  }
  if (c.Wants("canned")) CannedCase(c);
  if (c.Wants("memory")) MemoryCase(c);
  if (c.Wants("bigvalue")) BigValueCase(c);
  if (c.Wants("ping")) PingCase(c);
  if (c.Wants("threads")) ThreadsCase(c);
  if (c.Wants("large")) LargeStatementCase(c);
  if (c.Wants("login")) LoginCase(c);
  if (c.Wants("compresscost")) CompressionCostCase(c);
  if (c.Wants("values")) ValuesCase(c);
  if (c.Wants("pipeline")) PipelineCase(c);
  if (c.Wants("layout41")) Layout41Case(c);
  if (c.Wants("defaults")) DefaultsCase(c);
  if (c.Wants("connmemory")) ConnectionMemoryCase(c);
  if (c.Wants("byname")) ByNameCase(c);
  if (c.Wants("nowait")) NoWaitCase(c);
  if (c.Wants("prepared")) PreparedCase(c);
  std::printf("Figures: medians of %d rounds. Ratio: the median of the rounds' own ratios (Wirecask / baseline).\n", c.Reps);
  PrintTable();
  return 0;
}
