// The window layer: conversions, the application's error handling, check box
// events, input boxes, grids.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>

#include "DemoTest.h"

using namespace vcl;

// A number after $ or 0x is read as a 32-bit pattern, so $FFFFFFFF gives -1, while $100000000
// needs a 33rd bit and is refused. Blanks are accepted before a number but not after it.
TEST(StrToIntTest, ReadsNumbersAndRefusesOtherTexts) {
  const struct {
    const char* Text;
    std::optional<int> Value;  // none: conversion error
  } cases[] = {
      {"0", 0},
      {"4407", 4407},
      {"  12", 12},
      {"+5", 5},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$FF", 255},
      {"0x10", 16},
      {"$FFFFFFFF", -1},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {"7 ", std::nullopt},
      {"1.5", std::nullopt},
      {"-", std::nullopt},
      {"2147483648", std::nullopt},
      {"$100000000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Value) {
      EXPECT_EQ(StrToInt(c.Text), *c.Value);
      continue;
    }
    // ADD_FAILURE records the failure without leaving the test, so the remaining texts are still
    // tried.
    try {
      StrToInt(c.Text);
      ADD_FAILURE() << "no conversion error";
    } catch (const EConvertError& error) {
      // The message quotes the text unchanged, blanks included: "7 " gives '7 ' is not a valid
      // integer value.
      EXPECT_EQ(error.Message(), "'" + std::string(c.Text) + "' is not a valid integer value");
    }
  }
}

// The types matter here: a uint8_t is a character type and must still come out as digits, and
// 4294967295 would turn into -1 if it went through a signed 32-bit int.
TEST(IntToStrTest, WritesPlainDecimals) {
  EXPECT_EQ(IntToStr(uint8_t{253}), "253");
  EXPECT_EQ(IntToStr(int32_t{-2}), "-2");
  EXPECT_EQ(IntToStr(uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(IntToStr(int64_t{-9000000000}), "-9000000000");
}

// A bare form with a button and a check box whose handlers record what ran.
class LayerTest : public ::testing::Test {
 protected:
  // The form is shown and its pending events are processed before a test starts, so that simulated
  // clicks meet visible controls with their final bounds.
  void SetUp() override {
    Form = NewForm<TForm>();
    Form->SetOuterSize(300, 200);
    Button = new TButton(Form);
    Button->SetBounds(10, 10, 100, 25);
    Box = new TCheckBox(Form);
    Box->SetCaption("Box");
    Box->SetBounds(10, 50, 150, 17);
    Box->OnMouseUp = [this](TObject* sender, TMouseButton button, TShiftState, int, int) {
      EXPECT_EQ(sender, static_cast<TObject*>(Box));
      // The tick is read inside the handler, which shows whether the box toggled before or after
      // the handler ran.
      MouseUps.push_back({button, Box->Checked()});
    };
    Form->Show();
    QApplication::processEvents();
  }
  void TearDown() override { Form->Free(); }

  TForm* Form = nullptr;
  TButton* Button = nullptr;
  TCheckBox* Box = nullptr;
  std::vector<std::pair<TMouseButton, bool>> MouseUps;  // button, tick seen by the handler
  // As a member it exists before SetUp and outlives TearDown, so a box opened at any time in the
  // form's life meets the script.
  TDialogScript Dialogs;
};

TEST_F(LayerTest, AnErrorInAHandlerIsShownAndEndsOnlyThatHandler) {
  int finished = 0;
  Button->OnClick = [&](TObject*) {
    // For "abc" StrToInt throws, so the increment below is skipped. The exception leaves the
    // handler and has to be caught by the window layer, not by this test.
    StrToInt(InputBox("Caption", "Prompt", ""));
    ++finished;
  };
  // One answer is used per click: "abc" for the first, "12" for the second.
  Dialogs.Queue({"abc", "12"});
  QTest::mouseClick(Button, Qt::LeftButton);
  EXPECT_EQ(Dialogs.Messages, std::vector<std::string>{"'abc' is not a valid integer value"});
  EXPECT_EQ(finished, 0);
  // The window stays usable.
  QTest::mouseClick(Button, Qt::LeftButton);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(Dialogs.Messages.size(), 1u);
}

// Input held inside a handler reaches its controls only after that handler,
// in order; held outside one, when the hold goes. Escape is never held.
TEST_F(LayerTest, HeldInputWaitsForTheHandlerAndEscapeRunsAtOnce) {
  const QPoint middle = Box->rect().center();
  // Both rounds start with an unticked box, because the click and the space bar of a round cancel
  // each other out. Only the records need clearing.
  for (bool inHandler : {true, false}) {
    SCOPED_TRACE(inHandler ? "in a handler" : "outside handlers");
    MouseUps.clear();
    int escapes = 0;
    std::vector<size_t> mouseUpsSeen;
    auto hold = [&] {
      // The hold lasts until this lambda returns. The events processed below are therefore
      // processed while it is still in force, and the size recorded after them must be 0.
      const TInputHold held([&] { ++escapes; });
      QTest::mouseClick(Box, Qt::LeftButton, Qt::NoModifier, middle);
      QTest::keyClick(Box, Qt::Key_Space);
      QTest::keyClick(Form, Qt::Key_Escape);
      QApplication::processEvents();
      mouseUpsSeen.push_back(MouseUps.size());
    };
    if (inHandler) {
      Button->OnClick = [&](TObject*) {
        hold();
        // The hold is gone by now but the handler is still running, so even this pass of the
        // message loop must not deliver the kept click.
        QApplication::processEvents();
        mouseUpsSeen.push_back(MouseUps.size());
      };
      QTest::mouseClick(Button, Qt::LeftButton);
    } else {
      hold();
    }
    EXPECT_EQ(escapes, 1);
    // Parentheses make this a count and a value: two zeros in a handler, where both hold and the
    // handler record a size, and one zero outside.
    EXPECT_EQ(mouseUpsSeen, std::vector<size_t>(inHandler ? 2 : 1, 0));
    QApplication::processEvents();
    // The click ticked the box, then the space bar unticked it.
    EXPECT_EQ(MouseUps, (std::vector<std::pair<TMouseButton, bool>>{{TMouseButton::mbLeft, true}}));
    EXPECT_FALSE(Box->Checked());
  }
}

TEST_F(LayerTest, CheckBoxHandlersRunOnMouseReleasesOnly) {
  const QPoint middle = Box->rect().center();
  QTest::mouseClick(Box, Qt::LeftButton, Qt::NoModifier, middle);
  // The right button runs the handler but does not toggle, so the handler still sees the tick set
  // by the left click.
  QTest::mouseClick(Box, Qt::RightButton, Qt::NoModifier, middle);
  // Released away from the box: no handler and no toggle.
  QTest::mousePress(Box, Qt::LeftButton, Qt::NoModifier, middle);
  QTest::mouseRelease(Box, Qt::LeftButton, Qt::NoModifier, QPoint(Box->width() + 20, middle.y()));
  const std::vector<std::pair<TMouseButton, bool>> expected = {{TMouseButton::mbLeft, true},
                                                                {TMouseButton::mbRight, true}};
  EXPECT_EQ(MouseUps, expected);
  // The keyboard toggles the box without a handler.
  QTest::keyClick(Box, Qt::Key_Space);
  // This also proves that the release outside did not toggle: had it done so, the space bar would
  // have ticked the box again.
  EXPECT_FALSE(Box->Checked());
  EXPECT_EQ(MouseUps.size(), 2u);
}

TEST_F(LayerTest, InputBoxReturnsTheDefaultOnCancelAndKeeps255Characters) {
  // Cancel and an empty answer differ: the first returns the default, the last returns the empty
  // text itself.
  Dialogs.Queue({Cancel, std::string(300, 'x'), ""});
  EXPECT_EQ(InputBox("Caption", "Prompt", "default"), "default");
  EXPECT_EQ(InputBox("Caption", "Prompt", "default", true), std::string(255, 'x'));
  EXPECT_EQ(InputBox("Caption", "Prompt", "default"), "");
  ASSERT_EQ(Dialogs.Requests.size(), 3u);
  EXPECT_EQ(Dialogs.Requests[0].Caption, "Caption");
  EXPECT_EQ(Dialogs.Requests[0].Prompt, "Prompt");
  EXPECT_EQ(Dialogs.Requests[0].Default, "default");
  EXPECT_FALSE(Dialogs.Requests[0].Masked);
  EXPECT_TRUE(Dialogs.Requests[1].Masked);
}

TEST_F(LayerTest, GridKeepsFewerFixedRowsThanRows) {
  auto* grid = new TStringGrid(Form);
  grid->SetRowCount(3);
  grid->SetColCount(2);
  grid->SetFixedRows(1);
  grid->SetFixedCols(1);
  grid->SetCells(1, 0, "head");
  grid->SetCells(1, 2, "body");
  // With one row left, a fixed row would leave none to scroll, so the count of fixed rows drops
  // from 1 to 0. The text in row 0 stays.
  grid->SetRowCount(1);
  EXPECT_EQ(grid->FixedRows(), 0);
  EXPECT_EQ(grid->Cells(1, 0), "head");
  EXPECT_EQ(grid->Cells(1, 2), "");  // gone with its row
  grid->SetCells(5, 5, "outside");   // ignored
  EXPECT_EQ(grid->ColCount(), 2);
}

TEST_F(LayerTest, CursorGuardShowsTheWaitCursorAndPutsTheOneBeforeBack) {
  EXPECT_EQ(Screen->Cursor(), TCursor::crDefault);
  try {
    const TCursorGuard outer;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    { const TCursorGuard inner; }
    // The end of the inner guard must restore the hourglass it found, not the default cursor,
    // since the outer guard is still alive.
    EXPECT_EQ(Screen->Cursor(), TCursor::crHourGlass);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    // The exception leaves the block, so the outer guard's destructor has to restore the cursor
    // during unwinding.
    StrToInt("abc");
  } catch (const EConvertError&) {
  }
  EXPECT_EQ(Screen->Cursor(), TCursor::crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // An error inside a handler's call is shown with the normal cursor.
  Button->OnClick = [](TObject*) { WhileWaiting([] { return StrToInt("abc"); }); };
  std::vector<bool> waitingAtMessage;
  Dialogs.OnMessage = [&](const std::string&) { waitingAtMessage.push_back(QApplication::overrideCursor() != nullptr); };
  QTest::mouseClick(Button, Qt::LeftButton);
  EXPECT_EQ(Dialogs.Messages, std::vector<std::string>{"'abc' is not a valid integer value"});
  EXPECT_EQ(waitingAtMessage, std::vector<bool>{false});
}

// A grid like the window's rows grid: a fixed row and column, three columns of 50.
class GridTest : public LayerTest {
 protected:
  // Three columns of 50 and four rows of 20 fit into 280 by 150, so the tests can reach every cell
  // without scrolling. The base SetUp comes first because the grid needs its form.
  void SetUp() override {
    LayerTest::SetUp();
    Grid = new TStringGrid(Form);
    Grid->SetBounds(0, 0, 280, 150);
    Grid->SetDefaultColWidth(50);
    Grid->SetDefaultRowHeight(20);
    Grid->SetColCount(3);
    Grid->SetRowCount(4);
    Grid->SetFixedCols(1);
    Grid->SetFixedRows(1);
    Grid->show();
    QApplication::processEvents();
  }

  // Presses the left button at `from`, moves to `to` and releases there, on
  // whatever part of the grid lies under `from` (points in the grid's terms).
  void Drag(QPoint from, QPoint to) {
    // The headers and the cells are separate child widgets, each with its own coordinates, so both
    // points are mapped to the one under the start. The whole drag goes to that widget, even if it
    // ends outside.
    QWidget* surface = Grid->childAt(from);
    ASSERT_NE(surface, nullptr);
    from = surface->mapFrom(Grid, from);
    to = surface->mapFrom(Grid, to);
    QTest::mousePress(surface, Qt::LeftButton, Qt::NoModifier, from);
    // A move has no button that caused it, but it must report the left one as held, or the widget
    // would take it for hovering instead of dragging.
    QMouseEvent move(QEvent::MouseMove, to, surface->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &move);
    QTest::mouseRelease(surface, Qt::LeftButton, Qt::NoModifier, to);
  }

  // QRect::right() is the last pixel inside: a column from 50 with width 50 ends at 99, so its
  // line is at 100.
  int LineAfter(int column) const { return Grid->CellRect(column, 0).right() + 1; }

  TStringGrid* Grid = nullptr;
};

TEST_F(GridTest, ColumnsAreWidenedByDraggingTheirLineInTheFixedRows) {
  // The cases build on each other and their order matters: 50 + 40 = 90, 90 - 30 = 60, unchanged
  // at 60, then 60 - 60 = 0, which is raised to the minimum width of 1.
  const struct {
    const char* Where;
    int Row;      // the row whose middle the drag runs along
    int By;       // how far the line is dragged
    int Widths[3];
  } cases[] = {
      {"header, wider", 0, 40, {50, 90, 50}},
      {"header, narrower", 0, -30, {50, 60, 50}},
      {"body: selects, sizes nothing", 2, 40, {50, 60, 50}},
      {"header, to the column's start", 0, -60, {50, 1, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Where);
    const int y = Grid->CellRect(1, c.Row).center().y();
    // Measured anew for each case, since the drag before may have moved the line.
    const int line = LineAfter(1);
    Drag({line, y}, {line + c.By, y});
    for (int column = 0; column < 3; ++column) EXPECT_EQ(Grid->ColWidths(column), c.Widths[column]) << column;
  }
}

TEST_F(GridTest, ClippedCellsShowTheirWholeTextAsATooltip) {
  const std::string longText = "a value far too long for fifty pixels";
  Grid->SetCells(1, 1, longText);
  Grid->SetCells(2, 1, "7");
  EXPECT_EQ(Grid->CellHint(1, 1), longText);
  EXPECT_EQ(Grid->CellHint(2, 1), "");
  EXPECT_EQ(Grid->CellHint(2, 2), "");

  // What a person hovering over the cell sees.
  const QRect cell = Grid->visualRect(Grid->model()->index(1, 1));
  QHelpEvent hover(QEvent::ToolTip, cell.center(), Grid->viewport()->mapToGlobal(cell.center()));
  // Sending the event directly avoids waiting for the hover delay.
  QApplication::sendEvent(Grid->viewport(), &hover);
  EXPECT_EQ(QToolTip::text().toStdString(), longText);
  QToolTip::hideText();

  // At 400 pixels the text fits, so the hint must follow the current width and not the one at the
  // time the text was set.
  Grid->SetColWidths(1, 400);
  EXPECT_EQ(Grid->CellHint(1, 1), "");
}

TEST_F(GridTest, EveryRowHasTheDefaultHeightAndFixedCellsCannotBeSelected) {
  Grid->SetRowCount(100000);
  EXPECT_EQ(Grid->RowHeights(0), 20);
  EXPECT_EQ(Grid->RowHeights(99999), 20);
  Grid->SetDefaultRowHeight(17);
  EXPECT_EQ(Grid->RowHeights(99999), 17);

  // With two fixed rows, row 1 becomes unselectable and row 2 is the first that can be selected.
  Grid->SetFixedRows(2);
  const QAbstractItemModel* cells = Grid->model();
  const struct {
    int Column;
    int Row;
    bool Selectable;
  } cases[] = {{0, 0, false}, {1, 1, false}, {0, 5, false}, {1, 2, true}, {2, 99999, true}};
  for (const auto& c : cases) {
    // The model takes the row first, while the grid's own methods take the column first.
    EXPECT_EQ(bool(cells->flags(cells->index(c.Row, c.Column)) & Qt::ItemIsSelectable), c.Selectable)
        << c.Column << "," << c.Row;
  }
  // Two fixed rows no longer fit below a count of two, so one remains fixed.
  Grid->SetRowCount(2);
  EXPECT_EQ(Grid->FixedRows(), 1);
}

// The real boxes, answered from inside their own modal loops.
TEST(RealDialogsTest, BoxesShowTheirTextsAndInputBoxKeepsItsDefaultOnCancel) {
  SetDialogHooks({});
  struct TSeen {
    QString Title;
    QString Prompt;
    QString Text;
    int MaxLength = 0;
    bool Masked = false;
  };
  // Must be called before the box opens, because opening it blocks the test. The zero timer then
  // fires in the box's own loop. The typed text is copied, as the timer runs after this lambda has
  // returned; seen is a reference and must outlive the box.
  auto answer = [](bool ok, const QString& typed, TSeen& seen) {
    QTimer::singleShot(0, [ok, typed, &seen] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_NE(dialog, nullptr);
      seen.Title = dialog->windowTitle();
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        seen.Text = box->text();
        box->accept();
        return;
      }
      auto* edit = dialog->findChild<QLineEdit*>();
      ASSERT_NE(edit, nullptr);
      seen.Prompt = dialog->findChild<QLabel*>()->text();
      seen.Text = edit->text();
      seen.MaxLength = edit->maxLength();
      seen.Masked = edit->echoMode() == QLineEdit::Password;
      edit->setText(typed);
      // The text is typed before a cancel too, so the default returned later shows that the edited
      // text was really dropped.
      QMetaObject::invokeMethod(dialog, ok ? "accept" : "reject");
    });
  };

  TSeen seen;
  answer(true, "typed", seen);
  EXPECT_EQ(InputBox("Enter a db name", "Which db to select", "start", true), "typed");
  EXPECT_EQ(seen.Title, "Enter a db name");
  EXPECT_EQ(seen.Prompt, "Which db to select");
  EXPECT_EQ(seen.Text, "start");
  EXPECT_EQ(seen.MaxLength, InputBoxMaxLength);
  EXPECT_TRUE(seen.Masked);

  answer(false, "typed", seen);
  EXPECT_EQ(InputBox("Caption", "Prompt", "start"), "start");
  EXPECT_FALSE(seen.Masked);

  // A message box has no input field, so only its title and text are recorded and the typed text
  // goes unused.
  answer(true, "", seen);
  ShowMessage("query: OK - executed");
  EXPECT_EQ(seen.Text, "query: OK - executed");
  EXPECT_EQ(seen.Title, QString::fromStdString(Application->Title()));
}
