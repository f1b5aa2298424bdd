#include "Forms.h"

#include <QFont>

#include "Dialogs.h"
#include "InputHold.h"

namespace vcl {

namespace {
TApplication TheApplication;
}

TApplication* const Application = &TheApplication;

void DispatchEvent(QWidget* control, const std::function<void()>& handler) {
  if (const auto* form = dynamic_cast<const TForm*>(control->window()); form != nullptr && form->Destroying()) {
    return;
  }
  Application->Dispatch(handler);
}

// TForm

TForm::TForm() : TWinContainer<QWidget>(nullptr) { SetBorderIcons(biSystemMenu | biMinimize | biMaximize); }

TForm::~TForm() {
  // The controls go while this form still tells that it is being destroyed,
  // so that no handler runs on their way out.
  FDestroying = true;
  hide();
  // Left to the base destructor, the children would go when this object is no longer a TForm, and
  // the cast in DispatchEvent would find no flag to check.
  const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* child : children) delete child;
}

void TForm::SetOuterSize(int width, int height) {
  // With a 4-pixel border and a 19-pixel title bar, an outer size of 400 by 300 leaves 392 by 273
  // inside.
  resize(width - 2 * FrameWidth, height - CaptionHeight - 2 * FrameWidth);
}

void TForm::SetMinOuterSize(int width, int height) {
  setMinimumSize(width - 2 * FrameWidth, height - CaptionHeight - 2 * FrameWidth);
}

void TForm::SetBorderIcons(TBorderIcons icons) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (icons & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (icons & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
  if (icons & biMaximize) flags |= Qt::WindowMaximizeButtonHint;
  setWindowFlags(flags);
}

void TForm::SetFont(const String& family, int points) {
  const QString name = ToQString(family);
  // The usual stand-ins where the named face is missing.
  QFont::insertSubstitutions(name, {"Microsoft Sans Serif", "Liberation Sans", "DejaVu Sans", "Arial"});
  QFont font(name);
  font.setPointSize(points);
  setFont(font);
}

void TForm::Show() {
  show();
  activateWindow();
}

void TForm::AfterConstruction() { detail::FireNotify(this, this, OnCreate); }

void TForm::Free() {
  Application->RemoveForm(this);
  // An error in the handler is shown by Dispatch, and the deletion below still takes place.
  if (OnDestroy) Application->Dispatch([this] { OnDestroy(this); });
  FDestroying = true;
  delete this;
}

// TApplication

TApplication::TApplication() = default;

TApplication::~TApplication() { Finalize(); }

void TApplication::Initialize(int& argc, char** argv) {
  if (FApp == nullptr && QApplication::instance() == nullptr) FApp = std::make_unique<QApplication>(argc, argv);
}

void TApplication::Run() {
  if (FMainForm != nullptr) {
    FMainForm->Show();
    QApplication::exec();
  }
  Finalize();
}

// Each Free takes its form out of FForms through RemoveForm, which is what ends the loop. The
// widgets must be gone before the QApplication is; a second call finds nothing left to do.
void TApplication::Finalize() {
  while (!FForms.empty()) FForms.back()->Free();
  FMainForm = nullptr;
  FApp.reset();
}

void TApplication::RemoveForm(TForm* form) {
  std::erase(FForms, form);
  if (FMainForm == form) FMainForm = nullptr;
}

void TApplication::Dispatch(const std::function<void()>& handler) {
  ++FDispatching;
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(error);
  }
  if (--FDispatching == 0) ReleaseHeldInput();
}

void TApplication::ShowException(const std::exception& error) {
  const auto* own = dynamic_cast<const Exception*>(&error);
  ShowErrorMessage(own != nullptr ? own->Message() : String(error.what()));
}

}  // namespace vcl
