#include "app/panelwindow.h"

#include <algorithm>
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTabWidget>
#include <QClipboard>
#include <QGuiApplication>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <utility>

#include "app/background.h"
#include "app/celltext.h"
#include "app/elidingheader.h"
#include "app/filenames.h"
#include "app/findreplace.h"
#include "app/guarded.h"
#include "app/keywordmodel.h"
#include "app/logo.h"
#include "app/panelmodel.h"
#include "batch/run/repairrun.h"
#include "fcs/os/file.h"
#include "fcs/model/findings.h"
#include "app/provenancesetting.h"
#include "app/repairtext.h"
#include "app/workspacepane.h"
#include "batch/journal/journal.h"
#include "batch/journal/journalfolder.h"
#include "batch/names/vocabulary.h"
#include "batch/plan/keywordtable.h"
#include "batch/plan/mapping.h"
#include "batch/plan/panelexport.h"
#include "batch/plan/paneltable.h"
#include "batch/run/applyrun.h"
#include "batch/run/manifest.h"
#include "batch/run/undorun.h"
#include "batch/run/verifychecks.h"
#include "batch/run/verifyrows.h"
#include "batch/text/errors.h"
#include "batch/workspace/workspacefile.h"
#include "fcs/os/file.h"
#include "fcs/save/save.h"

namespace fs = std::filesystem;

namespace {

// The first columns of the model: the channel and its two shared new names.
constexpr int kNameColumnCount = 3;
constexpr int kChannelWidth = 110;
constexpr int kNewShortWidth = 130;
constexpr int kNewLongWidth = 170;
constexpr int kFileColumnWidth = 150;
QString Plural(size_t count, const char* one, const char* many) {
  return QString::number(count) + " " + (count == 1 ? one : many);
}

// The outcome of every file, a line each, the files not reached included: first those that
// need the user's attention, then the saved ones, then the unchanged, each in file order.
// check's findings of the file at path; none when it cannot be read for them.
TFileFindings FindingsOfFile(const std::string& path, TSystem& system) {
  try {
    if (const std::unique_ptr<TFile> file = TFile::OpenRead(path, system)) return FindingsOf(*file);
  } catch (const std::exception&) {
  }
  return {};
}

QString ResultsText(const std::vector<std::string>& paths, const std::vector<std::optional<TFileResult>>& results,
                    const QString& notReached) {
  QStringList attention;
  QStringList saved;
  QStringList unchanged;
  TRunTally tally;
  bool withoutProvenance = false;
  for (size_t i = 0; i < paths.size(); ++i) {
    const QString path = DisplayText(paths[i]);
    if (!results[i]) {
      attention << path + ": " + notReached;
      continue;
    }
    tally.Add(*results[i]);
    withoutProvenance = withoutProvenance || (results[i]->IsSaved() &&
                                              results[i]->Provenance == TProvenanceOutcome::OlderVersion);
    // Not durable is saved, yet needs the user's attention: a crash could undo it.
    QStringList& lines = results[i]->Outcome == TFileOutcome::Saved       ? saved
                         : results[i]->Outcome == TFileOutcome::Unchanged ? unchanged
                                                                         : attention;
    for (const std::string& message : results[i]->Messages) lines << path + ": " + DisplayText(message);
    std::string outcome = OutcomeText(*results[i]);
    if (results[i]->IsSaved() && !results[i]->Fingerprints.empty()) {
      outcome += "; " + EventsUnchangedText(results[i]->Fingerprints);
    }
    lines << path + ": " + DisplayText(outcome);
  }
  QString summary = DisplayText(tally.Summary(paths.size()));
  if (withoutProvenance) summary += "\n" + DisplayText(OlderVersionText());
  return summary + "\n\n" + (attention + saved + unchanged).join('\n');
}

// Every row of a check, as ResultsText lists a run: what needs the user's attention first,
// then the files verified, each in order, under the summary.
QString VerifyText(const std::vector<TVerifyRow>& rows, bool cancelled) {
  QStringList attention;
  QStringList verified;
  for (const TVerifyRow& row : rows) {
    QStringList& lines = row.Kind == TVerifyKind::Verified ? verified : attention;
    lines << DisplayText(VerifyLine(row));
    for (const std::string& detail : row.Details) lines << "  " + DisplayText(detail);
  }
  const QString summary = DisplayText(VerifySummary(rows)) + (cancelled ? QObject::tr("; stopped: Verify was cancelled") : QString());
  return summary + "\n\n" + (attention + verified).join('\n');
}

}  // namespace

template <class Handler>
void TPanelWindow::RunGuarded(Handler&& handler) noexcept {
  ::RunGuarded(handler, [this](const std::string& message) { ShowError(message); });
}

TPanelWindow::TPanelWindow(std::unique_ptr<TDialogs> dialogs, std::string journalFolder, QWidget* parent)
    : QMainWindow(parent), dialogs_(std::move(dialogs)), journalFolder_(std::move(journalFolder)) {
  setWindowTitle("Tolvink");
  setWindowIcon(QPixmap::fromImage(MakeIcon(64)));
  setAcceptDrops(true);
  resize(1180, 720);
  Model = new TPanelModel(TPanelTable(TPanel{}), this);
  CreateActions();
  CreateViews();
  workspaceTimer_ = new QTimer(this);
  workspaceTimer_->setSingleShot(true);
  workspaceTimer_->setInterval(500);
  connect(workspaceTimer_, &QTimer::timeout, this, [this] {
    // Not over the data a running save or reading holds: once it is done.
    if (BackgroundWorkRunning()) {
      workspaceTimer_->start();
    } else {
      RefreshWorkspaces();
    }
  });
  const auto namesChanged = [this] {
    if (!workspaces_.empty()) workspaceTimer_->start();
  };
  connect(Model, &QAbstractItemModel::dataChanged, this, namesChanged);
  connect(Model, &QAbstractItemModel::modelReset, this, namesChanged);
  findReplace_ = std::make_unique<TFindReplaceDialog>(Model, [this] { return SelectedFileColumns(); }, this);
  FindReplace = findReplace_.get();
  connect(NameView->selectionModel(), &QItemSelectionModel::selectionChanged, FindReplace,
          &TFindReplaceDialog::Recount);
}

TPanelWindow::~TPanelWindow() = default;

std::string TPanelWindow::DefaultJournalFolder() {
  try {
    return JournalFolder();
  } catch (const std::exception&) {
    // No HOME: Qt's own idea of the data folder, so that Save all still has a journal.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return FileSystemName(data + "/journals");
  }
}

const TPanelTable& TPanelWindow::Table() const { return Model->Table(); }

void TPanelWindow::CreateActions() {
  OpenAction = new QAction(tr("&Open..."), this);
  OpenAction->setShortcut(QKeySequence::Open);
  connect(OpenAction, &QAction::triggered, this, &TPanelWindow::OpenClick);
  OpenFolderAction = new QAction(tr("Open &Folder..."), this);
  OpenFolderAction->setShortcut(QKeySequence(tr("Ctrl+Shift+O")));
  connect(OpenFolderAction, &QAction::triggered, this, &TPanelWindow::OpenFolderClick);
  AddWorkspaceAction = new QAction(tr("Add &Workspace..."), this);
  AddWorkspaceAction->setToolTip(tr("A FlowJo workspace or Gating-ML file whose references follow Save all"));
  connect(AddWorkspaceAction, &QAction::triggered, this, &TPanelWindow::AddWorkspaceClick);
  RemoveWorkspacesAction = new QAction(tr("&Remove Workspaces"), this);
  RemoveWorkspacesAction->setEnabled(false);
  connect(RemoveWorkspacesAction, &QAction::triggered, this, &TPanelWindow::RemoveWorkspacesClick);
  SaveAllAction = new QAction(tr("&Save all"), this);
  SaveAllAction->setShortcut(QKeySequence::Save);
  connect(SaveAllAction, &QAction::triggered, this, &TPanelWindow::SaveAllClick);
  // Not Ctrl+Z: that undoes typing in a cell, and this rewrites files.
  UndoAction = new QAction(tr("&Undo last save"), this);
  UndoAction->setShortcut(QKeySequence(tr("Ctrl+Alt+Z")));
  connect(UndoAction, &QAction::triggered, this, &TPanelWindow::UndoLastSaveClick);
  UndoJournalAction = new QAction(tr("Undo a &journal..."), this);
  connect(UndoJournalAction, &QAction::triggered, this, &TPanelWindow::UndoJournalClick);
  RepairAction = new QAction(tr("&Repair selected files..."), this);
  connect(RepairAction, &QAction::triggered, this, &TPanelWindow::RepairSelectedClick);
  ExportAction = new QAction(tr("&Export mapping..."), this);
  ExportAction->setShortcut(QKeySequence(tr("Ctrl+E")));
  connect(ExportAction, &QAction::triggered, this, &TPanelWindow::ExportMappingClick);
  ImportAction = new QAction(tr("&Import mapping..."), this);
  ImportAction->setShortcut(QKeySequence(tr("Ctrl+I")));
  connect(ImportAction, &QAction::triggered, this, &TPanelWindow::ImportMappingClick);
  VerifyAction = new QAction(tr("&Verify..."), this);
  connect(VerifyAction, &QAction::triggered, this, &TPanelWindow::VerifyClick);
  ExportPanelAction = new QAction(tr("Export &panel..."), this);
  connect(ExportPanelAction, &QAction::triggered, this, &TPanelWindow::ExportPanelClick);
  SaveKeywordsAction = new QAction(tr("&Save all keywords"), this);
  connect(SaveKeywordsAction, &QAction::triggered, this, &TPanelWindow::SaveKeywordsClick);
  PasteColumnAction = new QAction(tr("&Paste column"), this);
  PasteColumnAction->setShortcut(QKeySequence(tr("Ctrl+Shift+V")));
  connect(PasteColumnAction, &QAction::triggered, this, &TPanelWindow::PasteColumnClick);
  ExportSheetAction = new QAction(tr("E&xport sheet..."), this);
  connect(ExportSheetAction, &QAction::triggered, this, &TPanelWindow::ExportSheetClick);
  ImportSheetAction = new QAction(tr("I&mport sheet..."), this);
  connect(ImportSheetAction, &QAction::triggered, this, &TPanelWindow::ImportSheetClick);
  auto* closeAction = new QAction(tr("&Close"), this);
  closeAction->setShortcut(QKeySequence::Close);
  connect(closeAction, &QAction::triggered, this, &QWidget::close);

  QMenu* fileMenu = menuBar()->addMenu(tr("&File"));
  fileMenu->addActions({OpenAction, OpenFolderAction});
  fileMenu->addSeparator();
  fileMenu->addActions({AddWorkspaceAction, RemoveWorkspacesAction});
  fileMenu->addSeparator();
  fileMenu->addActions({SaveAllAction, UndoAction, UndoJournalAction});
  fileMenu->addSeparator();
  fileMenu->addAction(RepairAction);
  fileMenu->addSeparator();
  fileMenu->addAction(ExportPanelAction);
  fileMenu->addSeparator();
  fileMenu->addAction(closeAction);
  // Ctrl+Z in a cell being typed in undoes the typing: the cell's editor takes the key first.
  UndoEditAction = Model->UndoStack()->createUndoAction(this, tr("&Undo"));
  UndoEditAction->setShortcut(QKeySequence::Undo);
  RedoEditAction = Model->UndoStack()->createRedoAction(this, tr("&Redo"));
  // Both usual keys, whichever the desktop's own is.
  RedoEditAction->setShortcuts({QKeySequence(tr("Ctrl+Shift+Z")), QKeySequence(tr("Ctrl+Y"))});
  FindReplaceAction = new QAction(tr("&Find and Replace..."), this);
  FindReplaceAction->setShortcut(QKeySequence(tr("Ctrl+H")));
  connect(FindReplaceAction, &QAction::triggered, this, &TPanelWindow::FindReplaceClick);
  QMenu* editMenu = menuBar()->addMenu(tr("&Edit"));
  editMenu->addActions({UndoEditAction, RedoEditAction});
  editMenu->addSeparator();
  editMenu->addAction(FindReplaceAction);
  QMenu* mappingMenu = menuBar()->addMenu(tr("&Mapping"));
  mappingMenu->addActions({ExportAction, ImportAction});
  mappingMenu->addSeparator();
  mappingMenu->addAction(VerifyAction);
  QMenu* keywordsMenu = menuBar()->addMenu(tr("&Keywords"));
  keywordsMenu->addActions({SaveKeywordsAction, UndoAction, PasteColumnAction});
  keywordsMenu->addSeparator();
  keywordsMenu->addActions({ExportSheetAction, ImportSheetAction});
  QMenu* optionsMenu = menuBar()->addMenu(tr("O&ptions"));
  ProvenanceActions = AddProvenanceActions(*optionsMenu, *this, *dialogs_);

  QToolBar* buttons = addToolBar(tr("Actions"));
  buttons->setMovable(false);
  buttons->setToolButtonStyle(Qt::ToolButtonTextOnly);
  buttons->addActions({OpenAction, OpenFolderAction, AddWorkspaceAction});
  buttons->addSeparator();
  buttons->addActions({SaveAllAction, UndoAction});
  buttons->addSeparator();
  buttons->addActions({ExportAction, ImportAction});
  for (QAction* action : buttons->actions()) {
    if (!action->shortcut().isEmpty()) {
      action->setToolTip(action->text().remove('&').remove("...") + " (" +
                         action->shortcut().toString(QKeySequence::NativeText) + ")");
    }
  }
}

void TPanelWindow::CreateViews() {
  Sorted = new QSortFilterProxyModel(this);
  Sorted->setSourceModel(Model);
  Sorted->setSortRole(Qt::DisplayRole);
  Sorted->setSortCaseSensitivity(Qt::CaseInsensitive);

  NameView = new QTableView;
  FileView = new QTableView;
  FileView->setHorizontalHeader(new TElidingHeader(Qt::Horizontal, FileView));
  for (QTableView* view : {NameView, FileView}) {
    view->setModel(Sorted);
    // The panel's own order (the largest group's channels first) until the user sorts; a
    // third click on a heading brings it back.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view->horizontalHeader()->setSortIndicatorClearable(true);
    view->setSortingEnabled(true);
    view->verticalHeader()->hide();
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Both views keep a horizontal bar, so their rows stay level at the bottom too.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->horizontalHeader()->setHighlightSections(false);
    // No per-row measuring: a panel of thousands of rows and files must scroll smoothly.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One line per channel; a long name is cut in its middle, where names of one study
    // differ least, and is whole in the tooltip.
    view->setWordWrap(false);
    view->setTextElideMode(Qt::ElideMiddle);
    view->horizontalHeader()->setTextElideMode(Qt::ElideMiddle);
  }
  // One selection and one scroll position for both views, as if they were one table.
  FileView->setSelectionModel(NameView->selectionModel());
  NameView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(FileView->verticalScrollBar(), &QScrollBar::valueChanged, NameView->verticalScrollBar(),
          &QScrollBar::setValue);
  connect(NameView->verticalScrollBar(), &QScrollBar::valueChanged, FileView->verticalScrollBar(),
          &QScrollBar::setValue);
  FileView->horizontalHeader()->setDefaultSectionSize(kFileColumnWidth);
  connect(Model, &QAbstractItemModel::modelReset, this, &TPanelWindow::SplitColumns);

  auto* tables = new QHBoxLayout;
  tables->setSpacing(0);
  tables->addWidget(NameView);
  tables->addWidget(FileView, 1);

  Notes = new QPlainTextEdit;
  Notes->setReadOnly(true);
  Notes->setMaximumHeight(110);
  Notes->hide();

  auto* names = new QWidget;
  auto* layout = new QVBoxLayout(names);
  layout->addLayout(tables, 1);
  layout->addWidget(Notes);
  layout->addWidget(CreateWorkspaceBox());
  layout->addWidget(CreateLegend());

  Keywords = new TKeywordModel(this);
  KeywordView = new QTableView;
  KeywordView->setModel(Keywords);
  KeywordView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  KeywordView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
  KeywordView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  KeywordView->setWordWrap(false);
  auto* keywordButtons = new QToolBar;
  keywordButtons->setToolButtonStyle(Qt::ToolButtonTextOnly);
  keywordButtons->addActions({SaveKeywordsAction, UndoAction, PasteColumnAction, ExportSheetAction, ImportSheetAction});
  auto* keywords = new QWidget;
  auto* keywordLayout = new QVBoxLayout(keywords);
  keywordLayout->addWidget(keywordButtons);
  keywordLayout->addWidget(KeywordView, 1);

  Tabs = new QTabWidget;
  Tabs->addTab(names, tr("Names"));
  Tabs->addTab(keywords, tr("Keywords"));
  setCentralWidget(Tabs);

  summary_ = new QLabel;
  statusBar()->addWidget(summary_, 1);
  SplitColumns();
}

// Every reset brings the model's columns back into both views.
void TPanelWindow::SplitColumns() {
  for (int column = 0; column < Model->columnCount(); ++column) {
    NameView->setColumnHidden(column, column >= kNameColumnCount);
    FileView->setColumnHidden(column, column < kNameColumnCount);
  }
  NameView->setColumnWidth(0, kChannelWidth);
  NameView->setColumnWidth(1, kNewShortWidth);
  NameView->setColumnWidth(2, kNewLongWidth);
  NameView->setFixedWidth(kChannelWidth + kNewShortWidth + kNewLongWidth + 2 * NameView->frameWidth());
}

QWidget* TPanelWindow::CreateWorkspaceBox() {
  WorkspaceBox = new QWidget;
  auto* column = new QVBoxLayout(WorkspaceBox);
  column->setContentsMargins(0, 0, 0, 0);
  // The analysis program keeps the workspace it has open and saves its own copy over ours.
  auto* notice = new QLabel(tr("<b>Workspaces</b> follow the renames on Save all and come back with the files on "
                               "Undo. <b>Close each in the analysis program (FlowJo) first:</b> it would save its "
                               "own copy over the renamed one."));
  notice->setWordWrap(true);
  WorkspacePane = new QPlainTextEdit;
  WorkspacePane->setReadOnly(true);
  WorkspacePane->setLineWrapMode(QPlainTextEdit::NoWrap);
  WorkspacePane->setMaximumHeight(170);
  column->addWidget(notice);
  column->addWidget(WorkspacePane);
  WorkspaceBox->hide();
  return WorkspaceBox;
}

QWidget* TPanelWindow::CreateLegend() {
  auto* legend = new QWidget;
  auto* row = new QHBoxLayout(legend);
  row->setContentsMargins(0, 0, 0, 0);
  for (const TKindLegend& entry : KindLegend()) {
    auto* chip = new QLabel(entry.Label);
    chip->setToolTip(entry.Meaning);
    chip->setAutoFillBackground(true);
    chip->setMargin(3);
    QPalette palette = chip->palette();
    palette.setColor(QPalette::Window, entry.Colour);
    palette.setColor(QPalette::WindowText, Qt::black);
    chip->setPalette(palette);
    row->addWidget(chip);
  }
  auto* suggestion = new QLabel(tr("<i>italic</i>: suggested name"));
  auto* changing = new QLabel(tr("<b>bold</b>: changes on Save all"));
  row->addWidget(suggestion);
  row->addWidget(changing);
  row->addStretch(1);
  return legend;
}

// A name still being typed in a cell is part of what the user saves or exports: the
// toolbar's buttons and the shortcuts take no focus, so nothing else would end the edit.
void TPanelWindow::CommitOpenEdit() {
  for (QTableView* view : {NameView, FileView, KeywordView}) {
    QWidget* editor = view->indexWidget(view->currentIndex());
    if (editor == nullptr) continue;
    emit view->itemDelegate()->commitData(editor);
    emit view->itemDelegate()->closeEditor(editor);
  }
}

void TPanelWindow::ShowTable(TPanelTable table) {
  Model->SetTable(std::move(table));
  const TPanel& panel = Table().Panel();
  setWindowTitle(QString::fromUtf8("Tolvink \u2013 ") + Plural(panel.Files.size(), "file", "files"));

  QStringList notes;
  size_t failed = 0;
  for (const TPanelFile& file : panel.Files) {
    if (file.Failed()) {
      ++failed;
      notes << DisplayText(file.Path) + ": left out: " + DisplayText(file.Error);
    }
    for (const std::string& message : file.Messages) notes << DisplayText(file.Path) + ": " + DisplayText(message);
  }
  for (const TDifference& difference : panel.Differences) {
    if (difference.Kind != TDifferenceKind::Layout) continue;
    notes << tr("Group %1 (%2): %3; a rename cannot fix this")
                 .arg(*difference.Group + 1)
                 .arg(Plural(panel.Groups[*difference.Group].Files.size(), "file", "files"))
                 .arg(DisplayText(difference.Detail));
  }
  Notes->setPlainText(notes.join('\n'));
  Notes->setVisible(!notes.isEmpty());

  QString summary = Plural(Table().FileCount(), "file", "files") + " shown, " +
                    Plural(Table().ChannelCount(), "channel", "channels");
  if (failed > 0) summary += ", " + Plural(failed, "file", "files") + " left out";
  summary_->setText(summary);
  if (!workspaces_.empty()) RefreshWorkspaces();
}

void TPanelWindow::AttachWorkspace(const std::string& path) { AttachWorkspaces({path}); }

void TPanelWindow::AttachWorkspaces(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (std::find(workspaces_.begin(), workspaces_.end(), path) == workspaces_.end()) workspaces_.push_back(path);
  }
  RefreshWorkspaces();
}

void TPanelWindow::RefreshWorkspaces() {
  workspaceTimer_->stop();
  WorkspaceBox->setVisible(!workspaces_.empty());
  RemoveWorkspacesAction->setEnabled(!workspaces_.empty());
  if (workspaces_.empty()) {
    WorkspacePane->clear();
    return;
  }
  RunGuarded([this] {
    const std::vector<TFilePlan> plans = Table().Plans();
    TWorkspacePane pane;
    OnWorker(tr("Reading the workspaces..."),
             [&] { pane = DescribeWorkspaces(Table().Panel(), plans, workspaces_, *system_); });
    WorkspacePane->setPlainText(DisplayText(pane.Text));
    WorkspacePane->moveCursor(QTextCursor::Start);
  });
}

void TPanelWindow::LoadPaths(const std::vector<std::string>& paths) {
  RunGuarded([&] {
    std::optional<TPanelTable> table;
    std::optional<TKeywordTable> keywords;
    std::vector<TFileFindings> findings;
    RunInBackground(this, {tr("Reading the files..."), false, ProgressDelayMs}, [&](TWorkProgress& progress) {
      const std::vector<TFoundFile> found = FindFcsFiles(paths);
      keywords.emplace(TKeywordTable::Read(found));
      // Read each time, so a vocabulary the user extended counts at the next Reload.
      const TVocabulary vocabulary = LoadVocabulary(DefaultVocabularyPlaces());
      TPanel panel = ReadPanel(found, vocabulary, [&progress](size_t done, size_t total) {
        progress.Report(done, total);
        return true;
      });
      // What other readers make of each file: its HEADERs and TEXTs again, never its DATA.
      for (const TPanelFile& file : panel.Files) findings.push_back(file.Failed() ? TFileFindings() : FindingsOfFile(file.Path, *system_));
      table.emplace(std::move(panel));
    });
    if (table->Panel().Files.empty()) {
      dialogs_->ShowMessage(this, tr("No FCS files were found there."));
      return;
    }
    // Other files: a mapping entered for the files before is not theirs.
    if (paths != paths_) mappingFile_.clear();
    if (paths != paths_) sheetFile_.clear();
    paths_ = paths;
    ShowTable(std::move(*table));
    Keywords->SetTable(std::move(*keywords));
    Model->SetFileFindings(std::move(findings));
  });
}

void TPanelWindow::RepairSelectedClick() {
  CommitOpenEdit();
  RunGuarded([this] {
    std::vector<std::string> paths;
    for (const size_t column : SelectedFileColumns()) {
      if (!Model->FileFindings(column).Findings.empty()) paths.push_back(Table().File(column).Path);
    }
    if (paths.empty()) {
      dialogs_->ShowMessage(this, tr("None of the selected files has findings: select a cell of each file to repair."));
      return;
    }
    TApplySettings settings;
    settings.JournalFolder = journalFolder_;
    settings.System = system_;
    std::optional<TRepairRun> run;
    OnWorker(tr("Checking the files..."), [&] {
      run.emplace(paths, std::vector<std::string>{}, settings, TRepairOptions{});
      run->Check();
    });
    const QString question = RepairQuestion(run->Plans());
    const size_t repairing = FilesToRepair(run->Plans());
    if (repairing == 0) {
      dialogs_->ShowResults(this, tr("Repair"), question);
      return;
    }
    // Repair is the default, as Save all is: the journal puts every byte back.
    if (!dialogs_->Confirm(this, question, tr("Repair %1").arg(Plural(repairing, "File", "Files")), true,
                           RepairDetails(run->Plans()))) {
      return;
    }
    std::vector<std::optional<TFileResult>> results(paths.size());
    TRepairOutcome outcome;
    RunInBackground(this, {tr("Repairing the files..."), true, ProgressDelayMs}, [&](TWorkProgress& progress) {
      outcome = run->Run(FileProgress(progress, results));
    });
    // Undo last save puts back the bytes of a repair as it puts back the names of a save.
    if (!outcome.JournalPath.empty()) lastJournal_ = outcome.JournalPath;
    dialogs_->ShowResults(this, tr("Repair"), RepairResultsText(run->Plans(), outcome));
    Reload();
  });
}

void TPanelWindow::Reload() {
  if (!paths_.empty()) LoadPaths(paths_);
}

void TPanelWindow::ImportMapping(const std::string& path) {
  RunGuarded([&] {
    ImportOnWorker([&] { return ReadMapping(path); }, path);
    // The journal of the next Save all goes beside the mapping its names came from.
    mappingFile_ = path;
  });
}

void TPanelWindow::OpenClick() {
  RunGuarded([this] {
    std::vector<std::string> paths;
    for (const QString& fileName : dialogs_->OpenFileNames(this)) paths.push_back(FileSystemName(fileName));
    if (paths.size() == 1) {
      emit FileRequested(paths.front());
    } else if (!paths.empty()) {
      LoadPaths(paths);
    }
  });
}

void TPanelWindow::OpenFolderClick() {
  const QString folder = dialogs_->OpenFolderName(this);
  if (!folder.isEmpty()) LoadPaths({FileSystemName(folder)});
}

void TPanelWindow::AddWorkspaceClick() {
  const QString path = dialogs_->OpenWorkspaceName(this);
  if (!path.isEmpty()) AttachWorkspace(FileSystemName(path));
}

void TPanelWindow::RemoveWorkspacesClick() {
  workspaces_.clear();
  RefreshWorkspaces();
}

QString TPanelWindow::WorkspaceResultsText(const std::vector<std::string>& paths,
                                           const std::vector<TFileResult>& results) {
  QString text;
  for (size_t w = 0; w < results.size() && w < paths.size(); ++w) {
    text += "\n" + DisplayText(paths[w] + ": " + OutcomeText(results[w]));
    for (const std::string& message : results[w].Messages) text += "\n" + DisplayText(paths[w] + ": " + message);
  }
  return text;
}

void TPanelWindow::SaveAllClick() {
  CommitOpenEdit();
  // Save all plans the workspaces itself, and the window reads them again after it.
  workspaceTimer_->stop();
  RunGuarded([this] {
    std::vector<TFilePlan> plans = Table().Plans();
    const auto changing = std::count_if(plans.begin(), plans.end(), [](const TFilePlan& plan) {
      return plan.Error.empty() && !plan.Changes.empty();
    });
    if (changing == 0) {
      dialogs_->ShowMessage(this, tr("Nothing to save: the files already have these names."));
      return;
    }
    TApplySettings settings;
    settings.SourceFile = mappingFile_;
    settings.JournalFolder = journalFolder_;
    settings.Provenance = LoadProvenanceSetting();
    settings.System = system_;
    settings.WorkspacePaths = workspaces_;
    std::optional<TApplyRun> run;
    // The run's own check, before anything is asked: what it would refuse is said first.
    OnWorker(tr("Checking the files..."), [&] {
      run.emplace(Table().Panel(), std::move(plans), settings);
      run->Check();
    });
    QStringList refused;
    for (const TFilePlan& plan : run->Plans()) {
      if (!plan.Error.empty() && !plan.Changes.empty()) refused << DisplayText(plan.Path + ": " + plan.Error);
    }
    const size_t saving = run->FilesToSave();
    if (saving == 0) {
      dialogs_->ShowMessage(this, tr("Nothing can be saved:\n\n%1").arg(refused.join('\n')));
      return;
    }
    // A workspace left naming channels no file has would be worse than one not renamed: the
    // run stops before any file, as the command line's does.
    QStringList workspaceProblems;
    size_t workspaceChanges = 0;
    size_t changingWorkspaces = 0;
    for (const TWorkspacePlan& plan : run->WorkspacePlans()) {
      const QString path = DisplayText(plan.Path);
      if (!plan.Error.empty()) workspaceProblems << path + ": " + DisplayText(plan.Error);
      if (!plan.Refusal.empty()) workspaceProblems << path + ": refused: " + DisplayText(plan.Refusal);
      for (const std::string& broken : plan.Broken) {
        workspaceProblems << path + ": no channel carries: " + DisplayText(broken);
      }
      workspaceChanges += plan.Changes.size();
      changingWorkspaces += plan.Changes.empty() ? 0 : 1;
    }
    if (!workspaceProblems.isEmpty()) {
      dialogs_->ShowMessage(this, tr("Nothing was saved: a workspace cannot follow these names, and would be left "
                                     "naming channels no file has.\n\n%1\n\nMend the names, or Remove Workspaces "
                                     "to save the files without them.")
                                      .arg(workspaceProblems.join('\n')));
      return;
    }
    QString question = tr("Save the new names into %1?\n\nEach file is written again with its events "
                          "copied unchanged. Undo last save can put the names back.")
                           .arg(Plural(saving, "file", "files"));
    if (!refused.isEmpty()) {
      question += tr("\n\nThese files cannot be saved and are left as they are:\n%1").arg(refused.join('\n'));
    }
    if (workspaceChanges > 0) {
      question += tr("\n\nThe same run renames %1 in %2. Close %3 in the analysis program first: it would "
                     "save its own copy over the renamed one.")
                      .arg(Plural(workspaceChanges, "reference", "references"),
                           Plural(changingWorkspaces, "workspace", "workspaces"),
                           changingWorkspaces == 1 ? tr("it") : tr("them"));
    }
    // Save is the default: Undo last save can take it back.
    if (!dialogs_->Confirm(this, question, tr("Save %1").arg(Plural(saving, "File", "Files")), true)) return;
    const std::vector<std::string> timeChanges = run->TimeChanges();
    if (!timeChanges.empty() && !ConfirmTimeChanges(timeChanges)) return;

    std::vector<std::optional<TFileResult>> results(run->Plans().size());
    TApplyOutcome outcome;
    RunInBackground(this, {tr("Saving the new names..."), true, ProgressDelayMs}, [&](TWorkProgress& progress) {
      outcome = run->Run(true, FileProgress(progress, results));
    });
    // Set here, on the window's thread, whatever became of the files: a run stopped by an
    // error can still be undone.
    if (!outcome.JournalPath.empty()) lastJournal_ = outcome.JournalPath;
    std::vector<std::string> paths;
    for (const TFilePlan& plan : run->Plans()) paths.push_back(plan.Path);
    QString text = ResultsText(paths, results, tr("Not saved: Save all was cancelled"));
    std::vector<std::string> workspacePaths;
    for (const TWorkspacePlan& plan : run->WorkspacePlans()) workspacePaths.push_back(plan.Path);
    text += WorkspaceResultsText(workspacePaths, outcome.Workspaces);
    if (!outcome.JournalPath.empty()) text += "\n\n" + tr("Journal: %1").arg(DisplayText(outcome.JournalPath));
    if (!outcome.JournalNote.empty()) text += "\n" + DisplayText(outcome.JournalNote);
    dialogs_->ShowResults(this, tr("Save all"), text);
    // A run that saved nothing changed nothing on disk: the user's edits, and their undo,
    // stay for another try.
    const bool anySaved = std::any_of(results.begin(), results.end(), [](const std::optional<TFileResult>& result) {
      return result && result->IsSaved();
    });
    if (!anySaved) return;
    // The files are read again to show what they hold now; the edits meant for the files
    // that were not saved are given back to them, for another try.
    std::vector<TFilePlan> unsaved;
    for (size_t f = 0; f < run->Plans().size(); ++f) {
      const bool saved = results[f] && results[f]->IsSaved();
      if (!saved && !run->Plans()[f].Changes.empty()) unsaved.push_back(run->Plans()[f]);
    }
    Reload();
    if (unsaved.empty()) return;
    ImportOnWorker([&] { return MappingOfChanges(unsaved, Table().Panel()); }, tr("the edits not saved").toStdString());
  });
}

bool TPanelWindow::ConfirmTimeChanges(const std::vector<std::string>& timeChanges) {
  QStringList changes;
  for (const std::string& change : timeChanges) changes << DisplayText(change);
  const QString question = tr("These renames change the time channel, and with it how the events of %1 decode:\n\n%2"
                              "\n\nSave them too? Cancel saves no file.")
                               .arg(Plural(static_cast<size_t>(changes.size()), "file", "files"), changes.join('\n'));
  // Cancel is the default: the events of these files would decode differently.
  return dialogs_->Confirm(this, question, tr("Save These Too"), false);
}

TRunProgress TPanelWindow::FileProgress(TWorkProgress& progress, std::vector<std::optional<TFileResult>>& results) {
  const size_t fileCount = results.size();
  return {.OnJournal = {},
          .StopRequested = [&progress] { return progress.CancelRequested(); },
          .OnFile =
              [this, &progress, &results, fileCount](size_t fileIndex, const TFileResult& result) {
                results[fileIndex] = result;
                progress.Report(fileIndex + 1, fileCount);
                if (AfterEachFile) AfterEachFile(fileIndex);
              },
          .OnWorkspace = {}};
}

void TPanelWindow::ImportOnWorker(const std::function<TMapping()>& mapping, const std::string& source) {
  // Finding a mapping's files asks the file system about each of them: on the worker, from
  // a copy of the table, which the window then shows in one step that Undo takes back.
  std::optional<TPanelTable> imported;
  OnWorker(tr("Entering the mapping..."), [&] {
    TPanelTable table = Table();
    table.Import(mapping(), source);
    imported.emplace(std::move(table));
  });
  Model->Adopt(std::move(*imported), tr("Import mapping"));
}

void TPanelWindow::OnWorker(const QString& label, const std::function<void()>& work) {
  RunInBackground(this, {label, false, ProgressDelayMs}, [&work](TWorkProgress&) { work(); });
}

void TPanelWindow::UndoLastSaveClick() {
  UndoFrom(lastJournal_, true);
}

void TPanelWindow::UndoJournalClick() {
  const QString path = dialogs_->OpenJournalName(this);
  if (!path.isEmpty()) UndoFrom(FileSystemName(path), false);
}

void TPanelWindow::UndoFrom(const std::string& journalPath, bool orNewest) {
  workspaceTimer_->stop();
  RunGuarded([&] {
    std::optional<TUndoRun> run;
    std::vector<THeldWorkspace> held;
    // Whether the journal is still there, and which is the newest, the disk answers: on
    // the worker; and so does each workspace, checked before anything is asked.
    OnWorker(tr("Reading the journal..."), [&] {
      std::string path = journalPath;
      if (orNewest && !path.empty() && !fs::exists(path)) path.clear();
      if (orNewest && path.empty()) path = NewestJournal(journalFolder_, *system_);
      if (path.empty()) return;
      run.emplace(path, journalFolder_, *system_);
      held = run->HeldWorkspaces();
    });
    if (!run) {
      dialogs_->ShowMessage(this, tr("There is no Save all to undo."));
      return;
    }
    const TJournal& journal = run->Journal();
    // Said in the words of the run that wrote the journal: a rename, a sheet or a repair.
    const QString whatChanged = journal.Version == kSheetJournalVersion    ? tr("the keywords that the sheet changed")
                                : journal.Version == kRepairJournalVersion ? tr("the bytes that the repair rewrote")
                                                                           : tr("the names that the run changed");
    QString question = tr("Put back %1 in %2?\n\nJournal: %3")
                           .arg(whatChanged, Plural(journal.Entries.size(), "file", "files"),
                                DisplayText(run->JournalPath()));
    TUndoScope scope = TUndoScope::Together;
    if (!held.empty()) {
      QStringList lines;
      for (const THeldWorkspace& workspace : held) {
        lines << DisplayText(journal.Workspaces[workspace.Index].Path + ": " + OutcomeText(workspace.Check)) + "; " +
                     tr("it holds back %1").arg(Plural(workspace.FileCount, "file", "files"));
      }
      question += tr("\n\nThese workspaces cannot be put back with the files they refer to:\n%1\n\nIf the analysis "
                     "program saved them since the run, their gates name the new channels. Close them there and "
                     "undo again, or put the files back without them (the workspaces stay as they are).")
                      .arg(lines.join('\n'));
      // Cancel is the default: the workspaces would name channels the files no longer have.
      if (!dialogs_->Confirm(this, question, tr("Put Files Back Only"), false)) return;
      scope = TUndoScope::FilesOnly;
    } else {
      if (!journal.Workspaces.empty()) {
        question += tr("\n\nIt also puts back %1, with the files. Close %2 in the analysis program first: it "
                       "would save its own copy over the one put back.")
                        .arg(Plural(journal.Workspaces.size(), "workspace", "workspaces"),
                             journal.Workspaces.size() == 1 ? tr("it") : tr("them"));
      }
      if (!dialogs_->Confirm(this, question)) return;
    }

    std::vector<std::optional<TFileResult>> results(journal.Entries.size());
    TUndoOutcome outcome;
    RunInBackground(this, {tr("Putting the names back..."), true, ProgressDelayMs}, [&](TWorkProgress& progress) {
      outcome = run->Run(FileProgress(progress, results), scope);
    });
    std::vector<std::string> paths;
    for (const TJournalEntry& entry : journal.Entries) paths.push_back(entry.Path);
    if (outcome.Retired && run->JournalPath() == lastJournal_) lastJournal_.clear();
    QString text = ResultsText(paths, results, tr("Not undone: Undo was cancelled"));
    // The workspaces after the files, as the command line lists them.
    std::vector<std::string> workspacePaths;
    for (const TWorkspaceEntry& entry : journal.Workspaces) workspacePaths.push_back(entry.Path);
    text += WorkspaceResultsText(workspacePaths, outcome.Workspaces);
    if (!outcome.CutShortLine.empty()) text += "\n" + DisplayText(outcome.CutShortLine);
    if (!outcome.RetireNote.empty()) text += "\n" + DisplayText(outcome.RetireNote);
    dialogs_->ShowResults(this, tr("Undo last save"), text);
    Reload();
  });
}

void TPanelWindow::ExportMappingClick() {
  CommitOpenEdit();
  RunGuarded([this] {
    QString suggested = "mapping.csv";
    if (Table().FileCount() > 0) {
      suggested = QFileInfo(QFile::decodeName(Table().File(0).Path.c_str())).absolutePath() + "/mapping.csv";
    }
    const QString path = dialogs_->SaveMappingName(this, suggested);
    if (path.isEmpty()) return;
    // The dialog has asked before replacing a file; the mapping is put in place whole.
    const std::string csv = Table().MappingCsv();
    OnWorker(tr("Writing the mapping..."), [&] { ReplaceWithNewFile(FileSystemName(path), csv, *system_); });
  });
}

void TPanelWindow::ImportMappingClick() {
  const QString path = dialogs_->OpenMappingName(this);
  if (!path.isEmpty()) ImportMapping(FileSystemName(path));
}

void TPanelWindow::VerifyClick() {
  RunGuarded([this] {
    const QString chosen = dialogs_->OpenCheckName(this);
    if (chosen.isEmpty()) return;
    const std::string path = FileSystemName(chosen);
    bool manifest = false;
    OnWorker(tr("Reading..."), [&] { manifest = IsManifestFile(path, *system_); });
    std::vector<std::string> folder;
    if (manifest) {
      const QString chosenFolder = dialogs_->OpenFolderName(this);
      if (chosenFolder.isEmpty()) return;
      folder.push_back(FileSystemName(chosenFolder));
    }
    std::vector<TVerifyRow> rows;
    bool cancelled = false;
    RunInBackground(this, {tr("Checking the files..."), true, ProgressDelayMs}, [&](TWorkProgress& progress) {
      const TVerifyProgress onFile = [&progress](size_t done, size_t total) {
        progress.Report(done, total);
        return !progress.CancelRequested();
      };
      rows = manifest ? VerifyManifest(ReadManifest(path, *system_), FindFcsFiles(folder), onFile, *system_)
                      : VerifyJournal(ReadJournal(path, *system_), onFile, *system_);
      cancelled = progress.CancelRequested();
    });
    dialogs_->ShowResults(this, tr("Verify"), VerifyText(rows, cancelled));
  });
}

void TPanelWindow::ExportPanelClick() {
  CommitOpenEdit();
  RunGuarded([this] {
    if (Table().FileCount() == 0) {
      dialogs_->ShowMessage(this, tr("Open files first: there is no panel to export."));
      return;
    }
    const std::vector<TFilePlan> plans = Table().Plans();
    std::optional<TPanel> harmonised;
    std::vector<TExportChannel> channels;
    OnWorker(tr("Preparing the panel..."), [&] {
      // Read each time, as the reading of the files does, so both see the user's entries.
      const TVocabulary vocabulary = LoadVocabulary(DefaultVocabularyPlaces());
      harmonised = HarmonisedPanel(Table().Panel(), plans, vocabulary);
      channels = ExportChannels(*harmonised, vocabulary);
    });
    const std::vector<std::string> fixable = RenameFixableDifferences(*harmonised);
    if (!fixable.empty()) {
      QStringList lines;
      for (const std::string& line : fixable) lines << DisplayText(line);
      const QString question = tr("A rename can still fix %1:\n%2\n\nAnalysis tools need one name for each "
                                  "channel. Export the panel with them?")
                                    .arg(Plural(fixable.size(), "difference", "differences"), lines.join('\n'));
      if (!dialogs_->Confirm(this, question, tr("Export Anyway"), false)) return;
    }
    const QString suggested =
        QFileInfo(QFile::decodeName(Table().File(0).Path.c_str())).absolutePath() + "/panel.csv";
    const QStringList formats = {tr("CATALYST and cyCombine: fcs_colname,antigen,marker_class (*.csv)"),
                                 tr("CytoExploreR: channel,marker (*.csv)")};
    const TDialogs::TExportChoice choice = dialogs_->SaveExportName(this, suggested, formats);
    if (choice.Path.isEmpty()) return;
    const TPanelExportFormat format =
        choice.Format == 1 ? TPanelExportFormat::CytoExploreR : TPanelExportFormat::Catalyst;
    // The dialog has asked before replacing a file; the table is put in place whole.
    const std::string csv = PanelExportCsv(format, channels);
    OnWorker(tr("Writing the panel..."), [&] { ReplaceWithNewFile(FileSystemName(choice.Path), csv, *system_); });
  });
}

void TPanelWindow::FindReplaceClick() {
  // A name still being typed is one of the names to search.
  CommitOpenEdit();
  FindReplace->show();
  FindReplace->raise();
  FindReplace->activateWindow();
  FindReplace->FindEdit->setFocus();
  FindReplace->FindEdit->selectAll();
}

std::vector<size_t> TPanelWindow::SelectedFileColumns() const {
  std::set<size_t> columns;
  for (const QModelIndex& index : NameView->selectionModel()->selectedIndexes()) {
    const int column = Sorted->mapToSource(index).column();
    if (column >= TPanelModel::kFirstFileColumn) columns.insert(TPanelModel::FileColumn(column));
  }
  return {columns.begin(), columns.end()};
}

void TPanelWindow::SaveKeywordsClick() {
  CommitOpenEdit();
  RunGuarded([this] {
    if (Keywords->Table().ChangedCount() == 0) {
      dialogs_->ShowMessage(this, tr("Nothing to save: the files already hold these keywords."));
      return;
    }
    TApplySettings settings;
    settings.SourceFile = sheetFile_;
    settings.JournalFolder = journalFolder_;
    settings.Provenance = LoadProvenanceSetting();
    settings.System = system_;
    std::optional<TApplyRun> run;
    // The plan and the run's own check, before anything is asked: what a sheet may not
    // change is refused whole, what a file would refuse is said first.
    const TKeywordTable table = Keywords->Table();
    OnWorker(tr("Checking the files..."), [&] {
      TSheetPlan planned = PlanSheet(table.Sheet(tr("the Keywords tab").toStdString()), true);
      run.emplace(TPanel{}, std::move(planned.Plans), settings);
      run->Check();
    });
    QStringList refused;
    for (const TFilePlan& plan : run->Plans()) {
      if (!plan.Error.empty()) refused << DisplayText(plan.Path + ": " + plan.Error);
    }
    const size_t saving = run->FilesToSave();
    if (saving == 0) {
      dialogs_->ShowMessage(this, tr("Nothing can be saved:\n\n%1").arg(refused.join('\n')));
      return;
    }
    QString question = tr("Save the changed keywords into %1?\n\nA cleared cell removes its keyword. Each file is "
                          "written again with its events copied unchanged. Undo last save can put the keywords back.")
                           .arg(Plural(saving, "file", "files"));
    if (!refused.isEmpty()) {
      question += tr("\n\nThese files cannot be saved and are left as they are:\n%1").arg(refused.join('\n'));
    }
    if (!dialogs_->Confirm(this, question, tr("Save %1").arg(Plural(saving, "File", "Files")), true)) return;
    std::vector<std::optional<TFileResult>> results(run->Plans().size());
    TApplyOutcome outcome;
    RunInBackground(this, {tr("Saving the keywords..."), true, ProgressDelayMs}, [&](TWorkProgress& progress) {
      outcome = run->Run(false, FileProgress(progress, results));
    });
    if (!outcome.JournalPath.empty()) lastJournal_ = outcome.JournalPath;
    std::vector<std::string> paths;
    for (const TFilePlan& plan : run->Plans()) paths.push_back(plan.Path);
    QString text = ResultsText(paths, results, tr("Not saved: Save all keywords was cancelled"));
    if (!outcome.JournalPath.empty()) text += "\n\n" + tr("Journal: %1").arg(DisplayText(outcome.JournalPath));
    if (!outcome.JournalNote.empty()) text += "\n" + DisplayText(outcome.JournalNote);
    dialogs_->ShowResults(this, tr("Save all keywords"), text);
    Reload();
  });
}

void TPanelWindow::PasteColumnClick() {
  const QModelIndex current = KeywordView->currentIndex();
  if (!current.isValid()) return;
  Keywords->PasteColumn(current.column(), current.row(), QGuiApplication::clipboard()->text());
}

void TPanelWindow::ExportSheetClick() {
  RunGuarded([this] {
    QString suggested = "sheet.csv";
    if (Keywords->Table().FileCount() > 0) {
      suggested = QFileInfo(QFile::decodeName(Keywords->Table().Path(0).c_str())).absolutePath() + "/sheet.csv";
    }
    const QString path = dialogs_->SaveMappingName(this, suggested);
    if (path.isEmpty()) return;
    // The dialog has asked before replacing a file; the sheet is put in place whole.
    const std::string csv = Keywords->Table().SheetCsv();
    OnWorker(tr("Writing the sheet..."), [&] { ReplaceWithNewFile(FileSystemName(path), csv, *system_); });
  });
}

void TPanelWindow::ImportSheetClick() {
  const QString path = dialogs_->OpenMappingName(this);
  if (!path.isEmpty()) ImportSheet(FileSystemName(path));
}

void TPanelWindow::ImportSheet(const std::string& path) {
  RunGuarded([&] {
    std::optional<TKeywordTable> table;
    OnWorker(tr("Reading the sheet..."), [&] { table.emplace(TKeywordTable::FromSheet(ReadSheet(path, true))); });
    Keywords->SetTable(std::move(*table));
    // The journal of the next save goes beside the sheet its cells came from.
    sheetFile_ = path;
    Tabs->setCurrentIndex(1);
  });
}

void TPanelWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TPanelWindow::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = DroppedPaths(event->mimeData());
  if (paths.empty()) return;
  event->acceptProposedAction();
  // The drop must finish before the reading shows its progress or a message.
  QMetaObject::invokeMethod(this, [this, paths] { OpenDropped(paths); }, Qt::QueuedConnection);
}

void TPanelWindow::OpenDropped(const std::vector<std::string>& paths) {
  RunGuarded([&] {
    // A workspace is told by what it holds: FlowJo saves them as .xml too.
    std::vector<std::string> workspaces;
    std::vector<std::string> others;
    OnWorker(tr("Reading..."), [&] {
      for (const std::string& path : paths) (IsWorkspaceFile(path, *system_) ? workspaces : others).push_back(path);
    });
    if (!workspaces.empty()) AttachWorkspaces(workspaces);
    if (others.empty()) return;
    // Files dropped with a workspace are the files it refers to: the panel's.
    if (ForPanel(others) || !workspaces.empty()) {
      LoadPaths(others);
    } else {
      emit FileRequested(others.front());
    }
  });
}

void TPanelWindow::ShowError(const std::string& message) noexcept {
  try {
    dialogs_->ShowMessage(this, DisplayText("Error : " + message));
  } catch (...) {
    std::fprintf(stderr, "tolvink: %s\n", message.c_str());
  }
}
