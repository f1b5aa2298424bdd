// The demo program: the application object, the main window, the message loop.
#include "Unit1.h"

int main(int argc, char** argv) {
  vcl::Application->Initialize(argc, argv);
  vcl::Application->SetTitle(wirecask::TMysqlClient::HasSsl() ? "Wirecask" : "wirecask-plain");
  vcl::Application->CreateForm(Form1);
  vcl::Application->Run();
  return 0;
}
