// Holding back the person's input while a call runs on the window's thread
// and the message loop goes on: nothing reaches a control until the call
// ends, and Escape asks for the call to end.
#pragma once

#include <functional>

#include <QObject>

namespace vcl {

// While it lives, the person's input to any window of the application
// (mouse, keys, wheel, shortcuts, context menus, closing a window) reaches
// no control: it is kept, in order, and delivered again once the event
// handler the hold was made in has ended (at once, when the hold goes, if
// no handler runs), so that none of it lands behind a message box the
// handler shows after its call. Escape is not kept: pressing it runs
// `onEscape`.
class TInputHold : public QObject {
 public:
  explicit TInputHold(std::function<void()> onEscape);
  ~TInputHold() override;
  TInputHold(const TInputHold&) = delete;
  TInputHold& operator=(const TInputHold&) = delete;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override;

 private:
  std::function<void()> FOnEscape;
};

// Delivers the input kept so far (the application does so after each
// outermost event handler).
void ReleaseHeldInput();

}  // namespace vcl
