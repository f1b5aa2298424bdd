// The "Result" and "Snapshoot" tabs.
#include <regex>

#include <QApplication>
#include <QTest>

#include "DemoTest.h"

using vcl::TButton;
using vcl::TStringGrid;

namespace {

// A grid's cells, row by row.
std::vector<std::vector<std::string>> Cells(const TStringGrid* grid) {
  // TStringGrid::Cells takes the column first and the row second, while the result is read as
  // [row][column]; the swap happens here once, so the tests can write their expected grids as they
  // look on screen.
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < grid->RowCount(); ++r) {
    // The reference stays valid just until the next emplace_back on rows, which is why it is taken
    // anew for each row.
    std::vector<std::string>& row = rows.emplace_back();
    for (int c = 0; c < grid->ColCount(); ++c) row.push_back(grid->Cells(c, r));
  }
  return rows;
}

}  // namespace

// The cursor state that the "Result" tab shows.
struct TCursorView {
  int RecNo;
  bool Eof;
  bool Bof;
  bool HasLengths;
  // Compares the four fields together, so a test checks position and flags in one EXPECT_EQ.
  bool operator==(const TCursorView&) const = default;
};

// GoogleTest finds this operator through the argument's type, so it has to stay in the namespace
// of TCursorView. Without it a failed comparison would print raw bytes; with it {2, true, false,
// false} reads "RecNo 2 EOF".
std::ostream& operator<<(std::ostream& out, const TCursorView& view) {
  return out << "RecNo " << view.RecNo << (view.Eof ? " EOF" : "") << (view.Bof ? " BOF" : "")
             << (view.HasLengths ? " lengths" : "");
}

// Fixture for the tests that need a server result: SetUp leaves an open connection with a small
// known table, a test then runs its own query, and View and Panel read the tab back from the
// controls. RecNo counts from 0, so the row with id 1 is RecNo 0.
class ResultTabTest : public ServerWindowTest {
 protected:
  // Connects and fills a temporary table of three rows: (1, 'alpha'), (2, ''), (3, NULL).
  void SetUp() override {
    ServerWindowTest::SetUp();
    // A skip in the base SetUp returns from that function only; without this check the code would
    // go on to connect.
    if (IsSkipped()) return;
    Connect();
    // A fatal failure here makes GoogleTest leave out the test body, so no test runs on a
    // half-built table. The table is temporary: it lives on this connection only and goes away
    // with it.
    ASSERT_EQ(Query("CREATE TEMPORARY TABLE wc_rows (id INT, name VARCHAR(10))"),
              std::vector<std::string>{"query: OK - executed"});
    ASSERT_EQ(Query("INSERT INTO wc_rows VALUES (1, 'alpha'), (2, ''), (3, NULL)"),
              std::vector<std::string>{"query: OK - executed"});
  }

  // Needs a current result. Without one the label stops after "RecNo: ", and std::stoi throws on a
  // text with no number. An empty result is fine, as "-1" parses.
  TCursorView View() {
    return {std::stoi(After(Form->Label30, "RecNo: ")), Form->CheckBox5->Checked(), Form->CheckBox6->Checked(),
            Form->CheckBox7->Checked()};
  }

  // Every text and tick of the "Result" tab.
  std::vector<std::string> Panel() {
    // The order is fixed, because tests pick texts by index: 0 to 2 are the boxes, 3 to 9 are
    // Label30 to Label36, 10 is Label42 and 11 is Label43. So [3] is the record number, [5] the
    // rows count and [9] the current row.
    std::vector<std::string> texts;
    for (const vcl::TCheckBox* box : {Form->CheckBox5, Form->CheckBox6, Form->CheckBox7}) {
      texts.push_back(box->Caption() + (box->Checked() ? "[x]" : "[ ]"));
    }
    for (const vcl::TLabel* label : {Form->Label30, Form->Label31, Form->Label32, Form->Label33, Form->Label34,
                                     Form->Label35, Form->Label36, Form->Label42, Form->Label43}) {
      texts.push_back(label->Caption());
    }
    return texts;
  }

  // The ORDER BY ties position to content: RecNo n holds id n + 1. The expected values in the
  // tests rest on this.
  const char* const AllRows = "SELECT id, name FROM wc_rows ORDER BY id";
};

TEST_F(DemoWindowTest, ResultTabWithoutAResultDoesNothing) {
  ShowTab(Form->TabSheet3);
  for (TButton* button : {Form->Button22, Form->Button23, Form->Button24, Form->Button25, Form->Button26,
                          Form->Button27, Form->Button28, Form->Button3, Form->Button29}) {
    EXPECT_TRUE(Click(button).empty()) << button->Caption();
    // No request means that the buttons which ask for a field index do not even open the input box
    // when there is no result.
    EXPECT_TRUE(Dialogs.Requests.empty()) << button->Caption();
  }
  QTest::mouseClick(Form->SpinButton1->UpButton(), Qt::LeftButton);
  QTest::mouseClick(Form->SpinButton1->DownButton(), Qt::LeftButton);
  EXPECT_EQ(Form->Label30->Caption(), "RecNo: ");
  EXPECT_EQ(Form->Label43->Caption(), "Last row read: ");
  EXPECT_EQ(Form->CheckBox7->Caption(), "Has Lengths: ");
  EXPECT_FALSE(Form->CheckBox7->Enabled());
  ShowTab(Form->TabSheet4);
  EXPECT_EQ(Cells(Form->StringGrid2), (std::vector<std::vector<std::string>>{{"", ""}, {"", ""}}));
  EXPECT_EQ(Form->StringGrid1->RowCount(), 2);
}

TEST_F(ResultTabTest, WalksAStoredResult) {
  ASSERT_EQ(Query(AllRows), std::vector<std::string>{"query: OK - result stored"});
  ShowTab(Form->TabSheet3);
  // A fresh stored result stands on its first row with BOF already set, before any move.
  EXPECT_EQ(View(), (TCursorView{0, false, true, false}));
  EXPECT_EQ(Form->Label31->Caption(), "Fields count: 2");
  EXPECT_EQ(Form->Label32->Caption(), "Rows count: 3");
  EXPECT_EQ(Form->Label33->Caption(), "Result type: stored");
  EXPECT_EQ(Form->Label42->Caption(), "Had errors: false");
  EXPECT_EQ(Form->Label43->Caption(), "Last row read: true");
  EXPECT_TRUE(Form->CheckBox5->Enabled());
  // Addresses in decimal.
  EXPECT_TRUE(std::regex_match(Form->Label34->Caption(), std::regex("Field defs: [1-9][0-9]* \\(pointer\\)")));
  // Zero is allowed here, unlike for the other two addresses, since the lengths have not been
  // fetched yet.
  EXPECT_TRUE(std::regex_match(Form->Label35->Caption(), std::regex("Lengths: [0-9]+ \\(pointer\\)")));
  EXPECT_TRUE(std::regex_match(Form->Label36->Caption(), std::regex("Current row: [1-9][0-9]* \\(pointer\\)")));

  // Starts the record of messages afresh, so that the check after the loop speaks for the steps
  // alone.
  Dialogs.Clear();
  QToolButton* up = Form->SpinButton1->UpButton();
  QToolButton* down = Form->SpinButton1->DownButton();
  // Each step starts from the state the one before left, so the order matters. "Next" on the last
  // row stays at 2 and sets EOF, and "Prior" then goes to 1 and clears it. The arrows stop at 0
  // and 2 without setting BOF or EOF. Fetched lengths hold for one row: the first "down" after
  // "Fetch Lengths" clears the flag.
  const struct {
    const char* Step;
    QAbstractButton* Control;
    TCursorView After;
  } steps[] = {
      {"Next", Form->Button27, {1, false, false, false}},  {"Next", Form->Button27, {2, false, false, false}},
      {"Next", Form->Button27, {2, true, false, false}},   {"Prior", Form->Button26, {1, false, false, false}},
      {"First", Form->Button25, {0, false, true, false}},  {"Prior", Form->Button26, {0, false, true, false}},
      {"Last", Form->Button28, {2, true, false, false}},   {"up", up, {1, false, false, false}},
      {"up", up, {0, false, false, false}},                {"up", up, {0, false, false, false}},
      {"Fetch Lengths", Form->Button3, {0, false, false, true}},
      {"down", down, {1, false, false, false}},            {"down", down, {2, false, false, false}},
      {"down", down, {2, false, false, false}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    // The index is needed because step names repeat: "Next" alone occurs three times.
    SCOPED_TRACE(std::to_string(i) + " " + steps[i].Step);
    QTest::mouseClick(steps[i].Control, Qt::LeftButton);
    EXPECT_EQ(View(), steps[i].After);
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(ResultTabTest, InspectsFieldsAndKeepsTheLengthsBoxTicked) {
  ASSERT_EQ(Query(AllRows), std::vector<std::string>{"query: OK - result stored"});
  ShowTab(Form->TabSheet3);
  // Makes sure that a tick seen after the loop comes from the clicks in it.
  ASSERT_FALSE(Form->CheckBox7->Checked());

  // Run on row 0, (1, 'alpha'), so field 1 has length 5 and field 0 length 1. Indexes outside 0
  // and 1 differ by button: length gives 0, value gives an empty text, and the field definition
  // shows no message. A cancelled box is treated like an empty text and fails the conversion to a
  // number.
  const struct {
    TButton* TForm1::*Button;
    TAnswer Index;
    std::vector<std::string> Messages;
  } row0[] = {
      {&TForm1::Button22, "1", {"Field length[1] is: 5"}},
      {&TForm1::Button22, "0", {"Field length[0] is: 1"}},
      {&TForm1::Button22, "7", {"Field length[7] is: 0"}},
      {&TForm1::Button23, "1", {"Field value[1] is: alpha"}},
      {&TForm1::Button23, "-1", {"Field value[-1] is: "}},
      {&TForm1::Button24, "1", {"Field def[1] is: name"}},
      {&TForm1::Button24, "2", {}},
      {&TForm1::Button23, "x", {"'x' is not a valid integer value"}},
      {&TForm1::Button24, Cancel, {"'' is not a valid integer value"}},
  };
  for (const auto& c : row0) {
    SCOPED_TRACE(c.Messages.empty() ? "no message" : c.Messages[0]);
    EXPECT_EQ(Click(Form->*c.Button, {c.Index}), c.Messages);
    // at(0) throws if no input box was opened, where [0] would read past the end.
    EXPECT_EQ(Dialogs.Requests.at(0).Caption, "Enter a field index");
    EXPECT_EQ(Dialogs.Requests.at(0).Prompt, "Field index");
    EXPECT_EQ(Dialogs.Requests.at(0).Default, "");
  }
  // "Field length" computed the lengths, and unticking cannot remove them.
  EXPECT_TRUE(Form->CheckBox7->Checked());
  MouseClick(Form->CheckBox7);
  EXPECT_TRUE(Form->CheckBox7->Checked());
  // "BOF: " only shows the cursor.
  MouseClick(Form->CheckBox6);
  EXPECT_TRUE(Form->CheckBox6->Checked());

  // An empty text and a null value both show as empty.
  Click(Form->Button27);
  EXPECT_FALSE(Form->CheckBox7->Checked());
  MouseClick(Form->CheckBox7);  // ticking computes them
  EXPECT_TRUE(Form->CheckBox7->Checked());
  EXPECT_EQ(Click(Form->Button23, {"1"}), std::vector<std::string>{"Field value[1] is: "});
  Click(Form->Button27);
  EXPECT_EQ(Click(Form->Button23, {"1"}), std::vector<std::string>{"Field value[1] is: "});
  // Field 0 shows that the cursor is on the third row, so the empty value just above came from the
  // NULL and not from the empty text of row 2.
  EXPECT_EQ(Click(Form->Button23, {"0"}), std::vector<std::string>{"Field value[0] is: 3"});

  EXPECT_TRUE(Click(Form->Button29).empty());
  // With the result gone, the type is blank and the lengths box is disabled, as in a window that
  // never had one.
  EXPECT_EQ(Form->Label33->Caption(), "Result type: ");
  EXPECT_FALSE(Form->CheckBox7->Enabled());
}

TEST_F(ResultTabTest, SnapshotOfAStoredResultMarksTheCurrentRowAndKeepsIt) {
  ASSERT_EQ(Query(AllRows), std::vector<std::string>{"query: OK - result stored"});
  ShowTab(Form->TabSheet3);
  Click(Form->Button27);
  Click(Form->Button3);
  // Row 1 with lengths fetched differs from the opening state, so a snapshot that reset the cursor
  // would be noticed.
  ASSERT_EQ(View(), (TCursorView{1, false, false, true}));

  ShowTab(Form->TabSheet4);
  // The header takes grid row 0, so RecNo 1 is marked in grid row 2. The empty text and the NULL
  // look the same.
  EXPECT_EQ(Cells(Form->StringGrid2), (std::vector<std::vector<std::string>>{
                                          {"", "id", "name"},
                                          {"", "1", "alpha"},
                                          {"*", "2", ""},
                                          {"", "3", ""},
                                      }));
  EXPECT_EQ(Form->StringGrid2->FixedRows(), 1);
  EXPECT_EQ(Form->StringGrid2->FixedCols(), 1);
  const auto defs = Cells(Form->StringGrid1);
  // One header row and one row for each of the two fields. It has to be an ASSERT, as the lines
  // below index into defs.
  ASSERT_EQ(defs.size(), 3u);
  // Name, Table, FieldType, Length, Max_Length, Flags, Decimals.
  EXPECT_EQ(std::vector<std::string>(defs[1].begin(), defs[1].begin() + 3),
            (std::vector<std::string>{"id", "wc_rows", "3"}));
  EXPECT_EQ(std::vector<std::string>(defs[2].begin(), defs[2].begin() + 3),
            (std::vector<std::string>{"name", "wc_rows", "253"}));
  // Max_Length is the longest value found in this result, not the declared size: one digit for the
  // ids, and 5 for 'alpha' although the column is VARCHAR(10).
  EXPECT_EQ(defs[1][4], "1");
  EXPECT_EQ(defs[2][4], "5");
  for (size_t r = 1; r < defs.size(); ++r) {
    for (int c : {3, 5, 6}) EXPECT_TRUE(std::regex_match(defs[r][c], std::regex("[0-9]+"))) << defs[r][c];
  }

  ShowTab(Form->TabSheet3);
  // The row survives the visit to the snapshot, but the lengths do not: the flag was true before
  // it.
  EXPECT_EQ(View(), (TCursorView{1, false, false, false}));
}

TEST_F(ResultTabTest, SnapshotOfAnEmptyResultShowsTheHeaderOnly) {
  ASSERT_EQ(Query("SELECT id, name FROM wc_rows WHERE id > 10"),
            std::vector<std::string>{"query: OK - result stored"});
  ShowTab(Form->TabSheet3);
  const std::vector<std::string> before = Panel();
  // With no rows there is no valid position, so the number is -1 and the row address below is 0.
  EXPECT_EQ(before[3], "RecNo: -1");
  EXPECT_EQ(before[9], "Current row: 0 (pointer)");
  ShowTab(Form->TabSheet4);
  EXPECT_EQ(Cells(Form->StringGrid2), (std::vector<std::vector<std::string>>{{"", "id", "name"}}));
  ShowTab(Form->TabSheet3);
  EXPECT_EQ(Panel(), before);
}

TEST_F(ResultTabTest, SnapshotOfAUsedResultShowsTheCurrentRowWithoutMoving) {
  // The second argument, false, asks for a used result, which is read from the server row by row,
  // instead of a stored one.
  ASSERT_EQ(Query(AllRows, false), std::vector<std::string>{"query: OK - result used"});
  ShowTab(Form->TabSheet3);
  EXPECT_EQ(Form->Label33->Caption(), "Result type: used");
  Click(Form->Button27);
  QTest::mouseClick(Form->SpinButton1->UpButton(), Qt::LeftButton);
  QTest::mouseClick(Form->SpinButton1->DownButton(), Qt::LeftButton);
  const std::vector<std::string> before = Panel();
  EXPECT_EQ(before[3], "RecNo: 1");
  // Counts the rows read so far, RecNo 0 and 1, and not the three that the query yields.
  EXPECT_EQ(before[5], "Rows count: 2");
  EXPECT_EQ(before[11], "Last row read: false");

  ShowTab(Form->TabSheet4);
  // Just the row at the cursor is listed, and it carries no "*".
  EXPECT_EQ(Cells(Form->StringGrid2), (std::vector<std::vector<std::string>>{{"", "id", "name"}, {"", "2", ""}}));
  EXPECT_EQ(Cells(Form->StringGrid1).size(), 3u);
  ShowTab(Form->TabSheet3);
  // Had the snapshot read one more row, the record number and the rows count would have changed
  // here.
  EXPECT_EQ(Panel(), before);

  // Reading on to the end releases the connection.
  Click(Form->Button28);
  EXPECT_EQ(Form->Label43->Caption(), "Last row read: true");
  EXPECT_EQ(Form->Label32->Caption(), "Rows count: 3");
  ShowTab(Form->TabSheet2);
  EXPECT_EQ(Form->Label12->Caption(), "Status: Ready");
}

TEST_F(DemoWindowTest, ResultTabBoxesKeepTheirMarksApart) {
  ShowTab(Form->TabSheet3);
  std::vector<QRect> marks;
  for (const vcl::TCheckBox* box : {Form->CheckBox5, Form->CheckBox6, Form->CheckBox7}) {
    SCOPED_TRACE(box->Caption());
    // The indicator's rectangle is relative to its box; adding the box's position puts it in the
    // parent's coordinates, which geometry() uses too.
    const QRect mark = box->IndicatorRect().translated(box->pos());
    EXPECT_TRUE(box->geometry().contains(mark));
    EXPECT_GE(mark.height(), 9);
    // Each mark is tested against those before it, which covers the three possible pairs.
    for (const QRect& above : marks) EXPECT_FALSE(above.intersects(mark));
    marks.push_back(mark);
  }
}

// 100 000 rows of four columns, the current one the last.
TEST_F(ServerWindowTest, SnapshotOfALargeStoredResultShowsEveryRow) {
  const int rows = 100000;
  Connect();
  // The server stops a recursion at 1000 rows unless told otherwise.
  ASSERT_EQ(Query("SET SESSION max_recursive_iterations = " + std::to_string(rows)),
            std::vector<std::string>{"query: OK - executed"});
  // The recursion starts at 1 and adds a row while n is below the limit, so n runs from 1 to
  // 100000. The columns have no aliases, so their names are the expressions as written, which the
  // header check below relies on.
  ASSERT_EQ(Query("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
                  std::to_string(rows) + ") SELECT n, n * 2, CONCAT('row ', n), n % 7 FROM s"),
            std::vector<std::string>{"query: OK - result stored"});
  ShowTab(Form->TabSheet3);
  Click(Form->Button28);
  ASSERT_EQ(Form->Label30->Caption(), "RecNo: " + std::to_string(rows - 1));
  // The address labels are too narrow for their texts: the tool tip has them whole.
  for (const vcl::TLabel* label : {Form->Label30, Form->Label31, Form->Label32, Form->Label33, Form->Label34,
                                   Form->Label35, Form->Label36, Form->Label42, Form->Label43}) {
    // Works out from the label's real font whether the text fits, so the expected tool tip does
    // not depend on the fonts of the machine.
    const bool fits = label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
    EXPECT_EQ(label->toolTip().toStdString(), fits ? "" : label->Caption()) << label->Caption();
  }

  // Shown twice: each time the tab is built afresh.
  for (int shown = 0; shown < 2; ++shown) {
    SCOPED_TRACE(shown);
    // Leaving for another tab first makes the next line a real change of tab, in the second pass
    // too.
    ShowTab(Form->TabSheet2);
    ShowTab(Form->TabSheet4);
    const TStringGrid* grid = Form->StringGrid2;
    ASSERT_EQ(grid->RowCount(), rows + 1);
    ASSERT_EQ(grid->ColCount(), 5);
    const std::vector<std::string> header = {"", "n", "n * 2", "CONCAT('row ', n)", "n % 7"};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(grid->Cells(c, 0), header[c]);
    // Since the header is grid row 0, n is also the grid row. For 54321 the cells are "108642",
    // "row 54321" and, as 7 * 7760 is 54320, "1".
    for (int n : {1, 2, 54321, rows}) {
      const std::vector<std::string> expected = {n == rows ? "*" : "", std::to_string(n), std::to_string(2 * n),
                                                 "row " + std::to_string(n), std::to_string(n % 7)};
      for (int c = 0; c < 5; ++c) EXPECT_EQ(grid->Cells(c, n), expected[c]) << "row " << n;
    }
    // Goes through the whole marker column, because a stray mark could sit in a row the samples
    // above do not touch.
    std::vector<int> marked;
    for (int r = 1; r <= rows; ++r) {
      if (!grid->Cells(0, r).empty()) marked.push_back(r);
    }
    // The braces make a vector holding the single value 100000; parentheses would make one of
    // 100000 zeros.
    EXPECT_EQ(marked, std::vector<int>{rows});
    EXPECT_EQ(grid->RowHeights(rows), 20);
  }
  ShowTab(Form->TabSheet3);
  EXPECT_EQ(Form->Label30->Caption(), "RecNo: " + std::to_string(rows - 1));
}
