// The demo window's start, its connection panel and its "Mysql Client" tab.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <QApplication>
#include <QTest>

#include "DemoTest.h"

using vcl::TButton;
using vcl::TCheckBox;
using vcl::TEdit;
using vcl::TLabel;

namespace {

// This list, SslVariables and SslEdits share one order: index i is the same setting in all three,
// such as the client key at 0 and the cipher at 4. Change them together.
const char* const DesignedSsl[] = {"f:\\ssl\\ssl\\client-key.pem", "f:\\ssl\\ssl\\client-cert.pem",
                                   "f:\\ssl\\ssl\\cacert.pem", "f:\\ssl\\ssl\\", ""};
const char* const SslVariables[] = {"WIRECASK_SSL_KEY", "WIRECASK_SSL_CERT", "WIRECASK_SSL_CA",
                                    "WIRECASK_SSL_CAPATH", "WIRECASK_SSL_CIPHER"};

std::vector<TEdit*> SslEdits(TForm1* form) {
  return {form->Edit7, form->Edit8, form->Edit9, form->Edit10, form->Edit11};
}

// The order follows the client tab from top to bottom, which is why Label10 comes last.
std::vector<TLabel*> StatusLabels(TForm1* form) {
  return {form->Label7,  form->Label12, form->Label13, form->Label14, form->Label15, form->Label16,
          form->Label17, form->Label18, form->Label19, form->Label20, form->Label21, form->Label22,
          form->Label23, form->Label24, form->Label25, form->Label26, form->Label10};
}

// Replaces an edit box's text by typing, as a person does (a key per
// character, any script).
void Type(TEdit* edit, const std::string& text) {
  // With the old text selected, the first key replaces it. An empty `text` sends no key, so the
  // old text would stay.
  edit->selectAll();
  for (const QChar c : QString::fromStdString(text))
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The tool tip a person sees over a label.
std::string Tip(const TLabel* label) { return label->toolTip().toStdString(); }

// Compares the text's width in pixels with the room inside the label's margins; a text that fills
// the room exactly still fits.
bool Fits(const TLabel* label) {
  return label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
}

}  // namespace

TEST_F(DemoWindowTest, StartsWithTheClientDefaults) {
  // The client tab's labels, top to bottom, then the result tab's.
  const struct {
    // Pointers to members let one table describe the controls; `Form->*` finds the actual control
    // in this test's window.
    TLabel* TForm1::*Label;
    const char* Text;
  } labels[] = {
      {&TForm1::Label7, "Client Flag(r/w): 8325"},
      {&TForm1::Label12, "Status: Ready"},
      {&TForm1::Label13, "Thread Id: 0"},
      {&TForm1::Label14, "Affected Rows: 0"},
      {&TForm1::Label15, "Last Insert Id: 0"},
      {&TForm1::Label16, "Server Version: "},
      {&TForm1::Label17, "Client Version: 3.23.38"},
      {&TForm1::Label18, "Protocol Version: 0"},
      {&TForm1::Label19, "Server Capabilities: 0"},
      {&TForm1::Label20, "Server Status: 2"},
      {&TForm1::Label21, "Server Language: 0"},
      {&TForm1::Label22, "Extra Info: 0"},
      {&TForm1::Label23, "Info: "},
      {&TForm1::Label24, "Connected: false"},
      {&TForm1::Label25, "Last Error: "},
      {&TForm1::Label26, "Last Error No: 0"},
      {&TForm1::Label10, "Connect Timeout(r/w): 0"},
      {&TForm1::Label30, "RecNo: "},
      {&TForm1::Label31, "Fields count: "},
      {&TForm1::Label32, "Rows count: "},
      {&TForm1::Label33, "Result type: "},
      {&TForm1::Label34, "Field defs: "},
      {&TForm1::Label35, "Lengths: "},
      {&TForm1::Label36, "Current row: "},
      {&TForm1::Label42, "Had errors: "},
      {&TForm1::Label43, "Last row read: "},
  };
  // Starting at -1 lets the first label sit at 0. After that each label on TabSheet2 must lie
  // strictly below the one before it, so the table's order is checked as the order on screen.
  // Labels with another parent have only their caption compared.
  int previousTop = -1;
  for (const auto& l : labels) {
    const TLabel* label = Form->*l.Label;
    EXPECT_EQ(label->Caption(), l.Text);
    if (label->parentWidget() == Form->TabSheet2) {
      EXPECT_GT(label->Top(), previousTop) << l.Text;
      previousTop = label->Top();
    }
  }

  const struct {
    TEdit* TForm1::*Edit;
    const char* Text;
  } edits[] = {{&TForm1::Edit1, ""}, {&TForm1::Edit2, "3306"}, {&TForm1::Edit3, ""},
               {&TForm1::Edit4, ""}, {&TForm1::Edit5, ""},     {&TForm1::Edit6, ""}};
  for (const auto& e : edits) EXPECT_EQ((Form->*e.Edit)->Text(), e.Text);
  // The password box must hide what is typed from the start.
  EXPECT_TRUE(Form->Edit4->Masked());

  const bool ssl = wirecask::TMysqlClient::HasSsl();
  const std::vector<TEdit*> sslEdits = SslEdits(Form);
  // With TLS the boxes are enabled and show the client's values, still empty at the start. Without
  // it they are disabled and keep the texts of DesignedSsl. They are read-only in both builds.
  for (size_t i = 0; i < sslEdits.size(); ++i) {
    EXPECT_EQ(sslEdits[i]->Text(), ssl ? "" : DesignedSsl[i]) << i;
    EXPECT_EQ(sslEdits[i]->Enabled(), ssl) << i;
    EXPECT_TRUE(sslEdits[i]->ReadOnly()) << i;
  }

  // Three of the boxes carry this hint; the others must have an empty one, so a hint added to them
  // fails the test too.
  const std::string hint = "Check value on right since this may not be accurate";
  const struct {
    TCheckBox* TForm1::*Box;
    const char* Caption;
    bool Checked;
    bool Enabled;
    bool Hinted;
  } boxes[] = {
      {&TForm1::CheckBox8, "Use compression", true, true, true},
      {&TForm1::CheckBox1, "Use named pipes", false, true, true},
      {&TForm1::CheckBox3, "Try sockets", false, true, true},
      {&TForm1::CheckBox2, "Should reconnect", true, true, false},
      {&TForm1::CheckBox4, "Use ssl", false, ssl, false},
      {&TForm1::CheckBox5, "EOF: ", false, false, false},
      {&TForm1::CheckBox6, "BOF: ", false, false, false},
      {&TForm1::CheckBox7, "Has Lengths: ", false, false, false},
  };
  for (const auto& b : boxes) {
    const TCheckBox* box = Form->*b.Box;
    SCOPED_TRACE(b.Caption);
    EXPECT_EQ(box->Caption(), b.Caption);
    EXPECT_EQ(box->Checked(), b.Checked);
    EXPECT_EQ(box->Enabled(), b.Enabled);
    EXPECT_EQ(box->Hint(), b.Hinted ? hint : "");
  }

  EXPECT_EQ(Form->PageControl1->ActivePage(), Form->TabSheet2);
  const char* const header[] = {"Name", "Table", "FieldType", "Length", "Max_Length", "Flags", "Decimals"};
  // An assertion, because the loop below reads seven columns. Of the two rows, row 0 holds the
  // headings and row 1 stays blank until there is a result.
  ASSERT_EQ(Form->StringGrid1->ColCount(), 7);
  EXPECT_EQ(Form->StringGrid1->RowCount(), 2);
  for (int c = 0; c < 7; ++c) {
    EXPECT_EQ(Form->StringGrid1->Cells(c, 0), header[c]);
    EXPECT_EQ(Form->StringGrid1->Cells(c, 1), "");
  }
  EXPECT_EQ(Form->StringGrid2->ColCount(), 2);
  EXPECT_EQ(Form->StringGrid2->RowCount(), 2);
}

TEST_F(DemoWindowTest, KeepsTheDesignedOutline) {
  EXPECT_EQ(Form->Caption(), "Form1");
  // 574 by 445 is the outer size of the window: the frame counts twice in each direction, the
  // caption once and in the height only.
  EXPECT_EQ(Form->ClientWidth() + 2 * vcl::TForm::FrameWidth, 574);
  EXPECT_EQ(Form->ClientHeight() + 2 * vcl::TForm::FrameWidth + vcl::TForm::CaptionHeight, 445);
  EXPECT_FALSE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
  // The page control takes the left 353 pixels over the full height and Panel1 the rest. Inside
  // Panel1, Panel2 covers the top 385 pixels, so Button2 has to start at 385 or lower.
  EXPECT_EQ(Form->PageControl1->geometry(), QRect(0, 0, 353, Form->ClientHeight()));
  EXPECT_EQ(Form->Panel1->geometry(), QRect(353, 0, Form->ClientWidth() - 353, Form->ClientHeight()));
  EXPECT_EQ(Form->Panel2->geometry(), QRect(0, 0, Form->Panel1->Width(), 385));
  EXPECT_GE(Form->Button2->Top(), 385);

  const std::vector<std::string> tabs = {"Mysql Client", "Result", "Snapshoot"};
  // Stops here on a wrong count, since the loop asks for pages 0 to 2.
  ASSERT_EQ(Form->PageControl1->PageCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Form->PageControl1->Pages(i)->Caption(), tabs[i]);

  for (const TButton* button : {Form->Button1, Form->Button2}) EXPECT_EQ(button->size(), QSize(201, 25));
  for (const TButton* button :
       {Form->Button4, Form->Button5, Form->Button6, Form->Button7, Form->Button8, Form->Button9, Form->Button11,
        Form->Button12, Form->Button13, Form->Button14, Form->Button20, Form->Button21, Form->Button16,
        Form->Button17, Form->Button22, Form->Button23, Form->Button24, Form->Button25, Form->Button26,
        Form->Button27, Form->Button28, Form->Button3, Form->Button29}) {
    EXPECT_EQ(button->size(), QSize(121, 17)) << button->Caption();
  }
  for (const TLabel* label : {Form->Label7, Form->Label12, Form->Label26, Form->Label10, Form->Label30,
                              Form->Label43}) {
    EXPECT_EQ(label->size(), QSize(185, 13)) << label->Caption();
  }
  for (const TCheckBox* box : {Form->CheckBox5, Form->CheckBox6, Form->CheckBox7}) {
    EXPECT_EQ(box->size(), QSize(185, 13));
  }
  // The label is 185 wide, so an offset of 185 - 20 = 165 puts the 20-pixel spin button flush with
  // its right edge, on the same row and 13 pixels high like the label.
  EXPECT_EQ(Form->SpinButton1->geometry(),
            QRect(Form->Label30->Left() + 185 - 20, Form->Label30->Top(), 20, 13));
  EXPECT_EQ(Form->StringGrid1->size(), QSize(345, 128));
  EXPECT_EQ(Form->StringGrid2->size(), QSize(345, 217));
  EXPECT_EQ(Form->StringGrid2->ColWidths(0), 15);
  EXPECT_EQ(Form->StringGrid2->ColWidths(1), 50);
}

// The refusal is a message only: the error number stays 0, so it is not recorded as a client
// error.
TEST_F(DemoWindowTest, DisconnectWhenNotConnectedOnlySaysSo) {
  EXPECT_EQ(Click(Form->Button2), std::vector<std::string>{"Not Connected!"});
  EXPECT_EQ(Form->Label24->Caption(), "Connected: false");
  EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 0");
}

TEST_F(DemoWindowTest, ConnectFailureShowsTheError) {
  // Nothing listens on port 1.
  const std::vector<std::string> messages = ConnectTo("127.0.0.1", "1", "wc_demo");
  ASSERT_EQ(messages.size(), 1u);
  // The wording after the prefix is not fixed here; the message and the error label just have to
  // agree. The number 2003, the client's code for a failed TCP connection, pins down which error
  // it is.
  EXPECT_EQ(messages[0], "error on connect: " + After(Form->Label25, "Last Error: "));
  EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 2003");
  EXPECT_EQ(Form->Label24->Caption(), "Connected: false");
  EXPECT_EQ(Form->Edit2->Text(), "1");
}

// The handler stores the host, then fails to convert the port and stops, so the user name is not
// stored and no connection is tried.
TEST_F(DemoWindowTest, ConnectWithAnEmptyPortStopsAtTheConversionError) {
  Form->Edit1->SetText("otherhost");
  Form->Edit2->SetText("");
  Form->Edit3->SetText("someone");
  EXPECT_EQ(Click(Form->Button1), std::vector<std::string>{"'' is not a valid integer value"});
  // A refresh would have replaced the text with the client's empty user name.
  EXPECT_EQ(Form->Edit3->Text(), "someone");  // no refresh followed
  // Changing tabs refreshes the boxes from the client. That makes the stored values visible: the
  // new host, but still port 3306 and no user.
  ShowTab(Form->TabSheet3);
  ShowTab(Form->TabSheet2);
  // Only the host was written before the error.
  EXPECT_EQ(Form->Edit1->Text(), "otherhost");
  EXPECT_EQ(Form->Edit2->Text(), "3306");
  EXPECT_EQ(Form->Edit3->Text(), "");
  EXPECT_EQ(Form->Label25->Caption(), "Last Error: ");
  // The error left the call's wait cursor behind it.
  EXPECT_EQ(vcl::Screen->Cursor(), vcl::TCursor::crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(DemoWindowTest, ConnectionBoxesKeepTypedTextUntilConnectUsesIt) {
  const struct {
    TEdit* TForm1::*Edit;
    const char* Typed;
  } typed[] = {{&TForm1::Edit1, "127.0.0.1"}, {&TForm1::Edit2, "1"},      {&TForm1::Edit3, "someone"},
               {&TForm1::Edit4, "secret"},    {&TForm1::Edit6, "somedb"}};
  for (const auto& t : typed) Type(Form->*t.Edit, t.Typed);
  // Each box ticked and unticked again: its refresh leaves the typed texts.
  for (TCheckBox* box : {Form->CheckBox8, Form->CheckBox1, Form->CheckBox3, Form->CheckBox2, Form->CheckBox4}) {
    // Two clicks bring a box back to its first state, so the connection below starts from the
    // usual options. With TLS, the clicks on CheckBox4 also give the client port 4407, yet Edit2
    // must go on showing the typed 1 because "Connect" has not used it yet.
    for (int click = 0; click < 2; ++click) {
      MouseClick(box);
      for (const auto& t : typed) EXPECT_EQ((Form->*t.Edit)->Text(), t.Typed) << box->Caption() << " " << click;
    }
  }
  // "Connect" writes them to the client (nothing listens on port 1); from
  // then on a box's refresh shows the client's values again.
  const std::vector<std::string> messages = Click(Form->Button1);
  ASSERT_EQ(messages.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(messages[0].rfind("error on connect: ", 0), 0u) << messages[0];
  EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 2003");
  EXPECT_EQ(Form->Edit3->Text(), "someone");
  // "Use ssl" sets the port (in the build with TLS; without, it is disabled).
  MouseClick(Form->CheckBox4);
  // The same click that left the typed port alone before "Connect" now shows 4407, because the
  // typed text has been used up. Where the box is disabled, port 1 remains.
  EXPECT_EQ(Form->Edit2->Text(), wirecask::TMysqlClient::HasSsl() ? "4407" : "1");
  EXPECT_EQ(Form->Edit1->Text(), "127.0.0.1");
}

// Before any greeting the login's texts must be ASCII: a refused user name, or
// database name, leaves every box as typed, and the next "Connect" uses them.
TEST_F(DemoWindowTest, ARefusedTextKeepsWhatWasTyped) {
  // Port 1 would give error 2003, so getting this message instead shows that the texts are checked
  // before a connection is tried.
  const std::string refused = "error on connect: not sent: ASCII cannot hold every character of the text";
  struct TTyped {
    TEdit* TForm1::*Edit;
    std::string Text;
  };
  // Kept as a changeable list because the second round edits it by index: 2 is the user name, 4
  // the database. The bytes C3 A9 are the UTF-8 form of an accented e, which ASCII lacks.
  std::vector<TTyped> typed = {{&TForm1::Edit1, "127.0.0.1"},
                               {&TForm1::Edit2, "1"},
                               {&TForm1::Edit3, "jos\xC3\xA9"},
                               {&TForm1::Edit4, "secret"},
                               {&TForm1::Edit6, "somedb"}};
  for (const TTyped& t : typed) Type(Form->*t.Edit, t.Text);
  EXPECT_EQ(Click(Form->Button1), std::vector<std::string>{refused});
  for (const TTyped& t : typed) EXPECT_EQ((Form->*t.Edit)->Text(), t.Text);

  // The second round swaps the roles: the user name is now plain ASCII and only the database name
  // is refused, so both fields are shown to be checked.
  typed[2].Text = "jose";
  typed[4].Text = "caf\xC3\xA9";
  Type(Form->Edit3, typed[2].Text);
  Type(Form->Edit6, typed[4].Text);
  EXPECT_EQ(Click(Form->Button1), std::vector<std::string>{refused});
  for (const TTyped& t : typed) EXPECT_EQ((Form->*t.Edit)->Text(), t.Text);

  // Nothing listens on port 1: the server and port typed first were used.
  Type(Form->Edit6, "somedb");
  const std::vector<std::string> messages = Click(Form->Button1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "error on connect: " + After(Form->Label25, "Last Error: "));
  EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 2003");
  EXPECT_EQ(Form->Edit1->Text(), "127.0.0.1");
  EXPECT_EQ(Form->Edit3->Text(), "jose");
}

TEST_F(DemoWindowTest, ConnectWithAPortOutside16BitsConnectsNothing) {
  // The values lie on both sides of the range, with 0 and 65536 right next to its ends. Cut down
  // to 16 bits, 70837 would become 70837 - 65536 = 5301 and -1 would become 65535, both usable
  // ports, so the check has to see the full number.
  for (const char* port : {"-1", "0", "65536", "70837"}) {
    SCOPED_TRACE(port);
    // Set again on each pass, since the tab changes below put 3306 back in the box.
    Form->Edit2->SetText(port);
    EXPECT_EQ(Click(Form->Button1),
              std::vector<std::string>{std::string("error on connect: Port ") + port +
                                       " is outside 1-65535: nothing was connected"});
    // The client kept its port and connected nowhere.
    ShowTab(Form->TabSheet3);
    ShowTab(Form->TabSheet2);
    EXPECT_EQ(Form->Edit2->Text(), "3306");
    EXPECT_EQ(Form->Label24->Caption(), "Connected: false");
  }
}

TEST_F(DemoWindowTest, ConnectionBoxesWriteTheClientOnMouseReleaseOnly) {
  // A keyboard toggle runs no handler: the next refresh shows the client's value.
  QTest::keyClick(Form->CheckBox2, Qt::Key_Space);
  // The tick itself does flip; without this check the test could pass because the key never
  // reached the box.
  EXPECT_FALSE(Form->CheckBox2->Checked());
  ShowTab(Form->TabSheet3);
  ShowTab(Form->TabSheet2);
  EXPECT_TRUE(Form->CheckBox2->Checked());

  const struct {
    TCheckBox* TForm1::*Box;
    bool After;  // the client's value after one click, as the refresh shows it
  } cases[] = {{&TForm1::CheckBox8, false}, {&TForm1::CheckBox1, true}, {&TForm1::CheckBox3, true},
               {&TForm1::CheckBox2, false}};
  // Each box is clicked once from its starting state, so `After` is the opposite of the state
  // listed in StartsWithTheClientDefaults. The tab changes then show that the client, and not just
  // the box, took the new value.
  for (const auto& c : cases) {
    TCheckBox* box = Form->*c.Box;
    SCOPED_TRACE(box->Caption());
    MouseClick(box);
    EXPECT_EQ(box->Checked(), c.After);
    ShowTab(Form->TabSheet3);
    ShowTab(Form->TabSheet2);
    EXPECT_EQ(box->Checked(), c.After);
    // Another mouse button sends the unchanged tick.
    MouseClick(box, Qt::RightButton);
    EXPECT_EQ(box->Checked(), c.After);
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// In the build without TLS the box is disabled: a click changes nothing.
TEST_F(DemoWindowTest, UseSslSetsTheKeyLocationsAndPort4407) {
  const bool ssl = wirecask::TMysqlClient::HasSsl();
  const struct {
    bool FromEnvironment;
    // The first case copies the five texts of DesignedSsl, from its start up to DesignedSsl + 5.
    // The second gives each variable a value different from the built-in one, so the source of a
    // text is unmistakable.
    std::vector<std::string> Expected;
  } cases[] = {
      {false, {DesignedSsl, DesignedSsl + 5}},
      {true, {"/keys/client.key", "/keys/client.crt", "/keys/ca.pem", "/keys/", "AES128-SHA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.FromEnvironment ? "from the environment" : "built in");
    // The variables are removed for the built-in case because values from the caller's environment
    // would be used instead. The final 1 of setenv overwrites a value already there.
    for (size_t i = 0; i < 5; ++i) {
      if (c.FromEnvironment) setenv(SslVariables[i], c.Expected[i].c_str(), 1);
      else unsetenv(SslVariables[i]);
    }
    // Ticking and unticking both write the locations and the port.
    for (bool ticked : {true, false}) {
      // Back to 3306 before each click, so a 4407 seen afterwards was written by this click and
      // not left over from the previous one.
      Form->Edit2->SetText("3306");
      MouseClick(Form->CheckBox4);
      EXPECT_EQ(Form->CheckBox4->Checked(), ssl && ticked);
      EXPECT_EQ(Form->CheckBox4->Enabled(), ssl);
      EXPECT_EQ(Form->Edit2->Text(), ssl ? "4407" : "3306");
      const std::vector<TEdit*> edits = SslEdits(Form);
      for (size_t i = 0; i < edits.size(); ++i) {
        EXPECT_EQ(edits[i]->Text(), ssl ? c.Expected[i] : DesignedSsl[i]) << i;
        EXPECT_EQ(edits[i]->Enabled(), ssl) << i;
      }
      // The disabled box ignores the click, so a second pass would only repeat the same checks.
      if (!ssl) break;
    }
  }
  // The environment belongs to the whole process; the values of the last case would otherwise
  // reach later tests.
  for (const char* name : SslVariables) unsetenv(name);
  EXPECT_TRUE(Dialogs.Messages.empty());
  // The five boxes only show the client's values: typing there changes nothing.
  for (TEdit* edit : SslEdits(Form)) {
    // Compared with its own earlier text, so the check holds whichever texts this build shows.
    const std::string shown = edit->Text();
    Type(edit, "typed");
    EXPECT_EQ(edit->Text(), shown);
  }
}

// Every command button fails alike while the client is closed and may not
// reconnect: each says the server is gone, not what the failed connection said.
TEST_F(DemoWindowTest, CommandsShowTheirFailurePrefixAndTheError) {
  // Used only to bring the client into a failed, closed state; the message itself is covered by
  // ConnectFailureShowsTheError.
  ConnectTo("127.0.0.1", "1", "wc_demo");
  const std::string error = After(Form->Label25, "Last Error: ");
  // There must be an earlier error for the commands to replace, or finding the new one below would
  // show nothing about that.
  ASSERT_FALSE(error.empty());
  // The box starts ticked, so one click turns reconnecting off. The assertion stops the test if
  // that did not work, since the failures expected below depend on it.
  MouseClick(Form->CheckBox2);
  ASSERT_FALSE(Form->CheckBox2->Checked());
  const struct {
    TButton* TForm1::*Button;
    // The count must match the boxes the button opens: "change user" asks three times. Click
    // reports an answer left over, and the dialog script reports one missing.
    std::vector<TAnswer> Answers;
    const char* Prefix;
  } cases[] = {
      {&TForm1::Button4, {}, "reconnect failed!|"},
      {&TForm1::Button5, {"db"}, "select db: failed |"},
      {&TForm1::Button6, {"db"}, "create db: failed |"},
      {&TForm1::Button7, {"db"}, "drop db: failed |"},
      {&TForm1::Button8, {"user", "secret", "db"}, "change user: failed |"},
      {&TForm1::Button9, {}, "Refresh: failed |"},
      {&TForm1::Button11, {}, "Dump debug info: failed |"},
      {&TForm1::Button12, {"1"}, "kill: failed |"},
      {&TForm1::Button13, {}, "Ping: failed |"},
      {&TForm1::Button14, {}, "shutdown: failed |"},
      {&TForm1::Button21, {}, "list processes: failed |"},
      {&TForm1::Button16, {"SELECT 1"}, "query: failed |"},
      {&TForm1::Button17, {"SELECT 1"}, "query: failed |"},
  };
  for (const auto& c : cases) {
    TButton* button = Form->*c.Button;
    SCOPED_TRACE(button->Caption());
    // The prefix and the error are joined as they stand, so Button13 must show "Ping: failed
    // |MySQL server has gone away". 2006 is the client's number for that error.
    EXPECT_EQ(Click(button, c.Answers), std::vector<std::string>{std::string(c.Prefix) + "MySQL server has gone away"});
    EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 2006");
  }
  // This button has no failure prefix; a failed call leaves the text after "stat: " empty.
  EXPECT_EQ(Click(Form->Button20), std::vector<std::string>{"stat: "});
  EXPECT_EQ(Form->Label24->Caption(), "Connected: false");
}

// A watcher thread looks at the screen's cursor while the window's one thread
// is blocked in the library.
TEST_F(ServerWindowTest, ShowsTheWaitCursorForTheLengthOfEveryLibraryCall) {
  Connect();
  const struct {
    const char* Sql;
    const char* Message;
    // SLEEP(1) lasts about a second and the watcher looks every 5 milliseconds, so it has some 200
    // chances. The syntax error may come back between two looks, so for it a missed cursor is not
    // a failure.
    bool Long;  // lasts long enough for the watcher to see it for sure
  } cases[] = {
      {"SELECT SLEEP(1)", "query: OK - result stored", true},
      {"SELECT SLEEP(", "query: failed |", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    // Both flags are shared between the test's thread and the watcher, so they are atomic.
    std::atomic<bool> stop = false;
    std::atomic<bool> waited = false;
    std::thread watcher([&] {
      while (!stop) {
        if (vcl::Screen->Cursor() == vcl::TCursor::crHourGlass) waited = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    // Gets one entry per message, true if a wait cursor was still set. Comparing it with a single
    // false checks that the callback ran exactly once and that the cursor was back to normal by
    // then.
    std::vector<bool> waitingAtMessage;
    Dialogs.OnMessage = [&](const std::string&) {
      waitingAtMessage.push_back(vcl::Screen->Cursor() != vcl::TCursor::crDefault ||
                                 QApplication::overrideCursor() != nullptr);
    };
    const std::vector<std::string> messages = Query(c.Sql);
    // The watcher is stopped and joined before the first ASSERT. A failed ASSERT returns from the
    // test, and destroying a thread that is still joinable ends the process.
    stop = true;
    watcher.join();
    // The callback refers to this pass's waitingAtMessage, so it must go before that vector does.
    Dialogs.OnMessage = nullptr;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind(c.Message, 0), 0u) << messages[0];
    if (c.Long) {
      EXPECT_TRUE(waited);
    }
    // The message box and everything after the call have the normal cursor.
    EXPECT_EQ(waitingAtMessage, std::vector<bool>{false});
    // Both places are checked: the screen's own cursor and the override cursor Qt keeps for the
    // application.
    EXPECT_EQ(vcl::Screen->Cursor(), vcl::TCursor::crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

TEST_F(ServerWindowTest, ClippedLabelsShowTheirWholeTextAsATooltip) {
  Connect();
  // "Server Version: 5.5.5-10.11..." is wider than its 185 pixels.
  EXPECT_FALSE(Fits(Form->Label16));
  EXPECT_EQ(Tip(Form->Label16), Form->Label16->Caption());
  EXPECT_EQ(Tip(Form->Label17), "");  // "Client Version: 3.23.38" fits

  // A login with a long unknown name is refused with 1045, access denied. The server repeats the
  // name in its error, which makes the text too wide for Label25.
  const std::vector<std::string> messages =
      ConnectTo(Server.Host, Server.Port, "wc_nobody_with_a_rather_long_name", Server.Db);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 1045");
  EXPECT_FALSE(Fits(Form->Label25));
  EXPECT_EQ(Tip(Form->Label25), "Last Error: " + After(Form->Label25, "Last Error: "));
  EXPECT_EQ(Tip(Form->Label26), "");
  // The general rule for the status labels: the tool tip is the full caption when it is clipped
  // and empty when it fits, so a tip never just repeats what is visible.
  for (const TLabel* label : StatusLabels(Form)) {
    EXPECT_EQ(Tip(label), Fits(label) ? "" : label->Caption()) << label->Caption();
  }

  // A connection clears the error, and with it the tool tip.
  Connect();
  EXPECT_EQ(Form->Label25->Caption(), "Last Error: ");
  EXPECT_EQ(Tip(Form->Label25), "");
}

TEST_F(ServerWindowTest, ConnectShowsOkAndMirrorsTheConnection) {
  // A text the client does not hold: finding the box empty after connecting proves that the
  // refresh overwrote it.
  Form->Edit5->SetText("somepipe");
  Connect();
  EXPECT_EQ(Form->Label24->Caption(), "Connected: true");
  EXPECT_EQ(Form->Label18->Caption(), "Protocol Version: 10");
  // The id and the version depend on the server, so they are only required to differ from the
  // values of an unconnected client.
  EXPECT_NE(Form->Label13->Caption(), "Thread Id: 0");
  EXPECT_NE(Form->Label16->Caption(), "Server Version: ");
  EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 0");
  // The boxes show what the client stored: no pipe name after TCP.
  EXPECT_EQ(Form->Edit1->Text(), Server.Host);
  EXPECT_EQ(Form->Edit2->Text(), Server.Port);
  EXPECT_EQ(Form->Edit3->Text(), "wc_demo");
  EXPECT_EQ(Form->Edit5->Text(), "");
  EXPECT_EQ(Form->Edit6->Text(), Server.Db);
  // Disconnecting when connected shows nothing.
  EXPECT_TRUE(Click(Form->Button2).empty());
  EXPECT_EQ(Form->Label24->Caption(), "Connected: false");
}

TEST_F(ServerWindowTest, CommandsShowTheirOkMessagesAndAskForTheirInputs) {
  // Connects without a database, so that the "select db" case has something to change.
  ASSERT_EQ(ConnectTo(Server.Host, Server.Port, "wc_demo"), std::vector<std::string>{"connected ok!"});
  // A second connection of the same account, to be killed.
  wirecask::TMysqlClient victim;
  victim.SetHost(Server.Host);
  victim.SetPort(static_cast<uint32_t>(std::stoul(Server.Port)));
  victim.SetUser("wc_demo");
  ASSERT_TRUE(victim.Connect()) << victim.LastError();
  // The process id keeps test runs going on side by side from creating and dropping each other's
  // database.
  const std::string db = "wc_demo_db_" + std::to_string(getpid());

  struct TInput {
    const char* Caption;
    const char* Prompt;
    bool Masked;
  };
  const TInput selectDb{"Enter a db name", "Which db to select", false};
  // The order matters. The database is created before it is dropped, and "change user" comes last
  // so that the kill still runs as wc_demo, the account the victim belongs to; a MySQL account may
  // kill its own threads.
  const struct {
    TButton* TForm1::*Button;
    std::vector<TAnswer> Answers;
    std::vector<TInput> Inputs;
    const char* Ok;
  } cases[] = {
      {&TForm1::Button4, {}, {}, "reconnect ok!"},
      {&TForm1::Button5, {Server.Db}, {selectDb}, "select db: OK"},
      {&TForm1::Button6, {db}, {{"Enter a db name", "Which db to create", false}}, "create db: OK"},
      {&TForm1::Button7, {db}, {{"Enter a db name", "Which db to drop", false}}, "drop db: OK"},
      {&TForm1::Button9, {}, {}, "Refresh: OK"},
      {&TForm1::Button11, {}, {}, "Dump debug info: OK"},
      {&TForm1::Button12,
       {std::to_string(victim.ThreadId())},
       {{"Enter a thread id", "Thread Id to kill", false}},
       "kill: OK"},
      {&TForm1::Button13, {}, {}, "Ping: OK"},
      {&TForm1::Button8,
       {"wc_nopass", "", Server.Db},
       {{"Enter a user name", "User Name", false}, {"Enter a password name", "Password", true}, selectDb},
       "change user: OK"},
  };
  for (const auto& c : cases) {
    TButton* button = Form->*c.Button;
    SCOPED_TRACE(button->Caption());
    // The error label is printed on a mismatch, because it holds the server's reason for a
    // refusal.
    EXPECT_EQ(Click(button, c.Answers), std::vector<std::string>{c.Ok}) << Form->Label25->Caption();
    // Checked before the loop indexes both lists; a button with no inputs must have opened no box.
    ASSERT_EQ(Dialogs.Requests.size(), c.Inputs.size());
    for (size_t i = 0; i < c.Inputs.size(); ++i) {
      EXPECT_EQ(Dialogs.Requests[i].Caption, c.Inputs[i].Caption);
      EXPECT_EQ(Dialogs.Requests[i].Prompt, c.Inputs[i].Prompt);
      // The boxes open empty and do not offer the current user or database.
      EXPECT_EQ(Dialogs.Requests[i].Default, "");
      EXPECT_EQ(Dialogs.Requests[i].Masked, c.Inputs[i].Masked);
    }
  }
  // "Change user" filled the three boxes with the new values.
  EXPECT_EQ(Form->Edit3->Text(), "wc_nopass");
  // Empty because the password answered above was empty.
  EXPECT_EQ(Form->Edit4->Text(), "");
  EXPECT_EQ(Form->Edit6->Text(), Server.Db);

  const std::vector<std::string> stat = Click(Form->Button20);
  ASSERT_EQ(stat.size(), 1u);
  // The figures change from call to call, so only the start of the text is compared.
  EXPECT_TRUE(stat[0].starts_with("stat: Uptime: ")) << stat[0];
}

TEST_F(ServerWindowTest, CommandsRefusedByTheServerShowItsError) {
  Connect();
  // Each command is valid in form and fails for what it names: a database that is missing or
  // already there, or a thread that does not exist. Message is a std::string because one text is
  // built from the configured database name.
  const struct {
    TButton* TForm1::*Button;
    std::string Answer;
    std::string Message;
    const char* Number;
  } cases[] = {
      {&TForm1::Button5, "wc_no_such_db", "select db: failed |Unknown database 'wc_no_such_db'", "1049"},
      {&TForm1::Button7, "wc_no_such_db",
       "drop db: failed |Can't drop database 'wc_no_such_db'; database doesn't exist", "1008"},
      {&TForm1::Button6, Server.Db,
       "create db: failed |Can't create database '" + Server.Db + "'; database exists", "1007"},
      {&TForm1::Button12, "999999", "kill: failed |Unknown thread id: 999999", "1094"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    EXPECT_EQ(Click(Form->*c.Button, {c.Answer}), std::vector<std::string>{c.Message});
    EXPECT_EQ(Form->Label26->Caption(), std::string("Last Error No: ") + c.Number);
  }
  // The wording of a syntax error depends on the server, so the message is compared with the label
  // and only the number 1064 is fixed.
  const std::vector<std::string> messages = Query("SELEC 1");
  EXPECT_EQ(messages, std::vector<std::string>{"query: failed |" + After(Form->Label25, "Last Error: ")});
  EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 1064");
}

TEST_F(ServerWindowTest, KillWithATextThatIsNotANumberSendsNothing) {
  Connect();
  // An error on the connection: any command sent would clear it.
  Click(Form->Button5, {"wc_no_such_db"});
  // The baseline for the loop: if 1049 were not there first, finding it afterwards would not show
  // that nothing was sent.
  ASSERT_EQ(Form->Label26->Caption(), "Last Error No: 1049");
  const struct {
    TAnswer Answer;
    // A cancelled box counts as an empty text, so it fails the number conversion just as "abc"
    // does, with nothing between the quotes.
    const char* Message;
  } cases[] = {{"abc", "'abc' is not a valid integer value"}, {Cancel, "'' is not a valid integer value"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    // The client has no pipe name, so a refresh would empty this box. The text surviving the
    // click, then vanishing after the tab change, shows that the click itself did not refresh.
    Form->Edit5->SetText("stale");
    EXPECT_EQ(Click(Form->Button12, {c.Answer}), std::vector<std::string>{c.Message});
    EXPECT_EQ(Form->Edit5->Text(), "stale");  // no refresh followed
    ShowTab(Form->TabSheet3);
    ShowTab(Form->TabSheet2);
    EXPECT_EQ(Form->Edit5->Text(), "");
    EXPECT_EQ(Form->Label26->Caption(), "Last Error No: 1049");
  }
}

TEST_F(ServerWindowTest, ListProcessesAfterAnUnreadUsedResult) {
  Connect();
  // With `store` false the three rows stay unread on the connection, and the protocol allows no
  // new command until they are fetched.
  EXPECT_EQ(Query("SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3", false),
            std::vector<std::string>{"query: OK - result used"});
  EXPECT_EQ(Form->Label12->Caption(), "Status: Use Result");
  // The order of the messages is part of the check: the unread result is reported first, then the
  // list succeeds.
  EXPECT_EQ(Click(Form->Button21), (std::vector<std::string>{"there was a result incompletetly read!",
                                                             "list processes: OK - check the result tab"}));
  EXPECT_EQ(Form->Label12->Caption(), "Status: Ready");
  ShowTab(Form->TabSheet3);
  // The process list has taken the place of the used result and is a stored one.
  EXPECT_EQ(Form->Label33->Caption(), "Result type: stored");
}

TEST_F(ServerWindowTest, StatementWithoutResultSetLeavesNoResult) {
  Connect();
  // Leaves a stored result behind, so the empty result type at the end shows that later statements
  // removed it and not that there never was one.
  EXPECT_EQ(Query("SELECT 1"), std::vector<std::string>{"query: OK - result stored"});
  EXPECT_EQ(Query("CREATE TEMPORARY TABLE wc_counted (id INT)"), std::vector<std::string>{"query: OK - executed"});
  // Three rows go in with one statement, which gives the count of 3 below.
  EXPECT_EQ(Query("INSERT INTO wc_counted VALUES (1), (2), (3)"), std::vector<std::string>{"query: OK - executed"});
  EXPECT_EQ(Form->Label14->Caption(), "Affected Rows: 3");
  ShowTab(Form->TabSheet3);
  EXPECT_EQ(Form->Label33->Caption(), "Result type: ");
  EXPECT_FALSE(Form->CheckBox5->Enabled());
}

// "Shutdown" stops the server, so it runs against a server of its own.
TEST_F(ServerWindowTest, ShutdownStopsAPrivateServer) {
  const char* configured = std::getenv("WIRECASK_TESTDB_SCRIPT");
  // WIRECASK_SOURCE_DIR is a string literal, joined with the path at compile time; the environment
  // variable takes precedence when it is set.
  const std::string script = configured != nullptr ? configured : WIRECASK_SOURCE_DIR "/scripts/testdb.sh";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("wc-demo-shutdown-" + std::to_string(getpid()));
  // Process ids are reused, so a directory of the same name may be left from an earlier run.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(std::system((script + " start " + dir.string() + " --no-ssl >/dev/null").c_str()), 0);
  std::ifstream env(dir / "env.sh");
  // Reads the whole of env.sh, the file in which the start command leaves the server's port; the
  // pattern's first group picks out the digits.
  const std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
  std::smatch port;
  const bool found = std::regex_search(text, port, std::regex("WIRECASK_TEST_PORT=([0-9]+)"));
  // An `if` and not an ASSERT, because returning here would skip the stop command below and leave
  // the private server running.
  if (found) {
    EXPECT_EQ(ConnectTo("127.0.0.1", port[1], "wc_demo"), std::vector<std::string>{"connected ok!"});
    EXPECT_EQ(Click(Form->Button14), std::vector<std::string>{"shutdown: OK"});
  }
  // Runs whether or not the shutdown worked. Its result is not checked, as the server is normally
  // gone by now.
  std::system((script + " stop " + dir.string() + " >/dev/null").c_str());
  // Reported only after the stop command, with the file's text to show why no port was found.
  EXPECT_TRUE(found) << text;
}
