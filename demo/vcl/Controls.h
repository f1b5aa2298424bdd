// The base of every control of the window layer: bounds, alignment, colours,
// hints, enabled state, and the events shared by all controls.
#pragma once

#include <functional>

#include <QMouseEvent>
#include <QResizeEvent>
#include <QString>
#include <QWidget>

#include "SysUtils.h"

namespace vcl {

class TObject {
 public:
  virtual ~TObject() = default;
};

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TColor { clDefault, clBtnFace, clBtnHighlight, clInfoBk, clWindow };
enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum class TAlignment { taLeftJustify, taRightJustify };

// The edges of its parent a control keeps its distances to when the parent is
// resized; anchored to both edges of a direction, it grows with the parent.
using TAnchors = unsigned;
inline constexpr TAnchors akLeft = 1;
inline constexpr TAnchors akTop = 2;
inline constexpr TAnchors akRight = 4;
inline constexpr TAnchors akBottom = 8;

using TShiftState = unsigned;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;
inline constexpr TShiftState ssLeft = 8;
inline constexpr TShiftState ssRight = 16;
inline constexpr TShiftState ssMiddle = 32;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

// Texts cross into the toolkit as UTF-8.
QString ToQString(const String& text);
String FromQString(const QString& text);

// Runs an event handler of `control` through the application object: an error
// raised inside ends the handler and is shown; nothing runs while the control's
// form is being destroyed.
void DispatchEvent(QWidget* control, const std::function<void()>& handler);

namespace detail {
void SetAlign(QWidget* control, TAlign align);
TAlign AlignOf(const QWidget* control);
// Places the aligned children of `container` inside its contents rectangle:
// top, bottom, left and right ones in creation order, then the client one;
// then the anchored ones, after the parent's growth since they were anchored.
void AlignChildren(QWidget* container);
// Anchors `control` at its present bounds in its parent's present size.
void SetAnchors(QWidget* control, TAnchors anchors);
void SetColor(QWidget* control, TColor color);
void FireMouseUp(QWidget* control, TObject* sender, const TMouseEvent& handler, QMouseEvent* event);
void FireNotify(QWidget* control, TObject* sender, const TNotifyEvent& handler);
}  // namespace detail

// A control of toolkit class `QtBase`.
template <class QtBase>
class TControl : public QtBase, public TObject {
 public:
  explicit TControl(QWidget* parent) : QtBase(parent) {}

  void SetBounds(int left, int top, int width, int height) { this->setGeometry(left, top, width, height); }
  int Left() const { return this->x(); }
  int Top() const { return this->y(); }
  int Width() const { return this->width(); }
  int Height() const { return this->height(); }

  TAlign Align() const { return detail::AlignOf(this); }
  void SetAlign(TAlign align) { detail::SetAlign(this, align); }
  // Set once the control and its parent have their designed bounds.
  void SetAnchors(TAnchors anchors) { detail::SetAnchors(this, anchors); }

  // The control's own flag (a control inside a disabled one keeps it).
  bool Enabled() const { return !this->testAttribute(Qt::WA_Disabled); }
  void SetEnabled(bool value) { this->setEnabled(value); }

  void SetHint(const String& hint) { this->setToolTip(ToQString(hint)); }
  String Hint() const { return FromQString(this->toolTip()); }
  void SetColor(TColor color) { detail::SetColor(this, color); }

  // Any mouse button released over the control.
  TMouseEvent OnMouseUp;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    QtBase::mouseReleaseEvent(event);
    detail::FireMouseUp(this, this, OnMouseUp, event);
  }
};

// A control that aligns its children (form, panel, tab sheet).
template <class QtBase>
class TWinContainer : public TControl<QtBase> {
 public:
  using TControl<QtBase>::TControl;

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QtBase::resizeEvent(event);
    detail::AlignChildren(this);
  }
};

}  // namespace vcl
