#include "ComCtrls.h"

#include <QStyle>
#include <QStyleOptionTabWidgetFrame>

namespace vcl {

TPageControl::TPageControl(QWidget* parent) : TControl<QTabWidget>(parent) {
  setDocumentMode(false);
  setUsesScrollButtons(true);
}

TTabSheet* TPageControl::ActivePage() const { return dynamic_cast<TTabSheet*>(currentWidget()); }

void TPageControl::SetActivePage(TTabSheet* page) { setCurrentWidget(page); }

TTabSheet* TPageControl::Pages(int index) const { return dynamic_cast<TTabSheet*>(widget(index)); }

QRect TPageControl::PageRect() const {
  QStyleOptionTabWidgetFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
  return {QPoint(0, 0), contents.size()};
}

void TPageControl::resizeEvent(QResizeEvent* event) {
  QTabWidget::resizeEvent(event);
  const QRect page = PageRect();
  // A page not shown would only hear of its new size when it is shown.
  for (int i = 0; i < count(); ++i) {
    widget(i)->setGeometry(page);
    detail::AlignChildren(widget(i));
  }
}

TTabSheet::TTabSheet(TPageControl* pageControl) : TWinContainer<QWidget>(nullptr), FPageControl(pageControl) {
  pageControl->addTab(this, QString());
  setGeometry(pageControl->PageRect());
}

void TTabSheet::SetCaption(const String& caption) {
  FCaption = caption;
  const int index = FPageControl->indexOf(this);
  if (index >= 0) FPageControl->setTabText(index, ToQString(caption));
}

void TTabSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window restored from its icon shows its pages again: not a new showing.
  if (!event->spontaneous()) detail::FireNotify(this, this, OnShow);
}

}  // namespace vcl
