// The harmonised panel for analysis tools: the channels, antigen and marker class each
// gets, both tables as the tools read them, and the differences that stop an export.
#include "batch/plan/panelexport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/text/errors.h"
#include "batch/plan/mapping.h"
#include "batch/names/vocabulary.h"
#include "tests/support/panelfixture.h"
#include "tests/support/vocabularyfixture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::PanelFile;

const TVocabulary& Vocabulary() { return testsupport::ShippedVocabulary(); }

TEST(TPanelExportTest, EachChannelGetsItsAntigenAndMarkerClass) {
  const struct {
    TPanelParameter Names;
    const char* Antigen;
    const char* MarkerClass;
  } cases[] = {
      {{"FSC-A", ""}, "FSC-A", "none"},
      {{"SSC-B-H", ""}, "SSC-B-H", "none"},
      {{"Time", ""}, "Time", "none"},
      {{"Event_length", ""}, "Event_length", "none"},
      {{"FITC-A", "CD3 FITC"}, "CD3", "type"},
      {{"BV421-A", "CD8 (v)"}, "CD8", "type"},
      {{"Yb176Di", "176Yb_CD45"}, "CD45", "type"},
      {{"Nd142Di", "CD19(Nd142)Di"}, "CD19", "type"},
      {{"Ir191Di", "191Ir_DNA1"}, "DNA1", "none"},
      {{"Ce140Di", "140Ce_Beads"}, "Beads", "none"},
      {{"Pt195Di", "Cisplatin"}, "Cisplatin", "type"},
      {{"PE-A", ""}, "PE-A", "type"},
      {{"FL3-A", "530/30"}, "530/30", "type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Names.ShortName + " " + c.Names.LongName);
    const TPanel panel = BuildPanel({PanelFile("", "a.fcs", {c.Names})}, Vocabulary());
    const std::vector<TExportChannel> channels = ExportChannels(panel, Vocabulary());
    ASSERT_EQ(channels.size(), 1U);
    EXPECT_EQ(channels[0].ShortName, c.Names.ShortName);
    EXPECT_EQ(channels[0].LongName, c.Names.LongName);
    EXPECT_EQ(channels[0].Antigen, c.Antigen);
    EXPECT_EQ(channels[0].MarkerClass, c.MarkerClass);
  }
}

TEST(TPanelExportTest, ChannelsComeInTheFirstGroupsOrderThenAsFirstSeen) {
  const TPanel panel = BuildPanel(
      {
          PanelFile("", "a.fcs", {{"FSC-A", ""}, {"CD3", "CD3 FITC"}, {"Time", ""}}),
          PanelFile("", "b.fcs", {{"Time", ""}, {"FSC-A", ""}, {"CD3", "CD3 PE"}, {"CD8", "CD8 PE"}}),
          PanelFile("", "c.fcs", {{"FSC-A", ""}, {"CD3", "CD3 PE"}, {"Time", ""}}),
          PanelFile("", "d.fcs", {{"FSC-A", ""}, {"CD3", "CD3 PE"}, {"Time", ""}}),
      },
      Vocabulary());
  const std::vector<TExportChannel> channels = ExportChannels(panel, Vocabulary());
  ASSERT_EQ(channels.size(), 4U);
  EXPECT_EQ(channels[0], (TExportChannel{"FSC-A", "", "FSC-A", "none"}));
  EXPECT_EQ(channels[1], (TExportChannel{"CD3", "CD3 PE", "CD3", "type"})) << "the long name most files use";
  EXPECT_EQ(channels[2], (TExportChannel{"Time", "", "Time", "none"}));
  EXPECT_EQ(channels[3], (TExportChannel{"CD8", "CD8 PE", "CD8", "type"}));
}

TEST(TPanelExportTest, TablesAreWrittenAsTheToolsReadThem) {
  const std::vector<TExportChannel> channels = {
      {"FSC-A", "", "FSC-A", "none"},
      {"Yb176Di", "176Yb_CD45", "CD45", "type"},
      {"FL2-A", "CD4, clone \"RPA\"", "CD4, clone \"RPA\"", "type"},
      {"FL1-A", "CD3 \xB5M", "CD3 \xB5M", "type"},
  };
  EXPECT_EQ(PanelExportCsv(TPanelExportFormat::Catalyst, channels),
            "fcs_colname,antigen,marker_class\r\n"
            "FSC-A,FSC-A,none\r\n"
            "Yb176Di,CD45,type\r\n"
            "FL2-A,\"CD4, clone \"\"RPA\"\"\",type\r\n"
            "FL1-A,CD3 \xB5M,type\r\n");
  EXPECT_EQ(PanelExportCsv(TPanelExportFormat::CytoExploreR, channels),
            "channel,marker\r\n"
            "FSC-A,\r\n"
            "Yb176Di,176Yb_CD45\r\n"
            "FL2-A,\"CD4, clone \"\"RPA\"\"\"\r\n"
            "FL1-A,CD3 \xB5M\r\n");
}

TEST(TPanelExportTest, FormatNamesAreKnownWhateverTheirCase) {
  EXPECT_EQ(PanelExportFormat("catalyst"), TPanelExportFormat::Catalyst);
  EXPECT_EQ(PanelExportFormat("CytoExploreR"), TPanelExportFormat::CytoExploreR);
  EXPECT_EQ(PanelExportFormat("flowjo"), std::nullopt);
  EXPECT_EQ(PanelExportFormat(""), std::nullopt);
}

class TPanelExportStudyTest : public testing::Test {
protected:
  TPanel Study() const {
    return BuildPanel(
        {
            PanelFile("", "a.fcs", {{"FSC-A", ""}, {"HLA-DR", "HLA-DR BV605"}, {"PE-A", "CD8 PE"}}),
            PanelFile("", "b.fcs", {{"FSC-A", ""}, {"HLA-DR", "HLA-DR BV605"}, {"PE-A", "CD8 PE"}}),
            PanelFile("", "c.fcs", {{"FSC-A", ""}, {"HLADR", "HLA-DR BV605"}, {"PE-A", "CD8 FITC"}}),
            PanelFile("", "d.fcs", {{"FSC-A", ""}, {"HLA-DR", "HLA-DR BV605"}}),
        },
        Vocabulary());
  }
  std::vector<TFilePlan> Plans(const TPanel& panel, const std::string& mapping) const {
    return PlanNames(ParseMapping(ReadCsv(mapping), "m.csv", "."), panel, "m.csv");
  }
};

TEST_F(TPanelExportStudyTest, DifferencesARenameCanFixAreNamedAndLayoutsAreNot) {
  EXPECT_THAT(RenameFixableDifferences(Study()),
              ElementsAre("spelling of short names: \"HLA-DR\" / \"HLADR\"",
                          "label: short name \"PE-A\" has the long names \"CD8 PE\" / \"CD8 FITC\"",
                          "short name: long name \"HLA-DR BV605\" has the short names \"HLA-DR\" / \"HLADR\""));
}

TEST_F(TPanelExportStudyTest, HarmonisedPanelHasTheNamesThePlansGive) {
  const TPanel panel = Study();
  const TPanel harmonised =
      HarmonisedPanel(panel, Plans(panel, "short,long,new_short,new_long\nHLADR,,HLA-DR,\nPE-A,CD8 FITC,,CD8 PE\n"),
                      Vocabulary());
  EXPECT_THAT(RenameFixableDifferences(harmonised), IsEmpty());
  EXPECT_EQ(harmonised.Files[2].Parameters[1], (TPanelParameter{"HLA-DR", "HLA-DR BV605"}));
  EXPECT_EQ(harmonised.Files[2].Parameters[2], (TPanelParameter{"PE-A", "CD8 PE"}));
  EXPECT_EQ(panel.Files[2].Parameters[1].ShortName, "HLADR") << "the panel read stays as it was";
  ASSERT_EQ(harmonised.Differences.size(), 1U);
  EXPECT_EQ(harmonised.Differences[0].Kind, TDifferenceKind::Layout);
  EXPECT_THAT(ExportChannels(harmonised, Vocabulary()),
              ElementsAre(TExportChannel{"FSC-A", "", "FSC-A", "none"},
                          TExportChannel{"HLA-DR", "HLA-DR BV605", "HLA-DR", "type"},
                          TExportChannel{"PE-A", "CD8 PE", "CD8", "type"}));
}

TEST_F(TPanelExportStudyTest, AFileWhosePlanIsRefusedStopsTheHarmonisedPanel) {
  const TPanel panel = Study();
  const std::vector<TFilePlan> plans = Plans(panel, "short,long,new_short,new_long\nHLADR,,FSC-A,\n");
  ASSERT_FALSE(plans[2].Error.empty());
  EXPECT_THAT([&] { HarmonisedPanel(panel, plans, Vocabulary()); },
              testing::ThrowsMessage<EBatchError>(testing::StrEq("c.fcs: " + plans[2].Error)));
}

}  // namespace
