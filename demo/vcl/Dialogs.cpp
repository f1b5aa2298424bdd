/*
 * Shows modal message and input boxes, or hands their content to hooks when these are installed,
 * so that a program can run with nobody at the screen. Each call looks at the one shared hooks
 * object first and builds a box only if the matching hook is empty.
 */
#include "Dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "Controls.h"
#include "Forms.h"

namespace vcl {

namespace {

TDialogHooks& Hooks() {
  static TDialogHooks hooks;
  return hooks;
}

QString DialogTitle() { return ToQString(Application->Title()); }

// Returns no value on Cancel, which keeps it apart from an empty text confirmed with OK. The
// dialog is on the stack and owns its child widgets.
std::optional<String> RunInputDialog(const TInputRequest& request) {
  QDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(ToQString(request.Caption));
  auto* layout = new QVBoxLayout(&dialog);
  auto* prompt = new QLabel(ToQString(request.Prompt), &dialog);
  // Keeps Qt from reading markup in the text as formatting.
  prompt->setTextFormat(Qt::PlainText);
  auto* edit = new QLineEdit(ToQString(request.Default), &dialog);
  edit->setMaxLength(InputBoxMaxLength);
  if (request.Masked) edit->setEchoMode(QLineEdit::Password);
  edit->selectAll();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(prompt);
  layout->addWidget(edit);
  layout->addWidget(buttons);
  dialog.setMinimumWidth(300);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return FromQString(edit->text());
}

}  // namespace

void ShowMessage(const String& text) {
  if (Hooks().Message) {
    Hooks().Message(text);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, DialogTitle(), ToQString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void ShowErrorMessage(const String& text) {
  // Errors go to the same hook as ordinary messages, so the hook cannot tell them apart.
  if (Hooks().Message) {
    Hooks().Message(text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, DialogTitle(), ToQString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

String InputBox(const String& caption, const String& prompt, const String& defaultText, bool masked) {
  const TInputRequest request{caption, prompt, defaultText, masked};
  std::optional<String> answer = Hooks().Input ? Hooks().Input(request) : RunInputDialog(request);
  // A cancelled box gives the default back uncut, even when it is longer than the limit.
  if (!answer) return defaultText;
  // The edit box's limit counts characters, not bytes.
  const QString text = ToQString(*answer);
  return text.size() > InputBoxMaxLength ? FromQString(text.left(InputBoxMaxLength)) : *answer;
}

// Replaces both hooks together; one left empty brings its real box back.
void SetDialogHooks(TDialogHooks hooks) { Hooks() = std::move(hooks); }

}  // namespace vcl
