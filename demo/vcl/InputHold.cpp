#include "InputHold.h"

#include <memory>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>

#include "Forms.h"

namespace vcl {

namespace {

struct THeldEvent {
  QPointer<QObject> Target;
  std::unique_ptr<QEvent> Event;
};

std::vector<THeldEvent>& Held() {
  static std::vector<THeldEvent> held;
  return held;
}

bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

bool IsEscape(const QEvent* event) {
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
  return static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Escape;
}

}  // namespace

TInputHold::TInputHold(std::function<void()> onEscape) : FOnEscape(std::move(onEscape)) {
  QCoreApplication::instance()->installEventFilter(this);
}

TInputHold::~TInputHold() {
  QCoreApplication::instance()->removeEventFilter(this);
  if (!Application->Dispatching()) ReleaseHeldInput();
}

// Real input reaches a window first and its controls after; input sent to
// a control straight away (as tests do) is met there.
bool TInputHold::eventFilter(QObject* target, QEvent* event) {
  if (!target->isWidgetType() && !target->isWindowType() && event->type() != QEvent::Shortcut) return false;
  if (!IsInput(event->type())) return false;
  if (IsEscape(event)) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (key->type() == QEvent::KeyPress && !key->isAutoRepeat() && FOnEscape) FOnEscape();
    return true;
  }
  Held().push_back({QPointer<QObject>(target), std::unique_ptr<QEvent>(event->clone())});
  return true;
}

void ReleaseHeldInput() {
  std::vector<THeldEvent> held = std::move(Held());
  Held().clear();
  for (THeldEvent& h : held) {
    if (h.Target) QCoreApplication::postEvent(h.Target, h.Event.release());
  }
}

}  // namespace vcl
