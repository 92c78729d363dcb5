// The panel window's model, headless: Qt's model checks while editing, sorting and resetting,
// the colour and tooltip of each kind of cell, shared and per-file edits, and names that are
// not UTF-8.
#include "app/panelmodel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QUndoStack>
#include <string>
#include <vector>

#include "app/celltext.h"
#include "batch/text/csv.h"
#include "tests/support/panelfixture.h"
#include "tests/support/vocabularyfixture.h"

namespace {

// The last line of every suggestion's tooltip.
const QString kHint = QStringLiteral("\nClear the cell to keep each file's own name.");

using testing::IsEmpty;

// The warnings Qt gives while it lives, among them every failure QAbstractItemModelTester finds.
class TWarnings {
public:
  TWarnings() { previous_ = qInstallMessageHandler(&TWarnings::Collect); }
  ~TWarnings() { qInstallMessageHandler(previous_); }
  TWarnings(const TWarnings&) = delete;
  TWarnings& operator=(const TWarnings&) = delete;

  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }

private:
  static void Collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) Texts().push_back(message.toStdString());
  }

  QtMessageHandler previous_ = nullptr;
};

TPanel FivePanel() { return testsupport::FivePanel("/data/"); }

// Model columns of the files of FivePanel.
enum : int { kA = TPanelModel::kFirstFileColumn, kB, kC, kD, kF };

int RowOf(const QAbstractItemModel& model, const QString& channel) {
  for (int row = 0; row < model.rowCount(); ++row) {
    if (model.index(row, TPanelModel::kChannelColumn).data().toString() == channel) return row;
  }
  ADD_FAILURE() << "no row " << channel.toStdString();
  return 0;
}

QString Text(const QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole) {
  return model.index(row, column).data(role).toString();
}

bool Bold(const QAbstractItemModel& model, int row, int column) {
  const QVariant font = model.index(row, column).data(Qt::FontRole);
  return font.isValid() && font.value<QFont>().bold();
}

bool Italic(const QAbstractItemModel& model, int row, int column) {
  const QVariant font = model.index(row, column).data(Qt::FontRole);
  return font.isValid() && font.value<QFont>().italic();
}

TEST(TPanelModelTest, PassesQtsModelChecksWhileEditingSortingAndResetting) {
  const TWarnings warnings;
  TWarnings::Texts().clear();
  TPanelModel model{TPanelTable(FivePanel())};
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&model);
  const QAbstractItemModelTester modelTester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
  const QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);

  const int pe = RowOf(model, "PE-A");
  EXPECT_TRUE(model.setData(model.index(pe, TPanelModel::kNewLongColumn), "CD8"));
  EXPECT_TRUE(model.setData(model.index(pe, TPanelModel::kNewShortColumn), "PE"));
  EXPECT_TRUE(model.setData(model.index(pe, kC), "CD8 BV421"));
  EXPECT_FALSE(model.setData(model.index(RowOf(model, "CD4"), kD), "CD4"));
  EXPECT_FALSE(model.setData(model.index(pe, TPanelModel::kChannelColumn), "PE"));
  EXPECT_FALSE(model.setData(model.index(pe, kA), "CD8", Qt::DisplayRole));
  proxy.sort(TPanelModel::kChannelColumn);
  proxy.sort(kC, Qt::DescendingOrder);
  EXPECT_TRUE(proxy.setData(proxy.index(0, TPanelModel::kNewLongColumn), "first"));
  proxy.sort(TPanelModel::kNewLongColumn);
  model.Import(ParseMapping(ReadCsv("short,long,new_short,new_long\nTime,,,Time (s)\n"), "m.csv", "."), "m.csv");
  model.SetTable(TPanelTable(BuildPanel({})));
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), TPanelModel::kFirstFileColumn);
  model.SetTable(TPanelTable(FivePanel()));
  EXPECT_EQ(proxy.rowCount(), 6);
  EXPECT_THAT(TWarnings::Texts(), IsEmpty());
}

// Each edit is one step of the undo stack, which puts the row back as it was: a suggestion
// italic again, a file's own name, the names an imported mapping replaced.
TEST(TPanelModelTest, UndoPutsEachEditBackAsItWas) {
  TPanelModel model{TPanelTable(FivePanel())};
  QUndoStack& undo = *model.UndoStack();
  const int fitc = RowOf(model, "FITC-A");
  const int pe = RowOf(model, "PE-A");
  const auto italic = [&](int row, int column) {
    return model.index(row, column).data(Qt::FontRole).value<QFont>().italic();
  };
  ASSERT_EQ(Text(model, fitc, TPanelModel::kNewShortColumn), "FITC-A");
  ASSERT_TRUE(italic(fitc, TPanelModel::kNewShortColumn));

  EXPECT_TRUE(model.setData(model.index(fitc, TPanelModel::kNewShortColumn), "BB515-A"));
  EXPECT_TRUE(model.setData(model.index(pe, kC), "CD8 BV421"));
  // The same name again is no step.
  EXPECT_TRUE(model.setData(model.index(pe, kC), "CD8 BV421"));
  EXPECT_EQ(undo.count(), 2);
  model.Import(ParseMapping(ReadCsv("short,long,new_short,new_long\nPE-A,,YG1-A,\n"), "m.csv", "."), "m.csv");
  EXPECT_EQ(Text(model, pe, TPanelModel::kNewShortColumn), "YG1-A");
  EXPECT_EQ(Text(model, pe, kC), "CD8 FITC");
  EXPECT_EQ(Text(model, fitc, TPanelModel::kNewShortColumn), "");

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  undo.undo();
  EXPECT_EQ(Text(model, pe, TPanelModel::kNewShortColumn), "");
  EXPECT_EQ(Text(model, pe, kC), "CD8 BV421");
  EXPECT_EQ(Text(model, fitc, TPanelModel::kNewShortColumn), "BB515-A");
  EXPECT_FALSE(changed.isEmpty());
  undo.undo();
  EXPECT_EQ(Text(model, pe, kC), "CD8 FITC");
  undo.undo();
  EXPECT_EQ(Text(model, fitc, TPanelModel::kNewShortColumn), "FITC-A");
  EXPECT_TRUE(italic(fitc, TPanelModel::kNewShortColumn));
  undo.redo();
  EXPECT_EQ(Text(model, fitc, TPanelModel::kNewShortColumn), "BB515-A");
  EXPECT_FALSE(italic(fitc, TPanelModel::kNewShortColumn));

  // Another table's rows are not these: its steps start afresh.
  model.SetTable(TPanelTable(FivePanel()));
  EXPECT_EQ(undo.count(), 0);
}

TEST(TPanelModelTest, SortsThroughAProxyAndBackToThePanelOrder) {
  TPanelModel model{TPanelTable(FivePanel())};
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(&model);
  const auto channels = [&] {
    QStringList names;
    for (int row = 0; row < proxy.rowCount(); ++row) names << Text(proxy, row, TPanelModel::kChannelColumn);
    return names;
  };
  proxy.sort(TPanelModel::kChannelColumn);
  EXPECT_EQ(channels(), QStringList({"CD4", "CD4a", "FITC-A", "FSC-A", "PE-A", "Time"}));
  proxy.setSortRole(TPanelModel::kPanelOrderRole);
  proxy.sort(TPanelModel::kChannelColumn);
  EXPECT_EQ(channels(), QStringList({"FSC-A", "FITC-A", "PE-A", "CD4", "CD4a", "Time"}));
}

TEST(TPanelModelTest, HeadersNameTheFilesAndTheirPaths) {
  const TPanelModel model{TPanelTable(FivePanel())};
  ASSERT_EQ(model.columnCount(), TPanelModel::kFirstFileColumn + 5);
  const QStringList names = {"Channel", "New short name", "New long name", "a.fcs", "b.fcs", "c.fcs", "d.fcs",
                             "run2/f.fcs"};
  for (int column = 0; column < model.columnCount(); ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), names[column]);
  }
  EXPECT_EQ(model.headerData(kF, Qt::Horizontal, Qt::ToolTipRole).toString(), "/data/run2/f.fcs");
}

TEST(TPanelModelTest, ColoursEachKindAndExplainsItInTheTooltip) {
  const TPanelModel model{TPanelTable(FivePanel())};
  struct TCase {
    const char* Name;
    QString Channel;
    int Column;
    TCellKind Kind;
    QString ToolTip;
  };
  const std::vector<TCase> cases = {
      {"spelling", "FITC-A", kC, TCellKind::Spelling,
       "Spelling: \"fitc-a\" here, \"FITC-A\" in 4 files\nSaved as FITC-A / CD3"},
      {"label", "PE-A", kC, TCellKind::Label, "Label: \"CD8 FITC\" here, \"CD8 PE\" in 4 files"},
      {"short name", "CD4a", kD, TCellKind::ShortName, "Short name: \"CD4 APC\" is \"CD4\" in 4 files, \"CD4a\" here"},
      {"missing", "CD4", kD, TCellKind::Missing, "Missing: no channel \"CD4\" in this file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int row = RowOf(model, c.Channel);
    EXPECT_EQ(model.index(row, c.Column).data(Qt::BackgroundRole).value<QColor>(), KindColour(c.Kind));
    EXPECT_EQ(Text(model, row, c.Column, Qt::ToolTipRole), c.ToolTip);
  }
  const int same = RowOf(model, "PE-A");
  EXPECT_FALSE(model.index(same, kA).data(Qt::BackgroundRole).isValid());
  EXPECT_FALSE(model.index(same, kA).data(Qt::ToolTipRole).isValid());

  const QModelIndex missing = model.index(RowOf(model, "CD4"), kD);
  EXPECT_FALSE(missing.data().isValid());
  EXPECT_FALSE(missing.flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(model.index(same, kA).flags() & Qt::ItemIsEditable);
  EXPECT_FALSE(model.index(same, TPanelModel::kChannelColumn).flags() & Qt::ItemIsEditable);

  const std::vector<TKindLegend> legend = KindLegend();
  ASSERT_EQ(legend.size(), 8U);
  for (size_t i = 0; i < legend.size(); ++i) {
    SCOPED_TRACE(legend[i].Label.toStdString());
    EXPECT_EQ(KindColour(legend[i].Kind), legend[i].Colour);
    for (size_t j = 0; j < i; ++j) EXPECT_NE(legend[i].Colour, legend[j].Colour);
  }
  EXPECT_FALSE(KindColour(TCellKind::Same).isValid());
}

// A name suggested for one file alone (the row's other files get other names) shows in
// italics in that file's cell, with its reason in the tooltip; the shared cell stays empty.
TEST(TPanelModelTest, ASuggestionForOneFileShowsInItsOwnCell) {
  const TPanelModel model{TPanelTable(BuildPanel({testsupport::PanelFile("/data/", "a.fcs", {{"FL1", "CD3"}}),
                                                  testsupport::PanelFile("/data/", "b.fcs", {{"FL1", "cd3"}}),
                                                  testsupport::PanelFile("/data/", "c.fcs", {{"FL1", ""}})}))};
  constexpr int kSecond = TPanelModel::kFirstFileColumn + 1;
  EXPECT_EQ(Text(model, 0, TPanelModel::kNewLongColumn), "");
  EXPECT_FALSE(Italic(model, 0, TPanelModel::kNewLongColumn));
  EXPECT_EQ(Text(model, 0, kSecond), "CD3");
  EXPECT_TRUE(Italic(model, 0, kSecond));
  EXPECT_TRUE(Bold(model, 0, kSecond));
  EXPECT_FALSE(Italic(model, 0, TPanelModel::kFirstFileColumn));
  const QString reason = DisplayText(model.Table().SuggestionReason(0, 1, TNameField::Long));
  ASSERT_FALSE(reason.isEmpty());
  EXPECT_TRUE(Text(model, 0, kSecond, Qt::ToolTipRole).endsWith("\nSuggested for this file: " + reason));
}

// The kinds the vocabulary tells apart have colours of their own, their reasons in the
// tooltips, and their suggestions in italics in the shared columns.
TEST(TPanelModelTest, ColoursTheKindsTheVocabularyTellsApartAndGivesTheirReasons) {
  const std::vector<TPanelParameter> usual = {{"PE-Cy7-A", "CD38"},  {"FITC-A", "PD-1"},         {"Y89Di", "89Y_CD44"},
                                              {"Nd142Di", "142Nd_CD19"}, {"Sm147Di", "147Sm_CD20"}};
  const TPanelModel model{TPanelTable(BuildPanel(
      {testsupport::PanelFile("/data/", "a.fcs", usual), testsupport::PanelFile("/data/", "b.fcs", usual),
       testsupport::PanelFile("/data/", "c.fcs",
                              {{"PE Cy7-A", ""}, {"FITC-A", "CD279"}, {"Y89Di", "89Y_CD44 (v)"},
                               {"Nd142Di", "142Nd_CD19 (v)"}, {"Sm147Di", "147Sm_CD20 (v)"}})},
      testsupport::ShippedVocabulary()))};
  constexpr int kThird = TPanelModel::kFirstFileColumn + 2;
  struct TCase {
    const char* Channel;
    TCellKind Kind;
    QString ToolTip;
    QString Suggested;
  };
  const std::vector<TCase> cases = {
      {"PE-Cy7-A", TCellKind::MissingLabel,
       "Missing label: \"PE-Cy7-A\" is labelled \"CD38\" in 2 files, unlabelled in 1 file; Reporter spelling: "
       "\"PE Cy7-A\" is \"PE-Cy7-A\" in 2 files\nSaved as PE-Cy7-A / CD38",
       "Suggested: CD38\nWhy: missing label: \"PE-Cy7-A\" is labelled \"CD38\" in 2 files, unlabelled in 1 file" + kHint},
      {"FITC-A", TCellKind::Synonym, "Synonym: \"CD279\" is \"PD-1\" in 2 files\nSaved as FITC-A / PD-1",
       "Suggested: PD-1\nWhy: synonym: \"CD279\" is \"PD-1\" in 2 files" + kHint},
      {"Y89Di", TCellKind::Pattern,
       "Pattern: \"(v)\" is removed from the labels of 3 channels in 1 file, as 2 files have them\nSaved as Y89Di / "
       "89Y_CD44",
       "Suggested: 89Y_CD44\nWhy: pattern: \"(v)\" is removed from the labels of 3 channels in 1 file, as 2 files "
       "have them" + kHint},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Channel);
    const int row = RowOf(model, c.Channel);
    EXPECT_EQ(model.index(row, kThird).data(Qt::BackgroundRole).value<QColor>(), KindColour(c.Kind));
    EXPECT_EQ(Text(model, row, kThird, Qt::ToolTipRole), c.ToolTip);
    EXPECT_EQ(model.index(row, TPanelModel::kChannelColumn).data(Qt::BackgroundRole).value<QColor>(), KindColour(c.Kind));
    const QModelIndex shared = model.index(row, TPanelModel::kNewLongColumn);
    EXPECT_TRUE(shared.data(Qt::FontRole).value<QFont>().italic());
    EXPECT_EQ(shared.data(Qt::ToolTipRole).toString(), c.Suggested);
  }
  const QModelIndex reporter = model.index(RowOf(model, "PE-Cy7-A"), TPanelModel::kNewShortColumn);
  EXPECT_EQ(reporter.data().toString(), "PE-Cy7-A");
  EXPECT_EQ(reporter.data(Qt::ToolTipRole).toString(),
            "Suggested: PE-Cy7-A\nWhy: reporter spelling: \"PE Cy7-A\" is \"PE-Cy7-A\" in 2 files" + kHint);
}

// With dozens of files most differences lie in columns out of sight: the channel cell takes
// the colour of the kind to decide on first and counts every kind in its tooltip.
TEST(TPanelModelTest, ChannelCellSumsUpTheRowsDifferences) {
  const TPanelModel model{TPanelTable(FivePanel())};
  struct TCase {
    const char* Channel;
    TCellKind Kind;
    QString ToolTip;
  };
  const std::vector<TCase> cases = {
      {"FITC-A", TCellKind::Spelling, "spelled otherwise in 2 files"},
      {"PE-A", TCellKind::Label, "another label in 1 file"},
      {"CD4", TCellKind::Missing, "missing from 1 file"},
      {"CD4a", TCellKind::ShortName, "its long name under another short name in 1 file; missing from 4 files"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Channel);
    const QModelIndex channel = model.index(RowOf(model, c.Channel), TPanelModel::kChannelColumn);
    EXPECT_EQ(channel.data(Qt::BackgroundRole).value<QColor>(), KindColour(c.Kind));
    EXPECT_EQ(channel.data(Qt::ToolTipRole).toString(), c.ToolTip);
  }
  const QModelIndex same = model.index(RowOf(model, "FSC-A"), TPanelModel::kChannelColumn);
  EXPECT_FALSE(same.data(Qt::BackgroundRole).isValid());
  EXPECT_FALSE(same.data(Qt::ToolTipRole).isValid());
}

TEST(TPanelModelTest, ShowsSuggestionsInItalicsUntilEdited) {
  TPanelModel model{TPanelTable(FivePanel())};
  const int fitc = RowOf(model, "FITC-A");
  EXPECT_EQ(Text(model, fitc, TPanelModel::kNewShortColumn), "FITC-A");
  EXPECT_TRUE(Italic(model, fitc, TPanelModel::kNewShortColumn));
  EXPECT_EQ(Text(model, fitc, TPanelModel::kNewShortColumn, Qt::ToolTipRole),
            "Suggested: FITC-A\nWhy: spelling: \"fitc-a\" is \"FITC-A\" in 4 files" + kHint);
  EXPECT_EQ(Text(model, fitc, TPanelModel::kNewLongColumn, Qt::ToolTipRole),
            "Suggested: CD3\nWhy: spelling: \"cd3\" is \"CD3\" in 4 files" + kHint);
  // The files the suggestions rename are bold; the others keep their names.
  EXPECT_TRUE(Bold(model, fitc, kC));
  EXPECT_TRUE(Bold(model, fitc, kD));
  EXPECT_FALSE(Bold(model, fitc, kA));

  ASSERT_TRUE(model.setData(model.index(fitc, TPanelModel::kNewShortColumn), "FITC"));
  EXPECT_FALSE(Italic(model, fitc, TPanelModel::kNewShortColumn));
  EXPECT_FALSE(model.index(fitc, TPanelModel::kNewShortColumn).data(Qt::ToolTipRole).isValid());
  EXPECT_TRUE(Italic(model, fitc, TPanelModel::kNewLongColumn));
  EXPECT_TRUE(Bold(model, fitc, kA));

  // Cleared, the cells turn the suggestions down: every file keeps its own names.
  ASSERT_TRUE(model.setData(model.index(fitc, TPanelModel::kNewShortColumn), ""));
  ASSERT_TRUE(model.setData(model.index(fitc, TPanelModel::kNewLongColumn), ""));
  EXPECT_FALSE(Italic(model, fitc, TPanelModel::kNewLongColumn));
  for (const int column : {kA, kC, kD}) {
    SCOPED_TRACE(column);
    EXPECT_FALSE(Bold(model, fitc, column));
  }
}

TEST(TPanelModelTest, SharedEditsReachEveryFileCellAndAFileOverrideWins) {
  TPanelModel model{TPanelTable(FivePanel())};
  const int pe = RowOf(model, "PE-A");
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(model.setData(model.index(pe, TPanelModel::kNewLongColumn), "CD8"));
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex(), model.index(pe, TPanelModel::kNewShortColumn));
  EXPECT_EQ(changed[0][1].toModelIndex(), model.index(pe, kF));
  for (int column = kA; column <= kF; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Text(model, pe, column), "CD8");
    EXPECT_EQ(model.index(pe, column).data(Qt::EditRole).toString(), "CD8");
    EXPECT_TRUE(Bold(model, pe, column));
  }

  ASSERT_TRUE(model.setData(model.index(pe, kC), "CD8 BV421"));
  EXPECT_EQ(Text(model, pe, kC), "CD8 BV421");
  EXPECT_EQ(Text(model, pe, kA), "CD8");
  ASSERT_TRUE(model.setData(model.index(pe, TPanelModel::kNewLongColumn), "CD8a"));
  EXPECT_EQ(Text(model, pe, kC), "CD8 BV421");
  EXPECT_EQ(Text(model, pe, kB), "CD8a");
  EXPECT_EQ(model.Table().Plans()[2].Changes.back(),
            (TNameChange{3, {"PE-A", "CD8 FITC"}, {"PE-A", "CD8 BV421"}}));

  // Typing the shared name back into the file's cell ends its override.
  ASSERT_TRUE(model.setData(model.index(pe, kC), "CD8a"));
  EXPECT_FALSE(model.Table().HasFileLongName(static_cast<size_t>(pe), 2));
  ASSERT_TRUE(model.setData(model.index(pe, TPanelModel::kNewLongColumn), ""));
  EXPECT_EQ(Text(model, pe, kC), "CD8 FITC");
  EXPECT_FALSE(Bold(model, pe, kC));
}

TEST(TPanelModelTest, ANameThatIsNotUtf8KeepsItsBytesUnlessEdited) {
  const std::string latin1 = "CD3 \xB5m";
  const std::vector<TPanelParameter> names = {{"FL1", latin1}, {"FL2", "CD4"}};
  TPanelModel model{TPanelTable(BuildPanel({testsupport::PanelFile("/data/", "a.fcs", names), testsupport::PanelFile("/data/", "b.fcs", names)}))};
  const QString shown = QString::fromUtf8("CD3 \xC2\xB5m");
  ASSERT_EQ(Text(model, 0, kA), shown);

  // Committing the cell unchanged, and edits elsewhere, leave its bytes alone.
  ASSERT_TRUE(model.setData(model.index(0, kA), shown));
  ASSERT_TRUE(model.setData(model.index(1, TPanelModel::kNewLongColumn), "CD8"));
  EXPECT_EQ(model.Table().NamesAfterSave(0, 0), (TPanelParameter{"FL1", latin1}));
  EXPECT_EQ(model.Table().Plans()[0].Changes.size(), 1U);
  EXPECT_NE(model.Table().MappingCsv().find("," + latin1 + ","), std::string::npos);

  // Typed back over a shared name, the file's own name is its own bytes again.
  ASSERT_TRUE(model.setData(model.index(0, TPanelModel::kNewLongColumn), "CD3"));
  ASSERT_TRUE(model.setData(model.index(0, kB), shown));
  EXPECT_EQ(model.Table().NamesAfterSave(1, 0), (TPanelParameter{"FL1", latin1}));
  EXPECT_EQ(model.Table().NamesAfterSave(0, 0), (TPanelParameter{"FL1", "CD3"}));

  // An edited name is stored as UTF-8.
  ASSERT_TRUE(model.setData(model.index(0, kA), QString::fromUtf8("CD3 \xC2\xB5M")));
  EXPECT_EQ(model.Table().NamesAfterSave(0, 0).LongName, "CD3 \xC2\xB5M");
}

}  // namespace
