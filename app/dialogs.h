// The window's ways of asking and telling the user. Both block in a modal loop, so the
// window reaches them only through this interface: the program uses TQtDialogs, tests a
// stand-in that answers at once.
#pragma once

#include <QString>
#include <optional>

class QWidget;

class TDialogs {
public:
  virtual ~TDialogs() = default;
  // The full path of the file the user chose to open; nullopt when the user cancelled.
  virtual std::optional<QString> OpenFileName(QWidget* parent) = 0;
  // A modal box showing text, with one OK button; returns when the user has closed it.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
  // A modal question with Yes and No; true when the user chose Yes.
  virtual bool Confirm(QWidget* parent, const QString& question) = 0;
};

// The platform's own file-open dialog (no filter, no title of its own, no initial folder)
// and message box.
class TQtDialogs : public TDialogs {
public:
  std::optional<QString> OpenFileName(QWidget* parent) override;
  void ShowMessage(QWidget* parent, const QString& text) override;
  bool Confirm(QWidget* parent, const QString& question) override;
};
