// Page control and its tab sheets.
#pragma once

#include <QShowEvent>
#include <QTabWidget>

#include "Controls.h"

namespace vcl {

class TTabSheet;

class TPageControl : public TControl<QTabWidget> {
 public:
  explicit TPageControl(QWidget* parent);
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* page);
  int PageCount() const { return count(); }
  TTabSheet* Pages(int index) const;
  // Where the pages lie: their bounds are kept there also while the control
  // is not shown, so that a page has its size before it is first shown.
  QRect PageRect() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

// A page of a page control. OnShow runs each time the page becomes visible:
// when it is chosen, and with its window when that is shown.
class TTabSheet : public TWinContainer<QWidget> {
 public:
  explicit TTabSheet(TPageControl* pageControl);
  String Caption() const { return FCaption; }
  void SetCaption(const String& caption);
  TPageControl* PageControl() const { return FPageControl; }

  TNotifyEvent OnShow;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TPageControl* FPageControl;
  String FCaption;
};

}  // namespace vcl
