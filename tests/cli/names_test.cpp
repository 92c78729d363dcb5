// tolvink-cli panel over studies whose names differ as real ones do: keeping every
// suggestion of `panel -o` as written and applying it leaves nothing a rename can fix, a
// study that agrees gets no suggestion, and the vocabulary can be extended for one run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/clifolder.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testsupport::NamedDataset;
using testsupport::ReadFileBytes;

// The program runs in the test's folder, on paths relative to it.
class TCliNamesTest : public testing::Test {
protected:
  std::string Write(const std::string& name, const std::vector<TPanelParameter>& names) const {
    dir_.MakeFolder(fs::path(name).parent_path().string());
    return dir_.Write(name, NamedDataset(names, 1).Build());
  }

  testsupport::TCliFolder dir_;
};

TEST_F(TCliNamesTest, KeepingEverySuggestionAndApplyingLeavesNothingARenameFixes) {
  // A mass cytometry study in two runs and an unstained control: the second run marks every
  // label " (v)", writes one marker in another case and another by its synonym, and one
  // metal channel otherwise.
  for (const char* run1 : {"mass/run1/a.fcs", "mass/run1/b.fcs", "mass/run1/c.fcs"}) {
    Write(run1, {{"Y89Di", "89Y_CD44"}, {"Nd142Di", "142Nd_CD19"}, {"Sm147Di", "147Sm_CD20"},
                 {"Dy163Di", "163Dy_cC3"}, {"Pt194Di", "194Pt_MHCI"}, {"176Yb_CD45", "CD45"}});
  }
  for (const char* run2 : {"mass/run2/d.fcs", "mass/run2/e.fcs"}) {
    Write(run2, {{"Y89Di", "89Y_CD44 (v)"}, {"Nd142Di", "142Nd_CD19 (v)"}, {"Sm147Di", "147Sm_CD20 (v)"},
                 {"Dy163Di", "163Dy_CC3 (v)"}, {"Pt194Di", "194Pt_MHC1 (v)"}, {"CD45(Yb176)Di", "CD45"}});
  }
  Write("mass/run1/unstained.fcs", {{"Y89Di", ""}, {"Nd142Di", ""}, {"Sm147Di", ""}, {"Dy163Di", ""}, {"Pt194Di", ""},
                                    {"176Yb_CD45", ""}});
  // A bead-normalisation set: the raw files label each bead channel with its own short name.
  for (const char* normalised : {"beads/n1.fcs", "beads/n2.fcs", "beads/n3.fcs"}) {
    Write(normalised, {{"Bead1(La139)Di", "Bead1"}, {"Bead2(Pr141)Di", "Bead2"}, {"CD3(Cd111)Di", "CD3"}});
  }
  for (const char* raw : {"beads/raw1.fcs", "beads/raw2.fcs"}) {
    Write(raw, {{"Bead1(La139)Di", "Bead1(La139)Di"}, {"Bead2(Pr141)Di", "Bead2(Pr141)Di"}, {"CD3(Cd111)Di", "CD3"}});
  }
  // A flow time course: two files without any label, one without the label of one channel.
  const std::vector<TPanelParameter> labelled = {{"FSC-A", ""}, {"PE-Cy7-A", "CD38"}, {"FITC-A", "CD3"}};
  for (const char* day : {"flow/d1.fcs", "flow/d2.fcs", "flow/d3.fcs", "flow/d4.fcs"}) Write(day, labelled);
  Write("flow/d5.fcs", {{"FSC-A", ""}, {"PE-Cy7-A", ""}, {"FITC-A", ""}});
  Write("flow/d6.fcs", {{"FSC-A", ""}, {"PE-Cy7-A", ""}, {"FITC-A", ""}});
  Write("flow/d7.fcs", {{"FSC-A", ""}, {"PE Cy7-A", ""}, {"FITC-A", "CD3"}});

  for (const char* study : {"mass", "flow", "beads"}) {
    SCOPED_TRACE(study);
    const std::string mapping = std::string(study) + ".csv";
    const auto panel = dir_.Run({"panel", study, "-o", mapping});
    EXPECT_EQ(panel.ExitStatus, 0) << panel.Err;
    EXPECT_THAT(panel.Out, HasSubstr("Differences:\n"));
    const auto apply = dir_.Run({"apply", mapping, study, "--journal", std::string(study) + ".journal.csv"});
    EXPECT_EQ(apply.ExitStatus, 0) << apply.Out << apply.Err;
    const auto again = dir_.Run({"panel", study});
    EXPECT_EQ(again.ExitStatus, 0);
    EXPECT_THAT(again.Out, HasSubstr("No differences\n")) << again.Out;
  }

  // A study whose unstained control is meant to stay unlabelled: the other fixes go in and
  // only the control's missing labels are left.
  for (const char* stained : {"controls/s1.fcs", "controls/s2.fcs", "controls/s3.fcs"}) {
    Write(stained, {{"FSC-A", ""}, {"FITC-A", "PD-1"}, {"PE-A", "CD4"}});
  }
  Write("controls/s4.fcs", {{"FSC-A", ""}, {"FITC-A", "CD279"}, {"PE-A", "CD4"}});
  Write("controls/unstained.fcs", {{"FSC-A", ""}, {"FITC-A", ""}, {"PE-A", ""}});
  const auto controls = dir_.Run({"panel", "controls", "-o", "controls.csv", "--no-fill"});
  EXPECT_EQ(controls.ExitStatus, 0) << controls.Err;
  const auto applied = dir_.Run({"apply", "controls.csv", "controls", "--journal", "controls.journal.csv"});
  EXPECT_EQ(applied.ExitStatus, 0) << applied.Out << applied.Err;
  const auto left = dir_.Run({"panel", "controls"});
  EXPECT_THAT(left.Out, HasSubstr("Summary: 2 differences (2 missing label)")) << left.Out;
  EXPECT_THAT(left.Out, Not(HasSubstr("CD279")));

  // A study whose names agree gets no suggestion at all.
  for (const char* tube : {"agreed/a.fcs", "agreed/b.fcs"}) Write(tube, labelled);
  const auto agreed = dir_.Run({"panel", "agreed", "-o", "agreed.csv"});
  EXPECT_THAT(agreed.Out, HasSubstr("No differences\n"));
  EXPECT_THAT(ReadFileBytes(dir_.At("agreed.csv")), Not(HasSubstr(":")));
}

TEST_F(TCliNamesTest, PanelReportsEachKindAndLeavesMissingLabelsUnfilledOnRequest) {
  const std::vector<TPanelParameter> labelled = {{"FSC-A", ""}, {"PE-Cy7-A", "CD38"}, {"FITC-A", "PD-1"}};
  Write("s/a.fcs", labelled);
  Write("s/b.fcs", labelled);
  Write("s/c.fcs", {{"FSC-A", ""}, {"PE-Cy7-A", ""}, {"FITC-A", "CD279"}});
  const auto panel = dir_.Run({"panel", "s", "-o", "filled.csv"});
  EXPECT_THAT(panel.Out, HasSubstr("  synonym: FITC-A is labelled \"PD-1\" / \"CD279\" (suggested: \"PD-1\")\n"));
  EXPECT_THAT(panel.Out, HasSubstr("  missing label: PE-Cy7-A is labelled \"CD38\" in every file that labels it "
                                   "(suggested: \"CD38\")\n"));
  EXPECT_THAT(ReadFileBytes(dir_.At("filled.csv")), HasSubstr(",2,PE-Cy7-A,,,CD38,\"missing label: "));

  const auto unfilled = dir_.Run({"panel", "s", "-o", "unfilled.csv", "--no-fill"});
  EXPECT_EQ(unfilled.ExitStatus, 0);
  EXPECT_THAT(ReadFileBytes(dir_.At("unfilled.csv")), Not(HasSubstr("missing label")));
  EXPECT_THAT(ReadFileBytes(dir_.At("unfilled.csv")), HasSubstr(",3,FITC-A,CD279,,PD-1,\"synonym: "));

  // The run's own vocabulary: a lab that prefers the CD name, and a file the loader refuses.
  const std::string lab = dir_.Write("lab.txt", "[markers]\nCD279 | PD-1\n");
  const auto own = dir_.Run({"panel", "s", "--vocabulary", lab});
  EXPECT_THAT(own.Err, HasSubstr(", " + lab + "\n"));
  EXPECT_THAT(own.Out, HasSubstr("synonym: FITC-A is labelled \"PD-1\" / \"CD279\" (suggested: \"PD-1\")"))
      << "two files against one: most files decide before the preferred form";
  const std::string overlapping = dir_.Write("overlap.txt", "[markers]\nCD279 | PD-1\nPD1 | PDCD1\n");
  const auto refused = dir_.Run({"panel", "s", "--vocabulary", overlapping});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_THAT(refused.Err, HasSubstr(overlapping + " line 3: \"PD1\" here and \"PD-1\" on line 2 are one name in two "
                                                   "sets of marker synonyms; a name belongs to one set only"));
}

// Tools find the time channel by its short name: the report says that -o leaves its
// respelling out, and the mapping does.
TEST_F(TCliNamesTest, ATimeChannelSpellingIsReportedButLeftOutOfTheMapping) {
  Write("t/a.fcs", {{"FSC-A", ""}, {"Time", ""}});
  Write("t/b.fcs", {{"FSC-A", ""}, {"Time", ""}});
  Write("t/c.fcs", {{"FSC-A", ""}, {"TIME", ""}});
  const auto panel = dir_.Run({"panel", "t", "-o", "t.csv"});
  EXPECT_THAT(panel.Out, HasSubstr("  spelling of short names: Time / TIME (suggested: Time, which renames the time "
                                   "channel: left out of -o's mapping)\n"));
  EXPECT_THAT(ReadFileBytes(dir_.At("t.csv")), HasSubstr("c.fcs,2,TIME,,,,\r\n"));
}

// At many files a difference names the groups it covers, or how many of each, not every path.
TEST_F(TCliNamesTest, ADifferenceNamesItsFilesByGroupPastAFew) {
  for (int i = 0; i < 5; ++i) Write("g/one" + std::to_string(i) + ".fcs", {{"FSC-A", ""}, {"CD8", "CD8 PE"}});
  for (int i = 0; i < 4; ++i) Write("g/two" + std::to_string(i) + ".fcs", {{"FSC-A", ""}, {"CD8", "CD8 FITC"}, {"Time", ""}});
  Write("g/zlast.fcs", {{"FSC-A", ""}, {"CD8", "CD8 FITC"}});
  const auto panel = dir_.Run({"panel", "g"});
  EXPECT_THAT(panel.Out, HasSubstr("  label: short name CD8 has the long names \"CD8 PE\" / \"CD8 FITC\"\n"
                                   "    \"CD8 PE\": 5 files: 5 of group 1\n"
                                   "    \"CD8 FITC\": 5 files: 1 of group 1, 4 of group 2\n"));
  EXPECT_THAT(panel.Out, HasSubstr("  layout: group 2: 3 channels, the first group has 2 (a rename cannot fix this)\n"
                                   "    group 2 (4 files)\n"));
  EXPECT_THAT(panel.Out, HasSubstr("Summary: 2 differences (1 label, 1 layout); a rename can fix 1, 0 with a "
                                   "suggestion\n"));
}

}  // namespace
