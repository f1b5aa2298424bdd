// The screen's cursor: the one shown over every window of the application,
// and a guard that shows the wait cursor while a blocking call runs; the
// windows are painted before such a call.
#pragma once

#include <atomic>

namespace vcl {

enum class TCursor { crDefault, crHourGlass };

class TScreen {
 public:
  // The cursor set last; readable from any thread, so that a watcher can see
  // it while the one thread of the window is blocked.
  TCursor Cursor() const { return FCursor.load(); }
  // crDefault gives every control its own cursor back; any other cursor is
  // shown over all of them.
  void SetCursor(TCursor cursor);

 private:
  std::atomic<TCursor> FCursor = TCursor::crDefault;
};

extern TScreen* const Screen;

// Shows `cursor` on the screen while it lives, and puts the one before back
// when it goes, however the scope is left (a return or an error).
class TCursorGuard {
 public:
  explicit TCursorGuard(TCursor cursor = TCursor::crHourGlass);
  ~TCursorGuard();
  TCursorGuard(const TCursorGuard&) = delete;
  TCursorGuard& operator=(const TCursorGuard&) = delete;

 private:
  TCursor FBefore;
};

// Paints every shown window now and hands the result to the window system,
// without taking any input: what a box closed just before covered is not left
// on the screen while the one thread is blocked.
void PaintWindowsNow();

// Runs `call` under the wait cursor, after painting the windows, and returns
// what it returns; the cursor is back before the caller sees the result.
template <class F>
decltype(auto) WhileWaiting(F&& call) {
  TCursorGuard wait;
  PaintWindowsNow();
  return call();
}

}  // namespace vcl
