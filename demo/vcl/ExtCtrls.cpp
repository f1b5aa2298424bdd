/*
 * Draws panels and bevels as QFrame styles and gives a spin button two arrow buttons. The spin
 * button passes its inner buttons' clicks on to its own notify events and shares its height out
 * between them at each resize.
 */
#include "ExtCtrls.h"

namespace vcl {

TPanel::TPanel(QWidget* parent) : TWinContainer<QFrame>(parent) { SetBevelOuter(TPanelBevel::bvRaised); }

void TPanel::SetBevelOuter(TPanelBevel bevel) {
  switch (bevel) {
    case TPanelBevel::bvNone: setFrameStyle(QFrame::NoFrame); break;
    case TPanelBevel::bvLowered: setFrameStyle(QFrame::Panel | QFrame::Sunken); break;
    case TPanelBevel::bvRaised: setFrameStyle(QFrame::Panel | QFrame::Raised); break;
  }
  setLineWidth(1);
  // The frame takes room from the inside of the panel, so the children are aligned again once both
  // style and line width are set.
  detail::AlignChildren(this);
}

TBevel::TBevel(QWidget* parent) : TControl<QFrame>(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  SetShape(TBevelShape::bsBox);
  lower();
}

void TBevel::SetShape(TBevelShape shape) {
  setFrameStyle((shape == TBevelShape::bsBox ? QFrame::Box : QFrame::StyledPanel) | QFrame::Sunken);
}

TSpinButton::TSpinButton(QWidget* parent)
    : TControl<QWidget>(parent), FUp(new QToolButton(this)), FDown(new QToolButton(this)) {
  FUp->setArrowType(Qt::UpArrow);
  FDown->setArrowType(Qt::DownArrow);
  for (QToolButton* arrow : {FUp, FDown}) {
    arrow->setFocusPolicy(Qt::NoFocus);
    arrow->setIconSize(QSize(5, 3));
  }
  QObject::connect(FUp, &QToolButton::clicked, this, [this] { detail::FireNotify(this, this, OnUpClick); });
  QObject::connect(FDown, &QToolButton::clicked, this, [this] { detail::FireNotify(this, this, OnDownClick); });
}

void TSpinButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The lower arrow takes the odd pixel: a height of 25 gives 12 above and 13 below.
  const int upper = height() / 2;
  FUp->setGeometry(0, 0, width(), upper);
  FDown->setGeometry(0, upper, width(), height() - upper);
}

}  // namespace vcl
