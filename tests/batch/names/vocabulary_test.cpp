// Vocabulary files: their sections, the user's entries winning over the shipped ones, and
// synonym sets that overlap, rejected naming both.
#include "batch/names/vocabulary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/text/errors.h"
#include "fcs/os/utf8path.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/vocabularyfixture.h"

namespace {

using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::TTempDir;

TEST(TVocabularyTest, ShippedFilesLoadAndKnowEachKind) {
  const TVocabulary& vocabulary = testsupport::ShippedVocabulary();
  EXPECT_EQ(vocabulary.Sources().size(), 5U);
  EXPECT_EQ(vocabulary.Dye("pe cy7"), "PE-Cy7");
  EXPECT_EQ(vocabulary.Dye("Brilliant Violet 421"), "BV421");
  EXPECT_EQ(vocabulary.Dye("CD3"), std::nullopt);
  EXPECT_EQ(vocabulary.Marker("CD279"), "PD-1");
  EXPECT_EQ(vocabulary.Marker("CD38"), "CD38");
  EXPECT_TRUE(vocabulary.IsIsotope("Yb", 176));
  EXPECT_FALSE(vocabulary.IsIsotope("YB", 176));
  EXPECT_FALSE(vocabulary.IsIsotope("Yb", 175));
  EXPECT_THAT(vocabulary.Decorations(), ElementsAre("(v)"));
  for (const char* name : {"FSC", "ssc", "Time", "Event_length", "event length", "DNA1", "Beads"}) {
    EXPECT_TRUE(vocabulary.IsNonMarker(name)) << name;
  }
  for (const char* name : {"CD3", "", "FSC-A CD3", "Yb176Di"}) EXPECT_FALSE(vocabulary.IsNonMarker(name)) << name;
}

TEST(TVocabularyTest, ALaterFilesEntryWinsOverTheShippedOne) {
  const TTempDir dir;
  const std::string user = dir.Write("vocabulary.txt",
                                     "# the lab's own names\n[markers]\nCD279 | PD1 | Programmed death 1\n"
                                     "[dyes]\nPE-Cy7 | PE/Cy7 | PC7\n[elements]\nYb 175\n[decorations]\n(run 2)\n"
                                     "[non-markers]\nViability\n");
  const std::string extra = dir.Write("extra.txt", "[markers]\nKi-67 | MKI67\n");
  const TVocabulary vocabulary = LoadVocabulary({testsupport::ShippedVocabularySource(), user, {extra}});
  EXPECT_EQ(vocabulary.Sources().back(), extra);
  EXPECT_EQ(vocabulary.Marker("PD-1"), "CD279");
  EXPECT_EQ(vocabulary.Marker("programmed death 1"), "CD279");
  EXPECT_EQ(vocabulary.Marker("MKI67"), "Ki-67");
  EXPECT_EQ(vocabulary.Dye("PC7"), "PE-Cy7");
  EXPECT_TRUE(vocabulary.IsIsotope("Yb", 175));
  EXPECT_FALSE(vocabulary.IsIsotope("Yb", 176)) << "the user's line replaces the element's masses";
  EXPECT_THAT(vocabulary.Decorations(), ElementsAre("(v)", "(run 2)"));
  EXPECT_TRUE(vocabulary.IsNonMarker("viability"));
  EXPECT_TRUE(vocabulary.IsNonMarker("FSC")) << "a user's list adds to the shipped one";

  const TVocabulary withoutUser = LoadVocabulary({testsupport::ShippedVocabularySource(), "", {}});
  EXPECT_EQ(withoutUser.Marker("CD279"), "PD-1");
}

// The shipped folder and the user's file where a user's folder is named beyond ASCII, as
// under C:\Users on Windows: each is found, listed and read.
TEST(TVocabularyTest, FoldersBeyondAsciiAreFoundAndRead) {
  const TTempDir dir;
  // "Zoé 測定".
  const std::string name = "Zo\xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A";
  const std::filesystem::path folder = dir.Path() / PathFromUtf8(name) / "vocabulary";
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  // "märker.txt", as the folder's listing spells it.
  const std::string shipped = Utf8FromPath(folder / PathFromUtf8("m\xC3\xA4rker.txt"));
  dir.Write(name + "/vocabulary/m\xC3\xA4rker.txt", "[markers]\nCD279 | PD1\n");
  const std::string user = dir.Write(name + "/vocabulary \xC3\xA9.txt", "[dyes]\nPE-Cy7 | PC7\n");
  const TVocabulary vocabulary = LoadVocabulary({Utf8FromPath(folder), user, {}});
  EXPECT_THAT(vocabulary.Sources(), ElementsAre(shipped, user));
  EXPECT_EQ(vocabulary.Marker("PD1"), "CD279");
  EXPECT_EQ(vocabulary.Dye("PC7"), "PE-Cy7");
}

TEST(TVocabularyTest, MalformedFilesAreRejectedWithTheirLine) {
  const struct {
    const char* Name;
    const char* Text;
    const char* Message;
  } cases[] = {
      {"overlapping synonym sets", "[markers]\nPD-1 | CD279\nCCR7 | CD197\nPD1 | Programmed death 1\n",
       "v.txt line 4: \"PD1\" here and \"PD-1\" on line 2 are one name in two sets of marker synonyms; a name "
       "belongs to one set only"},
      {"overlapping dyes", "[dyes]\nFITC\nAlexa Fluor 488 | AF488 | fitc\n",
       "v.txt line 3: \"fitc\" here and \"FITC\" on line 2 are one name in two sets of dyes; a name belongs to one "
       "set only"},
      {"entry before a section", "# a header\nPD-1 | CD279\n", "v.txt line 2: an entry before the first section (e.g. [dyes])"},
      {"unknown section", "[colours]\n",
       "v.txt line 1: unknown section [colours]; the sections are [dyes], [markers], [elements], [decorations] and "
       "[non-markers]"},
      {"element in lower case", "[elements]\nyb 176\n", "v.txt line 2: \"yb\" is no element symbol (e.g. Yb, La, Y)"},
      {"element without masses", "[elements]\nYb\n", "v.txt line 2: the element Yb has no isotope masses"},
      {"mass that is no number", "[elements]\nYb 17x\n", "v.txt line 2: \"17x\" is no isotope mass number (1 to 300)"},
      {"empty synonym", "[markers]\nPD-1 | \n", "v.txt line 2: an empty name in the marker synonyms"},
      {"non-markers as a set", "[non-markers]\nFSC | SSC\n", "v.txt line 2: one name per line in the non-markers"},
      {"empty non-marker", "[non-markers]\n- _\n", "v.txt line 2: an empty name in the non-markers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVocabulary vocabulary;
    EXPECT_THAT([&] { vocabulary.Add(c.Text, "v.txt"); }, ThrowsMessage<EBatchError>(StrEq(c.Message)));
    EXPECT_TRUE(vocabulary.Sources().empty());
  }
}

}  // namespace
