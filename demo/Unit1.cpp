#include "Unit1.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "ConnectionText.h"
#include "NoWaitCall.h"

using namespace vcl;
using wirecask::TMysqlClient;
using wirecask::TMysqlField;
using wirecask::TMysqlResult;
using wirecask::TMysqlStatus;

TForm1* Form1 = nullptr;

namespace {

// Frees a result; one not read to its end first drains its rows from the server.
void FreeResult(std::unique_ptr<TMysqlResult>& result) {
  // An empty pointer may be passed: reset then does nothing, so FormDestroy and Button29Click call
  // this without a test.
  WhileWaiting([&] { result.reset(); });
}

// Writes `text` to `edit`, unless `keepTyped` and the person typed there.
void ShowValue(TEdit* edit, const String& text, bool keepTyped) {
  if (keepTyped && edit->Modified()) return;
  edit->SetText(text);
}

// The window's text of bytes from the connection, in its character set.
String Shown(const TMysqlClient& client, const String& bytes) {
  // The codec is looked up at each call, so a character set chosen in the meantime applies to the
  // next text shown.
  return FromConnection(bytes, ConnectionCodec(client));
}

// The bytes of a text typed in the window, in `codec`; none, after a message
// box that begins with `failPrefix`, when the codec cannot hold it.
// Why a text was not sent.
String Refusal(TTextCodec codec) {
  return "not sent: " + String(CodecName(codec)) + " cannot hold every character of the text";
}

// The message box is shown here, so a caller that gets nothing back has only to stop. An empty
// text is no refusal: it comes back as an empty string that holds a value.
std::optional<String> Outgoing(TTextCodec codec, const String& text, const String& failPrefix) {
  std::optional<String> bytes = ToConnection(text, codec);
  if (!bytes) ShowMessage(failPrefix + Refusal(codec));
  return bytes;
}

// The same, in the connection's character set.
std::optional<String> Outgoing(const TMysqlClient& client, const String& text, const String& failPrefix) {
  return Outgoing(ConnectionCodec(client), text, failPrefix);
}

// A login is read in the character set of the server's greeting (the one
// the last greeting named); a character set of the window's choosing is only
// set after it.
TTextCodec LoginCodec(const TMysqlClient& client) { return CodecOfLanguage(client.ServerLanguage()); }

// A server that knows utf8mb4 gets the window's Unicode text as it is; one
// that refuses it keeps its own default.
void ChooseCharacterSet(TMysqlClient& client) {
  // An older server is left with the character set of its login, and ConnectionCodec goes on using
  // what the client holds.
  if (!KnowsUtf8mb4(client.ServerVersion())) return;
  client.SetCharacterSet("utf8mb4");
  // With no name set, ConnectionCodec goes by the greeting's language number again, so the window
  // converts for the server's default and not for the set it refused.
  if (client.LastErrorNo() != 0) client.SetCharacterSet("");
}

// A command's outcome: its OK message, or its failure prefix and the error.
void ShowOutcome(const TMysqlClient& client, bool ok, const String& okText, const String& failPrefix) {
  // Only the client's error text goes through Shown; the two texts from the caller are already the
  // window's own.
  ShowMessage(ok ? okText : failPrefix + Shown(client, client.LastError()));
}

// Frees the window's result before a new one is made.
void DropResult(std::unique_ptr<TMysqlResult>& result, const TMysqlClient& client) {
  if (!result) return;
  // The status is looked at before FreeResult, because draining the rows may change it. The
  // message only informs: the result is freed either way.
  if (client.Status() != TMysqlStatus::Ready) ShowMessage("there was a result incompletetly read!");
  FreeResult(result);
}

// A null pointer cannot be made into a string, so it becomes an empty one. In the boxes and grids
// a null value and an empty value therefore look alike.
String Text(const char* value) { return value != nullptr ? String(value) : String(); }

// The pointer's value as a number, for display only: nothing reads through it, and a null pointer
// shows as 0.
String Address(const void* array) { return IntToStr(reinterpret_cast<uintptr_t>(array)); }

String TrueFalse(bool value) { return value ? "true" : "false"; }

#if WIRECASK_WITH_SSL
// Key locations written by "Use ssl": the environment's, else the built-in ones.
String SslSetting(const char* name, const char* builtIn) {
  // A variable that is set but empty still counts as set: it replaces the built-in location with
  // an empty text.
  const char* value = std::getenv(name);
  return value != nullptr ? String(value) : String(builtIn);
}
#endif

}  // namespace

// Window and client tab

void TForm1::FormCreate(TObject* /*Sender*/) {
  // The client has to exist before the refresh at the end of this method, which reads its values.
  MysqlClient1 = std::make_unique<TMysqlClient>();

  // These captions are the same as those RefreshResultPanel writes when there is no result; a
  // change to one set has to be made in the other.
  CheckBox5->SetCaption("EOF: ");
  CheckBox6->SetCaption("BOF: ");
  CheckBox7->SetCaption("Has Lengths: ");
  CheckBox5->SetEnabled(false);
  CheckBox6->SetEnabled(false);
  CheckBox7->SetEnabled(false);
  Label30->SetCaption("RecNo: ");
  Label31->SetCaption("Fields count: ");
  Label32->SetCaption("Rows count: ");
  Label33->SetCaption("Result type: ");
  Label34->SetCaption("Field defs: ");
  Label35->SetCaption("Lengths: ");
  Label36->SetCaption("Current row: ");
  Label42->SetCaption("Had errors: ");
  Label43->SetCaption("Last row read: ");

  // Row 0 is written once and stays: ClearSnapshotGrids blanks row 1 of this grid, and
  // TabSheet4Show fills it from row 1 down. The order of the columns has to match the order in
  // which TabSheet4Show writes the field values.
  StringGrid1->SetCells(0, 0, "Name");
  StringGrid1->SetCells(1, 0, "Table");
  StringGrid1->SetCells(2, 0, "FieldType");
  StringGrid1->SetCells(3, 0, "Length");
  StringGrid1->SetCells(4, 0, "Max_Length");
  StringGrid1->SetCells(5, 0, "Flags");
  StringGrid1->SetCells(6, 0, "Decimals");

  ClearSnapshotGrids();
  RefreshClientPanel();
}

void TForm1::FormDestroy(TObject* /*Sender*/) {
  // The client goes first: it detaches a used result still streaming from it.
  WhileWaiting([&] { MysqlClient1.reset(); });
  FreeResult(MysqlResult1);
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  const String failPrefix = "error on connect: ";
  const TTextCodec login = LoginCodec(*MysqlClient1);
  const std::optional<String> user = Outgoing(login, Edit3->Text(), failPrefix);
  const std::optional<String> password = user ? Outgoing(login, Edit4->Text(), failPrefix) : std::nullopt;
  // A refused text ends the click without a refresh: the boxes keep what the
  // person typed.
  if (!password) return;
  // A setter may close the connection, and writing Db while connected selects it.
  String refused;
  const bool set = WhileWaiting([&] {
    MysqlClient1->SetHost(Edit1->Text());
    const int port = StrToInt(Edit2->Text());
    // The client's port is unsigned: a negative number would reach it as a
    // large one, and one above 16 bits would wrap to another port.
    if (port < 1 || port > 65535) {
      refused = "Port " + IntToStr(port) + " is outside 1-65535: nothing was connected";
      return false;
    }
    MysqlClient1->SetPort(static_cast<uint32_t>(port));
    MysqlClient1->SetUser(*user);
    MysqlClient1->SetPassword(*password);
    MysqlClient1->SetUnixSocket(Edit5->Text());
    // On the connection that is still open the name is selected at once, in
    // its character set; otherwise it goes with the login.
    const TTextCodec dbCodec = MysqlClient1->Connected() ? ConnectionCodec(*MysqlClient1) : login;
    const std::optional<String> db = ToConnection(Edit6->Text(), dbCodec);
    if (!db) {
      refused = Refusal(dbCodec);
      return false;
    }
    MysqlClient1->SetDb(*db);
    MysqlClient1->SetUseNamedPipe(CheckBox1->Checked());
    MysqlClient1->SetUseSsl(CheckBox4->Checked());
    MysqlClient1->SetCompress(CheckBox8->Checked());
    MysqlClient1->SetTrySockets(CheckBox3->Checked());
    // A new login chooses the character set again for the server it reaches;
    // an open connection keeps its own, and with it the window's codec.
    if (!MysqlClient1->Connected()) MysqlClient1->SetCharacterSet("");
    return true;
  });
  if (!set) {
    ShowMessage(failPrefix + refused);
    return;
  }
  const bool connected = ConnectClient(*MysqlClient1);
  if (connected) WhileWaiting([&] { ChooseCharacterSet(*MysqlClient1); });
  if (connected) ShowMessage("connected ok!");
  else ShowMessage(failPrefix + Shown(*MysqlClient1, MysqlClient1->LastError()));
  RefreshClientPanel();
}

void TForm1::Button2Click(TObject* /*Sender*/) {
  if (MysqlClient1->Connected()) WhileWaiting([&] { MysqlClient1->Close(); });
  else ShowMessage("Not Connected!");
  RefreshClientPanel();
}

void TForm1::Button4Click(TObject* /*Sender*/) {
  // Takes nothing from the boxes: Reconnect works with the settings the client already holds, so
  // text typed since the last "Connect" plays no part.
  const bool ok = WhileWaiting([&] { return MysqlClient1->Reconnect(); });
  ShowOutcome(*MysqlClient1, ok, "reconnect ok!", "reconnect failed!|");
  RefreshClientPanel();
}

// Asks for a name, converts it, runs the command, reports and refreshes. The handlers for creating
// and dropping a database follow the same steps, so a change to the order here belongs there too.
void TForm1::Button5Click(TObject* /*Sender*/) {
  const std::optional<String> db =
      Outgoing(*MysqlClient1, InputBox("Enter a db name", "Which db to select", ""), "select db: failed |");
  // Outgoing has already shown why the name was refused. Nothing is sent, but the panel is still
  // reread.
  if (!db) return RefreshClientPanel();
  const bool ok = WhileWaiting([&] { return MysqlClient1->SelectDb(*db); });
  ShowOutcome(*MysqlClient1, ok, "select db: OK", "select db: failed |");
  RefreshClientPanel();
}

void TForm1::Button6Click(TObject* /*Sender*/) {
  const std::optional<String> db =
      Outgoing(*MysqlClient1, InputBox("Enter a db name", "Which db to create", ""), "create db: failed |");
  // Leaves before the dereference below: `db` holds no value after a refusal.
  if (!db) return RefreshClientPanel();
  const bool ok = WhileWaiting([&] { return MysqlClient1->CreateDb(*db); });
  ShowOutcome(*MysqlClient1, ok, "create db: OK", "create db: failed |");
  RefreshClientPanel();
}

void TForm1::Button7Click(TObject* /*Sender*/) {
  const std::optional<String> db =
      Outgoing(*MysqlClient1, InputBox("Enter a db name", "Which db to drop", ""), "drop db: failed |");
  if (!db) return RefreshClientPanel();
  const bool ok = WhileWaiting([&] { return MysqlClient1->DropDb(*db); });
  ShowOutcome(*MysqlClient1, ok, "drop db: OK", "drop db: failed |");
  RefreshClientPanel();
}

void TForm1::Button8Click(TObject* /*Sender*/) {
  const String user = InputBox("Enter a user name", "User Name", "");
  const String password = InputBox("Enter a password name", "Password", "", true);
  const String db = InputBox("Enter a db name", "Which db to select", "");
  const String failPrefix = "change user: failed |";
  // Each conversion runs only when the one before it succeeded, so a single message names the
  // refusal. When `sentDb` holds a value the other two do as well, which is what lets the call
  // below dereference all three after one test.
  const std::optional<String> sentUser = Outgoing(*MysqlClient1, user, failPrefix);
  const std::optional<String> sentPassword = sentUser ? Outgoing(*MysqlClient1, password, failPrefix) : std::nullopt;
  const std::optional<String> sentDb = sentPassword ? Outgoing(*MysqlClient1, db, failPrefix) : std::nullopt;
  if (!sentDb) return RefreshClientPanel();
  // The codec was settled above, before the call: the texts go out in the character set the
  // connection has at this moment, not in the login codec that Button1Click uses.
  const bool ok = WhileWaiting([&] { return MysqlClient1->ChangeUser(*sentUser, *sentPassword, *sentDb); });
  ShowOutcome(*MysqlClient1, ok, "change user: OK", "change user: failed |");
  RefreshClientPanel();
}

void TForm1::Button9Click(TObject* /*Sender*/) {
  const bool ok = WhileWaiting([&] { return MysqlClient1->Refresh(2); });
  ShowOutcome(*MysqlClient1, ok, "Refresh: OK", "Refresh: failed |");
  RefreshClientPanel();
}

void TForm1::Button11Click(TObject* /*Sender*/) {
  const bool ok = WhileWaiting([&] { return MysqlClient1->DumpDebugInfo(); });
  ShowOutcome(*MysqlClient1, ok, "Dump debug info: OK", "Dump debug info: failed |");
  RefreshClientPanel();
}

void TForm1::Button12Click(TObject* /*Sender*/) {
  const int id = StrToInt(InputBox("Enter a thread id", "Thread Id to kill", ""));
  const bool ok = WhileWaiting([&] { return MysqlClient1->Kill(static_cast<uint32_t>(id)); });
  ShowOutcome(*MysqlClient1, ok, "kill: OK", "kill: failed |");
  RefreshClientPanel();
}

void TForm1::Button13Click(TObject* /*Sender*/) {
  const bool ok = PingClient(*MysqlClient1);
  ShowOutcome(*MysqlClient1, ok, "Ping: OK", "Ping: failed |");
  RefreshClientPanel();
}

void TForm1::Button14Click(TObject* /*Sender*/) {
  const bool ok = WhileWaiting([&] { return MysqlClient1->Shutdown(); });
  ShowOutcome(*MysqlClient1, ok, "shutdown: OK", "shutdown: failed |");
  RefreshClientPanel();
}

void TForm1::Button20Click(TObject* /*Sender*/) {
  // Stat has no failure branch of its own: whatever text it returns is shown. The call is over
  // before Shown picks the codec and before the message box opens.
  ShowMessage("stat: " + Shown(*MysqlClient1, WhileWaiting([&] { return MysqlClient1->Stat(); })));
  RefreshClientPanel();
}

void TForm1::Button21Click(TObject* /*Sender*/) {
  // The old result goes before the new command, because a MySQL connection first has to deliver
  // the remaining rows of a result that is still being read.
  DropResult(MysqlResult1, *MysqlClient1);
  // A failure leaves MysqlResult1 empty, so the result tab then shows its blank captions and not
  // the earlier result.
  MysqlResult1 = WhileWaiting([&] { return MysqlClient1->ListProcesses(); });
  if (MysqlResult1) ShowMessage("list processes: OK - check the result tab");
  else ShowMessage("list processes: failed |" + Shown(*MysqlClient1, MysqlClient1->LastError()));
  RefreshClientPanel();
}

void TForm1::Button16Click(TObject* /*Sender*/) {
  DropResult(MysqlResult1, *MysqlClient1);
  const std::optional<String> sql =
      Outgoing(*MysqlClient1, InputBox("Enter a query", "Which query to exec", ""), "query: failed |");
  if (!sql) return RefreshClientPanel();
  bool executed = false;
  MysqlResult1 = QueryClient(*MysqlClient1, *sql, true, executed);
  if (MysqlResult1) ShowMessage("query: OK - result stored");
  else if (executed) ShowMessage("query: OK - executed");
  else ShowMessage("query: failed |" + Shown(*MysqlClient1, MysqlClient1->LastError()));
  RefreshClientPanel();
}

void TForm1::Button17Click(TObject* /*Sender*/) {
  DropResult(MysqlResult1, *MysqlClient1);
  const std::optional<String> sql =
      Outgoing(*MysqlClient1, InputBox("Enter a query", "Which query to exec", ""), "query: failed |");
  if (!sql) return RefreshClientPanel();
  bool executed = false;
  MysqlResult1 = QueryClient(*MysqlClient1, *sql, false, executed);
  if (MysqlResult1) ShowMessage("query: OK - result used");
  else if (executed) ShowMessage("query: OK - executed");
  else ShowMessage("query: failed |" + Shown(*MysqlClient1, MysqlClient1->LastError()));
  RefreshClientPanel();
}

void TForm1::CheckBox8MouseUp(TObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/, int /*X*/,
                              int /*Y*/) {
  // Runs inside WhileWaiting because a setter may close the open connection.
  WhileWaiting([&] { MysqlClient1->SetCompress(CheckBox8->Checked()); });
  // Reads the setting back from the client, so the box ends up showing what the client holds and
  // not merely what was clicked.
  RefreshClientPanel(TTypedText::Keep);
}

void TForm1::CheckBox1MouseUp(TObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/, int /*X*/,
                              int /*Y*/) {
  WhileWaiting([&] { MysqlClient1->SetUseNamedPipe(CheckBox1->Checked()); });
  RefreshClientPanel(TTypedText::Keep);
}

void TForm1::CheckBox3MouseUp(TObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/, int /*X*/,
                              int /*Y*/) {
  WhileWaiting([&] { MysqlClient1->SetTrySockets(CheckBox3->Checked()); });
  RefreshClientPanel(TTypedText::Keep);
}

void TForm1::CheckBox2MouseUp(TObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/, int /*X*/,
                              int /*Y*/) {
  MysqlClient1->SetShouldReconnect(CheckBox2->Checked());
  RefreshClientPanel(TTypedText::Keep);
}

void TForm1::CheckBox4MouseUp(TObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/, int /*X*/,
                              int /*Y*/) {
  // Runs for ticking and unticking alike: the key locations and the port are written both times,
  // not just when SSL is switched on.
  WhileWaiting([&] {
    MysqlClient1->SetUseSsl(CheckBox4->Checked());
#if WIRECASK_WITH_SSL
    MysqlClient1->SetSslKey(SslSetting("WIRECASK_SSL_KEY", "f:\\ssl\\ssl\\client-key.pem"));
    MysqlClient1->SetSslCert(SslSetting("WIRECASK_SSL_CERT", "f:\\ssl\\ssl\\client-cert.pem"));
    MysqlClient1->SetSslCa(SslSetting("WIRECASK_SSL_CA", "f:\\ssl\\ssl\\cacert.pem"));
    MysqlClient1->SetSslCaPath(SslSetting("WIRECASK_SSL_CAPATH", "f:\\ssl\\ssl\\"));
    MysqlClient1->SetSslCipher(SslSetting("WIRECASK_SSL_CIPHER", ""));
#endif
    // A port the person typed stays in Edit2, because the refresh below keeps typed text, and
    // Button1Click then writes that one over this. An untouched box shows 4407 and connects with
    // it.
    MysqlClient1->SetPort(4407);
  });
  RefreshClientPanel(TTypedText::Keep);
}

void TForm1::TabSheet2Show(TObject* /*Sender*/) { RefreshClientPanel(); }

void TForm1::RefreshClientPanel() { RefreshClientPanel(TTypedText::Overwrite); }

// The check boxes keep what the person typed in the connection boxes and
// "Connect" has not used yet; every other refresh shows the client's values.
void TForm1::RefreshClientPanel(TTypedText typed) {
  // Reads through a const reference: the refresh shows the client's state and does not change it.
  const TMysqlClient& client = *MysqlClient1;
  const bool keep = typed == TTypedText::Keep;
  ShowValue(Edit5, client.UnixSocket(), keep);
  // The database name, user and password are stored as converted bytes and pass through Shown. The
  // host and the pipe name were stored as typed and are shown as they are.
  ShowValue(Edit6, Shown(client, client.Db()), keep);
  Label7->SetCaption("Client Flag(r/w): " + IntToStr(client.ClientFlag()));
  // The check boxes ignore `keep`: a click has reached the client before the refresh, so no
  // unsaved tick is lost, except that "Connect" reads four of them again.
  CheckBox2->SetChecked(client.ShouldReconnect());
  CheckBox1->SetChecked(client.UseNamedPipe());
  CheckBox4->SetChecked(client.UseSsl());
  CheckBox3->SetChecked(client.TrySockets());
  CheckBox8->SetChecked(client.Compress());
  Label10->SetCaption("Connect Timeout(r/w): " + IntToStr(client.ConnectTimeout()));
  // There is no default branch: a status added later would leave the previous caption standing
  // until it gets a case here.
  switch (client.Status()) {
    case TMysqlStatus::Ready: Label12->SetCaption("Status: Ready"); break;
    case TMysqlStatus::GetResult: Label12->SetCaption("Status: Get Result"); break;
    case TMysqlStatus::UseResult: Label12->SetCaption("Status: Use Result"); break;
  }
  Label13->SetCaption("Thread Id: " + IntToStr(client.ThreadId()));
  // The signed cast shows a 64-bit value with every bit set as -1, not as 18446744073709551615.
  // The other 64-bit values below are shown the same way.
  Label14->SetCaption("Affected Rows: " + IntToStr(static_cast<int64_t>(client.AffectedRows())));
  Label15->SetCaption("Last Insert Id: " + IntToStr(static_cast<int64_t>(client.LastInsertId())));
  Label16->SetCaption("Server Version: " + client.ServerVersion());
  Label17->SetCaption("Client Version: " + String(client.ClientVersion()));
  Label18->SetCaption("Protocol Version: " + IntToStr(client.ProtocolVersion()));
  Label19->SetCaption("Server Capabilities: " + IntToStr(client.ServerCapabilities()));
  Label20->SetCaption("Server Status: " + IntToStr(static_cast<int32_t>(client.ServerStatus())));
  Label21->SetCaption("Server Language: " + IntToStr(client.ServerLanguage()));
  Label22->SetCaption("Extra Info: " + IntToStr(static_cast<int64_t>(client.ExtraInfo())));
  Label23->SetCaption("Info: " + Shown(client, client.Info()));
  Label24->SetCaption("Connected: " + TrueFalse(client.Connected()));
  Label25->SetCaption("Last Error: " + Shown(client, client.LastError()));
  Label26->SetCaption("Last Error No: " + IntToStr(static_cast<uint32_t>(client.LastErrorNo())));
  ShowValue(Edit1, client.Host(), keep);
  ShowValue(Edit2, IntToStr(client.Port()), keep);
  ShowValue(Edit3, Shown(client, client.User()), keep);
  ShowValue(Edit4, Shown(client, client.Password()), keep);
#if WIRECASK_WITH_SSL
  // These five boxes are for display: no handler reads them, so they are overwritten even when
  // `keep` is set.
  Edit7->SetText(client.SslKey());
  Edit8->SetText(client.SslCert());
  Edit9->SetText(client.SslCa());
  Edit10->SetText(client.SslCaPath());
  Edit11->SetText(client.SslCipher());
#else
  Edit7->SetEnabled(false);
  Edit8->SetEnabled(false);
  Edit9->SetEnabled(false);
  Edit10->SetEnabled(false);
  Edit11->SetEnabled(false);
  // Without the SSL transport "Use ssl" has nothing to switch.
  CheckBox4->SetEnabled(false);
#endif
}

// Result and snapshot tabs

void TForm1::TabSheet3Show(TObject* /*Sender*/) { RefreshResultPanel(); }

// Shows one of two states: blank captions with disabled boxes when there is no result, or the
// values of the current one. It does not move the cursor, so handlers can call it after any step.
void TForm1::RefreshResultPanel() {
  if (!MysqlResult1) {
    CheckBox5->SetCaption("EOF: ");
    CheckBox6->SetCaption("BOF: ");
    CheckBox7->SetCaption("Has Lengths: ");
    CheckBox5->SetEnabled(false);
    CheckBox6->SetEnabled(false);
    CheckBox7->SetEnabled(false);
    Label30->SetCaption("RecNo: ");
    Label31->SetCaption("Fields count: ");
    Label32->SetCaption("Rows count: ");
    Label33->SetCaption("Result type: ");
    Label34->SetCaption("Field defs: ");
    Label35->SetCaption("Lengths: ");
    Label36->SetCaption("Current row: ");
    Label42->SetCaption("Had errors: ");
    Label43->SetCaption("Last row read: ");
    // Has to leave here, since the rest dereferences MysqlResult1.
    return;
  }
  const TMysqlResult& result = *MysqlResult1;
  CheckBox5->SetChecked(result.Eof());
  CheckBox5->SetEnabled(true);
  CheckBox6->SetChecked(result.Bof());
  CheckBox6->SetEnabled(true);
  CheckBox7->SetChecked(result.HasLengths());
  CheckBox7->SetEnabled(true);
  Label30->SetCaption("RecNo: " + IntToStr(result.RecNo()));
  Label31->SetCaption("Fields count: " + IntToStr(result.FieldsCount()));
  Label32->SetCaption("Rows count: " + IntToStr(static_cast<int64_t>(result.RowsCount())));
  Label33->SetCaption(result.Stored() ? "Result type: stored" : "Result type: used");
  Label34->SetCaption("Field defs: " + Address(result.FieldDefs()) + " (pointer)");
  Label35->SetCaption("Lengths: " + Address(result.Lengths()) + " (pointer)");
  Label36->SetCaption("Current row: " + Address(result.CurrentRow()) + " (pointer)");
  Label42->SetCaption("Had errors: " + TrueFalse(result.HadErrors()));
  Label43->SetCaption("Last row read: " + TrueFalse(result.LastRowRead()));
}

void TForm1::Button22Click(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  const int index = StrToInt(InputBox("Enter a field index", "Field index", ""));
  // Has to come before FieldLength, so that the lengths are there when one is read. The refresh
  // then shows "Has Lengths: " as the result reports it.
  MysqlResult1->SetHasLengths(true);
  ShowMessage("Field length[" + IntToStr(index) + "] is: " + IntToStr(MysqlResult1->FieldLength(index)));
  RefreshResultPanel();
}

void TForm1::Button23Click(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  const int index = StrToInt(InputBox("Enter a field index", "Field index", ""));
  // A null value shows as nothing behind "is: ", the same as an empty one.
  ShowMessage("Field value[" + IntToStr(index) + "] is: " + Shown(*MysqlClient1, Text(MysqlResult1->FieldValue(index))));
  RefreshResultPanel();
}

void TForm1::Button24Click(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  const int index = StrToInt(InputBox("Enter a field index", "Field index", ""));
  // FieldDef may return null; no message appears then, and the click ends with the refresh.
  if (const TMysqlField* def = MysqlResult1->FieldDef(index)) {
    ShowMessage("Field def[" + IntToStr(index) + "] is: " + Shown(*MysqlClient1, def->Name));
  }
  RefreshResultPanel();
}

void TForm1::Button25Click(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  // The cursor moves run inside WhileWaiting because a used result may have to fetch rows from the
  // server. The refresh that follows shows the new position.
  WhileWaiting([&] { MysqlResult1->First(); });
  RefreshResultPanel();
}

void TForm1::Button26Click(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  WhileWaiting([&] { MysqlResult1->Prior(); });
  RefreshResultPanel();
}

void TForm1::Button27Click(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  WhileWaiting([&] { MysqlResult1->Next(); });
  RefreshResultPanel();
}

void TForm1::Button28Click(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  WhileWaiting([&] { MysqlResult1->Last(); });
  RefreshResultPanel();
}

void TForm1::Button3Click(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  // Fetches the lengths without moving the cursor by itself; the refresh shows the "Lengths: "
  // pointer and the box as they are afterwards.
  MysqlResult1->FetchLengths();
  RefreshResultPanel();
}

void TForm1::SpinButton1UpClick(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  // Up means towards the first row, as the rows stand in the snapshot grid, hence the minus. The
  // refresh shows the number the result holds afterwards, not the one asked for.
  MysqlResult1->SetRecNo(MysqlResult1->RecNo() - 1);
  RefreshResultPanel();
}

void TForm1::SpinButton1DownClick(TObject* /*Sender*/) {
  if (!MysqlResult1) return;
  MysqlResult1->SetRecNo(MysqlResult1->RecNo() + 1);
  RefreshResultPanel();
}

void TForm1::CheckBox7MouseUp(TObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/, int /*X*/,
                              int /*Y*/) {
  if (!MysqlResult1) return;
  // Writing false changes nothing: the refresh ticks the box again.
  MysqlResult1->SetHasLengths(CheckBox7->Checked());
  RefreshResultPanel();
}

// "EOF: " and "BOF: " only show the cursor; the refresh undoes a click's tick.
void TForm1::CheckBox5MouseUp(TObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/, int /*X*/,
                              int /*Y*/) {
  if (!MysqlResult1) return;
  RefreshResultPanel();
}

void TForm1::CheckBox6MouseUp(TObject* /*Sender*/, TMouseButton /*Button*/, TShiftState /*Shift*/, int /*X*/,
                              int /*Y*/) {
  if (!MysqlResult1) return;
  RefreshResultPanel();
}

void TForm1::Button29Click(TObject* /*Sender*/) {
  // Unlike DropResult this gives no message about unread rows. The pointer is empty afterwards, so
  // the refresh blanks the tab.
  FreeResult(MysqlResult1);
  RefreshResultPanel();
}

// Brings both grids back to a heading row and one blank row. The field grid keeps its headings
// from FormCreate; the row grid loses its own, because they are the field names of a result.
void TForm1::ClearSnapshotGrids() {
  // The counts are set before the fixed parts because a VCL grid wants fewer fixed rows and
  // columns than it has in total.
  StringGrid1->SetRowCount(2);
  StringGrid1->SetColCount(7);
  StringGrid1->SetFixedCols(0);
  StringGrid1->SetFixedRows(1);
  for (int column = 0; column < 7; ++column) StringGrid1->SetCells(column, 1, "");

  StringGrid2->SetRowCount(2);
  StringGrid2->SetColCount(2);
  StringGrid2->SetFixedCols(1);
  StringGrid2->SetFixedRows(1);
  StringGrid2->SetCells(0, 0, "");
  StringGrid2->SetCells(0, 1, "");
  StringGrid2->SetCells(1, 0, "");
  StringGrid2->SetCells(1, 1, "");
}

// Rebuilds both grids whenever the tab is shown. What they hold is a snapshot: a later cursor move
// or query appears here only when the tab is shown again.
void TForm1::TabSheet4Show(TObject* /*Sender*/) {
  ClearSnapshotGrids();
  if (!MysqlResult1) return;
  // The walk over a stored result's rows takes a while when it is large.
  const TCursorGuard wait;
  TMysqlResult& result = *MysqlResult1;
  const int fields = result.FieldsCount();
  // Looked up once for the whole tab, where Shown would look it up again for each cell.
  const TTextCodec codec = ConnectionCodec(*MysqlClient1);

  // One row more than there are fields, for the headings: field i stands in row i + 1.
  StringGrid1->SetRowCount(fields + 1);
  for (int i = 0; i < fields; ++i) {
    const TMysqlField& def = *result.FieldDef(i);
    StringGrid1->SetCells(0, i + 1, FromConnection(def.Name, codec));
    StringGrid1->SetCells(1, i + 1, FromConnection(def.Table, codec));
    StringGrid1->SetCells(2, i + 1, IntToStr(def.FieldType));
    StringGrid1->SetCells(3, i + 1, IntToStr(def.Length));
    StringGrid1->SetCells(4, i + 1, IntToStr(def.Max_Length));
    StringGrid1->SetCells(5, i + 1, IntToStr(def.Flags));
    StringGrid1->SetCells(6, i + 1, IntToStr(def.Decimals));
  }

  // A stored result can be walked from end to end and its cursor put back. A used one cannot be
  // walked for display without taking its rows from the server, so its branch shows just the
  // current row.
  if (result.Stored()) {
    const int current = result.RecNo();
    const uint64_t rows = result.RowsCount();
    // Row 0 holds the field names and column 0 the cursor mark: 3 rows of 2 fields make a grid of
    // 4 rows and 3 columns.
    StringGrid2->SetRowCount(static_cast<int>(rows + 1));
    StringGrid2->SetColCount(fields + 1);
    for (int i = 0; i < fields; ++i) StringGrid2->SetCells(i + 1, 0, FromConnection(result.FieldDef(i)->Name, codec));
    // The cursor may stand anywhere, so the walk starts from the first row and not from where it
    // is.
    result.First();
    for (uint64_t r = 0; r < rows; ++r) {
      const int row = static_cast<int>(r + 1);
      // Compares with the position saved before the walk, so the star marks the row that was
      // current when the tab was opened.
      StringGrid2->SetCells(0, row, result.RecNo() == current ? "*" : "");
      for (int j = 0; j < fields; ++j) StringGrid2->SetCells(j + 1, row, FromConnection(Text(result.FieldValue(j)), codec));
      result.Next();
    }
    // The loop has called Next once for each row and left the cursor behind the last. Putting it
    // back lets the result tab and its buttons go on from the same row.
    result.SetRecNo(current);
  } else {
    StringGrid2->SetRowCount(2);
    StringGrid2->SetColCount(fields + 1);
    for (int i = 0; i < fields; ++i) StringGrid2->SetCells(i + 1, 0, FromConnection(result.FieldDef(i)->Name, codec));
    // Reads the current row without moving, so showing the tab takes no row from the stream.
    // Missing values become blank cells through Text.
    for (int j = 0; j < fields; ++j) StringGrid2->SetCells(j + 1, 1, FromConnection(Text(result.FieldValue(j)), codec));
  }
}
