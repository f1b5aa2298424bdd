// The application object, its message loop and error handling, and the form.
#pragma once

#include <memory>
#include <vector>

#include <QApplication>
#include <QCloseEvent>

#include "Controls.h"

namespace vcl {

using TBorderIcons = unsigned;
inline constexpr TBorderIcons biSystemMenu = 1;
inline constexpr TBorderIcons biMinimize = 2;
inline constexpr TBorderIcons biMaximize = 4;

// A top-level window. The derived class builds its designed controls in its
// constructor; AfterConstruction then fires OnCreate, and Free fires OnDestroy
// before the window and its controls are deleted.
class TForm : public TWinContainer<QWidget> {
 public:
  // Frame of a sizeable window: border on each side and the title bar.
  static constexpr int FrameWidth = 4;
  static constexpr int CaptionHeight = 19;

  TForm();
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  String Caption() const { return FromQString(windowTitle()); }
  void SetCaption(const String& caption) { setWindowTitle(ToQString(caption)); }
  // Outer size, frame and title bar included.
  void SetOuterSize(int width, int height);
  // The smallest outer size a person can give the window.
  void SetMinOuterSize(int width, int height);
  int ClientWidth() const { return width(); }
  int ClientHeight() const { return height(); }
  void SetBorderIcons(TBorderIcons icons);
  void SetFont(const String& family, int points);

  void Show();
  void Close() { close(); }

  void AfterConstruction();
  void Free();
  bool Destroying() const { return FDestroying; }

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

 private:
  bool FDestroying = false;
};

class TApplication {
 public:
  TApplication();
  ~TApplication();

  // Starts the toolkit; `argc` and `argv` must outlive the application.
  void Initialize(int& argc, char** argv);
  bool Initialized() const { return FApp != nullptr; }

  // Creates a form of class T; the first one created is the main form.
  template <class T>
  void CreateForm(T*& reference) {
    T* form = new T();
    reference = form;
    FForms.push_back(form);
    if (FMainForm == nullptr) FMainForm = form;
    form->AfterConstruction();
  }
  TForm* MainForm() const { return FMainForm; }

  // Shows the main form and runs the message loop until it is closed; then
  // finalizes.
  void Run();
  // Frees the forms still open, the last created first, then stops the toolkit.
  void Finalize();

  // Runs `handler`; an error that ends it is shown with its message. After
  // the outermost handler, the input held back while it ran is delivered.
  void Dispatch(const std::function<void()>& handler);
  // Whether an event handler runs.
  bool Dispatching() const { return FDispatching > 0; }
  void ShowException(const std::exception& error);

  const String& Title() const { return FTitle; }
  void SetTitle(const String& title) { FTitle = title; }

 private:
  friend class TForm;
  void RemoveForm(TForm* form);

  std::unique_ptr<QApplication> FApp;
  std::vector<TForm*> FForms;
  TForm* FMainForm = nullptr;
  String FTitle;
  int FDispatching = 0;  // handlers running, one inside another
};

extern TApplication* const Application;

// A form of class T outside the application's list (the caller frees it with Free).
template <class T>
T* NewForm() {
  T* form = new T();
  form->AfterConstruction();
  return form;
}

}  // namespace vcl
