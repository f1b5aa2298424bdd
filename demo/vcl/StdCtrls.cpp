#include "StdCtrls.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace vcl {

TLabel::TLabel(QWidget* parent) : TControl<QLabel>(parent) {
  setTextFormat(Qt::PlainText);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setWordWrap(false);
}

void TLabel::SetCaption(const String& caption) {
  setText(ToQString(caption));
  if (FAutoSize) adjustSize();
}

void TLabel::SetAutoSize(bool value) {
  FAutoSize = value;
  if (FAutoSize) adjustSize();
}

TEdit::TEdit(QWidget* parent) : TControl<QLineEdit>(parent) {}

TButton::TButton(QWidget* parent) : TControl<QPushButton>(parent) {
  setAutoDefault(false);
  QObject::connect(this, &QPushButton::clicked, this, [this] { detail::FireNotify(this, this, OnClick); });
}

TCheckBox::TCheckBox(QWidget* parent) : TControl<QCheckBox>(parent) {}

void TCheckBox::SetAlignment(TAlignment alignment) {
  FAlignment = alignment;
  update();
}

// The caption on the left: caption at the left edge, box at the right edge.
void TCheckBox::paintEvent(QPaintEvent* event) {
  if (FAlignment != TAlignment::taLeftJustify) {
    QCheckBox::paintEvent(event);
    return;
  }
  QStyleOptionButton option;
  initStyleOption(&option);
  QPainter painter(this);
  const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  QStyleOptionButton box = option;
  box.rect = QRect(width() - indicator.width() - 1, (height() - indicator.height()) / 2, indicator.width(),
                   indicator.height());
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, this);
  const QRect textRect(1, 0, box.rect.left() - 3, height());
  style()->drawItemText(&painter, textRect, Qt::AlignLeft | Qt::AlignVCenter, option.palette, isEnabled(), text(),
                        QPalette::WindowText);
}

void TCheckBox::mousePressEvent(QMouseEvent* event) {
  QCheckBox::mousePressEvent(event);
  // Keep every button's press here, so that its release comes back to the box.
  event->accept();
}

}  // namespace vcl
