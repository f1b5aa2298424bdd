// The window as a person meets it: its size, its painting before a blocking
// call, the grids' fixed cells while scrolling, and what the connection check
// boxes send.
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include "DemoTest.h"
#include "ScriptedPeer.h"

using namespace wirecask::test;

namespace {

// The controls of the window and their bounds in their parents.
std::map<QWidget*, QRect> Bounds(TForm1* form) {
  std::map<QWidget*, QRect> bounds;
  for (QWidget* control : form->findChildren<QWidget*>()) {
    if (dynamic_cast<vcl::TObject*>(control) != nullptr) bounds[control] = control->geometry();
  }
  return bounds;
}

bool Within(const QWidget* widget, const QWidget* part) { return part == widget || widget->isAncestorOf(part); }

}  // namespace

TEST_F(DemoWindowTest, GrowsItsPagesAndGridsAndNeverShrinksBelowItsDesign) {
  const QSize designed = Form->size();
  const std::map<QWidget*, QRect> before = Bounds(Form);
  ASSERT_GT(before.size(), 90u);  // every designed control

  // 420 x 300 outside: the window keeps its designed size.
  Form->resize(420 - 2 * vcl::TForm::FrameWidth, 300 - vcl::TForm::CaptionHeight - 2 * vcl::TForm::FrameWidth);
  QApplication::processEvents();
  EXPECT_EQ(Form->size(), designed);
  EXPECT_EQ(Bounds(Form), before);

  // 1000 x 720: the page control, its pages and the grids grow; every other
  // control keeps its place in its parent, the connection panel at the right.
  Form->resize(1000 - 2 * vcl::TForm::FrameWidth, 720 - vcl::TForm::CaptionHeight - 2 * vcl::TForm::FrameWidth);
  QApplication::processEvents();
  const int dx = Form->width() - designed.width();
  const int dy = Form->height() - designed.height();
  ASSERT_EQ(dx, 1000 - 574);
  ASSERT_EQ(dy, 720 - 445);
  std::map<QWidget*, QRect> expected = before;
  auto grow = [&](QWidget* control, int wider, int higher) {
    expected[control].setWidth(expected[control].width() + wider);
    expected[control].setHeight(expected[control].height() + higher);
  };
  grow(Form->PageControl1, dx, dy);
  for (vcl::TTabSheet* sheet : {Form->TabSheet2, Form->TabSheet3, Form->TabSheet4}) grow(sheet, dx, dy);
  grow(Form->StringGrid1, dx, 0);
  grow(Form->StringGrid2, dx, dy);
  grow(Form->Panel1, 0, dy);
  expected[Form->Panel1].moveLeft(before.at(Form->Panel1).left() + dx);
  const std::map<QWidget*, QRect> after = Bounds(Form);
  for (const auto& [control, bounds] : expected) {
    EXPECT_EQ(after.at(control), bounds) << control->metaObject()->className() << " " << control->objectName().toStdString();
  }
  EXPECT_EQ(Form->Panel1->geometry().right(), Form->width() - 1);

  // And back.
  Form->resize(designed);
  QApplication::processEvents();
  EXPECT_EQ(Bounds(Form), before);
}

// The closed input box's place is painted before the query reaches the server.
TEST_F(DemoWindowTest, PaintsTheWindowBeforeABlockingCallStarts) {
  TPaintCounter counter(Form);
  std::atomic<int> paintsAtQuery = -1;
  ScriptedPeer server({{Greet(PlainGreeting()), Login(), AnswerEach([&](const Received& r) {
                          if (r.Payload[0] == 3) paintsAtQuery = counter.Paints.load();
                          return std::vector<Bytes>{OkPacket()};
                        })}});
  ASSERT_EQ(ConnectTo("127.0.0.1", std::to_string(server.Port()), "u"), std::vector<std::string>{"connected ok!"});
  QApplication::processEvents();
  int paintsAtBox = -1;
  Dialogs.OnInput = [&](const vcl::TInputRequest&) { paintsAtBox = counter.Paints; };
  EXPECT_EQ(Click(Form->Button16, {"SELECT SLEEP(3)"}), std::vector<std::string>{"query: OK - executed"});
  Dialogs.OnInput = nullptr;
  ASSERT_GE(paintsAtBox, 0);
  EXPECT_GT(paintsAtQuery.load(), paintsAtBox);
  Click(Form->Button2);
  server.Join();
}

// Each login asks for compression as the box says at that "Connect" (to
// this machine only with CompressLocal, which the window does not set).
TEST_F(DemoWindowTest, CompressionBoxDecidesWhatTheLoginAsksFor) {
  ScriptedPeer server({{Greet(GreetingSpec()), Login()}, {Greet(GreetingSpec()), Login()}});
  const std::string port = std::to_string(server.Port());
  Form->Client().SetCompressLocal(true);  // the peer is on this machine
  for (bool ticked : {false, true}) {
    MouseClick(Form->CheckBox8);
    ASSERT_EQ(Form->CheckBox8->Checked(), ticked);
    EXPECT_EQ(ConnectTo("127.0.0.1", port, "u"), std::vector<std::string>{"connected ok!"});
    EXPECT_TRUE(Click(Form->Button2).empty());
  }
  server.Join();
  for (int login : {0, 1}) {
    const Bytes reply = server.LoginReply(login);
    ASSERT_GE(reply.size(), 2u);
    EXPECT_EQ((reply[0] & 0x20) != 0, login == 1) << login;
  }
}

// Ctrl+End takes each grid to its last cell, down and to the right: the fixed
// row stays above the scrolled cells and the fixed column beside them.
TEST_F(ServerWindowTest, GridsKeepTheirFixedRowsAndColumnsInViewWhileScrolling) {
  Connect();
  std::string columns = "n";
  for (int c = 1; c < 12; ++c) columns += ", n + " + std::to_string(c);
  ASSERT_EQ(Query("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 500) SELECT " + columns +
                  " FROM s"),
            std::vector<std::string>{"query: OK - result stored"});
  ShowTab(Form->TabSheet4);
  for (vcl::TStringGrid* grid : {Form->StringGrid1, Form->StringGrid2}) {
    SCOPED_TRACE(grid == Form->StringGrid1 ? "descriptors" : "rows");
    const int lastColumn = grid->ColCount() - 1;
    const int lastRow = grid->RowCount() - 1;
    // The scrolled cells begin after the fixed ones: nothing is shown twice.
    EXPECT_EQ(grid->rowAt(0), grid->FixedRows());
    EXPECT_EQ(grid->columnAt(0), grid->FixedCols());
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_GT(grid->verticalScrollBar()->value(), 0);
    EXPECT_GT(grid->horizontalScrollBar()->value(), 0);

    const QRect cells = grid->viewport()->geometry();
    const QRect last = grid->CellRect(lastColumn, lastRow);
    EXPECT_TRUE(cells.contains(last.center()));
    // The column's name right above it, in the fixed row, drawn in the button colour.
    const QRect name = grid->CellRect(lastColumn, 0);
    EXPECT_EQ(name.left(), last.left());
    EXPECT_GE(name.top(), 0);
    EXPECT_LE(name.bottom(), cells.top());
    EXPECT_TRUE(Within(grid->horizontalHeader(), grid->childAt(name.center())));
    const QImage shown = grid->grab().toImage();
    EXPECT_EQ(shown.pixelColor(name.topLeft() + QPoint(1, 1)), grid->palette().color(QPalette::Button));
    if (grid->FixedCols() > 0) {
      // The current-row marker beside the last row.
      const QRect marker = grid->CellRect(0, lastRow);
      EXPECT_EQ(marker.top(), last.top());
      EXPECT_LE(marker.right(), cells.left());
      EXPECT_TRUE(Within(grid->verticalHeader(), grid->childAt(marker.center())));
    }
    // Page Up goes back up; the fixed row is still where it was.
    QTest::keyClick(grid, Qt::Key_PageUp);
    QApplication::processEvents();
    EXPECT_EQ(grid->CellRect(lastColumn, 0), name);
  }
}
