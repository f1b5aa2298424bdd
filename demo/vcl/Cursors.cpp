/*
 * Keeps at most one entry of its own on Qt's override cursor stack, and repaints the visible
 * windows ahead of a blocking call.
 */
#include "Cursors.h"

#include <QApplication>
#include <QCursor>
#include <QWidget>

namespace vcl {

namespace {
TScreen TheScreen;
}

TScreen* const Screen = &TheScreen;

void TScreen::SetCursor(TCursor cursor) {
  FCursor = cursor;
  // Before the application object exists the value is only recorded.
  if (QApplication::instance() == nullptr) return;
  if (cursor == TCursor::crDefault) {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    return;
  }
  const QCursor shape(Qt::WaitCursor);
  if (QApplication::overrideCursor() != nullptr) QApplication::changeOverrideCursor(shape);
  else QApplication::setOverrideCursor(shape);
}

void PaintWindowsNow() {
  if (QApplication::instance() == nullptr) return;
  bool painted = false;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    window->repaint();
    painted = true;
  }
  // Sends what was painted (and the closing of the box) to the window system.
  if (painted) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// FBefore is read before the new cursor is set, so an inner guard puts back the outer one's
// hourglass and only the outermost restores the default.
TCursorGuard::TCursorGuard(TCursor cursor) : FBefore(Screen->Cursor()) { Screen->SetCursor(cursor); }

TCursorGuard::~TCursorGuard() { Screen->SetCursor(FBefore); }

}  // namespace vcl
