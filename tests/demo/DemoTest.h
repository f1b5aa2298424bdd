// Fixtures for the demo window tests: the offscreen application, a script for
// the message and input boxes, a count of paints, the window, and the
// throwaway server.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QObject>
#include <QWidget>

#include "Unit1.h"

using TAnswer = std::optional<std::string>;  // an input box's text; none = Cancel
inline const TAnswer Cancel = std::nullopt;

// Stands in for the message and input boxes while it lives: every message
// shown and every input box asked for is recorded; input boxes take the queued
// answers in turn (an input box with no answer left fails the test).
class TDialogScript {
 public:
  TDialogScript();
  ~TDialogScript();
  TDialogScript(const TDialogScript&) = delete;
  TDialogScript& operator=(const TDialogScript&) = delete;

  void Queue(const std::vector<TAnswer>& answers);
  size_t PendingAnswers() const { return FAnswers.size(); }
  // The messages and requests since the last Clear.
  void Clear();

  std::vector<std::string> Messages;
  std::vector<vcl::TInputRequest> Requests;
  // Runs as each message is shown, while its box would be open.
  std::function<void(const std::string& text)> OnMessage;
  // Runs as each input box is answered, as it closes.
  std::function<void(const vcl::TInputRequest& request)> OnInput;

 private:
  std::deque<TAnswer> FAnswers;
};

// Counts the paint events of one window's controls while it lives.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget* window);
  ~TPaintCounter() override;
  std::atomic<int> Paints = 0;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override;

 private:
  QWidget* FWindow;
};

// The throwaway server of scripts/testdb.sh, from its environment.
struct TTestServer {
  std::string Host;
  std::string Port;
  std::string Db;
  // None when WIRECASK_TEST_PORT is not set.
  static std::optional<TTestServer> FromEnvironment();
};

// A fresh window, shown offscreen, for every test.
class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Clicks `button` with the mouse, answering its input boxes with `answers`;
  // returns the messages it showed.
  std::vector<std::string> Click(vcl::TButton* button, const std::vector<TAnswer>& answers = {});
  // Presses and releases a mouse button over the middle of `box`.
  void MouseClick(vcl::TCheckBox* box, Qt::MouseButton button = Qt::LeftButton);
  void ShowTab(vcl::TTabSheet* sheet);
  // Fills the connection boxes and clicks "Connect"; returns its messages.
  std::vector<std::string> ConnectTo(const std::string& host, const std::string& port,
                                     const std::string& user, const std::string& db = "");

  // The text after a label's fixed part, e.g. the error of "Last Error: ...".
  static std::string After(const vcl::TLabel* label, const std::string& prefix);

  TForm1* Form = nullptr;
  TDialogScript Dialogs;
};

// Tests that need the server; skipped when it is not there.
class ServerWindowTest : public DemoWindowTest {
 protected:
  void SetUp() override;
  // Connects as wc_demo to the test database and expects success.
  void Connect();
  // Runs `sql` with "Query - Store result" or "Query - Use result"; returns the messages.
  std::vector<std::string> Query(const std::string& sql, bool store = true);

  TTestServer Server;
};
