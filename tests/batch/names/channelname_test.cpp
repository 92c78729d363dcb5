// The name model over real-world spellings of cytometry channels, and its traps: element
// symbols keep their case, isotopes must exist, and what is not recognised stays whole.
#include "batch/names/channelname.h"

#include <gtest/gtest.h>

#include "tests/support/vocabularyfixture.h"

namespace {

using testsupport::ShippedVocabulary;

struct TNameCase {
  const char* Name;
  const char* Prefix;
  bool Brackets;
  TReporterKind Kind;
  const char* ReporterText;
  const char* Reporter;
  const char* Marker;
  char Feature;
  const char* Decoration;
  TMetalForm Form = TMetalForm::None;
};

TEST(TChannelNameTest, SplitsRealWorldSpellingsIntoTheirParts) {
  using enum TReporterKind;
  const TNameCase cases[] = {
      {"FITC-A", "", false, Dye, "FITC", "FITC", "", 'A', ""},
      {"PE-Cy7-A", "", false, Dye, "PE-Cy7", "PE-Cy7", "", 'A', ""},
      {"PE Cy7-H", "", false, Dye, "PE Cy7", "PE-Cy7", "", 'H', ""},
      {"Comp-PE-Cy5.5-A", "Comp-", false, Dye, "PE-Cy5.5", "PE-Cy5.5", "", 'A', ""},
      {"FJComp-APC-H7-A", "FJComp-", false, Dye, "APC-H7", "APC-H7", "", 'A', ""},
      {"<BV421-A>", "", true, Dye, "BV421", "BV421", "", 'A', ""},
      {"CD8 PE-Cy7", "", false, Dye, "PE-Cy7", "PE-Cy7", "CD8", 0, ""},
      {"Brilliant Violet 421 CCR7", "", false, Dye, "Brilliant Violet 421", "BV421", "CCR7", 0, ""},
      {"CD3 Alexa Fluor 488", "", false, Dye, "Alexa Fluor 488", "Alexa Fluor 488", "CD3", 0, ""},
      {"AF488", "", false, Dye, "AF488", "Alexa Fluor 488", "", 0, ""},
      {"FSC-A", "", false, None, "", "", "FSC", 'A', ""},
      {"Time", "", false, None, "", "", "Time", 0, ""},
      {"HLA-DR", "", false, None, "", "", "HLA-DR", 0, ""},
      {"Yb176Di", "", false, Metal, "Yb176", "Yb176", "", 0, "", TMetalForm::MetalOnly},
      {"(Yb176)Dd", "", false, Metal, "Yb176", "Yb176", "", 0, "", TMetalForm::MetalOnly},
      {"176Yb_CD45", "", false, Metal, "176Yb", "Yb176", "CD45", 0, "", TMetalForm::MassFirst},
      {"CD45(Yb176)Di", "", false, Metal, "Yb176", "Yb176", "CD45", 0, "", TMetalForm::MarkerBracket},
      {"89Y_CD44 (v)", "", false, Metal, "89Y", "Y89", "CD44", 0, " (v)", TMetalForm::MassFirst},
      {"Bead1(La139)Di", "", false, Metal, "La139", "La139", "Bead1", 0, "", TMetalForm::MarkerBracket},
      {"194Pt_MHCI", "", false, Metal, "194Pt", "Pt194", "MHCI", 0, "", TMetalForm::MassFirst},
      // Cadmium 111, not the marker CD111: symbols keep their case.
      {"Cd111Di", "", false, Metal, "Cd111", "Cd111", "", 0, "", TMetalForm::MetalOnly},
      {"CD111", "", false, None, "", "", "CD111", 0, ""},
      // Ytterbium has no isotope 175: the name is not split.
      {"Yb175Di", "", false, None, "", "", "Yb175Di", 0, ""},
      {"B220", "", false, None, "", "", "B220", 0, ""},
  };
  for (const TNameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TChannelName name = ParseChannelName(c.Name, ShippedVocabulary());
    EXPECT_EQ(name.Text, c.Name);
    EXPECT_EQ(name.Prefix, c.Prefix);
    EXPECT_EQ(name.Brackets, c.Brackets);
    EXPECT_EQ(name.ReporterKind, c.Kind);
    EXPECT_EQ(name.ReporterText, c.ReporterText);
    EXPECT_EQ(name.Reporter, c.Reporter);
    EXPECT_EQ(name.Marker, c.Marker);
    EXPECT_EQ(name.Feature, c.Feature);
    EXPECT_EQ(name.Decoration, c.Decoration);
    EXPECT_EQ(name.MetalForm, c.Form);
  }
}

// Spellings of one channel share an identity; names of two channels never do.
TEST(TChannelNameTest, IdentityJoinsSpellingsAndKeepsDifferentChannelsApart) {
  const auto identity = [](const char* name) { return ParseChannelName(name, ShippedVocabulary()).Identity(); };
  const std::pair<const char*, const char*> same[] = {
      {"PE-Cy7-A", "PE Cy7-A"},        {"PE-Cy7-A", "PECy7-A"},         {"BV421-A", "Brilliant Violet 421-A"},
      {"CD3 AF488", "CD3 Alexa Fluor 488"}, {"176Yb_CD45", "CD45(Yb176)Di"}, {"Yb176Di", "(Yb176)Dd"},
      {"PD-1", "CD279"},               {"CCR7 BV421", "CD197 BV421"},   {"89Y_CD44 (v)", "89Y_CD44"},
  };
  for (const auto& [a, b] : same) {
    SCOPED_TRACE(std::string(a) + " / " + b);
    EXPECT_NE(identity(a), "");
    EXPECT_EQ(identity(a), identity(b));
  }
  const std::pair<const char*, const char*> different[] = {
      {"CD45RA PE", "CD45RO PE"}, {"CD4 PE", "CD45 PE"},     {"PE-Cy5-A", "PE-Cy5.5-A"}, {"BV605-A", "BV650-A"},
      {"APC-Cy7-A", "APC-H7-A"},  {"FITC-A", "AF488-A"},     {"BV421-A", "Pacific Blue-A"},
      {"PE-CF594-A", "PE-Dazzle 594-A"}, {"PE-A", "PE-H"}, {"Comp-PE-A", "PE-A"}, {"Yb176Di", "Yb174Di"},
  };
  for (const auto& [a, b] : different) {
    SCOPED_TRACE(std::string(a) + " / " + b);
    EXPECT_NE(identity(a), identity(b));
  }
  EXPECT_EQ(identity("CD38"), "") << "an unknown marker alone is nothing recognised";
}

}  // namespace
