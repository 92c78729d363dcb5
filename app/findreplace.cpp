#include "app/findreplace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QUndoStack>
#include <QVBoxLayout>
#include <optional>
#include <string>
#include <utility>

#include "app/celltext.h"
#include "app/guarded.h"
#include "app/panelmodel.h"

namespace {

QString Count(size_t count, const char* one, const char* many) {
  return QString::number(count) + " " + (count == 1 ? one : many);
}

// "2 short names and 12 long names, in 5 files"
QString Summary(const TFindReplacePlan& plan) {
  QStringList names;
  if (plan.ShortNames > 0) names << Count(plan.ShortNames, "short name", "short names");
  if (plan.LongNames > 0) names << Count(plan.LongNames, "long name", "long names");
  return names.join(" and ") + ", in " + Count(plan.Files, "file", "files");
}

}  // namespace

TFindReplaceDialog::TFindReplaceDialog(TPanelModel* model, std::function<std::vector<size_t>()> selectedFiles,
                                       QWidget* parent)
    : QDialog(parent), model_(model), selectedFiles_(std::move(selectedFiles)) {
  setWindowTitle(tr("Find and Replace"));

  FindEdit = new QLineEdit;
  ReplaceEdit = new QLineEdit;
  FieldsBox = new QComboBox;
  FieldsBox->addItems({tr("Short and long names"), tr("Short names"), tr("Long names")});
  FieldsBox->setToolTip(tr("A new short name reaches every file holding the channel; "
                           "long names are replaced file by file"));
  RegexBox = new QCheckBox(tr("&Regular expression"));
  RegexBox->setToolTip(tr("RE2 syntax, as in a mapping's regex rows: \\1 to \\9 in the replacement stand for the "
                          "groups, \\0 for the whole match, and every match in a name is replaced"));
  MatchCaseBox = new QCheckBox(tr("Match &case"));
  MatchCaseBox->setChecked(true);
  MatchCaseBox->setToolTip(tr("For plain text; a regular expression matches case unless it begins with (?i)"));
  SelectedFilesBox = new QCheckBox(tr("Long names in the &selected files only"));
  SelectedFilesBox->setToolTip(tr("The files whose cells are selected in the table; short names change for "
                                  "every file all the same"));
  CountLabel = new QLabel;
  CountLabel->setWordWrap(true);
  CountLabel->setMinimumHeight(3 * fontMetrics().height());
  CountLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  auto* form = new QFormLayout;
  form->addRow(tr("&Find:"), FindEdit);
  form->addRow(tr("Replace &with:"), ReplaceEdit);
  form->addRow(tr("&In:"), FieldsBox);
  auto* matching = new QHBoxLayout;
  matching->addWidget(RegexBox);
  matching->addWidget(MatchCaseBox);
  matching->addStretch(1);
  form->addRow(QString(), matching);
  form->addRow(QString(), SelectedFilesBox);

  auto* buttons = new QDialogButtonBox;
  ReplaceButton = buttons->addButton(tr("Replace All"), QDialogButtonBox::ApplyRole);
  ReplaceButton->setDefault(true);
  buttons->addButton(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(ReplaceButton, &QPushButton::clicked, this, &TFindReplaceDialog::ReplaceAllClick);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(CountLabel);
  layout->addWidget(buttons);
  setMinimumWidth(460);

  connect(FindEdit, &QLineEdit::textChanged, this, &TFindReplaceDialog::InputChanged);
  connect(ReplaceEdit, &QLineEdit::textChanged, this, &TFindReplaceDialog::InputChanged);
  connect(FieldsBox, &QComboBox::currentIndexChanged, this, &TFindReplaceDialog::InputChanged);
  for (QCheckBox* box : {RegexBox, MatchCaseBox, SelectedFilesBox}) {
    connect(box, &QCheckBox::toggled, this, &TFindReplaceDialog::InputChanged);
  }
  // An edit in the table, an undo, or another panel changes what would be replaced.
  connect(model_, &QAbstractItemModel::dataChanged, this, &TFindReplaceDialog::Recount);
  connect(model_, &QAbstractItemModel::modelReset, this, &TFindReplaceDialog::Recount);
  connect(model_->UndoStack(), &QUndoStack::indexChanged, this, &TFindReplaceDialog::Recount);
  InputChanged();
}

TFindReplace TFindReplaceDialog::Request() const {
  TFindReplace request;
  // Typed text is UTF-8, as the names the table gives are once edited.
  request.Find = FindEdit->text().toStdString();
  request.Replacement = ReplaceEdit->text().toStdString();
  request.Regex = RegexBox->isChecked();
  request.MatchCase = MatchCaseBox->isChecked();
  request.ShortNames = FieldsBox->currentIndex() != kLongFields;
  request.LongNames = FieldsBox->currentIndex() != kShortFields;
  if (SelectedFilesBox->isChecked()) request.LongNameColumns = selectedFiles_();
  return request;
}

void TFindReplaceDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  Recount();
}

void TFindReplaceDialog::InputChanged() {
  replaced_.clear();
  // A pattern says (?i) itself; Match case would only hide that.
  MatchCaseBox->setEnabled(!RegexBox->isChecked());
  SelectedFilesBox->setEnabled(FieldsBox->currentIndex() != kShortFields);
  Recount();
}

void TFindReplaceDialog::ShowCount(const QString& text, bool error) {
  // The note on the last Replace All holds until anything else is edited or undone.
  if (model_->UndoStack()->index() != replacedAt_) replaced_.clear();
  CountLabel->setText(replaced_.isEmpty() ? text : replaced_ + "\n" + text);
  CountLabel->setStyleSheet(error ? QStringLiteral("color: #B00020") : QString());
}

void TFindReplaceDialog::Recount() {
  if (!isVisible()) return;
  ReplaceButton->setEnabled(false);
  ReplaceButton->setText(tr("Replace All"));
  const TFindReplace request = Request();
  if (request.Find.empty()) {
    ShowCount(tr("Type what to find."), false);
    return;
  }
  std::optional<TFindReplacePlan> plan;
  RunGuarded([&] { plan = PlanFindReplace(model_->Table(), request); },
             [&](const std::string& message) { ShowCount(DisplayText(message), true); });
  if (!plan) return;
  if (plan->Names() == 0) {
    const bool noFiles = request.LongNameColumns && request.LongNameColumns->empty();
    ShowCount(noFiles ? tr("No name matches. No file is selected: select cells in the columns of the files "
                           "whose long names should change.")
                      : tr("No name matches."),
              false);
    return;
  }
  ShowCount(tr("Replaces %1. Nothing changes until Replace All.").arg(Summary(*plan)), false);
  ReplaceButton->setText(plan->Names() == 1 ? tr("Replace 1 Name") : tr("Replace %1 Names").arg(plan->Names()));
  ReplaceButton->setEnabled(true);
}

void TFindReplaceDialog::ReplaceAllClick() {
  std::optional<TFindReplacePlan> plan;
  RunGuarded([&] { plan = PlanFindReplace(model_->Table(), Request()); },
             [&](const std::string& message) { ShowCount(DisplayText(message), true); });
  if (!plan || plan->Names() == 0) return;
  model_->ApplyFindReplace(*plan);
  replacedAt_ = model_->UndoStack()->index();
  replaced_ = tr("Replaced %1. Undo (Ctrl+Z) in the table puts them back; Save all saves them.").arg(Summary(*plan));
  Recount();
}
