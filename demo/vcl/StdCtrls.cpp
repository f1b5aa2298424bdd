/*
 * Adapts Qt's label, line edit, push button and check box to the library's controls. The label
 * sets its tool tip to its full text when it is too narrow, checking again whenever text, size or
 * font changes. The check box can carry its box on the right and shrinks it to fit a low control;
 * IndicatorRect decides the place, and painting follows it.
 */
#include "StdCtrls.h"

#include <algorithm>

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace vcl {

TLabel::TLabel(QWidget* parent) : TControl<QLabel>(parent) {
  // Plain text shows a caption that looks like markup as it is written.
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setWordWrap(false);
}

void TLabel::SetCaption(const String& caption) {
  setText(ToQString(caption));
  if (FAutoSize) adjustSize();
  // A resize would refresh the hint by itself, but a new text can leave the size as it is.
  UpdateClipHint();
}

void TLabel::SetAutoSize(bool value) {
  FAutoSize = value;
  if (FAutoSize) adjustSize();
  UpdateClipHint();
}

void TLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  UpdateClipHint();
}

void TLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange) UpdateClipHint();
}

// Takes over the label's tool tip: one set from elsewhere is replaced or cleared at the next call.
void TLabel::UpdateClipHint() {
  const bool clipped = fontMetrics().horizontalAdvance(text()) > contentsRect().width();
  setToolTip(clipped ? text() : QString());
}

TEdit::TEdit(QWidget* parent) : TControl<QLineEdit>(parent) {}

TButton::TButton(QWidget* parent) : TControl<QPushButton>(parent) {
  // Otherwise a button in a dialog could become the one that Enter presses.
  setAutoDefault(false);
  QObject::connect(this, &QPushButton::clicked, this, [this] { detail::FireNotify(this, this, OnClick); });
}

TCheckBox::TCheckBox(QWidget* parent) : TControl<QCheckBox>(parent) {}

void TCheckBox::SetAlignment(TAlignment alignment) {
  FAlignment = alignment;
  update();
}

// The box is a square no larger than the style's own. With a style size of 13 in a control 100
// wide and 12 high, side is 10 and the top is 1; under taLeftJustify, left is 100 - 10 - 1 = 89.
QRect TCheckBox::IndicatorRect() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect natural = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  // A pixel clear above and below.
  const int side = std::max(1, std::min({natural.width(), natural.height(), height() - 2}));
  const int left = FAlignment == TAlignment::taLeftJustify ? width() - side - 1 : natural.left();
  return {left, (height() - side) / 2, side, side};
}

// The box where IndicatorRect says; the caption on the other side of it.
void TCheckBox::paintEvent(QPaintEvent* event) {
  QStyleOptionButton option;
  initStyleOption(&option);
  const QRect natural = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  const QRect indicator = IndicatorRect();
  // Qt can draw the control itself as long as the box keeps its usual side and size.
  if (FAlignment != TAlignment::taLeftJustify && indicator.size() == natural.size()) {
    QCheckBox::paintEvent(event);
    return;
  }
  QPainter painter(this);
  QStyleOptionButton box = option;
  box.rect = indicator;
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, this);
  // A box starting at 89 gives a text from 1 to 86, two pixels short of it; with the box on the
  // left, three pixels stay clear.
  const QRect textRect = FAlignment == TAlignment::taLeftJustify
                             ? QRect(1, 0, indicator.left() - 3, height())
                             : QRect(indicator.right() + 4, 0, width() - indicator.right() - 4, height());
  style()->drawItemText(&painter, textRect, Qt::AlignLeft | Qt::AlignVCenter, option.palette, isEnabled(), text(),
                        QPalette::WindowText);
}

void TCheckBox::mousePressEvent(QMouseEvent* event) {
  // The base class may ignore the press, for instance of the right button, so accepting comes
  // after it.
  QCheckBox::mousePressEvent(event);
  // Keep every button's press here, so that its release comes back to the box.
  event->accept();
}

}  // namespace vcl
