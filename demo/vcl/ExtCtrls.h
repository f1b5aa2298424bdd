// Panels, bevels and the spin button.
#pragma once

#include <QFrame>
#include <QToolButton>

#include "Controls.h"

namespace vcl {

enum class TPanelBevel { bvNone, bvLowered, bvRaised };

class TPanel : public TWinContainer<QFrame> {
 public:
  explicit TPanel(QWidget* parent);
  void SetBevelOuter(TPanelBevel bevel);
};

enum class TBevelShape { bsBox, bsFrame };

// A frame drawn under the controls beside it; it takes no mouse input.
class TBevel : public TControl<QFrame> {
 public:
  explicit TBevel(QWidget* parent);
  void SetShape(TBevelShape shape);
};

// A pair of arrows, up above down.
class TSpinButton : public TControl<QWidget> {
 public:
  explicit TSpinButton(QWidget* parent);
  QToolButton* UpButton() const { return FUp; }
  QToolButton* DownButton() const { return FDown; }

  TNotifyEvent OnUpClick;
  TNotifyEvent OnDownClick;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QToolButton* FUp;
  QToolButton* FDown;
};

}  // namespace vcl
