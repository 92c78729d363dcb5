#include "app/mainform.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "app/celltext.h"
#include "app/logo.h"
#include "app/versioninfo.h"
#include "fcs/fcs.h"

namespace {

// The window as laid out, in pixels of its client area.
constexpr int kClientWidth = 442;
constexpr int kClientHeight = 418;
constexpr QRect kOpenBtnRect(152, 8, 75, 25);
constexpr QRect kGridRect(8, 64, 425, 352);
constexpr QRect kSaveBtnRect(344, 8, 75, 25);
constexpr QPoint kFilenamePos(9, 40);
constexpr QRect kImage1Rect(3, 4, 133, 52);
// The grid keeps these distances to the right and bottom edges as the window is resized.
constexpr int kGridRightGap = kClientWidth - (kGridRect.left() + kGridRect.width());
constexpr int kGridBottomGap = kClientHeight - (kGridRect.top() + kGridRect.height());
constexpr int kColumnWidth = 196;
constexpr int kEmptyRowCount = 5;

// The original bytes of a cell's name, kept beside its text so a save can give them back.
constexpr int kNameBytesRole = Qt::UserRole;

struct TParNames {
  std::string ShortName;
  std::string LongName;
};

struct TListing {
  std::string FileName;
  std::vector<TParNames> Pars;
};

// Everything an open shows, read before the window changes; the stream closes the file
// when it goes out of scope here. nullopt when the library set Failed.
std::optional<TListing> ReadListing(const std::string& fileName, const TReporter& reporter) {
  TFCStream fcsFile(fileName, 0, false, {}, reporter);
  if (fcsFile.Failed || fcsFile.DataSets.empty()) return std::nullopt;
  const TDataSet& dataSet = *fcsFile.DataSets.front();
  TListing listing{fcsFile.FileName, {}};
  const int32_t parCount = dataSet.ParCount();
  listing.Pars.reserve(static_cast<size_t>(std::max(parCount, 0)));
  for (int32_t parIndex = 0; parIndex < parCount; ++parIndex) {
    listing.Pars.push_back({dataSet.GetParShortName(parIndex), dataSet.GetParLongName(parIndex)});
  }
  return listing;
}

QTableWidgetItem* NameItem(const std::string& name) {
  auto* item = new QTableWidgetItem(DisplayText(name));
  item->setData(kNameBytesRole, QByteArray::fromStdString(name));
  return item;
}

std::string FileSystemName(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The first local file among dropped URLs; a drop of anything else is not for us.
std::optional<QString> DroppedFile(const QMimeData* mimeData) {
  if (mimeData == nullptr || !mimeData->hasUrls()) return std::nullopt;
  for (const QUrl& url : mimeData->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return std::nullopt;
}

}  // namespace

template <class Handler>
void TMainForm::RunGuarded(Handler&& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowError(error.what());
  } catch (...) {
    ShowError("An unexpected error occurred");
  }
}

TMainForm::TMainForm(std::unique_ptr<TDialogs> dialogs, QWidget* parent)
    : QWidget(parent), dialogs_(std::move(dialogs)) {
  CreateComponents();
  FormCreate();
}

TMainForm::~TMainForm() = default;

TReporter TMainForm::Reporter() {
  return [this](const std::string& text) { dialogs_->ShowMessage(this, DisplayText(text)); };
}

// Components are created in this order, which is also their tab order; Qt's parent chain
// owns them.
void TMainForm::CreateComponents() {
  setWindowTitle("Tolvink");
  setWindowIcon(QPixmap::fromImage(MakeIcon(64)));
  resize(kClientWidth, kClientHeight);
  setAcceptDrops(true);

  OpenBtn = new QPushButton("Open", this);
  OpenBtn->setGeometry(kOpenBtnRect);
  connect(OpenBtn, &QPushButton::clicked, this, &TMainForm::OpenBtnClick);

  CreateGrid();
  PlaceGrid();

  SaveBtn = new QPushButton("Save", this);
  SaveBtn->setGeometry(kSaveBtnRect);
  connect(SaveBtn, &QPushButton::clicked, this, &TMainForm::SaveBtnClick);

  Filename = new QLabel(this);
  // A path is shown as it is, even one that looks like markup.
  Filename->setTextFormat(Qt::PlainText);
  Filename->move(kFilenamePos);
  Filename->adjustSize();

  Image1 = new QLabel(this);
  Image1->setGeometry(kImage1Rect);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Image1->setPixmap(QPixmap::fromImage(MakeLogo()));

  // The label's first characters fall within the logo's area: keep the path readable
  // over the logo's plain lower band.
  Filename->raise();

  setTabOrder(OpenBtn, Grid);
  setTabOrder(Grid, SaveBtn);
}

void TMainForm::CreateGrid() {
  Grid = new QTableWidget(kEmptyRowCount, 2, this);
  Grid->horizontalHeader()->hide();
  Grid->verticalHeader()->hide();
  Grid->horizontalHeader()->setDefaultSectionSize(kColumnWidth);
  Grid->setShowGrid(true);
  Grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  Grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  Grid->setSelectionMode(QAbstractItemView::ContiguousSelection);
  // A click on the selected cell only selects it: editing starts from the keyboard or a
  // double click, so a name is not opened for editing by accident.
  Grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed);
  // Tab leaves the grid for the next control instead of walking its cells.
  Grid->setTabKeyNavigation(false);
  QPalette gridPalette = Grid->palette();
  gridPalette.setColor(QPalette::Base, gridPalette.color(QPalette::Button));
  Grid->setPalette(gridPalette);
}

void TMainForm::FormCreate() {
  const std::vector<std::string> lines = VersionInformation();
  setWindowTitle(QString::fromStdString(VersionedTitle(windowTitle().toStdString(), lines)));
}

void TMainForm::OpenBtnClick() {
  RunGuarded([this] {
    const std::optional<QString> fileName = dialogs_->OpenFileName(this);
    if (!fileName) return;
    LoadFile(FileSystemName(*fileName));
  });
}

// The library's save workflow: re-open CurrentFile(), give dataset 0 the grid's names, write
// TempFile() and put it in place of CurrentFile(). A file that can no longer be opened, or
// is no longer FCS, is left alone without a word beyond the library's own.
void TMainForm::SaveBtnClick() {
  if (currentFile_.empty()) return;
  RunGuarded([this] {
    try {
      TSaveOptions options;
      options.Reporter = Reporter();
      if (IsReadOnlyFile(currentFile_)) {
        const QString question = DisplayText(currentFile_ + " is read-only.") +
                                 "\n\nSave the new names all the same? The file stays read-only.";
        if (!dialogs_->Confirm(this, question)) return;
        options.ReplaceReadOnly = true;
      }
      const TSaveOutcome outcome = SaveWithNames(currentFile_, [this](TDataSet& dataSet) {
        std::vector<TNameRow> rows;
        for (int row = 0; row < Grid->rowCount(); ++row) rows.push_back({CellName(row, 0), CellName(row, 1)});
        ApplyNames(dataSet, rows);
      }, options);
      if (outcome == TSaveOutcome::Saved) dialogs_->ShowMessage(this, "Saved");
    } catch (const std::exception& error) {
      ShowError("Error : " + std::string(error.what()));
    }
  });
}

// The window holds a stream only inside a handler, so there is nothing to release here;
// the close goes ahead as Qt decided.
void TMainForm::FormClose(QCloseEvent* /*event*/) {}

void TMainForm::LoadFile(const std::string& fileName) {
  const std::optional<TListing> listing = ReadListing(fileName, Reporter());
  if (!listing) return;

  Filename->setText(DisplayText(listing->FileName));
  Filename->adjustSize();
  currentFile_ = fileName;
  tempFile_ = currentFile_ + ".tmp";

  Grid->clearContents();
  Grid->setRowCount(static_cast<int>(listing->Pars.size()));
  for (size_t parIndex = 0; parIndex < listing->Pars.size(); ++parIndex) {
    const int row = static_cast<int>(parIndex);
    Grid->setItem(row, 0, NameItem(listing->Pars[parIndex].ShortName));
    Grid->setItem(row, 1, NameItem(listing->Pars[parIndex].LongName));
  }
  Grid->scrollToTop();
}

void TMainForm::QueueLoadFile(const std::string& fileName) {
  QTimer::singleShot(0, this, [this, fileName] { RunGuarded([this, &fileName] { LoadFile(fileName); }); });
}

std::string TMainForm::CellName(int row, int column) const {
  const QTableWidgetItem* item = Grid->item(row, column);
  if (item == nullptr) return {};
  return NameBytes(item->text(), item->data(kNameBytesRole).toByteArray().toStdString());
}

void TMainForm::showEvent(QShowEvent* event) {
  if (!centred_) {
    centred_ = true;
    if (const QScreen* screen = this->screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}

void TMainForm::resizeEvent(QResizeEvent* event) {
  PlaceGrid();
  QWidget::resizeEvent(event);
}

void TMainForm::PlaceGrid() {
  Grid->setGeometry(kGridRect.left(), kGridRect.top(), std::max(0, width() - kGridRect.left() - kGridRightGap),
                    std::max(0, height() - kGridRect.top() - kGridBottomGap));
}

void TMainForm::closeEvent(QCloseEvent* event) {
  FormClose(event);
  QWidget::closeEvent(event);
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppedFile(event->mimeData())) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
  const std::optional<QString> fileName = DroppedFile(event->mimeData());
  if (!fileName) return;
  event->acceptProposedAction();
  QueueLoadFile(FileSystemName(*fileName));
}

void TMainForm::ShowError(const std::string& message) noexcept {
  try {
    dialogs_->ShowMessage(this, DisplayText(message));
  } catch (...) {
    // Not even a message box could be shown: standard error is all that is left.
    std::fprintf(stderr, "tolvink: %s\n", message.c_str());
  }
}
