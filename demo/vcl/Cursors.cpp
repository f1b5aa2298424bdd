#include "Cursors.h"

#include <QApplication>
#include <QCursor>

namespace vcl {

namespace {
TScreen TheScreen;
}

TScreen* const Screen = &TheScreen;

void TScreen::SetCursor(TCursor cursor) {
  FCursor = cursor;
  if (QApplication::instance() == nullptr) return;
  if (cursor == TCursor::crDefault) {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    return;
  }
  const QCursor shape(Qt::WaitCursor);
  if (QApplication::overrideCursor() != nullptr) QApplication::changeOverrideCursor(shape);
  else QApplication::setOverrideCursor(shape);
}

TCursorGuard::TCursorGuard(TCursor cursor) : FBefore(Screen->Cursor()) { Screen->SetCursor(cursor); }

TCursorGuard::~TCursorGuard() { Screen->SetCursor(FBefore); }

}  // namespace vcl
