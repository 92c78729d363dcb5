// The manifest: what it writes reads back, and a file that is no manifest is refused with
// its line.
#include "batch/run/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/text/errors.h"
#include "fcs/os/utf8path.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/verifyfixture.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::PrintOf;
using testsupport::TTempDir;
using testsupport::Tube;

TEST(TManifestTest, RoundTripsPathsWithCommasQuotesAndSeveralDatasets) {
  const TTempDir dir;
#ifdef _WIN32
  // Windows forbids '"' in a file name: there the comma alone has the cell quoted.
  const std::string oddName = "tube, 'B' 1.fcs";
  const std::string oddCell = oddName;
#else
  const std::string oddName = "tube, \"B\" 1.fcs";
  const std::string oddCell = "tube, \"\"B\"\" 1.fcs";
#endif
  const std::string odd = dir.Write(oddName, Tube("HLA-DR"));
  const std::string chain = dir.Write("chain.fcs", testsupport::BuildChain({testsupport::MinimalDataset(2, 4),
                                                                            testsupport::MinimalDataset(5, 1)}));
  const std::vector<TFilePrint> prints = {PrintOf(odd), PrintOf(dir.Write("bad.fcs", "nothing")), PrintOf(chain)};
  const std::string manifestPath = dir.Write("manifest.csv", ManifestText(prints));
  const std::vector<TManifestEntry> entries = ReadManifest(manifestPath);
  ASSERT_EQ(entries.size(), 2u);  // the file that failed has no row
  EXPECT_EQ(entries[0].Path, odd);
  EXPECT_EQ(entries[0].LineNumber, 2);
  EXPECT_EQ(entries[0].DataSets, prints[0].DataSets);
  EXPECT_EQ(entries[1].Path, chain);
  EXPECT_EQ(entries[1].LineNumber, 3);
  EXPECT_EQ(entries[1].DataSets, prints[2].DataSets);
  ASSERT_EQ(entries[1].DataSets.size(), 2u);
  EXPECT_EQ(entries[1].DataSets[1].Events, 1);
  EXPECT_EQ(entries[1].DataSets[1].Parameters, 5);
  EXPECT_THAT(testsupport::ReadFileBytes(manifestPath),
              testing::StartsWith("\xEF\xBB\xBF" "file,dataset,events,parameters,data_sha256,analysis_sha256,layout_sha256\r\n\"" +
                                  (dir.Path() / "").string() + oddCell + "\",0,3,3," + prints[0].DataSets[0].Fingerprint.Data));
}

// A manifest of a folder names its files below it, '/' between folders, and reads back as
// any manifest; a file outside the folder has no name there.
TEST(TManifestTest, NamesFilesRelativeToTheFolderItLists) {
  const TTempDir dir;
  std::filesystem::create_directories(dir.Path() / "out" / "plate 1");
  const std::string inner = dir.Write("out/plate 1/a,b.fcs", Tube("CD3"));
  const std::string top = dir.Write("out/c.fcs", Tube("CD4"));
  const std::vector<TFilePrint> prints = {PrintOf(inner), PrintOf(top)};
  for (const std::string& folder : {(dir.Path() / "out").string(), (dir.Path() / "out").string() + "/"}) {
    SCOPED_TRACE(folder);
    const std::string text = ManifestText(prints, folder);
    const std::string manifestPath = dir.Write("relative.csv", text);
    const std::vector<TManifestEntry> entries = ReadManifest(manifestPath);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Path, "plate 1/a,b.fcs");
    EXPECT_EQ(entries[0].DataSets, prints[0].DataSets);
    EXPECT_EQ(entries[1].Path, "c.fcs");
    EXPECT_EQ(text.find(dir.Path().string()), std::string::npos);
    std::filesystem::remove(manifestPath);
  }
  const std::string outside = dir.Write("d.fcs", Tube("CD8"));
  EXPECT_THAT([&] { ManifestText({PrintOf(outside)}, (dir.Path() / "out").string()); },
              ThrowsMessage<EBatchError>(StrEq("Cannot name " + outside + " in a manifest of " +
                                               (dir.Path() / "out").string() + ": it lies outside that folder")));
}

// Folders named beyond ASCII are named in the manifest as spelt, in UTF-8, on Windows too.
TEST(TManifestTest, NamesFilesBeyondAsciiAsTheyAreSpelt) {
  const TTempDir dir;
  // "Messung é" and "Röhre 測".
  const std::string study = "Messung \xC3\xA9";
  const std::string tube = "R\xC3\xB6hre \xE6\xB8\xAC";
  std::filesystem::create_directories(dir.Path() / PathFromUtf8(study) / PathFromUtf8(tube));
  const std::string inner = dir.Write(study + "/" + tube + "/a.fcs", Tube("CD3"));
  const std::string text = ManifestText({PrintOf(inner)}, Utf8FromPath(dir.Path() / PathFromUtf8(study)));
  const std::vector<TManifestEntry> entries = ReadManifest(dir.Write("relative.csv", text));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Path, tube + "/a.fcs");
}

TEST(TManifestTest, AFileThatIsNoManifestIsRefusedWithItsLine) {
  const std::string print = std::string(64, 'a');
  // A manifest written before the layout was recorded, and one of today.
  const std::string header = "file,dataset,events,parameters,data_sha256,analysis_sha256\r\n";
  const std::string layoutHeader = "file,dataset,events,parameters,data_sha256,analysis_sha256,layout_sha256\r\n";
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Message;  // after "<path> "
  };
  const std::vector<TCase> cases = {
      {"a mapping", "file,index,short,long\r\n",
       "line 1: not a manifest of fingerprints: its first row must be "
       "\"file,dataset,events,parameters,data_sha256,analysis_sha256,layout_sha256\""},
      {"the layout column not last", "file,dataset,events,parameters,data_sha256,layout_sha256,analysis_sha256\r\n",
       "line 1: not a manifest of fingerprints: its first row must be "
       "\"file,dataset,events,parameters,data_sha256,analysis_sha256,layout_sha256\""},
      {"a row without its layout", layoutHeader + "/a.fcs,0,3,3," + print + "," + print + "\r\n",
       "line 2: expected 7 fields, found 6"},
      {"a layout too short", layoutHeader + "/a.fcs,0,3,3," + print + "," + print + ",abc\r\n",
       "line 2: data_sha256, analysis_sha256 and layout_sha256 must be 64 lower-case hex digits each"},
      {"an empty layout", layoutHeader + "/a.fcs,0,3,3," + print + "," + print + ",\r\n",
       "line 2: data_sha256, analysis_sha256 and layout_sha256 must be 64 lower-case hex digits each"},
      // Without the column, a layout smuggled into another field would read as recorded.
      {"two digests in one field", header + "/a.fcs,0,3,3," + print + "," + print + "/" + print + "\r\n",
       "line 2: data_sha256 and analysis_sha256 must be 64 lower-case hex digits each"},
      {"a row cut short", header + "/a.fcs,0,3,3," + print + "\r\n", "line 2: expected 6 fields, found 5"},
      {"a count in hex", header + "/a.fcs,0,0x10,3," + print + "," + print + "\r\n",
       "line 2: events \"0x10\" is not a whole number"},
      {"a fingerprint too short", header + "/a.fcs,0,3,3,abc," + print + "\r\n",
       "line 2: data_sha256 and analysis_sha256 must be 64 lower-case hex digits each"},
      {"dataset 1 first", header + "/a.fcs,1,3,3," + print + "," + print + "\r\n",
       "line 2: dataset 1 of /a.fcs does not follow the row of its dataset 0"},
      {"dataset 1 of another file", header + "/a.fcs,0,3,3," + print + "," + print + "\r\n/b.fcs,1,3,3," + print +
                                        "," + print + "\r\n",
       "line 3: dataset 1 of /b.fcs does not follow the row of its dataset 0"},
      {"no file", header + ",0,3,3," + print + "," + print + "\r\n", "line 2: the file is empty"},
  };
  const TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = dir.Write("manifest.csv", c.Text);
    EXPECT_THAT([&] { ReadManifest(path); }, ThrowsMessage<EBatchError>(StrEq(path + " " + c.Message)));
  }
}

}  // namespace
