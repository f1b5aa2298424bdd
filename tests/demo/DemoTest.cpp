/*
 * Drives the demo window with simulated mouse clicks while scripted hooks take the place of its
 * message and input boxes. One application is set up before the tests and finalized after them,
 * whereas the window is created and freed around each test. Connecting and querying both go
 * through Click, which queues the answers, sends the click and returns the messages the hooks
 * recorded. Server tests also need an address from the environment and skip without one.
 */
#include "DemoTest.h"

#include <cstdlib>

#include <QApplication>
#include <QTest>

namespace {

// The offscreen application shared by all tests of the process.
class TWindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Must come before Initialize, since Qt picks its platform when the application is
    // constructed; a platform already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    vcl::Application->Initialize(FArgc, FArgv);
    vcl::Application->SetTitle(wirecask::TMysqlClient::HasSsl() ? "Wirecask" : "wirecask-plain");
  }
  void TearDown() override { vcl::Application->Finalize(); }

 private:
  // Fields rather than locals, so the argument storage outlives SetUp. The name takes 19
  // characters plus the terminating zero.
  int FArgc = 1;
  char FName[20] = "wirecask-demo-tests";
  char* FArgv[2] = {FName, nullptr};
};

// Registered during static initialization, ahead of the test run; googletest owns and deletes the
// object.
[[maybe_unused]] ::testing::Environment* const WindowEnvironment =
    ::testing::AddGlobalTestEnvironment(new TWindowEnvironment);

std::string Env(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::string(fallback);
}

}  // namespace

// TDialogScript

TDialogScript::TDialogScript() {
  // The hooks capture this, so the script must stay at one address until its destructor replaces
  // them.
  vcl::SetDialogHooks({
      [this](const vcl::String& text) {
        Messages.push_back(text);
        if (OnMessage) OnMessage(text);
      },
      [this](const vcl::TInputRequest& request) -> std::optional<vcl::String> {
        Requests.push_back(request);
        if (FAnswers.empty()) {
          ADD_FAILURE() << "unexpected input box \"" << request.Caption << "\" / \"" << request.Prompt << "\"";
          // The failure above doesn't stop the test; the box acts as cancelled.
          return std::nullopt;
        }
        TAnswer answer = FAnswers.front();
        // Removed before OnInput runs, so a callback already sees only the answers still to come.
        FAnswers.pop_front();
        if (OnInput) OnInput(request);
        return answer;
      },
  });
}

TDialogScript::~TDialogScript() { vcl::SetDialogHooks({}); }

void TDialogScript::Queue(const std::vector<TAnswer>& answers) {
  FAnswers.insert(FAnswers.end(), answers.begin(), answers.end());
}

// Leaves FAnswers alone: unused answers stay queued.
void TDialogScript::Clear() {
  Messages.clear();
  Requests.clear();
}

// TPaintCounter

TPaintCounter::TPaintCounter(QWidget* window) : FWindow(window) { qApp->installEventFilter(this); }

TPaintCounter::~TPaintCounter() { qApp->removeEventFilter(this); }

// Installed on the application, so it sees other windows' events too; returning false lets them
// through.
bool TPaintCounter::eventFilter(QObject* target, QEvent* event) {
  if (event->type() == QEvent::Paint && target->isWidgetType() && static_cast<QWidget*>(target)->window() == FWindow)
    ++Paints;
  return false;
}

// TTestServer

std::optional<TTestServer> TTestServer::FromEnvironment() {
  const char* port = std::getenv("WIRECASK_TEST_PORT");
  if (port == nullptr || *port == '\0') return std::nullopt;
  return TTestServer{Env("WIRECASK_TEST_HOST", "127.0.0.1"), port, Env("WIRECASK_TEST_DB", "wirecask_test")};
}

// DemoWindowTest

void DemoWindowTest::SetUp() {
  Form = vcl::NewForm<TForm1>();
  Form->Show();
  QApplication::processEvents();
}

void DemoWindowTest::TearDown() {
  // Form is still null when a derived SetUp skipped, as googletest calls TearDown even then.
  if (Form != nullptr) Form->Free();
  Form = nullptr;
}

std::vector<std::string> DemoWindowTest::Click(vcl::TButton* button, const std::vector<TAnswer>& answers) {
  Dialogs.Clear();
  Dialogs.Queue(answers);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(Dialogs.PendingAnswers(), 0u) << "input boxes not asked for by " << button->Caption();
  return Dialogs.Messages;
}

void DemoWindowTest::MouseClick(vcl::TCheckBox* box, Qt::MouseButton button) {
  QTest::mouseClick(box, button, Qt::NoModifier, box->rect().center());
}

void DemoWindowTest::ShowTab(vcl::TTabSheet* sheet) {
  Form->PageControl1->SetActivePage(sheet);
  QApplication::processEvents();
}

std::vector<std::string> DemoWindowTest::ConnectTo(const std::string& host, const std::string& port,
                                                   const std::string& user, const std::string& db) {
  Form->Edit1->SetText(host);
  Form->Edit2->SetText(port);
  Form->Edit3->SetText(user);
  Form->Edit4->SetText("");
  Form->Edit6->SetText(db);
  return Click(Form->Button1);
}

std::string DemoWindowTest::After(const vcl::TLabel* label, const std::string& prefix) {
  const std::string caption = label->Caption();
  EXPECT_EQ(caption.substr(0, prefix.size()), prefix);
  // The min keeps substr in range after a mismatch: prefix length 12 and caption length 4 give
  // substr(4), an empty string.
  return caption.substr(std::min(prefix.size(), caption.size()));
}

// ServerWindowTest

void ServerWindowTest::SetUp() {
  const std::optional<TTestServer> server = TTestServer::FromEnvironment();
  if (!server) GTEST_SKIP() << "WIRECASK_TEST_PORT is not set (scripts/testdb.sh start DIR)";
  Server = *server;
  DemoWindowTest::SetUp();
}

void ServerWindowTest::Connect() {
  // A failed ASSERT leaves only this function; the calling test continues.
  ASSERT_EQ(ConnectTo(Server.Host, Server.Port, "wc_demo", Server.Db),
            std::vector<std::string>{"connected ok!"});
}

std::vector<std::string> ServerWindowTest::Query(const std::string& sql, bool store) {
  return Click(store ? Form->Button16 : Form->Button17, {sql});
}
