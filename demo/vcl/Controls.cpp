/*
 * Does the layout, colouring and event work behind the control templates. Alignment and anchors
 * are stored as dynamic properties on the widget itself, so these functions take plain QWidget
 * pointers and need no knowledge of the control's class. When a container is resized,
 * AlignChildren hands its free rectangle to the aligned children edge by edge, then moves the
 * anchored ones by the parent's growth. Handlers that are set run through DispatchEvent rather
 * than being called directly.
 */
#include "Controls.h"

#include <algorithm>

#include <QApplication>
#include <QPalette>

namespace vcl {

// The length is passed along, so a zero byte inside the text does not end it. Bytes that are not
// valid UTF-8 become replacement characters and do not survive a round trip.
QString ToQString(const String& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

String FromQString(const QString& text) { return text.toUtf8().toStdString(); }

namespace detail {

namespace {
const char* const AlignProperty = "vclAlign";
const char* const AnchorsProperty = "vclAnchors";
const char* const AnchoredBoundsProperty = "vclAnchoredBounds";
const char* const AnchoredInProperty = "vclAnchoredIn";

// An anchored control's bounds in its parent's present size.
void FollowAnchors(QWidget* control) {
  // Works from the bounds saved by SetAnchors, not the present ones, so repeated resizes add up no
  // error. A control 100 wide, anchored left and right in a parent of 400, is 160 wide at 460, 0
  // at 250, and 100 again at 400.
  const QVariant anchorsValue = control->property(AnchorsProperty);
  if (!anchorsValue.isValid()) return;
  const auto anchors = static_cast<TAnchors>(anchorsValue.toUInt());
  QRect bounds = control->property(AnchoredBoundsProperty).toRect();
  const QSize designed = control->property(AnchoredInProperty).toSize();
  const QSize now = control->parentWidget()->size();
  const int grownX = now.width() - designed.width();
  const int grownY = now.height() - designed.height();
  if (anchors & akRight) {
    // Anchored to the right edge alone, the control keeps its width and moves: left 300 in a
    // parent of 400 becomes 360 at 460.
    if (anchors & akLeft) bounds.setWidth(std::max(0, bounds.width() + grownX));
    else bounds.moveLeft(bounds.left() + grownX);
  }
  if (anchors & akBottom) {
    if (anchors & akTop) bounds.setHeight(std::max(0, bounds.height() + grownY));
    else bounds.moveTop(bounds.top() + grownY);
  }
  control->setGeometry(bounds);
}
}  // namespace

void SetAnchors(QWidget* control, TAnchors anchors) {
  // Without a parent there is no size to measure growth from, so nothing is stored.
  if (control->parentWidget() == nullptr) return;
  control->setProperty(AnchorsProperty, anchors);
  // Bounds changed after this call are lost at the parent's next layout unless the anchors are set
  // again.
  control->setProperty(AnchoredBoundsProperty, control->geometry());
  control->setProperty(AnchoredInProperty, control->parentWidget()->size());
}

void SetAlign(QWidget* control, TAlign align) {
  control->setProperty(AlignProperty, static_cast<int>(align));
  // The siblings must be laid out again too, since the space left for them has changed.
  if (control->parentWidget() != nullptr) AlignChildren(control->parentWidget());
}

TAlign AlignOf(const QWidget* control) {
  const QVariant value = control->property(AlignProperty);
  return value.isValid() ? static_cast<TAlign>(value.toInt()) : TAlign::alNone;
}

// Visibility is not checked, so a hidden aligned child still takes up its strip.
void AlignChildren(QWidget* container) {
  QRect free = container->contentsRect();
  const auto children = container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  // The order of passes decides who gets the corners: top and bottom strips span the full width,
  // and left and right ones share the height that remains.
  for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    for (QWidget* child : children) {
      if (AlignOf(child) != pass) continue;
      const int w = child->width();
      const int h = child->height();
      switch (pass) {
        case TAlign::alTop:
          child->setGeometry(free.left(), free.top(), free.width(), h);
          free.setTop(free.top() + h);
          break;
        case TAlign::alBottom:
          // QRect::bottom() is top + height - 1, hence the + 1. With free rows 0 to 99 and h = 20,
          // the child starts at row 80 and the free area then ends at row 79.
          child->setGeometry(free.left(), free.bottom() + 1 - h, free.width(), h);
          free.setBottom(free.bottom() - h);
          break;
        case TAlign::alLeft:
          child->setGeometry(free.left(), free.top(), w, free.height());
          free.setLeft(free.left() + w);
          break;
        case TAlign::alRight:
          child->setGeometry(free.right() + 1 - w, free.top(), w, free.height());
          free.setRight(free.right() - w);
          break;
        case TAlign::alClient:
          // The free area is not reduced here, so several client children would lie on top of each
          // other.
          child->setGeometry(free);
          break;
        case TAlign::alNone:
          break;
      }
    }
  }
  for (QWidget* child : children) {
    if (AlignOf(child) == TAlign::alNone) FollowAnchors(child);
  }
}

void SetColor(QWidget* control, TColor color) {
  if (color == TColor::clDefault) {
    control->setAutoFillBackground(false);
    control->setPalette(QPalette());
    return;
  }
  // The colour is looked up once, at this call; a later change of the application palette does not
  // reach it.
  const QPalette system = QApplication::palette();
  QColor value;
  switch (color) {
    case TColor::clBtnFace: value = system.color(QPalette::Button); break;
    case TColor::clBtnHighlight: value = system.color(QPalette::Light); break;
    case TColor::clInfoBk: value = system.color(QPalette::ToolTipBase); break;
    case TColor::clWindow: value = system.color(QPalette::Base); break;
    case TColor::clDefault: break;
  }
  QPalette palette = control->palette();
  palette.setColor(control->backgroundRole(), value);
  control->setPalette(palette);
  // Without this a plain child widget shows its parent's background and the palette entry has no
  // effect.
  control->setAutoFillBackground(true);
}

void FireMouseUp(QWidget* control, TObject* sender, const TMouseEvent& handler, QMouseEvent* event) {
  if (!handler) return;
  const QPoint at = event->position().toPoint();
  // Qt sends the release to the control where the button was pressed, even if the pointer has left
  // it; such a release fires nothing.
  if (!control->rect().contains(at)) return;
  TMouseButton button = TMouseButton::mbLeft;
  if (event->button() == Qt::RightButton) button = TMouseButton::mbRight;
  else if (event->button() == Qt::MiddleButton) button = TMouseButton::mbMiddle;
  TShiftState shift = 0;
  const Qt::KeyboardModifiers keys = event->modifiers();
  if (keys & Qt::ShiftModifier) shift |= ssShift;
  if (keys & Qt::AltModifier) shift |= ssAlt;
  if (keys & Qt::ControlModifier) shift |= ssCtrl;
  // The buttons still held after this release.
  const Qt::MouseButtons held = event->buttons();
  // Releasing the left button with Ctrl and the right button still down gives ssCtrl + ssRight, 4
  // + 16 = 20.
  if (held & Qt::LeftButton) shift |= ssLeft;
  if (held & Qt::RightButton) shift |= ssRight;
  if (held & Qt::MiddleButton) shift |= ssMiddle;
  DispatchEvent(control, [&] { handler(sender, button, shift, at.x(), at.y()); });
}

void FireNotify(QWidget* control, TObject* sender, const TNotifyEvent& handler) {
  if (!handler) return;
  DispatchEvent(control, [&] { handler(sender); });
}

}  // namespace detail
}  // namespace vcl
