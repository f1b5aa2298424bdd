// The demo window: one client, at most one result, a button per library
// operation and labels that mirror the state of both.
#pragma once

#include <memory>

#include "uMysqlClient.h"
#include "vcl/vcl.h"

class TForm1 : public vcl::TForm {
 public:
  // Loads the designed form (Unit1Design.cpp).
  TForm1();

  // Designed controls.
  vcl::TPageControl* PageControl1;
  vcl::TTabSheet* TabSheet2;  // "Mysql Client"
  vcl::TTabSheet* TabSheet3;  // "Result"
  vcl::TTabSheet* TabSheet4;  // "Snapshoot"

  // "Mysql Client" tab: status labels, commands, SSL settings.
  vcl::TBevel* Bevel1;
  vcl::TLabel* Label7;
  vcl::TLabel* Label12;
  vcl::TLabel* Label13;
  vcl::TLabel* Label14;
  vcl::TLabel* Label15;
  vcl::TLabel* Label16;
  vcl::TLabel* Label17;
  vcl::TLabel* Label18;
  vcl::TLabel* Label19;
  vcl::TLabel* Label20;
  vcl::TLabel* Label21;
  vcl::TLabel* Label22;
  vcl::TLabel* Label23;
  vcl::TLabel* Label24;
  vcl::TLabel* Label25;
  vcl::TLabel* Label26;
  vcl::TLabel* Label10;
  vcl::TButton* Button4;   // Reconnect
  vcl::TButton* Button5;   // Select db
  vcl::TButton* Button6;   // Create db
  vcl::TButton* Button7;   // Drop db
  vcl::TButton* Button8;   // Change user
  vcl::TButton* Button9;   // Refresh
  vcl::TButton* Button11;  // Dump dbg info
  vcl::TButton* Button12;  // Kill
  vcl::TButton* Button13;  // Ping
  vcl::TButton* Button14;  // Shutdown
  vcl::TButton* Button20;  // Stat
  vcl::TButton* Button21;  // List processes
  vcl::TButton* Button16;  // Query - Store result
  vcl::TButton* Button17;  // Query - Use result
  vcl::TBevel* Bevel3;
  vcl::TLabel* Label37;
  vcl::TLabel* Label38;
  vcl::TLabel* Label39;
  vcl::TLabel* Label40;
  vcl::TLabel* Label41;
  vcl::TEdit* Edit7;   // SSL Key
  vcl::TEdit* Edit8;   // SSL Cert
  vcl::TEdit* Edit9;   // SSL CA
  vcl::TEdit* Edit10;  // SSL Capath
  vcl::TEdit* Edit11;  // SSL Cipher

  // "Result" tab.
  vcl::TBevel* Bevel2;
  vcl::TCheckBox* CheckBox5;  // EOF
  vcl::TCheckBox* CheckBox6;  // BOF
  vcl::TCheckBox* CheckBox7;  // Has Lengths
  vcl::TLabel* Label30;
  vcl::TLabel* Label31;
  vcl::TLabel* Label32;
  vcl::TLabel* Label33;
  vcl::TLabel* Label34;
  vcl::TLabel* Label35;
  vcl::TLabel* Label36;
  vcl::TLabel* Label42;
  vcl::TLabel* Label43;
  vcl::TSpinButton* SpinButton1;
  vcl::TButton* Button22;  // Field length
  vcl::TButton* Button23;  // Field value
  vcl::TButton* Button24;  // Field def
  vcl::TButton* Button25;  // First
  vcl::TButton* Button26;  // Prior
  vcl::TButton* Button27;  // Next
  vcl::TButton* Button28;  // Last
  vcl::TButton* Button3;   // Fetch Lengths
  vcl::TButton* Button29;  // Free Result

  // "Snapshoot" tab.
  vcl::TStringGrid* StringGrid1;
  vcl::TStringGrid* StringGrid2;

  // Connection panel.
  vcl::TPanel* Panel1;
  vcl::TPanel* Panel2;
  vcl::TLabel* Label1;
  vcl::TLabel* Label2;
  vcl::TLabel* Label3;
  vcl::TLabel* Label4;
  vcl::TLabel* Label5;
  vcl::TLabel* Label6;
  vcl::TEdit* Edit1;  // Server
  vcl::TEdit* Edit2;  // Port
  vcl::TEdit* Edit3;  // User name
  vcl::TEdit* Edit4;  // Password
  vcl::TEdit* Edit5;  // Unix socket
  vcl::TEdit* Edit6;  // Db
  vcl::TButton* Button1;       // Connect
  vcl::TCheckBox* CheckBox8;   // Use compression
  vcl::TCheckBox* CheckBox1;   // Use named pipes
  vcl::TCheckBox* CheckBox3;   // Try sockets
  vcl::TCheckBox* CheckBox2;   // Should reconnect
  vcl::TCheckBox* CheckBox4;   // Use ssl
  vcl::TButton* Button2;       // Disconnect

  // Window and client tab.
  void FormCreate(vcl::TObject* Sender);
  void FormDestroy(vcl::TObject* Sender);
  void Button1Click(vcl::TObject* Sender);
  void Button2Click(vcl::TObject* Sender);
  void Button4Click(vcl::TObject* Sender);
  void Button5Click(vcl::TObject* Sender);
  void Button6Click(vcl::TObject* Sender);
  void Button7Click(vcl::TObject* Sender);
  void Button8Click(vcl::TObject* Sender);
  void Button9Click(vcl::TObject* Sender);
  void Button11Click(vcl::TObject* Sender);
  void Button12Click(vcl::TObject* Sender);
  void Button13Click(vcl::TObject* Sender);
  void Button14Click(vcl::TObject* Sender);
  void Button20Click(vcl::TObject* Sender);
  void Button21Click(vcl::TObject* Sender);
  void Button16Click(vcl::TObject* Sender);
  void Button17Click(vcl::TObject* Sender);
  void CheckBox1MouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void CheckBox2MouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void CheckBox3MouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void CheckBox4MouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void CheckBox8MouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void TabSheet2Show(vcl::TObject* Sender);

  // Result and snapshot tabs.
  void TabSheet3Show(vcl::TObject* Sender);
  void TabSheet4Show(vcl::TObject* Sender);
  void Button22Click(vcl::TObject* Sender);
  void Button23Click(vcl::TObject* Sender);
  void Button24Click(vcl::TObject* Sender);
  void Button25Click(vcl::TObject* Sender);
  void Button26Click(vcl::TObject* Sender);
  void Button27Click(vcl::TObject* Sender);
  void Button28Click(vcl::TObject* Sender);
  void Button3Click(vcl::TObject* Sender);
  void Button29Click(vcl::TObject* Sender);
  void CheckBox5MouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void CheckBox6MouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void CheckBox7MouseUp(vcl::TObject* Sender, vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  void SpinButton1UpClick(vcl::TObject* Sender);
  void SpinButton1DownClick(vcl::TObject* Sender);
  // The window's client, for settings the window has no control for
  // (CompressLocal, say).
  wirecask::TMysqlClient& Client() { return *MysqlClient1; }

 private:
  // What a refresh does with an edit box that holds text the person typed and
  // "Connect" has not used yet.
  enum class TTypedText { Overwrite, Keep };

  void RefreshClientPanel();
  void RefreshClientPanel(TTypedText typed);
  void RefreshResultPanel();
  void ClearSnapshotGrids();

  // The result is declared first so that it is freed after the client.
  std::unique_ptr<wirecask::TMysqlResult> MysqlResult1;
  std::unique_ptr<wirecask::TMysqlClient> MysqlClient1;
};

extern TForm1* Form1;
