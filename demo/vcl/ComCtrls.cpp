#include "ComCtrls.h"

namespace vcl {

TPageControl::TPageControl(QWidget* parent) : TControl<QTabWidget>(parent) {
  setDocumentMode(false);
  setUsesScrollButtons(true);
}

TTabSheet* TPageControl::ActivePage() const { return dynamic_cast<TTabSheet*>(currentWidget()); }

void TPageControl::SetActivePage(TTabSheet* page) { setCurrentWidget(page); }

TTabSheet* TPageControl::Pages(int index) const { return dynamic_cast<TTabSheet*>(widget(index)); }

TTabSheet::TTabSheet(TPageControl* pageControl) : TWinContainer<QWidget>(nullptr), FPageControl(pageControl) {
  pageControl->addTab(this, QString());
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
