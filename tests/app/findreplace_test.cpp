// Find and Replace in the panel window, headless: what it counts before anything changes, a
// pattern, a selection, the edits it makes undone with Ctrl+Z in the table and saved by
// Save all, and a pattern RE2 refuses.
#include "app/findreplace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <QUndoStack>
#include <memory>

#include "app/panelmodel.h"
#include "app/panelwindow.h"
#include "batch/plan/paneltable.h"
#include "fcs/fcs.h"
#include "tests/app/fakedialogs.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/panelfixture.h"

namespace {

using namespace testsupport;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::pair<std::string, std::string> NamesOf(const std::string& path, int parIndex) {
  TFCStream stream(path, 0, false);
  const TDataSet& dataSet = *stream.DataSets.at(0);
  return {dataSet.GetParShortName(parIndex), dataSet.GetParLongName(parIndex)};
}

class TFindReplaceWindowTest : public ::testing::Test {
protected:
  // Three runs of one panel, the third without FL2-A; no name differs, so none is suggested.
  TFindReplaceWindowTest() {
    files_ = {dir_.Write("run1.fcs", Run({{"FSC-A", ""}, {"FL1-A", "CD3 FITC"}, {"FL2-A", "CD8 PE"}})),
              dir_.Write("run2.fcs", Run({{"FSC-A", ""}, {"FL1-A", "CD3 FITC"}, {"FL2-A", "CD8 PE"}})),
              dir_.Write("run3.fcs", Run({{"FSC-A", ""}, {"FL1-A", "CD3 FITC"}}))};
    auto dialogs = std::make_unique<TFakeDialogs>();
    dialogs_ = dialogs.get();
    window_ = std::make_unique<TPanelWindow>(std::move(dialogs), (dir_.Path() / "journals").string());
    window_->LoadPaths(files_);
    dialog_ = window_->FindReplace;
  }

  static std::string Run(const std::vector<TPanelParameter>& names) { return NamedDataset(names, 2).Build(); }

  int Row(const std::string& channel) const { return static_cast<int>(RowOf(window_->Table(), channel)); }
  QModelIndex Cell(const std::string& channel, int column) const { return window_->Model->index(Row(channel), column); }
  std::string Text(const std::string& channel, int column) const {
    return Cell(channel, column).data().toString().toStdString();
  }
  bool Bold(const std::string& channel, int column) const {
    return Cell(channel, column).data(Qt::FontRole).value<QFont>().bold();
  }
  std::string Count() const { return dialog_->CountLabel->text().toStdString(); }

  void Ask(const QString& find, const QString& replacement, bool regex, TFindReplaceDialog::TFields fields) {
    dialog_->FindEdit->setText(find);
    dialog_->ReplaceEdit->setText(replacement);
    dialog_->RegexBox->setChecked(regex);
    dialog_->FieldsBox->setCurrentIndex(fields);
  }

  // Selects the cell of channel in each of the file columns, and nothing else.
  void SelectFiles(const std::string& channel, const std::vector<size_t>& fileColumns) {
    QItemSelectionModel* selection = window_->NameView->selectionModel();
    selection->clearSelection();
    for (const size_t column : fileColumns) {
      const QModelIndex cell = window_->Sorted->mapFromSource(Cell(channel, TPanelModel::ModelColumn(column)));
      selection->select(cell, QItemSelectionModel::Select);
    }
  }

  void ShowActive() {
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    window_->FileView->setFocus();
  }

  TTempDir dir_;
  std::vector<std::string> files_;
  TFakeDialogs* dialogs_ = nullptr;  // owned by the window
  std::unique_ptr<TPanelWindow> window_;
  TFindReplaceDialog* dialog_ = nullptr;  // owned by the window
};

TEST_F(TFindReplaceWindowTest, EditMenuOpensItWithCtrlH) {
  EXPECT_EQ(window_->FindReplaceAction->shortcut(), QKeySequence("Ctrl+H"));
  EXPECT_EQ(window_->UndoEditAction->shortcut(), QKeySequence(QKeySequence::Undo));
  QMenu* edit = nullptr;
  for (QAction* menu : window_->menuBar()->actions()) {
    if (menu->text() == "&Edit") edit = menu->menu();
  }
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->actions().contains(window_->FindReplaceAction));
  EXPECT_TRUE(edit->actions().contains(window_->UndoEditAction));

  ShowActive();
  EXPECT_FALSE(dialog_->isVisible());
  QTest::keyClick(window_->FileView, Qt::Key_H, Qt::ControlModifier);
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_EQ(Count(), "Type what to find.");
  EXPECT_FALSE(dialog_->ReplaceButton->isEnabled());
}

// A pattern with group references: counted first with nothing changed, then replaced in every
// file as one edit that Ctrl+Z in the table takes back whole, and that Save all saves.
TEST_F(TFindReplaceWindowTest, PatternIsCountedThenReplacedUndoneAndSaved) {
  window_->FindReplaceClick();
  Ask("^CD(\\d+) (\\w+)$", "\\2 CD\\1", true, TFindReplaceDialog::kLongFields);
  EXPECT_EQ(Count(), "Replaces 5 long names, in 3 files. Nothing changes until Replace All.");
  EXPECT_EQ(dialog_->ReplaceButton->text(), "Replace 5 Names");
  EXPECT_FALSE(dialog_->MatchCaseBox->isEnabled());
  EXPECT_EQ(Text("FL1-A", TPanelModel::ModelColumn(0)), "CD3 FITC");

  dialog_->ReplaceButton->click();
  for (size_t column = 0; column < 3; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Text("FL1-A", TPanelModel::ModelColumn(column)), "FITC CD3");
    EXPECT_TRUE(Bold("FL1-A", TPanelModel::ModelColumn(column)));
  }
  EXPECT_EQ(Text("FL2-A", TPanelModel::ModelColumn(1)), "PE CD8");
  EXPECT_EQ(Text("FL1-A", TPanelModel::kNewLongColumn), "FITC CD3");
  EXPECT_THAT(Count(), HasSubstr("Replaced 5 long names, in 3 files."));
  EXPECT_THAT(Count(), HasSubstr("No name matches."));
  EXPECT_EQ(window_->Model->UndoStack()->count(), 1);

  ShowActive();
  QTest::keyClick(window_->FileView, Qt::Key_Z, Qt::ControlModifier);
  for (size_t column = 0; column < 3; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Text("FL1-A", TPanelModel::ModelColumn(column)), "CD3 FITC");
    EXPECT_FALSE(Bold("FL1-A", TPanelModel::ModelColumn(column)));
  }
  EXPECT_EQ(Text("FL1-A", TPanelModel::kNewLongColumn), "");
  EXPECT_EQ(Count(), "Replaces 5 long names, in 3 files. Nothing changes until Replace All.");

  QTest::keyClick(window_->FileView, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Text("FL2-A", TPanelModel::ModelColumn(0)), "PE CD8");
  dialogs_->Confirmations = {true};
  window_->SaveAllClick();
  EXPECT_EQ(NamesOf(files_[0], 1), std::make_pair(std::string("FL1-A"), std::string("FITC CD3")));
  EXPECT_EQ(NamesOf(files_[1], 2), std::make_pair(std::string("FL2-A"), std::string("PE CD8")));
  EXPECT_EQ(NamesOf(files_[2], 1), std::make_pair(std::string("FL1-A"), std::string("FITC CD3")));
  // Saved, the names are the files' own: nothing is left to undo in the table.
  EXPECT_EQ(window_->Model->UndoStack()->count(), 0);
  EXPECT_FALSE(Bold("FL1-A", TPanelModel::ModelColumn(0)));
}

// Long names change in the selected files only; a short name changes for every file all the
// same, since a new short name is the channel's.
TEST_F(TFindReplaceWindowTest, SelectionLimitsLongNamesButShortNamesReachEveryFile) {
  window_->FindReplaceClick();
  dialog_->SelectedFilesBox->setChecked(true);
  SelectFiles("FL1-A", {1});
  Ask("FITC", "BB515", false, TFindReplaceDialog::kBothFields);
  EXPECT_EQ(Count(), "Replaces 1 long name, in 1 file. Nothing changes until Replace All.");
  dialog_->ReplaceButton->click();
  EXPECT_EQ(Text("FL1-A", TPanelModel::ModelColumn(0)), "CD3 FITC");
  EXPECT_EQ(Text("FL1-A", TPanelModel::ModelColumn(1)), "CD3 BB515");
  EXPECT_EQ(Text("FL1-A", TPanelModel::kNewLongColumn), "");

  // A selection in the channel column holds no file.
  window_->NameView->selectionModel()->select(window_->Sorted->mapFromSource(Cell("FL1-A", 0)),
                                              QItemSelectionModel::ClearAndSelect);
  Ask("CD", "cd", false, TFindReplaceDialog::kLongFields);
  EXPECT_THAT(Count(), HasSubstr("No file is selected"));
  EXPECT_FALSE(dialog_->ReplaceButton->isEnabled());

  SelectFiles("FSC-A", {2});
  Ask("FL1", "BL1", false, TFindReplaceDialog::kBothFields);
  EXPECT_EQ(Count(), "Replaces 1 short name, in 3 files. Nothing changes until Replace All.");
  dialog_->ReplaceButton->click();
  EXPECT_EQ(Text("FL1-A", TPanelModel::kNewShortColumn), "BL1-A");
  EXPECT_EQ(window_->Model->UndoStack()->count(), 2);

  dialogs_->Confirmations = {true};
  window_->SaveAllClick();
  EXPECT_EQ(NamesOf(files_[0], 1), std::make_pair(std::string("BL1-A"), std::string("CD3 FITC")));
  EXPECT_EQ(NamesOf(files_[1], 1), std::make_pair(std::string("BL1-A"), std::string("CD3 BB515")));
  EXPECT_EQ(NamesOf(files_[2], 1), std::make_pair(std::string("BL1-A"), std::string("CD3 FITC")));
}

TEST_F(TFindReplaceWindowTest, BadPatternShowsRe2sReasonAndChangesNothing) {
  window_->FindReplaceClick();
  Ask("CD(3", "x", true, TFindReplaceDialog::kBothFields);
  EXPECT_EQ(Count(), "the pattern \"CD(3\" is no regular expression: missing ): CD(3");
  EXPECT_FALSE(dialog_->ReplaceButton->isEnabled());
  dialog_->ReplaceAllClick();
  EXPECT_EQ(window_->Model->UndoStack()->count(), 0);
  EXPECT_THAT(dialogs_->Messages, IsEmpty());

  // The same text is plain text once the box is unticked: nothing holds it.
  dialog_->RegexBox->setChecked(false);
  EXPECT_EQ(Count(), "No name matches.");
  dialog_->RegexBox->setChecked(true);
  dialog_->FindEdit->setText("CD(3)");
  dialog_->ReplaceEdit->setText("\\2");
  EXPECT_THAT(Count(), HasSubstr("does not fit the pattern"));
  EXPECT_EQ(Text("FL1-A", TPanelModel::ModelColumn(0)), "CD3 FITC");
}

// An edit in the table while the dialog is open is counted with the rest.
TEST_F(TFindReplaceWindowTest, CountFollowsEditsInTheTable) {
  window_->FindReplaceClick();
  Ask("BV421", "BB700", false, TFindReplaceDialog::kLongFields);
  EXPECT_EQ(Count(), "No name matches.");
  ASSERT_TRUE(window_->Model->setData(Cell("FL2-A", TPanelModel::kNewLongColumn), "CD8 BV421"));
  EXPECT_EQ(Count(), "Replaces 2 long names, in 2 files. Nothing changes until Replace All.");
  window_->Model->UndoStack()->undo();
  EXPECT_EQ(Count(), "No name matches.");
}

}  // namespace
