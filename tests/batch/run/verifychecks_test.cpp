// Checks against a journal and a manifest: every later change to the events or the
// journalled names is found, and files moved or renamed still verify.
#include "batch/run/verifychecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "fcs/fcs.h"
#include "fcs/save.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/verifyfixture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testsupport::DataStartOf;
using testsupport::PokeByte;
using testsupport::PrintOf;
using testsupport::RenameShort;
using testsupport::TFcsBuilder;
using testsupport::TTempDir;
using testsupport::Tube;

class TVerifyJournalTest : public testing::Test {
protected:
  // Renames parameter 3 of each file to HLA-DR in one journalled run, as apply does.
  TJournal RunJournalled(const std::vector<std::string>& paths) {
    const std::string journalPath = (dir_.Path() / "journal.csv").string();
    {
      TJournalWriter journal(journalPath);
      for (const std::string& path : paths) {
        TSaveOptions options;
        options.Fingerprint = true;
        TSaveTransaction save(path, options);
        save.DataSet().SetParShortName(2, "HLA-DR");
        save.Write();
        TJournalEntry entry{save.Target(), save.Fingerprints(), {}, 0};
        for (const TKeywordCopyChange& change : save.Changes()) entry.Changes.push_back(JournalChange(change));
        journal.Write(entry);
        save.Commit(&journal.File());
      }
    }
    return ReadJournal(journalPath);
  }

  TTempDir dir_;
};

TEST_F(TVerifyJournalTest, SaysForEachFileWhetherItChangedSinceAndHow) {
  std::vector<std::string> paths;
  for (const char* name : {"kept.fcs", "event.fcs", "keyword.fcs", "replaced.fcs", "undone.fcs"}) {
    paths.push_back(dir_.Write(name, Tube("HLADR")));
  }
  const TJournal journal = RunJournalled(paths);
  const std::string print = PrintOf(paths[0]).DataSets[0].Fingerprint.Data.substr(0, 12);
  for (const TVerifyRow& row : VerifyJournal(journal)) EXPECT_EQ(row.Kind, TVerifyKind::Verified) << row.Text;

  PokeByte(paths[1], DataStartOf(paths[1]) + 5);
  RenameShort(paths[2], 2, "HLA_DR");
  dir_.Write("replaced.fcs", Tube("HLA-DR", 3));
  RenameShort(paths[4], 2, "HLADR");
  size_t progressCalls = 0;
  const std::vector<TVerifyRow> rows = VerifyJournal(journal, [&](size_t done, size_t total) {
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(done, ++progressCalls);
    return true;
  });
  ASSERT_EQ(rows.size(), 5u);
  const std::vector<std::string> expected = {
      paths[0] + ": Verified: events unchanged (" + print + "), names as journalled",
      paths[1] + ": Differs: events changed since: the DATA of dataset 0 is not the journal's, names as journalled",
      paths[2] + ": Differs: events unchanged (" + print + "), names changed since: 1 of the keywords the run set",
      paths[3] + ": Differs: events changed since: the DATA of dataset 0 is not the journal's, names as journalled",
      paths[4] + ": Differs: events unchanged (" + print + "), names as before the run (an undo put them back)",
  };
  for (size_t f = 0; f < rows.size(); ++f) EXPECT_EQ(VerifyLine(rows[f]), expected[f]);
  EXPECT_THAT(rows[2].Details, ElementsAre("$P3N is \"HLA_DR\", the journal has \"HLA-DR\""));
  EXPECT_THAT(rows[4].Details, ElementsAre("$P3N is \"HLADR\", the journal has \"HLA-DR\""));
  EXPECT_FALSE(AllVerified(rows));

  fs::remove(paths[0]);
  const TVerifyRow gone = VerifyJournal(journal).front();
  EXPECT_EQ(gone.Kind, TVerifyKind::Failed);
  EXPECT_THAT(VerifyLine(gone), testing::StartsWith(paths[0] + ": Error : "));
}

TEST_F(TVerifyJournalTest, AFileOfAnotherChainLengthIsTold) {
  const std::string path = dir_.Write("tube.fcs", Tube("HLADR"));
  const TJournal journal = RunJournalled({path});
  const TFcsBuilder tube = testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}, {"HLA-DR", ""}}, 3);
  dir_.Write("tube.fcs", testsupport::BuildChain({TFcsBuilder(tube).Data(testsupport::Pattern(18)), tube}));
  EXPECT_EQ(VerifyJournal(journal).front().Text,
            "events changed since: 2 datasets, the journal has 1, names as journalled");
}

class TVerifyManifestTest : public testing::Test {
protected:
  std::vector<TFoundFile> Found(const std::vector<std::string>& paths) { return FindFcsFiles(paths); }
  TTempDir dir_;
};

TEST_F(TVerifyManifestTest, FilesMovedOrRenamedAfterTheManifestStillVerify) {
  fs::create_directories(dir_.Path() / "day1");
  const std::string moved = dir_.Write("day1/a.fcs", Tube("HLADR", 1));
  const std::string renamed = dir_.Write("day1/b.fcs", Tube("HLADR", 2));
  const std::string touched = dir_.Write("day1/c.fcs", Tube("HLADR", 3));
  const std::string deleted = dir_.Write("day1/d.fcs", Tube("HLADR", 4));
  std::vector<TFilePrint> prints;
  for (const std::string& path : {moved, renamed, touched, deleted}) prints.push_back(PrintOf(path));
  const std::string manifestPath = dir_.Write("manifest.csv", ManifestText(prints));
  const std::vector<TManifestEntry> manifest = ReadManifest(manifestPath);

  fs::create_directories(dir_.Path() / "archive");
  const std::string movedTo = (dir_.Path() / "archive" / "a-2026.fcs").string();
  fs::rename(moved, movedTo);
  RenameShort(renamed, 2, "HLA-DR");
  PokeByte(touched, DataStartOf(touched));
  fs::remove(deleted);
  const std::string added = dir_.Write("day1/e.fcs", Tube("HLADR", 5));

  const std::vector<TVerifyRow> rows = VerifyManifest(manifest, Found({(dir_.Path() / "archive").string(),
                                                                       (dir_.Path() / "day1").string()}));
  const auto shortPrint = [](const TFilePrint& print) { return print.DataSets[0].Fingerprint.Data.substr(0, 12); };
  std::vector<std::string> lines;
  for (const TVerifyRow& row : rows) lines.push_back(VerifyLine(row));
  EXPECT_THAT(lines, ElementsAre(movedTo + ": Verified: events as in the manifest (" + shortPrint(prints[0]) +
                                     ", line 2), listed there as " + moved,
                                 renamed + ": Verified: events as in the manifest (" + shortPrint(prints[1]) + ", line 3)",
                                 touched + ": Differs: events changed since the manifest (line 4): the DATA of "
                                           "dataset 0 is not the manifest's",
                                 added + ": No entry: its events are in no entry of the manifest (" +
                                     shortPrint(PrintOf(added)) + ")",
                                 deleted + ": No file: no file given has its events (line 5, " + shortPrint(prints[3]) +
                                     ")"));
  EXPECT_FALSE(AllVerified(rows));
}

// Two files swapped on disk: each is found by its events, neither differs from the entry
// at its new path.
TEST_F(TVerifyManifestTest, FilesThatSwappedPathsEachFindTheirOwnEntry) {
  const std::string a = dir_.Write("a.fcs", Tube("HLADR", 1));
  const std::string b = dir_.Write("b.fcs", Tube("HLADR", 2));
  const std::vector<TManifestEntry> manifest =
      ReadManifest(dir_.Write("manifest.csv", ManifestText({PrintOf(a), PrintOf(b)})));
  const std::string swap = (dir_.Path() / "swap").string();
  fs::rename(a, swap);
  fs::rename(b, a);
  fs::rename(swap, b);
  const std::vector<TVerifyRow> rows = VerifyManifest(manifest, Found({a, b}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_THAT(VerifyLine(rows[0]), testing::EndsWith(", line 3), listed there as " + b));
  EXPECT_THAT(VerifyLine(rows[1]), testing::EndsWith(", line 2), listed there as " + a));
  EXPECT_TRUE(AllVerified(rows));
}

// The fingerprint covers the events $TOT names, so a changed count is a change of events.
TEST_F(TVerifyManifestTest, ACountChangedInTheTextIsAChangeOfEvents) {
  const std::string path = dir_.Write("a.fcs", Tube("HLADR"));
  const std::string manifestPath = dir_.Write("manifest.csv", ManifestText({PrintOf(path)}));
  const std::vector<TManifestEntry> manifest = ReadManifest(manifestPath);
  EXPECT_TRUE(AllVerified(VerifyManifest(manifest, Found({path}))));
  SaveWithNames(path, [](TDataSet& dataSet) { dataSet.Text->SetValue("$TOT", "2"); });
  const TVerifyRow row = VerifyManifest(manifest, Found({path})).front();
  EXPECT_EQ(VerifyLine(row), path + ": Differs: events changed since the manifest (line 2): the DATA of dataset 0 is "
                                    "not the manifest's");
}

}  // namespace
