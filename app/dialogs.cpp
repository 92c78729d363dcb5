#include "app/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

std::optional<QString> TQtDialogs::OpenFileName(QWidget* parent) {
  const QString fileName = QFileDialog::getOpenFileName(parent);
  if (fileName.isEmpty()) return std::nullopt;
  return fileName;
}

void TQtDialogs::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
  // Messages carry file names and keyword values, which must show as typed, not as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool TQtDialogs::Confirm(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, QApplication::applicationDisplayName(), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}
