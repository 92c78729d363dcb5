/*
 * Plans the de-identification of small FCS files and workspaces written to a temporary folder,
 * then checks the edits, findings and stops that come back; the files are only read. Two kinds of
 * input are used: PlanStudy writes and plans one planted study, while the later tests build a
 * minimal data set and call PlanDeidentify themselves. All share the rules in kProfile. FileNamed
 * and EditOf pick single results out of a plan, and WrittenTexts flattens a plan so that it can be
 * searched for planted values. Pseudonyms are drawn at random, so expected texts are put together
 * from the pseudonym the plan holds, not written out.
 */
#include "batch/deid/deidplan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "batch/panel/findfiles.h"
#include "tests/support/deidstudy.h"
#include "tests/support/fcsbuilder.h"

namespace {

using testsupport::TTempDir;

// Rules of every kind, so that each planted place is met by the rule meant for it.
constexpr const char* kProfile =
    "[keywords]\n"
    "PATIENT ID = pseudonym\n"
    "SAMPLE ID = pseudonym\n"
    "TUBE NAME = pseudonym\n"
    "$OP = remove\n"
    "$BTIM = remove\n"
    "$DATE = year\n"
    "$CYTSN = pseudonym\n"
    "$CYT = keep\n"
    "[values]\n"
    "email = remove\n"
    "digits 7 = pseudonym\n"
    "date = year\n";

// $COM, $FIL, $P1S and CGNM have no keyword rule in kProfile, so an edit to one of them comes from
// a value rule or from a removed value met again.
TDeidProfile Profile() { return TDeidProfile::Parse(kProfile, "test-profile"); }

// The tests unpack this as [study, plan], which binds by position: swapping the two members would
// swap the names in each of them.
struct TStudyPlan {
  testsupport::TDeidStudy Study;
  TDeidPlan Plan;
};

// Only renameFiles varies between callers, so the tests with and without renaming see the same
// planted study. The folder behind dir has to exist until planning is done, because the files are
// read from it.
TStudyPlan PlanStudy(const TTempDir& dir, bool renameFiles) {
  TStudyPlan out;
  out.Study = testsupport::WriteDeidStudy(dir.Path().string());
  TDeidOptions options;
  options.RenameFiles = renameFiles;
  // The offset of -400 days is given so that none is drawn. kProfile reduces dates to their year
  // and shifts none, so no date expected in these tests depends on it.
  out.Plan = PlanDeidentify(FindFcsFiles({out.Study.Folder}), {out.Study.Workspace}, Profile(), options,
                            TPseudonyms(-400));
  return out;
}

// Matches by suffix because the front of each path is the temporary folder, which differs from run
// to run. The first match in plan order wins, and a missing file throws, which fails the test. The
// reference points into plan and lives no longer than it does.
const TDeidFile& FileNamed(const TDeidPlan& plan, const std::string& endsWith) {
  for (const TDeidFile& file : plan.Files) {
    if (file.Path.ends_with(endsWith)) return file;
  }
  throw std::runtime_error("no file " + endsWith);
}

// Null means either that the data set has no entry or that its keyword has no edit, so check the
// pointer before reading through it. It points into file, which must outlive it.
const TDeidKeywordEdit* EditOf(const TDeidFile& file, int32_t dataSet, const std::string& keyword) {
  for (const TDeidDataSet& d : file.DataSets) {
    // Compares Index, the data set's number in the file, and not its position in DataSets: a file
    // edited in its second data set alone has one entry, whose Index is 1.
    if (d.Index != dataSet) continue;
    for (const TDeidKeywordEdit& edit : d.Text) {
      if (edit.Keyword == keyword) return &edit;
    }
  }
  return nullptr;
}

// Every text a plan would write: new keyword values, supplemental TEXT values, names,
// workspace values and report lines.
std::vector<std::string> WrittenTexts(const TDeidPlan& plan) {
  std::vector<std::string> texts;
  for (const TDeidFile& file : plan.Files) {
    texts.push_back(file.NewName);
    for (const TDeidDataSet& d : file.DataSets) {
      for (const TDeidKeywordEdit& edit : d.Text) texts.push_back(edit.NewValue);
      for (const TDeidSTextEdit& edit : d.SText) texts.push_back(edit.NewValue);
    }
    texts.insert(texts.end(), file.Report.begin(), file.Report.end());
  }
  for (const TDeidWorkspace& workspace : plan.Workspaces) {
    texts.push_back(workspace.NewName);
    for (const TValueEdit& edit : workspace.Edits) texts.push_back(edit.NewValue);
    texts.insert(texts.end(), workspace.Report.begin(), workspace.Report.end());
  }
  // finding.File is left out on purpose. It is the source path, which in the planted study holds
  // PATIENT-4711, so including it would fail the search however good the plan is.
  for (const TDeidFinding& finding : plan.Findings) texts.push_back(finding.Place + " " + finding.Rule);
  // With names kept, a stop quotes the file's old name and so a removed value. The search for
  // planted values therefore suits a plan made with renaming, where no stops are expected.
  for (const std::string& stop : plan.Stops) texts.push_back(stop);
  return texts;
}

TEST(TDeidPlanTest, EveryPlantedPlaceIsFlaggedAndNothingPlannedHoldsAPlantedValue) {
  const TTempDir dir;
  const auto [study, plan] = PlanStudy(dir, true);
  EXPECT_TRUE(plan.Stops.empty()) << ::testing::PrintToString(plan.Stops);

  const TDeidFile& planted = FileNamed(plan, "PATIENT-4711_tube1.fcs");
  // The new name stands for the folder as well as the file: with names kept, the same file is
  // PATIENT-4711/PATIENT-4711_tube1.fcs, whose folder also holds the value.
  EXPECT_EQ(planted.NewName, "sample-0001.fcs");
  struct TExpected {
    int32_t DataSet;
    std::string Keyword;
    // True when the keyword goes altogether, false when it stays with a new value.
    bool Remove;
  };
  const std::vector<TExpected> expected = {
      {0, "PATIENT ID", false}, {0, "$OP", true},    {0, "$DATE", false}, {0, "$BTIM", true},
      {0, "$COM", true},        {0, "$CYTSN", false}, {0, "$FIL", false}, {1, "PATIENT ID", false},
      {1, "$DATE", false},      {1, "TUBE NAME", false}};
  for (const TExpected& e : expected) {
    SCOPED_TRACE(std::to_string(e.DataSet) + " " + e.Keyword);
    const TDeidKeywordEdit* edit = EditOf(planted, e.DataSet, e.Keyword);
    // A null edit ends the whole test here. The $DATE, $FIL and PATIENT ID edits read through
    // further down are all in this table, so they are known to exist by then.
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->Remove, e.Remove);
  }
  EXPECT_EQ(EditOf(planted, 0, "$DATE")->NewValue, "01-JAN-2013");
  EXPECT_EQ(EditOf(planted, 0, "$CYT"), nullptr);  // kept by its rule

  // The supplemental TEXT's two values: one by its keyword's rule, one by the digit rule.
  ASSERT_FALSE(planted.DataSets.empty());
  EXPECT_EQ(planted.DataSets[0].SText.size(), 2u);

  // The same patient gets the same pseudonym in both datasets, in the file name that held
  // it ($FIL, met again) and in the workspace's cache.
  const std::string pseudonym = EditOf(planted, 0, "PATIENT ID")->NewValue;
  EXPECT_EQ(EditOf(planted, 1, "PATIENT ID")->NewValue, pseudonym);
  // Only the part that matches is replaced: with a pseudonym of ID-ABCDEFGH, $FIL becomes
  // ID-ABCDEFGH_tube1.fcs. It does not take the file's new name, sample-0001.fcs.
  EXPECT_EQ(EditOf(planted, 0, "$FIL")->NewValue, pseudonym + "_tube1.fcs");
  ASSERT_EQ(plan.Workspaces.size(), 1u);
  // A set, because neither the order of the workspace's edits nor how often a value recurs matters
  // here.
  std::set<std::string> workspaceValues;
  for (const TValueEdit& edit : plan.Workspaces[0].Edits) workspaceValues.insert(edit.NewValue);
  EXPECT_TRUE(workspaceValues.count(pseudonym)) << ::testing::PrintToString(workspaceValues);
  EXPECT_TRUE(workspaceValues.count("sample-0001.fcs"));  // the sample node and its data set
  // The workspace refers to a second FCS file too, and its reference has to follow that file's new
  // name.
  EXPECT_TRUE(workspaceValues.count("sample-0002.fcs"));

  for (const std::string& text : WrittenTexts(plan)) {
    // The search finds a value inside a longer text as well. An empty planted value would be found
    // in every text, so Planted must hold none.
    for (const std::string& value : study.Planted) {
      EXPECT_EQ(text.find(value), std::string::npos) << "\"" << text << "\" holds " << value;
    }
  }
}

TEST(TDeidPlanTest, AValueOnlyASecondDataSetHoldsIsFlaggedThere) {
  const TTempDir dir;
  const auto [study, plan] = PlanStudy(dir, true);
  const TDeidFile& later = FileNamed(plan, testsupport::kSecondDataSetOnlyFile);
  // Data sets in which nothing is edited get no entry, so the single entry here is the file's
  // second data set.
  ASSERT_EQ(later.DataSets.size(), 1u);
  EXPECT_EQ(later.DataSets[0].Index, 1);
  ASSERT_NE(EditOf(later, 1, "$OP"), nullptr);
  size_t findings = 0;
  for (const TDeidFinding& finding : plan.Findings) {
    if (finding.File != later.Path) continue;
    ++findings;
    EXPECT_EQ(finding.DataSet, 1);
  }
  // The count also keeps the loop from passing without having checked a single finding.
  EXPECT_EQ(findings, 1u);
}

TEST(TDeidPlanTest, NamesHoldingARemovedValueStopARunThatKeepsNames) {
  const TTempDir dir;
  const auto [study, plan] = PlanStudy(dir, false);
  ASSERT_FALSE(plan.Stops.empty());
  bool namedTheFile = false;
  for (const std::string& stop : plan.Stops) {
    // One stop naming the planted file is enough, since others may concern other names; the option
    // that would resolve it must be told in each.
    namedTheFile = namedTheFile || stop.find("PATIENT-4711_tube1.fcs") != std::string::npos;
    EXPECT_NE(stop.find("--rename-files"), std::string::npos) << stop;
  }
  EXPECT_TRUE(namedTheFile);
  const TDeidFile& planted = FileNamed(plan, "PATIENT-4711_tube1.fcs");
  EXPECT_EQ(planted.NewName, "PATIENT-4711/PATIENT-4711_tube1.fcs");
}

// Places no edit can clean: the run stops before it writes, naming the place.
TEST(TDeidPlanTest, WhatCannotBeCleanedInPlaceStopsTheRun) {
  struct TCase {
    std::string Name;
    testsupport::TFcsBuilder Builder;
    std::string Expected;
  };
  // Two parameters and four events at two bytes a value make 2 x 4 x 2 = 16 bytes, the length
  // Pattern(16) supplies. Change the counts and the data length together.
  testsupport::TFcsBuilder inAnalysis = testsupport::MinimalDataset(2, 4);
  inAnalysis.Data(testsupport::Pattern(16)).Analysis("note: ask jane.doe@example.org");
  testsupport::TFcsBuilder afterLast = testsupport::MinimalDataset(2, 4);
  afterLast.Data(testsupport::Pattern(16));
  const std::vector<TCase> cases = {
      {"analysis.fcs", inAnalysis, "ANALYSIS"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTempDir dir;
    const std::string path = dir.Write(c.Name, c.Builder.Build());
    const TDeidPlan plan = PlanDeidentify(FindFcsFiles({path}), {}, Profile(), TDeidOptions{}, TPseudonyms(-400));
    ASSERT_EQ(plan.Stops.size(), 1u) << ::testing::PrintToString(plan.Stops);
    EXPECT_NE(plan.Stops[0].find(c.Expected), std::string::npos) << plan.Stops[0];
    // A stop says where the value is without repeating it, since its text is shown to the user.
    EXPECT_EQ(plan.Stops[0].find("jane.doe"), std::string::npos);
  }
  // Bytes after the last segment, which the copy carries as they are.
  const TTempDir dir;
  // Appended after Build has laid out the file, so no segment's offsets cover these bytes.
  const std::string path = dir.Write("trailing.fcs", afterLast.Build() + "operator jane.doe@example.org");
  const TDeidPlan plan = PlanDeidentify(FindFcsFiles({path}), {}, Profile(), TDeidOptions{}, TPseudonyms(-400));
  ASSERT_EQ(plan.Stops.size(), 1u) << ::testing::PrintToString(plan.Stops);
  EXPECT_NE(plan.Stops[0].find("after the last segment"), std::string::npos) << plan.Stops[0];
}

// A removed value met again in another keyword is replaced there by its pseudonym; one a
// parameter's name also holds names a channel or marker, and no parameter is renamed for it.
TEST(TDeidPlanTest, ARemovedValueMetAgainIsReplacedUnlessAParameterNamesIt) {
  testsupport::TFcsBuilder builder = testsupport::MinimalDataset(2, 4);
  // TUBE NAME and SAMPLE ID have pseudonym rules of their own, while $P1S and CGNM can change only
  // through a value met again. CD45 tests the exception for parameter names, PATIENT-4711 the
  // replacement.
  builder.Data(testsupport::Pattern(16))
      .Set("$P1S", "CD45")
      .Set("TUBE NAME", "CD45")
      .Set("SAMPLE ID", "PATIENT-4711")
      .Set("CGNM", "gate of PATIENT-4711");
  const TTempDir dir;
  const std::string path = dir.Write("a.fcs", builder.Build());
  const TDeidPlan plan = PlanDeidentify(FindFcsFiles({path}), {}, Profile(), TDeidOptions{}, TPseudonyms(-400));
  EXPECT_TRUE(plan.Stops.empty()) << ::testing::PrintToString(plan.Stops);
  const TDeidFile& file = plan.Files[0];
  EXPECT_EQ(EditOf(file, 0, "$P1S"), nullptr);
  ASSERT_NE(EditOf(file, 0, "TUBE NAME"), nullptr);
  ASSERT_NE(EditOf(file, 0, "CGNM"), nullptr);
  EXPECT_EQ(EditOf(file, 0, "CGNM")->NewValue, "gate of " + EditOf(file, 0, "SAMPLE ID")->NewValue);
  // CD45 still stands in $P1S. The writer takes back its whole run when a value in Removed is left
  // in the output, so listing it would make this plan impossible to carry out.
  EXPECT_EQ(std::count(plan.Removed.begin(), plan.Removed.end(), "CD45"), 0);
  // Listed once although it occurs in both SAMPLE ID and CGNM.
  EXPECT_EQ(std::count(plan.Removed.begin(), plan.Removed.end(), "PATIENT-4711"), 1);
}

// Comments are free text: every value rule looks in them and a removed value is met there
// too; each is changed in place, its new text written as it is (no reference), and the
// edited document reads back with the new comments and nothing else changed.
TEST(TDeidPlanTest, CommentsAreCleanedInPlace) {
  testsupport::TFcsBuilder builder = testsupport::MinimalDataset(2, 4);
  builder.Data(testsupport::Pattern(16)).Set("SAMPLE ID", "PATIENT-4711");
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"
      "<!-- exported by jane.doe@example.org -->\n"
      "<gating:Gating-ML xmlns:gating=\"urn:g\">\n"
      "<gating:RectangleGate gating:id=\"G1\"><!-- tube 1234567 of 2013-07-19 & <more> -->\n"
      "<!-- gates for PATIENT-4711 --><!-- drawn by hand -->\n"
      "</gating:RectangleGate></gating:Gating-ML>\n";
  const TTempDir dir;
  const std::string file = dir.Write("a.fcs", builder.Build());
  const std::string gates = dir.Write("gates.xml", xml);
  TDeidPlan plan = PlanDeidentify(FindFcsFiles({file}), {gates}, Profile(), TDeidOptions{}, TPseudonyms(-400));
  ASSERT_TRUE(plan.Stops.empty()) << ::testing::PrintToString(plan.Stops);
  ASSERT_EQ(plan.Workspaces.size(), 1u);
  const TDeidWorkspace& out = plan.Workspaces[0];
  const std::string patient = EditOf(plan.Files[0], 0, "SAMPLE ID")->NewValue;
  // Of returns the pseudonym the plan already drew for this number. Had the plan drawn none, a
  // fresh one would be drawn here and the comparison below would fail.
  const std::string tube = plan.Secrets.Of("1234567");
  const std::vector<std::string> expected = {
      "",  // the address's rule removes what holds it
      " tube " + tube + " of 2013-01-01 & <more> ",
      " gates for " + patient + " ",
  };
  ASSERT_EQ(out.Edits.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(out.Edits[k].InComment);
    EXPECT_EQ(out.Edits[k].NewValue, expected[k]);
  }
  // A set gives a place once even when several rules are met in the same comment. Findings in the
  // FCS file are filtered out.
  std::set<std::string> places;
  for (const TDeidFinding& finding : plan.Findings) {
    if (finding.File == gates) places.insert(finding.Place);
  }
  EXPECT_EQ(places, (std::set<std::string>{"workspace comment before the root element, line 2",
                                           "workspace comment after gating:RectangleGate, line 4",
                                           "workspace comment after gating:RectangleGate, line 5"}));

  const std::string edited = EditValues(xml, out.Prolog, out.Edits, gates);
  EXPECT_NO_THROW(CheckValueEdits(xml, out.Prolog, out.Edits, gates));
  // An emptied comment keeps its delimiters and its line, so the markup around it does not move.
  EXPECT_NE(edited.find("<!---->\n"), std::string::npos) << edited;
  EXPECT_NE(edited.find("<!-- tube " + tube + " of 2013-01-01 & <more> -->"), std::string::npos) << edited;
  EXPECT_NE(edited.find("<!-- drawn by hand -->"), std::string::npos) << edited;
  // The date is searched for as 07-19, because its year is meant to stay.
  for (const char* planted : {"jane.doe", "1234567", "07-19", "PATIENT-4711"}) {
    EXPECT_EQ(edited.find(planted), std::string::npos) << planted;
  }
}

}  // namespace
