// Writes a picture of each tab of the demo window: it connects, runs one query
// with a stored result, steps to its second row, and grabs the window with each
// tab in front; then it stores a result of 100 000 rows and grabs the
// "Snapshoot" tab scrolled to its last row and column (Ctrl+End), at the
// designed size and with the window grown to 1000 x 720. Used by
// scripts/pictures.sh with the offscreen platform.
//
//   wirecask-pictures [--host H] [--port P] [--user U] [--query SQL] OUTDIR
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include <QDir>
#include <QKeyEvent>
#include <QPixmap>

#include "Unit1.h"

using namespace vcl;

namespace {

struct TOptions {
  String Host = "127.0.0.1";
  String Port = "3306";
  String User = "wc_demo";
  String Query =
      "SELECT CHARACTER_SET_NAME, DEFAULT_COLLATE_NAME, DESCRIPTION, MAXLEN "
      "FROM information_schema.CHARACTER_SETS ORDER BY 1 LIMIT 6";
  String OutDir;
};

bool ParseOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    String* target = nullptr;
    if (std::strcmp(arg, "--host") == 0) target = &options.Host;
    else if (std::strcmp(arg, "--port") == 0) target = &options.Port;
    else if (std::strcmp(arg, "--user") == 0) target = &options.User;
    else if (std::strcmp(arg, "--query") == 0) target = &options.Query;
    if (target != nullptr) {
      if (++i == argc) return false;
      *target = argv[i];
    } else if (arg[0] == '-' || !options.OutDir.empty()) {
      return false;
    } else {
      options.OutDir = arg;
    }
  }
  return !options.OutDir.empty();
}

// 100 000 rows of eight columns.
const char* const LargeQuery =
    "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 100000) "
    "SELECT n, n * 2, CONCAT('row ', n), n % 7, n * n, HEX(n), MD5(n), n / 3 FROM s";

bool Save(TForm1* form, const String& path) {
  QApplication::processEvents();
  if (!form->grab().save(ToQString(path), "PNG")) {
    std::fprintf(stderr, "wirecask-pictures: cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("wrote %s\n", path.c_str());
  return true;
}

bool Grab(TForm1* form, TTabSheet* page, const String& path) {
  form->PageControl1->SetActivePage(page);
  return Save(form, path);
}

// The rows grid taken to its last cell as a person does, with Ctrl+End.
bool GrabAtEnd(TForm1* form, const String& path) {
  form->PageControl1->SetActivePage(form->TabSheet4);
  QApplication::processEvents();
  TStringGrid* grid = form->StringGrid2;
  grid->setFocus();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
  QApplication::sendEvent(grid, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_End, Qt::ControlModifier);
  QApplication::sendEvent(grid, &release);
  return Save(form, path);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: wirecask-pictures [--host H] [--port P] [--user U] [--query SQL] OUTDIR\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  std::deque<String> answers{options.Query};
  std::deque<String> messages;
  SetDialogHooks({
      [&](const String& text) {
        std::printf("message: %s\n", text.c_str());
        messages.push_back(text);
      },
      [&](const TInputRequest&) -> std::optional<String> {
        if (answers.empty()) return std::nullopt;
        String answer = answers.front();
        answers.pop_front();
        return answer;
      },
  });

  Application->Initialize(argc, argv);
  Application->SetTitle("Wirecask");
  Application->CreateForm(Form1);
  Form1->Show();
  QApplication::processEvents();

  Form1->Edit1->SetText(options.Host);
  Form1->Edit2->SetText(options.Port);
  Form1->Edit3->SetText(options.User);
  Form1->Edit4->SetText("");
  Form1->Button1->Click();
  const bool connected = !messages.empty() && messages.back() == "connected ok!";
  if (connected) {
    Form1->Button16->Click();
    Form1->PageControl1->SetActivePage(Form1->TabSheet3);
    Form1->Button27->Click();
  }

  const String dir = options.OutDir;
  QDir().mkpath(ToQString(dir));
  bool written = Grab(Form1, Form1->TabSheet3, dir + "/result.png");
  written = Grab(Form1, Form1->TabSheet4, dir + "/snapshoot.png") && written;
  written = Grab(Form1, Form1->TabSheet2, dir + "/mysql-client.png") && written;
  if (connected) {
    // The server stops a recursion at 1000 rows unless told otherwise.
    answers = {"SET SESSION max_recursive_iterations = 100000", LargeQuery};
    Form1->Button16->Click();
    Form1->Button16->Click();
    written = GrabAtEnd(Form1, dir + "/snapshoot-end.png") && written;
    Form1->resize(1000 - 2 * TForm::FrameWidth, 720 - TForm::CaptionHeight - 2 * TForm::FrameWidth);
    written = GrabAtEnd(Form1, dir + "/snapshoot-end-large.png") && written;
  }
  Application->Finalize();
  return connected && written ? 0 : 1;
}
