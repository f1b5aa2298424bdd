// Greeting and login answers: protocol versions, short greetings, server
// capabilities, authentication switches (at login and at a change of user),
// error packets instead of a greeting or an OK, the database selected after
// login, and reconnection with a fresh greeting.
#include "harness.h"

using namespace wirecask;
using namespace wirecask::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input;
  if (!ParseInput(data, size, input)) return 0;
  TSession session(input, false);
  TMysqlClient& c = session.Client();
  const uint8_t mode = input.Mode();
  // Accounts of the test server: none, old-style and newer password.
  switch (mode & 3) {
    case 0: c.SetPassword(""); break;
    case 1: c.SetUser("wc_old"); c.SetPassword("oldpass"); break;
    case 2: c.SetUser("wc_new"); c.SetPassword("newpass"); break;
    default: c.SetDb(""); break;
  }
  if (mode & 4) c.SetConnectTimeout(1);
  c.Connect();
  ExerciseClient(c);
  if (mode & 8) {
    if ((mode & 3) == 1)
      c.ChangeUser(FuzzUser, "", FuzzDb);
    else
      c.ChangeUser("wc_old", "oldpass", "");
    ExerciseClient(c);
  }
  c.Ping();
  ExerciseClient(c);
  if (mode & 16) {
    c.Close();
    c.Connect();  // a second login, from the next turns
    ExerciseClient(c);
  }
  return 0;
}
