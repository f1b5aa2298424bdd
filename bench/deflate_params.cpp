// What deflate makes of statements of each size, for choosing when the
// client compresses a statement and with what settings: for every size, the
// bytes saved (the median over a mix of statements) and the time of one
// deflate on a stream kept and reset, at each level, window and memory
// level tried. No server is needed.
//
//   deflate_params [--reps N]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Statements of about `size` bytes, of the kinds a client sends: a lookup
// with a list of keys, a multi-row insert, an update with text.
std::vector<std::string> Statements(size_t size) {
  std::vector<std::string> out;
  std::string in = "SELECT id, name, created FROM customers WHERE id IN (";
  for (unsigned k = 1000; in.size() < size; k += 37) in += std::to_string(k * 7919 % 1000003) + ", ";
  out.push_back(in.substr(0, size - 1) + ")");
  std::string insert = "INSERT INTO orders (customer_id, item, quantity, note) VALUES ";
  for (unsigned k = 1; insert.size() < size; ++k) {
    insert.append("(").append(std::to_string(k * 7919 % 100003));
    insert.append(", 'item-").append(std::to_string(k * 31 % 997)).append("', ");
    insert.append(std::to_string(k % 9 + 1)).append(", 'deliver after ");
    insert.append(std::to_string(k % 12 + 1)).append(" pm'), ");
  }
  out.push_back(insert.substr(0, size));
  std::string update = "UPDATE articles SET body = '";
  const char* words[] = {"the ", "client ", "sends ", "a ", "statement ", "over ", "slow ", "link ", "and ", "waits "};
  for (unsigned k = 0; update.size() + 20 < size; ++k) update += words[(k * 7 + k / 3) % 10];
  update += "' WHERE id = 42";
  out.push_back(update.substr(0, size));
  return out;
}

struct TSetting {
  int Level, WindowBits, MemLevel;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 2000;
  if (argc == 3 && std::strcmp(argv[1], "--reps") == 0) reps = std::max(1, std::atoi(argv[2]));
  const TSetting settings[] = {{1, 15, 8}, {6, 15, 8}, {1, 13, 6}, {1, 12, 5}, {1, 11, 4}, {1, 10, 3}, {6, 11, 4}};
  const size_t sizes[] = {64, 128, 192, 256, 512, 1024, 2048, 4096, 8192};
  std::printf("| level | windowBits | memLevel | state bytes |");
  for (size_t s : sizes) std::printf(" %zu B |", s);
  std::printf("\n|---|---|---|---|");
  for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) std::printf("---|");
  std::printf("\n");
  for (const TSetting& t : settings) {
    static size_t held;
    held = 0;
    z_stream z{};
    z.zalloc = [](voidpf, uInt n, uInt m) -> voidpf {
      held += static_cast<size_t>(n) * m;
      return std::calloc(n, m);
    };
    z.zfree = [](voidpf, voidpf p) { std::free(p); };
    if (deflateInit2(&z, t.Level, Z_DEFLATED, t.WindowBits, t.MemLevel, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    std::printf("| %d | %d | %d | %zu |", t.Level, t.WindowBits, t.MemLevel, held);
    std::vector<uint8_t> out(16384);
    for (size_t size : sizes) {
      std::vector<double> saved, ns;
      for (const std::string& s : Statements(size)) {
        size_t produced = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) {
          deflateReset(&z);
          z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
          z.avail_in = static_cast<uInt>(s.size());
          z.next_out = out.data();
          z.avail_out = static_cast<uInt>(out.size());
          deflate(&z, Z_FINISH);
          produced = out.size() - z.avail_out;
        }
        const auto end = std::chrono::steady_clock::now();
        saved.push_back(1.0 - static_cast<double>(produced) / static_cast<double>(s.size()));
        ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() / reps);
      }
      std::printf(" %.0f %% in %.1f us |", Median(saved) * 100, Median(ns) / 1000);
    }
    std::printf("\n");
    deflateEnd(&z);
  }
  return 0;
}
