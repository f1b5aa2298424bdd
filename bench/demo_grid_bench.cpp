// The demo window's rows grid filled the way the "Snapshoot" tab fills it: for
// each size, the grid is cleared to its empty state, sized, given its header
// and every cell of every row, and painted once; the time of that whole round
// is measured, several rounds per size, and the median printed. With a test
// server (WIRECASK_TEST_* of scripts/testdb.sh) it also times the tab itself
// on a stored result of the largest size.
//
//   demo_grid_bench [--reps N] [--rows N,N,...] [--fields N]
//
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>

#include "Unit1.h"

namespace {

struct TConfig {
  int Reps = 5;
  std::vector<int> Rows = {10000, 20000, 40000, 100000};
  int Fields = 4;
};

[[noreturn]] void Die(const std::string& text) {
  std::fprintf(stderr, "demo_grid_bench: %s\n", text.c_str());
  std::exit(1);
}

TConfig ReadConfig(int argc, char** argv) {
  TConfig c;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Die("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--reps") {
      c.Reps = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--fields") {
      c.Fields = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--rows") {
      c.Rows.clear();
      size_t start = 0;
      while (start < value.size()) {
        const size_t comma = value.find(',', start);
        c.Rows.push_back(std::max(1, std::atoi(value.substr(start, comma - start).c_str())));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else {
      Die("unknown argument " + arg);
    }
  }
  return c;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F>
double SecondsOf(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One round: the grid's steps of the snapshot, with texts like a result's.
void Fill(vcl::TStringGrid* grid, int rows, int fields) {
  grid->SetRowCount(2);
  grid->SetColCount(2);
  grid->SetFixedCols(1);
  grid->SetFixedRows(1);
  for (int c = 0; c < 2; ++c)
    for (int r = 0; r < 2; ++r) grid->SetCells(c, r, "");
  grid->SetRowCount(rows + 1);
  grid->SetColCount(fields + 1);
  for (int j = 0; j < fields; ++j) grid->SetCells(j + 1, 0, "field" + std::to_string(j));
  for (int r = 0; r < rows; ++r) {
    const std::string number = std::to_string(r);
    grid->SetCells(0, r + 1, r == 0 ? "*" : "");
    for (int j = 0; j < fields; ++j) grid->SetCells(j + 1, r + 1, number);
  }
  grid->repaint();
  QApplication::processEvents();
}

// The "Snapshoot" tab shown on a stored result of `rows` rows, as a person
// would: connect, "Query - Store result", then the tab.
std::optional<double> TabSeconds(const TConfig& c, int rows) {
  const char* port = std::getenv("WIRECASK_TEST_PORT");
  if (port == nullptr || *port == '\0') return std::nullopt;
  const char* host = std::getenv("WIRECASK_TEST_HOST");
  std::string sql = "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
                    std::to_string(rows) + ") SELECT n";
  for (int j = 1; j < c.Fields; ++j) sql += ", n * " + std::to_string(j + 1);
  sql += " FROM s";
  // The server stops a recursion at 1000 rows unless told otherwise.
  std::vector<std::string> statements = {"SET SESSION max_recursive_iterations = " + std::to_string(rows), sql};
  std::vector<std::string> messages;
  vcl::SetDialogHooks({[&](const vcl::String& text) { messages.push_back(text); },
                       [&](const vcl::TInputRequest&) -> std::optional<vcl::String> {
                         const std::string next = statements.front();
                         statements.erase(statements.begin());
                         return next;
                       }});
  TForm1* form = vcl::NewForm<TForm1>();
  form->Show();
  form->Edit1->SetText(host != nullptr ? host : "127.0.0.1");
  form->Edit2->SetText(port);
  form->Edit3->SetText("wc_demo");
  form->Button1->Click();
  form->Button16->Click();
  form->Button16->Click();
  if (messages != std::vector<std::string>{"connected ok!", "query: OK - executed", "query: OK - result stored"}) {
    Die("the stored result did not come: " + (messages.empty() ? std::string("no message") : messages.back()));
  }
  std::vector<double> times;
  for (int rep = 0; rep < c.Reps; ++rep) {
    form->PageControl1->SetActivePage(form->TabSheet2);
    QApplication::processEvents();
    times.push_back(SecondsOf([&] {
      form->PageControl1->SetActivePage(form->TabSheet4);
      form->StringGrid2->repaint();
      QApplication::processEvents();
    }));
  }
  const int shown = form->StringGrid2->RowCount() - 1;
  form->Free();
  vcl::SetDialogHooks({});
  if (shown != rows) Die("the tab showed " + std::to_string(shown) + " rows, not " + std::to_string(rows));
  return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
  const TConfig c = ReadConfig(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vcl::Application->Initialize(argc, argv);

  TForm1* form = vcl::NewForm<TForm1>();
  form->Show();
  form->PageControl1->SetActivePage(form->TabSheet4);
  QApplication::processEvents();
  std::printf("Rows grid of the Snapshoot tab, %d fields plus the marker column; median of %d rounds\n", c.Fields,
              c.Reps);
  std::printf("%10s %12s %14s\n", "rows", "fill (s)", "per cell (ns)");
  for (int rows : c.Rows) {
    std::vector<double> times;
    for (int rep = 0; rep < c.Reps; ++rep) times.push_back(SecondsOf([&] { Fill(form->StringGrid2, rows, c.Fields); }));
    const double median = Median(times);
    const double cells = static_cast<double>(rows) * (c.Fields + 1);
    std::printf("%10d %12.3f %14.1f\n", rows, median, median / cells * 1e9);
    std::fflush(stdout);
  }
  form->Free();

  if (const std::optional<double> tab = TabSeconds(c, c.Rows.back())) {
    std::printf("Snapshoot tab shown on a stored result of %d rows x %d fields: %.3f s\n", c.Rows.back(), c.Fields,
                *tab);
  } else {
    std::printf("Snapshoot tab on a stored result: skipped (WIRECASK_TEST_PORT is not set)\n");
  }
  vcl::Application->Finalize();
  return 0;
}
