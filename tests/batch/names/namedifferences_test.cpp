// The kinds of difference the vocabulary tells apart, on small generated studies: each
// with its suggestion and reason, the traps that must stay as they are, and the mapping
// `panel -o` writes from them.
#include "batch/names/namedifferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/text/csv.h"
#include "batch/plan/mapping.h"
#include "tests/support/panelfixture.h"
#include "tests/support/vocabularyfixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::PanelFile;

TPanel Study(const std::vector<std::pair<int, std::vector<TPanelParameter>>>& kinds) {
  std::vector<TPanelFile> files;
  for (const auto& [count, names] : kinds) {
    for (int i = 0; i < count; ++i) {
      files.push_back(PanelFile("/study/", std::to_string(files.size()) + ".fcs", names));
    }
  }
  return BuildPanel(std::move(files), testsupport::ShippedVocabulary());
}

std::vector<TDifferenceKind> Kinds(const TPanel& panel) {
  std::vector<TDifferenceKind> kinds;
  for (const TDifference& difference : panel.Differences) kinds.push_back(difference.Kind);
  return kinds;
}

// The new names of each row of a per-file mapping that changes something: file index, and
// the new short, new long and reason cells.
std::vector<std::vector<std::string>> Changes(const std::string& csv) {
  std::vector<std::vector<std::string>> changes;
  const std::vector<TCsvRow> rows = ReadCsv(csv);
  for (size_t r = 1; r < rows.size(); ++r) {
    const auto& cells = rows[r].Fields;
    if (cells[4].empty() && cells[5].empty()) continue;
    changes.push_back({cells[0], cells[1], cells[4], cells[5], cells[6]});
  }
  return changes;
}

TEST(TNameDifferencesTest, ADecorationOverManyChannelsIsOnePatternAndSynonymsAreNamed) {
  const TPanel panel = Study({
      {3, {{"Y89Di", "89Y_CD44"}, {"Nd142Di", "142Nd_CD19"}, {"Sm147Di", "147Sm_CD20"}, {"Pt194Di", "194Pt_MHCI"}}},
      {2,
       {{"Y89Di", "89Y_CD44 (v)"}, {"Nd142Di", "142Nd_CD19 (v)"}, {"Sm147Di", "147Sm_CD20 (v)"}, {"Pt194Di", "194Pt_MHC1"}}},
  });
  ASSERT_THAT(Kinds(panel), ElementsAre(TDifferenceKind::Pattern, TDifferenceKind::Synonym));
  const TDifference& pattern = panel.Differences[0];
  EXPECT_THAT(pattern.Channels, ElementsAre("Y89Di", "Nd142Di", "Sm147Di"));
  EXPECT_EQ(pattern.Detail, "\"(v)\" is removed from the labels of 3 channels in 2 files, as 3 files have them");
  EXPECT_THAT(pattern.NameFiles, ElementsAre(ElementsAre(0, 1, 2), ElementsAre(3, 4)));
  ASSERT_EQ(pattern.Fixes.size(), 3U);
  EXPECT_EQ(pattern.Fixes[0], (TFix{TDifferenceKind::Pattern, TNameField::Long, "Y89Di", "89Y_CD44 (v)", "89Y_CD44",
                                    "pattern: " + pattern.Detail}));

  const TDifference& synonym = panel.Differences[1];
  EXPECT_EQ(synonym.ShortName, "Pt194Di");
  EXPECT_EQ(synonym.Suggestion, "194Pt_MHCI");
  EXPECT_THAT(synonym.Fixes, ElementsAre(TFix{TDifferenceKind::Synonym, TNameField::Long, "Pt194Di", "194Pt_MHC1", "194Pt_MHCI",
                                              "synonym: \"194Pt_MHC1\" is \"194Pt_MHCI\" in 3 files"}));
  EXPECT_EQ(panel.VocabularyFiles, testsupport::ShippedVocabulary().Sources());

  // A channel whose decorated label also differs in letter case belongs to the pattern; it
  // takes the label most files have, case and all.
  const TPanel cased = Study({
      {3, {{"Y89Di", "89Y_CD44"}, {"Nd142Di", "142Nd_CD19"}, {"Sm147Di", "147Sm_CD20"}, {"Dy163Di", "163Dy_cC3"}}},
      {2, {{"Y89Di", "89Y_CD44 (v)"}, {"Nd142Di", "142Nd_CD19 (v)"}, {"Sm147Di", "147Sm_CD20 (v)"}, {"Dy163Di", "163Dy_CC3 (v)"}}},
  });
  ASSERT_THAT(Kinds(cased), ElementsAre(TDifferenceKind::Pattern));
  EXPECT_THAT(cased.Differences[0].Channels, ElementsAre("Y89Di", "Nd142Di", "Sm147Di", "Dy163Di"));
  EXPECT_THAT(cased.Differences[0].Names, ElementsAre("89Y_CD44", "89Y_CD44 (v)")) << "the example has the change alone";
  EXPECT_EQ(cased.Differences[0].Fixes[3].From, "163Dy_CC3 (v)");
  EXPECT_EQ(cased.Differences[0].Fixes[3].To, "163Dy_cC3");
  EXPECT_THAT(cased.Differences[0].Fixes[3].Reason, testing::EndsWith("; its letter case as in 3 files"));

  // An unstained control beside the two runs keeps the pattern; its blanks are filled as
  // missing labels, which a study of unlabelled controls leaves out.
  const TPanel control = Study({
      {3, {{"Y89Di", "89Y_CD44"}, {"Nd142Di", "142Nd_CD19"}, {"Sm147Di", "147Sm_CD20"}}},
      {2, {{"Y89Di", "89Y_CD44 (v)"}, {"Nd142Di", "142Nd_CD19 (v)"}, {"Sm147Di", "147Sm_CD20 (v)"}}},
      {1, {{"Y89Di", ""}, {"Nd142Di", ""}, {"Sm147Di", "Sm147Di"}}},
  });
  ASSERT_THAT(Kinds(control), ElementsAre(TDifferenceKind::Pattern));
  EXPECT_EQ(control.Differences[0].Fixes[1],
            (TFix{TDifferenceKind::MissingLabel, TNameField::Long, "Y89Di", "", "89Y_CD44",
                  "missing label: \"Y89Di\" is labelled \"89Y_CD44\" in 3 files, unlabelled in 1 file"}));
  EXPECT_EQ(Changes(PanelMapping(control)).size(), 9U);
  EXPECT_EQ(Changes(PanelMapping(control, false)).size(), 6U);

  // Two channels are no pattern: each stays a label difference, with nothing invented.
  const TPanel few = Study({{3, {{"Y89Di", "89Y_CD44"}, {"Nd142Di", "142Nd_CD19"}}},
                            {2, {{"Y89Di", "89Y_CD44 (v)"}, {"Nd142Di", "142Nd_CD19 (v)"}}}});
  EXPECT_THAT(Kinds(few), ElementsAre(TDifferenceKind::Label, TDifferenceKind::Label));
  EXPECT_THAT(few.Differences[0].Fixes, IsEmpty());
}

TEST(TNameDifferencesTest, MissingLabelsAreFilledFromTheOneLabelEveryOtherFileGives) {
  const std::vector<TPanelParameter> labelled = {{"FSC-A", ""}, {"PE-Cy7-A", "CD38"}, {"FITC-A", "CD3"}, {"Time", ""}};
  const TPanel panel = Study({
      {4, labelled},
      {2, {{"FSC-A", ""}, {"PE-Cy7-A", ""}, {"FITC-A", ""}, {"Time", ""}}},
      {1, {{"FSC-A", ""}, {"PE-Cy7-A", "PE-Cy7-A"}, {"FITC-A", "CD3"}, {"Time", ""}}},
      // Two labels elsewhere: which one is meant is not for Tolvink to guess.
      {1, {{"FSC-A", ""}, {"PE-Cy7-A", "CD38"}, {"FITC-A", "CD3"}, {"Time", ""}, {"APC-A", "CD4"}}},
      {1, {{"FSC-A", ""}, {"PE-Cy7-A", "CD38"}, {"FITC-A", "CD3"}, {"Time", ""}, {"APC-A", "CD14"}}},
      {1, {{"FSC-A", ""}, {"PE-Cy7-A", "CD38"}, {"FITC-A", "CD3"}, {"Time", ""}, {"APC-A", ""}}},
  });
  ASSERT_THAT(Kinds(panel), ElementsAre(TDifferenceKind::MissingLabel, TDifferenceKind::MissingLabel,
                                        TDifferenceKind::Label, TDifferenceKind::Layout));
  const TDifference& cd38 = panel.Differences[0];
  EXPECT_EQ(cd38.ShortName, "PE-Cy7-A");
  EXPECT_EQ(cd38.Suggestion, "CD38");
  EXPECT_THAT(cd38.Names, ElementsAre("CD38", "", "PE-Cy7-A"));
  EXPECT_EQ(cd38.Fixes[0].Reason, "missing label: \"PE-Cy7-A\" is labelled \"CD38\" in 7 files, unlabelled in 2 files");
  EXPECT_THAT(panel.Differences[2].Fixes, IsEmpty());

  const auto filled = Changes(PanelMapping(panel));
  ASSERT_EQ(filled.size(), 5U);
  EXPECT_EQ(filled[0], (std::vector<std::string>{"/study/4.fcs", "2", "", "CD38", cd38.Fixes[0].Reason}));
  EXPECT_EQ(filled[4], (std::vector<std::string>{"/study/6.fcs", "2", "", "CD38",
                                                 "missing label: \"PE-Cy7-A\" is labelled \"CD38\" in 7 files, "
                                                 "\"PE-Cy7-A\" in 1 file"}));
  EXPECT_THAT(Changes(PanelMapping(panel, false)), IsEmpty());
}

// An unstained control in a study with a synonym: the synonym is still suggested, and the
// control's blank is filled with the same label unless missing labels are to stay.
TEST(TNameDifferencesTest, ASynonymIsSuggestedBesideAFileWithoutLabels) {
  const TPanel panel = Study({
      {3, {{"FSC-A", ""}, {"FITC-A", "PD-1"}}},
      {1, {{"FSC-A", ""}, {"FITC-A", "CD279"}}},
      {1, {{"FSC-A", ""}, {"FITC-A", ""}}},
      // Blanks of two kinds and no label: nothing to judge.
      {1, {{"FSC-A", "FSC-A"}, {"FITC-A", "PD-1"}}},
  });
  ASSERT_THAT(Kinds(panel), ElementsAre(TDifferenceKind::Label, TDifferenceKind::Synonym));
  const TDifference& synonym = panel.Differences[1];
  EXPECT_EQ(synonym.Suggestion, "PD-1");
  EXPECT_THAT(synonym.Names, ElementsAre("PD-1", "CD279", ""));
  EXPECT_THAT(synonym.Fixes,
              ElementsAre(TFix{TDifferenceKind::Synonym, TNameField::Long, "FITC-A", "CD279", "PD-1",
                               "synonym: \"CD279\" is \"PD-1\" in 4 files"},
                          TFix{TDifferenceKind::MissingLabel, TNameField::Long, "FITC-A", "", "PD-1",
                               "missing label: \"FITC-A\" is labelled \"PD-1\" in 4 files, unlabelled in 1 file"}));
  EXPECT_THAT(panel.Differences[0].Fixes, IsEmpty());

  EXPECT_EQ(Changes(PanelMapping(panel)).size(), 2U);
  const auto unfilled = Changes(PanelMapping(panel, false));
  ASSERT_EQ(unfilled.size(), 1U);
  EXPECT_EQ(unfilled[0][3], "PD-1");
}

// Two suggestions that touch one label (a label filled in from one file, and that file's
// label respelt as another channel's) must name it alike, or keeping both leaves a new
// difference where there was one.
TEST(TNameDifferencesTest, SuggestionsThatFollowEachOtherGiveOneName) {
  const TPanel panel = Study({{1, {{"FSC-W", "FSC - Width"}}}, {1, {{"FSC-W", "FSC-W"}}}, {2, {{"FSC-Width", "FSC-Width"}}}});
  const TSuggestions suggestions(panel);
  const std::string labelled = suggestions.Long("FSC-W", "FSC - Width");
  EXPECT_EQ(labelled, "FSC-Width");
  EXPECT_EQ(suggestions.Long("FSC-W", "FSC-W"), labelled);
  EXPECT_EQ(suggestions.Long("FSC-Width", "FSC-Width"), labelled);
}

TEST(TNameDifferencesTest, ReporterSpellingsAreOneDifferenceWithTheFormMostFilesUse) {
  const TPanel panel = Study({
      {2, {{"PE-Cy7-A", "CD8 BV421"}, {"176Yb_CD45", "CD45"}, {"Yb174Di", ""}}},
      {1, {{"PE Cy7-A", "CD8 Brilliant Violet 421"}, {"CD45(Yb176)Di", "CD45"}, {"Yb174Di", ""}}},
  });
  ASSERT_THAT(Kinds(panel), ElementsAre(TDifferenceKind::ReporterSpelling, TDifferenceKind::ReporterSpelling,
                                        TDifferenceKind::ReporterSpelling));
  const TDifference& shortDye = panel.Differences[0];
  EXPECT_EQ(shortDye.Field, TNameField::Short);
  EXPECT_THAT(shortDye.Names, ElementsAre("PE-Cy7-A", "PE Cy7-A"));
  EXPECT_EQ(shortDye.Fixes.front().Reason, "reporter spelling: \"PE Cy7-A\" is \"PE-Cy7-A\" in 2 files");
  // The label differs under two short names that are one channel: found under each.
  EXPECT_EQ(panel.Differences[1].Field, TNameField::Short);
  EXPECT_THAT(panel.Differences[1].Names, ElementsAre("176Yb_CD45", "CD45(Yb176)Di"));

  const auto changes = Changes(PanelMapping(panel));
  ASSERT_EQ(changes.size(), 2U);
  EXPECT_EQ(changes[0][2], "PE-Cy7-A");
  EXPECT_EQ(changes[0][3], "CD8 BV421");
  EXPECT_EQ(changes[0][4], "reporter spelling: \"PE Cy7-A\" is \"PE-Cy7-A\" in 2 files; reporter spelling: "
                           "\"CD8 Brilliant Violet 421\" is \"CD8 BV421\" in 2 files");
  EXPECT_EQ(changes[1][2], "176Yb_CD45");
}

TEST(TNameDifferencesTest, TiesGoToThePreferredFormThenByteOrder) {
  const TPanel synonyms = Study({{1, {{"FL1-A", "CD279"}}}, {1, {{"FL1-A", "PD-1"}}}});
  ASSERT_THAT(Kinds(synonyms), ElementsAre(TDifferenceKind::Synonym));
  EXPECT_EQ(synonyms.Differences[0].Suggestion, "PD-1");
  const TPanel dyes = Study({{1, {{"PE Cy7-A", ""}}}, {1, {{"PE-Cy7-A", ""}}}});
  EXPECT_EQ(dyes.Differences.at(0).Suggestion, "PE-Cy7-A");
  const TPanel metals = Study({{1, {{"176Yb_CD45", ""}}}, {1, {{"Yb176_CD45", ""}}}});
  EXPECT_EQ(metals.Differences.at(0).Suggestion, "Yb176_CD45") << "a metal is preferred symbol first";
  const TPanel neither = Study({{1, {{"PECy7-A", ""}}}, {1, {{"PE Cy7-A", ""}}}});
  EXPECT_EQ(neither.Differences.at(0).Suggestion, "PE Cy7-A") << "neither is the preferred form: byte order";
}

TEST(TNameDifferencesTest, DifferentMarkersAndDyesAreNeverGivenOneName) {
  const TPanel panel = Study({
      {2, {{"FL1-A", "CD45RA PE"}, {"FL2-A", "CD4 PE"}, {"FL3-A", "CD3 PE-Cy5"}, {"FL4-A", "CD8 BV605"}, {"FL5-A", "CD19 APC-Cy7"}}},
      {1, {{"FL1-A", "CD45RO PE"}, {"FL2-A", "CD45 PE"}, {"FL3-A", "CD3 PE-Cy5.5"}, {"FL4-A", "CD8 BV650"}, {"FL5-A", "CD19 APC-H7"}}},
  });
  for (const TDifference& difference : panel.Differences) {
    SCOPED_TRACE(difference.ShortName);
    EXPECT_EQ(difference.Kind, TDifferenceKind::Label);
    EXPECT_THAT(difference.Fixes, IsEmpty());
  }
  EXPECT_THAT(Changes(PanelMapping(panel)), IsEmpty());

  const std::vector<TPanelParameter> agreed = {{"FSC-A", ""}, {"PE-Cy7-A", "CD38"}, {"Yb176Di", "176Yb_CD45"}, {"Time", ""}};
  EXPECT_THAT(Study({{3, agreed}}).Differences, IsEmpty());
}

TEST(TNameDifferencesTest, SuggestionsKeepAFilesShortNamesWhereTheyWouldRepeatOneOrMoveTheTime) {
  const TPanel panel = Study({
      {2, {{"PE-Cy7-A", ""}, {"FITC-A", ""}, {"Time", ""}}},
      {1, {{"PE Cy7-A", ""}, {"PE-Cy7-A", ""}, {"time", ""}}},
  });
  EXPECT_THAT(Changes(PanelMapping(panel)), IsEmpty());
}

}  // namespace
