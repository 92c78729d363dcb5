// The panel window's Find and Replace: text or a pattern over the short names, the long names
// or both, counted before anything changes. Replace All gives the names as one edit, which the
// table's Undo takes back and Save all saves like any other.
#pragma once

#include <QDialog>
#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

#include "batch/plan/findreplace.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TPanelModel;

class TFindReplaceDialog : public QDialog {
  Q_OBJECT

public:
  // The choices of FieldsBox, in its order.
  enum TFields : int { kBothFields = 0, kShortFields = 1, kLongFields = 2 };

  // Edits model, which must outlive the dialog; selectedFiles gives the table columns of the
  // files whose cells the user has selected.
  TFindReplaceDialog(TPanelModel* model, std::function<std::vector<size_t>()> selectedFiles,
                     QWidget* parent = nullptr);

  QLineEdit* FindEdit = nullptr;
  QLineEdit* ReplaceEdit = nullptr;
  QCheckBox* RegexBox = nullptr;
  QCheckBox* MatchCaseBox = nullptr;  // plain text only
  QComboBox* FieldsBox = nullptr;
  QCheckBox* SelectedFilesBox = nullptr;  // long names in the selected files only
  // How many names Replace All would change, or why it can change none.
  QLabel* CountLabel = nullptr;
  QPushButton* ReplaceButton = nullptr;

  // What the fields ask for.
  TFindReplace Request() const;
  // Counts again: the fields, the table or the selection changed. Only while shown.
  void Recount();
  // Gives the names that Recount counted, as counted now; shows errors, throws none.
  void ReplaceAllClick();

protected:
  void showEvent(QShowEvent* event) override;

private:
  void InputChanged();
  void ShowCount(const QString& text, bool error);

  TPanelModel* model_;
  std::function<std::vector<size_t>()> selectedFiles_;
  QString replaced_;     // what the last Replace All did, until the fields change
  int replacedAt_ = -1;  // the undo stack's index after it
};
