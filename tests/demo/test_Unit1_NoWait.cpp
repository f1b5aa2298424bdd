// The window's long calls run from its message loop: it paints and its
// timers fire while the server has not answered, Escape cancels the
// statement, and every other input waits for the call's end.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "DemoTest.h"
#include "LocalFiles.h"
#include "ScriptedPeer.h"

using namespace wirecask::test;
using vcl::TButton;

namespace {

// A timer of the window's thread that runs `tick` while the window's client
// has an operation under way; only the message loop can run it then.
class TDuringTheCall {
 public:
  TDuringTheCall(TForm1* form, std::function<void()> tick) {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [form, tick] {
      if (form->Client().Busy()) tick();
    });
    FTimer.start();
  }

 private:
  QTimer FTimer;
};

// A step of the scripted peer that waits until the window's thread lets it
// go on (or, should the window never get to it, a long while).
struct TRelease {
  std::promise<void> Promise;
  std::shared_future<void> Future = Promise.get_future().share();
  bool Given = false;
  std::atomic<bool> Waited = false;  // the peer went on because it was let
  void Give() {
    if (Given) return;
    Given = true;
    Promise.set_value();
  }
  Step Wait() {
    return [this](Peer&) { Waited = Future.wait_for(std::chrono::seconds(30)) == std::future_status::ready; };
  }
};

}  // namespace

// The peer holds the greeting, or the answer to the ping or the statement,
// until a timer of the window's thread has fired during the call.
TEST_F(DemoWindowTest, ConnectPingAndQueryLetTheMessageLoopRun) {
  const struct {
    const char* Name;
    TButton* TForm1::*Button;
    std::vector<TAnswer> Answers;
    const char* Message;
  } cases[] = {
      {"connect", &TForm1::Button1, {}, "connected ok!"},
      {"ping", &TForm1::Button13, {}, "Ping: OK"},
      {"query, stored", &TForm1::Button16, {"SELECT 1"}, "query: OK - result stored"},
      {"query, used", &TForm1::Button17, {"SELECT 1"}, "query: OK - result used"},
  };
  const Bytes row[] = {Bytes{1}, FieldPacket("", "1", 1, 8, 1, 0), EndMarker(), RowPacket({"1"}), EndMarker()};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRelease release;
    const bool connecting = c.Button == &TForm1::Button1;
    Script script;
    if (connecting) script = {release.Wait(), Greet(PlainGreeting()), Login()};
    else if (c.Answers.empty()) script = {Greet(PlainGreeting()), Login(), Take(), release.Wait(), Then({OkPacket()})};
    else script = {Greet(PlainGreeting()), Login(), Take(), release.Wait(), Then({std::begin(row), std::end(row)})};
    ScriptedPeer server({script});
    Form->Edit1->SetText("127.0.0.1");
    Form->Edit2->SetText(std::to_string(server.Port()));
    Form->Edit3->SetText("u");
    if (!connecting) {
      ASSERT_EQ(Click(Form->Button1), std::vector<std::string>{"connected ok!"});
    }
    int ticks = 0;
    const TDuringTheCall during(Form, [&] {
      ++ticks;
      release.Give();
    });
    EXPECT_EQ(Click(Form->*c.Button, c.Answers), std::vector<std::string>{c.Message});
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(release.Waited);
    Click(Form->Button29);  // "Free Result"
    Click(Form->Button2);   // "Disconnect"
    server.Join();
  }
}

// What a LOAD DATA LOCAL statement asks for is sent as before, now by the
// call without waiting.
TEST_F(DemoWindowTest, AStatementThatMayAskForAFileStillUploadsIt) {
  TempDir dir;
  const std::string file = dir.Write("rows.txt", "1\n2\n");
  ScriptedPeer server({{Greet(PlainGreeting()), Login(), RequestFile(file), Then({OkPacket(2)})}});
  ASSERT_EQ(ConnectTo("127.0.0.1", std::to_string(server.Port()), "u"), std::vector<std::string>{"connected ok!"});
  EXPECT_EQ(Click(Form->Button16, {LoadStatement(file)}), std::vector<std::string>{"query: OK - executed"});
  EXPECT_EQ(Form->Label14->Caption(), "Affected Rows: 2");
  Click(Form->Button2);
  server.Join();
  const std::vector<Received> packets = server.Packets(0);
  ASSERT_GE(packets.size(), 3u);
  EXPECT_EQ(packets[1].Payload, ToBytes("1\n2\n"));
  EXPECT_TRUE(packets[2].Payload.empty());
}

// A connection the server hung up on while the window was idle is opened
// again before the command, as the blocking calls do with "Should
// reconnect" ticked.
TEST_F(DemoWindowTest, AConnectionDroppedWhileIdleIsReplacedFirst) {
  const struct {
    TButton* TForm1::*Button;
    std::vector<TAnswer> Answers;
    const char* Message;
  } cases[] = {
      {&TForm1::Button13, {}, "Ping: OK"},
      {&TForm1::Button16, {"DO 1"}, "query: OK - executed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    Checkpoint dropped;
    ScriptedPeer server({{Greet(PlainGreeting()), Login(), Hangup(), Reach(dropped)},
                         {Greet(PlainGreeting()), Login(), AnswerEach(AlwaysOk)}});
    ASSERT_EQ(ConnectTo("127.0.0.1", std::to_string(server.Port()), "u"), std::vector<std::string>{"connected ok!"});
    ASSERT_TRUE(Form->CheckBox2->Checked());
    dropped.Wait();
    const uint64_t reconnections = Form->Client().ReconnectCount();
    EXPECT_EQ(Click(Form->*c.Button, c.Answers), std::vector<std::string>{c.Message});
    EXPECT_EQ(server.Made(), 2);
    EXPECT_EQ(Form->Client().ReconnectCount(), reconnections + 1);
    Click(Form->Button2);
    server.Join();
  }
}

// The statement killed ends with the server's interruption error, which
// the server sends in place of the row: the result, stored or used, has it
// as a row that could not be read, as with the blocking call. The
// connection goes on.
TEST_F(ServerWindowTest, ALongStatementPaintsAndEscapeCancelsIt) {
  Connect();
  const struct {
    TButton* TForm1::*Button;
    const char* Message;
    const char* HadErrors;
  } cases[] = {
      {&TForm1::Button16, "query: OK - result stored", "Had errors: true"},
      {&TForm1::Button17, "query: OK - result used", "Had errors: true"},
  };
  for (const auto& c : cases) {
    TButton* button = Form->*c.Button;
    SCOPED_TRACE(button->Caption());
    TPaintCounter paints(Form);
    int paintsAtTick = -1;
    int paintsAtMessage = -1;
    int ticks = 0;
    const TDuringTheCall during(Form, [&] {
      if (++ticks == 1) {
        paintsAtTick = paints.Paints.load();
        Form->Label7->update();
      } else if (ticks == 5) {
        QTest::keyClick(Form, Qt::Key_Escape);
      }
    });
    Dialogs.OnMessage = [&](const std::string&) { paintsAtMessage = paints.Paints.load(); };
    EXPECT_EQ(Click(button, {"SELECT SLEEP(30)"}), std::vector<std::string>{c.Message});
    Dialogs.OnMessage = nullptr;
    EXPECT_GE(ticks, 5);
    EXPECT_GT(paintsAtMessage, paintsAtTick);
    EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 1317");
    EXPECT_EQ(Form->Label24->Caption(), "Connected: true");
    ShowTab(Form->TabSheet3);
    EXPECT_EQ(Form->Label42->Caption(), c.HadErrors);
    ShowTab(Form->TabSheet2);
    EXPECT_EQ(Click(Form->Button13), std::vector<std::string>{"Ping: OK"});
  }
}

// A click, a key and a check box's click made during the call act after
// it, in order, once the handler that made the call has ended.
TEST_F(ServerWindowTest, InputDuringACallWaitsForItsEnd) {
  Connect();
  ASSERT_TRUE(Form->CheckBox2->Checked());
  const std::string host = Form->Edit1->Text();
  bool given = false;
  const TDuringTheCall during(Form, [&] {
    if (given) return;
    given = true;
    QTest::mouseClick(Form->Button13, Qt::LeftButton);  // "Ping"
    QTest::keyClick(Form->Edit1, Qt::Key_End);
    QTest::keyClick(Form->Edit1, 'x');
    QTest::mouseClick(Form->CheckBox2, Qt::LeftButton, Qt::NoModifier, Form->CheckBox2->rect().center());
  });
  std::vector<std::string> atMessage;
  std::string hostAtMessage;
  bool reconnectAtMessage = false;
  Dialogs.OnMessage = [&](const std::string&) {
    if (!atMessage.empty()) return;
    atMessage = Dialogs.Messages;
    hostAtMessage = Form->Edit1->Text();
    reconnectAtMessage = Form->Client().ShouldReconnect();
  };
  EXPECT_EQ(Click(Form->Button16, {"SELECT SLEEP(1)"}), std::vector<std::string>{"query: OK - result stored"});
  ASSERT_TRUE(given);
  EXPECT_EQ(atMessage, std::vector<std::string>{"query: OK - result stored"});
  EXPECT_EQ(hostAtMessage, host);
  EXPECT_TRUE(reconnectAtMessage);
  // The input kept is delivered by the message loop.
  for (int i = 0; i < 20 && Dialogs.Messages.size() < 2; ++i) QApplication::processEvents();
  Dialogs.OnMessage = nullptr;
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::string>{"query: OK - result stored", "Ping: OK"}));
  EXPECT_EQ(Form->Edit1->Text(), host + "x");
  EXPECT_FALSE(Form->Client().ShouldReconnect());
  EXPECT_FALSE(Form->CheckBox2->Checked());
}
