#include "app/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <functional>

namespace {

// Runs check on the modal dialog once it is up and closes the dialog if check did not, so
// the test never waits for a user, not even when a check fails.
void WhenModalDialogIsUp(std::function<void(QWidget&)> check) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, [poll, check] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    check(*dialog);
    if (dialog->isVisible()) dialog->close();
  });
  poll->start(10);
}

TEST(TQtDialogsTest, MessageIsAModalBoxWithOneOkButtonShowingPlainText) {
  const QString text = "<b>$P1N</b> is not bold";
  bool checked = false;
  WhenModalDialogIsUp([&](QWidget& dialog) {
    auto* box = qobject_cast<QMessageBox*>(&dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), text);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_TRUE(box->isModal());
    checked = true;
    box->button(QMessageBox::Ok)->click();
  });
  TQtDialogs().ShowMessage(nullptr, text);
  EXPECT_TRUE(checked);
}

TEST(TQtDialogsTest, CancelledOpenDialogGivesNoFileName) {
  bool checked = false;
  WhenModalDialogIsUp([&](QWidget& dialog) {
    auto* fileDialog = qobject_cast<QFileDialog*>(&dialog);
    ASSERT_NE(fileDialog, nullptr);
    EXPECT_EQ(fileDialog->fileMode(), QFileDialog::ExistingFiles);
    checked = true;
    fileDialog->reject();
  });
  EXPECT_TRUE(TQtDialogs().OpenFileNames(nullptr).isEmpty());
  EXPECT_TRUE(checked);
}

// The results of Save all stay readable and can be taken elsewhere whole.
TEST(TQtDialogsTest, ResultsAreReadOnlyAndCopiedWhole) {
  const QString text = "1 saved, 0 unchanged, 1 not saved\n\na.fcs: Error : disk full\nb.fcs: Saved";
  bool checked = false;
  WhenModalDialogIsUp([&](QWidget& dialog) {
    auto* list = dialog.findChild<QPlainTextEdit*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->toPlainText(), text);
    EXPECT_TRUE(list->isReadOnly());
    QPushButton* copy = nullptr;
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
      if (button->text() == "Copy") copy = button;
    }
    ASSERT_NE(copy, nullptr);
    QGuiApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    checked = true;
  });
  TQtDialogs().ShowResults(nullptr, "Save all", text);
  EXPECT_TRUE(checked);
}

}  // namespace
