// The designed form of Unit1: its controls with their sizes, texts, states and
// event bindings, as the form designer keeps them. FormCreate and the refresh
// routines overwrite most texts before the window is first shown.
#include "Unit1.h"

using namespace vcl;

namespace {

// An event handler of the form bound to its method.
template <class... Args>
auto Handler(TForm1* form, void (TForm1::*method)(Args...)) {
  // The lambda keeps the raw form pointer and the method pointer by value, so it must not be
  // called once the form is gone. Args is deduced from the method's own signature, so the same
  // helper fits a click handler with one TObject* and a mouse handler with five parameters.
  return [form, method](Args... args) { (form->*method)(args...); };
}

// Only the position is set here, not a size. As in the other New... helpers, the control is
// created under a parent and never deleted in this code; Qt destroys child widgets together with
// their parent, so the form's fields are plain non-owning pointers.
TLabel* NewLabel(QWidget* parent, const String& caption, int left, int top) {
  auto* label = new TLabel(parent);
  label->SetCaption(caption);
  label->move(left, top);
  return label;
}

// A status line: fixed size, backgrounds alternating from the highlight colour.
TLabel* NewStatusLabel(QWidget* parent, const String& caption, int row) {
  // Row n starts at 8 + 13n and is 13 high, so rows touch without a gap: row 0 covers 8 to 21, row
  // 1 covers 21 to 34. Automatic sizing is off so that a longer or shorter text set later cannot
  // break this column.
  auto* label = new TLabel(parent);
  label->SetAutoSize(false);
  label->SetCaption(caption);
  label->SetBounds(8, 8 + row * 13, 185, 13);
  label->SetColor(row % 2 == 0 ? TColor::clBtnHighlight : TColor::clInfoBk);
  return label;
}

// Uses the same bounds and colour rule as NewStatusLabel, so boxes and labels can share one column
// with consecutive row numbers. Change the row height or width in both places.
TCheckBox* NewStatusCheckBox(QWidget* parent, const String& caption, int row) {
  auto* box = new TCheckBox(parent);
  box->SetCaption(caption);
  box->SetAlignment(TAlignment::taLeftJustify);
  box->SetBounds(8, 8 + row * 13, 185, 13);
  box->SetColor(row % 2 == 0 ? TColor::clBtnHighlight : TColor::clInfoBk);
  return box;
}

TButton* NewButton(QWidget* parent, const String& caption, int left, int top, int width, int height) {
  auto* button = new TButton(parent);
  button->SetCaption(caption);
  button->SetBounds(left, top, width, height);
  return button;
}

// The height is fixed at 21, which the callers' row steps rely on: the SSL rows step by 22 and the
// connection fields by 38.
TEdit* NewEdit(QWidget* parent, const String& text, int left, int top, int width) {
  auto* edit = new TEdit(parent);
  edit->SetText(text);
  edit->SetBounds(left, top, width, 21);
  return edit;
}

// A box that only shows a value: read-only, on the button colour.
TEdit* NewDisplayEdit(QWidget* parent, const String& text, int left, int top, int width) {
  TEdit* edit = NewEdit(parent, text, left, top, width);
  edit->SetReadOnly(true);
  edit->SetColor(TColor::clBtnFace);
  return edit;
}

// The initial state is set before the caller binds OnMouseUp, so setting it up reaches no handler
// of the form.
TCheckBox* NewCheckBox(QWidget* parent, const String& caption, int top, bool checked) {
  auto* box = new TCheckBox(parent);
  box->SetCaption(caption);
  box->SetChecked(checked);
  box->SetBounds(8, top, 197, 17);
  return box;
}

TStringGrid* NewStringGrid(QWidget* parent, int top, int height) {
  auto* grid = new TStringGrid(parent);
  grid->SetBounds(0, top, 345, height);
  grid->SetDefaultColWidth(50);
  grid->SetDefaultRowHeight(20);
  return grid;
}

const char* const AccuracyHint = "Check value on right since this may not be accurate";

}  // namespace

TForm1::TForm1() {
  SetCaption("Form1");
  SetBorderIcons(biSystemMenu | biMinimize);
  SetOuterSize(574, 445);
  // The minimum equals the initial size, so the window can only grow from the designed layout and
  // the fixed coordinates below always have their room.
  SetMinOuterSize(574, 445);
  SetFont("MS Sans Serif", 8);
  // This only stores the handlers; FormCreate does not run at this point, while the controls it
  // may need do not exist yet.
  OnCreate = Handler(this, &TForm1::FormCreate);
  OnDestroy = Handler(this, &TForm1::FormDestroy);

  // The page control takes what the connection panel leaves once both are
  // made (below); until then it has its designed size, which its pages and
  // their anchored grids start from.
  PageControl1 = new TPageControl(this);
  PageControl1->resize(353, ClientHeight());
  TabSheet2 = new TTabSheet(PageControl1);
  TabSheet2->SetCaption("Mysql Client");
  TabSheet2->OnShow = Handler(this, &TForm1::TabSheet2Show);
  TabSheet3 = new TTabSheet(PageControl1);
  TabSheet3->SetCaption("Result");
  TabSheet3->OnShow = Handler(this, &TForm1::TabSheet3Show);
  TabSheet4 = new TTabSheet(PageControl1);
  TabSheet4->SetCaption("Snapshoot");
  TabSheet4->OnShow = Handler(this, &TForm1::TabSheet4Show);

  // "Mysql Client": status labels on the left, commands on the right, SSL below.
  Bevel1 = new TBevel(TabSheet2);
  // Frames the 17 status rows with a margin of 4: the last row, 16, starts at 8 + 16 * 13 = 216
  // and ends at 229, and the bevel ends at 233. An added row needs a taller bevel.
  Bevel1->SetBounds(4, 4, 193, 229);
  // Addresses of the form's fields, so that the loop can fill them in. The order is the row order
  // on screen, which is why Label10 comes last.
  TLabel** statusLabels[] = {&Label7,  &Label12, &Label13, &Label14, &Label15, &Label16,
                             &Label17, &Label18, &Label19, &Label20, &Label21, &Label22,
                             &Label23, &Label24, &Label25, &Label26, &Label10};
  const char* const statusNames[] = {"Label7",  "Label12", "Label13", "Label14", "Label15", "Label16",
                                     "Label17", "Label18", "Label19", "Label20", "Label21", "Label22",
                                     "Label23", "Label24", "Label25", "Label26", "Label10"};
  // The bound 17 must match the length of both arrays, and their entries must stay in the same
  // order, or a label gets another one's name.
  for (int row = 0; row < 17; ++row) *statusLabels[row] = NewStatusLabel(TabSheet2, statusNames[row], row);

  // One table row per button: the field that receives it, its text and its click method. The
  // navigation buttons of the "Result" tab use the same type.
  struct TCommand {
    TButton** Button;
    const char* Caption;
    void (TForm1::*Click)(TObject*);
  };
  const TCommand commands[] = {
      {&Button4, "Reconnect", &TForm1::Button4Click},
      {&Button5, "Select db", &TForm1::Button5Click},
      {&Button6, "Create db", &TForm1::Button6Click},
      {&Button7, "Drop db", &TForm1::Button7Click},
      {&Button8, "Change user", &TForm1::Button8Click},
      {&Button9, "Refresh", &TForm1::Button9Click},
      {&Button11, "Dump dbg info", &TForm1::Button11Click},
      {&Button12, "Kill", &TForm1::Button12Click},
      {&Button13, "Ping", &TForm1::Button13Click},
      {&Button14, "Shutdown", &TForm1::Button14Click},
      {&Button20, "Stat", &TForm1::Button20Click},
      {&Button21, "List processes", &TForm1::Button21Click},
      {&Button16, "Query - Store result", &TForm1::Button16Click},
      {&Button17, "Query - Use result", &TForm1::Button17Click},
  };
  int top = 4;
  // Buttons are 17 high and step by 18. The 14 entries run from 4 to 238, so the last ends at 255,
  // just above the SSL frame at 262; another entry would run into that frame.
  for (const TCommand& command : commands) {
    *command.Button = NewButton(TabSheet2, command.Caption, 216, top, 121, 17);
    (*command.Button)->OnClick = Handler(this, command.Click);
    top += 18;
  }

  Bevel3 = new TBevel(TabSheet2);
  Bevel3->SetBounds(4, 262, 337, 119);
  struct TSslRow {
    TLabel** Label;
    TEdit** Edit;
    const char* Caption;
    const char* Text;
  };
  const TSslRow sslRows[] = {
      {&Label37, &Edit7, "SSL Key", "f:\\ssl\\ssl\\client-key.pem"},
      {&Label38, &Edit8, "SSL Cert", "f:\\ssl\\ssl\\client-cert.pem"},
      {&Label39, &Edit9, "SSL CA", "f:\\ssl\\ssl\\cacert.pem"},
      {&Label40, &Edit10, "SSL Capath", "f:\\ssl\\ssl\\"},
      {&Label41, &Edit11, "SSL Cipher", ""},
  };
  top = 268;
  // Tops run 268, 290, 312, 334, 356; the last box ends at 377, inside the bevel that ends at 381.
  // The label sits 4 lower than its box to line up with the text in it.
  for (const TSslRow& row : sslRows) {
    *row.Label = NewLabel(TabSheet2, row.Caption, 10, top + 4);
    *row.Edit = NewDisplayEdit(TabSheet2, row.Text, 80, top, 255);
    top += 22;
  }

  // "Result": cursor state on the left, navigation on the right.
  Bevel2 = new TBevel(TabSheet3);
  Bevel2->SetBounds(4, 4, 193, 164);
  CheckBox5 = NewStatusCheckBox(TabSheet3, "eof", 0);
  CheckBox5->OnMouseUp = Handler(this, &TForm1::CheckBox5MouseUp);
  CheckBox6 = NewStatusCheckBox(TabSheet3, "bof", 1);
  CheckBox6->OnMouseUp = Handler(this, &TForm1::CheckBox6MouseUp);
  CheckBox7 = NewStatusCheckBox(TabSheet3, "haslen", 2);
  CheckBox7->OnMouseUp = Handler(this, &TForm1::CheckBox7MouseUp);
  TLabel** resultLabels[] = {&Label30, &Label31, &Label32, &Label33, &Label34,
                             &Label35, &Label36, &Label42, &Label43};
  const char* const resultNames[] = {"Label30", "Label31", "Label32", "Label33", "Label34",
                                     "Label35", "Label36", "Label42", "Label43"};
  // Rows 0 to 2 belong to the three check boxes, so the labels take rows 3 to 11. The last one
  // ends at 8 + 11 * 13 + 13 = 164, within the bevel's 168.
  for (int i = 0; i < 9; ++i) *resultLabels[i] = NewStatusLabel(TabSheet3, resultNames[i], 3 + i);
  SpinButton1 = new TSpinButton(TabSheet3);
  // Placed over the right-hand 20 pixels of Label30, at left 8 + 185 - 20 = 173 and top 47. The
  // label must exist first, both for its bounds and because Qt stacks later siblings on top.
  SpinButton1->SetBounds(Label30->Left() + Label30->Width() - 20, Label30->Top(), 20, 13);
  SpinButton1->OnUpClick = Handler(this, &TForm1::SpinButton1UpClick);
  SpinButton1->OnDownClick = Handler(this, &TForm1::SpinButton1DownClick);

  const TCommand moves[] = {
      {&Button22, "Field length", &TForm1::Button22Click},
      {&Button23, "Field value", &TForm1::Button23Click},
      {&Button24, "Field def", &TForm1::Button24Click},
      {&Button25, "First", &TForm1::Button25Click},
      {&Button26, "Prior", &TForm1::Button26Click},
      {&Button27, "Next", &TForm1::Button27Click},
      {&Button28, "Last", &TForm1::Button28Click},
  };
  top = 4;
  for (const TCommand& move : moves) {
    *move.Button = NewButton(TabSheet3, move.Caption, 216, top, 121, 17);
    (*move.Button)->OnClick = Handler(this, move.Click);
    top += 18;
  }
  // After seven moves top is 130, so these two buttons land at 140 and 168, set apart from the
  // navigation group.
  Button3 = NewButton(TabSheet3, "Fetch Lengths", 216, top + 10, 121, 17);
  Button3->OnClick = Handler(this, &TForm1::Button3Click);
  Button29 = NewButton(TabSheet3, "Free Result", 216, top + 38, 121, 17);
  Button29->OnClick = Handler(this, &TForm1::Button29Click);

  // "Snapshoot": field descriptors above, rows below.
  StringGrid1 = NewStringGrid(TabSheet4, 0, 128);
  StringGrid1->SetColCount(7);
  // A VCL grid needs at least one row that is not fixed, so two rows is the least that allows a
  // heading row. The same holds for the columns of StringGrid2, where column 0 is fixed.
  StringGrid1->SetRowCount(2);
  StringGrid1->SetFixedCols(0);
  StringGrid1->SetFixedRows(1);
  StringGrid2 = NewStringGrid(TabSheet4, 132, 217);
  StringGrid2->SetColCount(2);
  StringGrid2->SetRowCount(2);
  StringGrid2->SetFixedCols(1);
  StringGrid2->SetFixedRows(1);
  // Narrows the fixed column from the default width of 50, leaving the room to the data columns.
  StringGrid2->SetColWidths(0, 15);
  // The descriptors widen with the window; the rows take the rest of it.
  StringGrid1->SetAnchors(akLeft | akTop | akRight);
  // Only this grid is tied to the bottom edge, so extra height goes to it alone and the gap of 4
  // between the grids, from 128 to 132, stays.
  StringGrid2->SetAnchors(akLeft | akTop | akRight | akBottom);

  PageControl1->SetActivePage(TabSheet2);

  // Connection panel: at the right-hand edge, its controls where designed.
  Panel1 = new TPanel(this);
  Panel1->SetBevelOuter(TPanelBevel::bvNone);
  // The width is computed while the page control still has its designed 353. Right alignment then
  // keeps that width, and the page control, aligned to the client area afterwards, fills the
  // remainder.
  Panel1->resize(ClientWidth() - PageControl1->Width(), ClientHeight());
  Panel1->SetAlign(TAlign::alRight);
  PageControl1->SetAlign(TAlign::alClient);
  Panel2 = new TPanel(Panel1);
  // The height of 385 leaves the strip below free for "Disconnect", which sits on Panel1 itself at
  // 389.
  Panel2->resize(Panel1->Width(), 385);
  Panel2->SetAlign(TAlign::alTop);
  struct TField {
    TLabel** Label;
    TEdit** Edit;
    const char* Caption;
    const char* Text;
  };
  const TField fields[] = {
      {&Label1, &Edit1, "Server:", "localhost"}, {&Label2, &Edit2, "Port:", "4407"},
      {&Label3, &Edit3, "User name:", "root"},   {&Label4, &Edit4, "Password:", ""},
      {&Label5, &Edit5, "Unix socket:", ""},     {&Label6, &Edit6, "Db:", ""},
  };
  top = 6;
  // Each field takes 38: the label at top, its box 14 lower and 21 high, then a gap of 3. Six
  // fields move top from 6 to 234.
  for (const TField& field : fields) {
    *field.Label = NewLabel(Panel2, field.Caption, 8, top);
    *field.Edit = NewEdit(Panel2, field.Text, 6, top + 14, 201);
    top += 38;
  }
  // Masks what is displayed in the password box; done after the loop since the table has no column
  // for it.
  Edit4->SetPasswordChar('*');
  Button1 = NewButton(Panel2, "Connect", 6, top + 4, 201, 25);
  Button1->OnClick = Handler(this, &TForm1::Button1Click);
  // Steps past the "Connect" button, which covers 238 to 263, so the first check box starts at
  // 270.
  top += 36;
  // Checked is the state the box starts with; Hinted selects the boxes that get AccuracyHint. The
  // handler runs on a mouse release, so its signature differs from the one in TCommand.
  struct TOption {
    TCheckBox** Box;
    const char* Caption;
    bool Checked;
    bool Hinted;
    void (TForm1::*MouseUp)(TObject*, TMouseButton, TShiftState, int, int);
  };
  const TOption options[] = {
      {&CheckBox8, "Use compression", false, true, &TForm1::CheckBox8MouseUp},
      {&CheckBox1, "Use named pipes", false, true, &TForm1::CheckBox1MouseUp},
      {&CheckBox3, "Try sockets", false, true, &TForm1::CheckBox3MouseUp},
      {&CheckBox2, "Should reconnect", true, false, &TForm1::CheckBox2MouseUp},
      {&CheckBox4, "Use ssl", false, false, &TForm1::CheckBox4MouseUp},
  };
  for (const TOption& option : options) {
    *option.Box = NewCheckBox(Panel2, option.Caption, top, option.Checked);
    if (option.Hinted) (*option.Box)->SetHint(AccuracyHint);
    (*option.Box)->OnMouseUp = Handler(this, option.MouseUp);
    top += 20;
  }
  Button2 = NewButton(Panel1, "Disconnect", 6, 389, 201, 25);
  Button2->OnClick = Handler(this, &TForm1::Button2Click);
}
