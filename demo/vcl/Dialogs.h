// The modal message box and input box, and their stand-ins for tests.
#pragma once

#include <functional>
#include <optional>

#include "SysUtils.h"

namespace vcl {

// Longest text an input box takes.
inline constexpr int InputBoxMaxLength = 255;

// Shows `text` with an OK button until it is closed.
void ShowMessage(const String& text);

// Asks for a text: `caption` is the title, `prompt` the line above the edit box,
// which starts with `defaultText` and takes at most InputBoxMaxLength characters;
// `masked` hides what is typed. Returns the edited text on OK, `defaultText` on Cancel.
String InputBox(const String& caption, const String& prompt, const String& defaultText, bool masked = false);

// The box that shows the message of an error that ended an event handler.
void ShowErrorMessage(const String& text);

struct TInputRequest {
  String Caption;
  String Prompt;
  String Default;
  bool Masked = false;
};

// Stand-ins for the boxes. An empty member keeps the real box; the message
// stand-in also receives the error messages. The input
// stand-in answers a request with a text (OK) or nothing (Cancel); a text is cut
// to InputBoxMaxLength characters as the edit box would.
struct TDialogHooks {
  std::function<void(const String& text)> Message;
  std::function<std::optional<String>(const TInputRequest& request)> Input;
};
void SetDialogHooks(TDialogHooks hooks);

}  // namespace vcl
