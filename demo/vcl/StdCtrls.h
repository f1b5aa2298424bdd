// Standard controls: label, edit box, button, check box.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Controls.h"

namespace vcl {

// A label of fixed size whose caption does not fit shows the whole caption as
// its tool tip (labels have no hint of their own).
class TLabel : public TControl<QLabel> {
 public:
  explicit TLabel(QWidget* parent);
  String Caption() const { return FromQString(text()); }
  void SetCaption(const String& caption);
  // With automatic sizing the label takes the size of its caption.
  void SetAutoSize(bool value);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void UpdateClipHint();

  bool FAutoSize = true;
};

class TEdit : public TControl<QLineEdit> {
 public:
  explicit TEdit(QWidget* parent);
  String Text() const { return FromQString(text()); }
  void SetText(const String& value) { setText(ToQString(value)); }
  // True once the person has edited the text; writing the text clears it.
  bool Modified() const { return isModified(); }
  void SetModified(bool value) { setModified(value); }
  // A non-zero character masks every character of the text.
  void SetPasswordChar(char mask) { setEchoMode(mask != 0 ? QLineEdit::Password : QLineEdit::Normal); }
  bool Masked() const { return echoMode() == QLineEdit::Password; }
  void SetMaxLength(int length) { setMaxLength(length > 0 ? length : 32767); }
  // A read-only box shows its text and lets it be selected, not edited.
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool value) { setReadOnly(value); }
};

class TButton : public TControl<QPushButton> {
 public:
  explicit TButton(QWidget* parent);
  String Caption() const { return FromQString(text()); }
  void SetCaption(const String& caption) { setText(ToQString(caption)); }
  // Presses the button as a click would (nothing when it is disabled).
  void Click() { click(); }

  TNotifyEvent OnClick;
};

// A check box whose whole surface takes the mouse. Its handlers run on mouse
// releases (OnMouseUp, after the box has toggled); a tick changed with the
// keyboard runs none.
class TCheckBox : public TControl<QCheckBox> {
 public:
  explicit TCheckBox(QWidget* parent);
  String Caption() const { return FromQString(text()); }
  void SetCaption(const String& caption) { setText(ToQString(caption)); }
  bool Checked() const { return isChecked(); }
  void SetChecked(bool value) { setChecked(value); }
  // taLeftJustify puts the caption on the left of the box.
  void SetAlignment(TAlignment alignment);
  // Where the box's mark is drawn: the style's size, made smaller when the
  // control is not high enough, so that boxes stacked closely stay apart.
  QRect IndicatorRect() const;

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  TAlignment FAlignment = TAlignment::taRightJustify;
};

}  // namespace vcl
