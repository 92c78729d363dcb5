// Checks against a journal and a manifest: every later change to the events or the
// journalled names is found, and files moved or renamed still verify.
#include "batch/run/verifychecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/run/filecompare.h"
#include "batch/run/fileprints.h"
#include "fcs/fcs.h"
#include "fcs/save/save.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/verifyfixture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testsupport::DataStartOf;
using testsupport::PokeByte;
using testsupport::PrintOf;
using testsupport::RenameShort;
using testsupport::ReplaceInFile;
using testsupport::TFaultSystem;
using testsupport::TFcsBuilder;
using testsupport::TTempDir;
using testsupport::Tube;

// Fixture for checks against a journal. A test writes tubes into dir_, calls RunJournalled to
// rename and journal them, then alters the files on disk and compares what VerifyJournal says with
// the journal read back beforehand.
class TVerifyJournalTest : public testing::Test {
protected:
  // Renames parameter 3 of each file to HLA-DR in one journalled run, as apply does.
  TJournal RunJournalled(const std::vector<std::string>& paths, int32_t version = kLayoutJournalVersion) {
    // The version is part of the file name, so a test that runs two versions in one folder gets
    // two journals instead of writing the second over the first.
    const std::string journalPath = (dir_.Path() / ("journal-" + std::to_string(version) + ".csv")).string();
    {
      // The inner block destroys the writer before ReadJournal opens the same path, so reading
      // starts only once writing has ended.
      TJournalWriter journal(journalPath, version);
      for (const std::string& path : paths) {
        TSaveOptions options;
        options.Fingerprint = true;
        TSaveTransaction save(path, options);
        // The index counts from 0 while FCS keywords count from 1, so index 2 is the parameter
        // whose short name is $P3N in the expected details below.
        save.DataSet().SetParShortName(2, "HLA-DR");
        save.Write();
        // The fingerprints are taken after Write and stored with the target path. They become the
        // Identity that later checks compare with the file on disk.
        TJournalEntry entry{save.Target(), save.Fingerprints(), {}, 0, std::nullopt};
        for (const TKeywordCopyChange& change : save.Changes()) entry.Changes.push_back(JournalChange(change));
        // The entry goes into the journal before Commit, which is handed the journal's file. Keep
        // this order: a committed file then has its entry written already.
        journal.Write(entry);
        save.Commit(&journal.File());
      }
    }
    return ReadJournal(journalPath);
  }

  TTempDir dir_;
};

// Five files start with the same events and are journalled together, then four of them are altered
// in different ways. Rows come back in journal order, so row f belongs to paths[f].
TEST_F(TVerifyJournalTest, SaysForEachFileWhetherItChangedSinceAndHow) {
  std::vector<std::string> paths;
  for (const char* name : {"kept.fcs", "event.fcs", "keyword.fcs", "replaced.fcs", "undone.fcs"}) {
    paths.push_back(dir_.Write(name, Tube("HLADR")));
  }
  const TJournal journal = RunJournalled(paths);
  // Read after the run from the file that stays untouched. The expected lines of kept, keyword and
  // undone share this 12-character print, because they were built alike and a rename leaves DATA
  // as it was.
  const std::string print = PrintOf(paths[0]).DataSets[0].Fingerprint.Data.substr(0, 12);
  // Control before any edit: if a row were not Verified here, the differences expected below would
  // prove nothing.
  for (const TVerifyRow& row : VerifyJournal(journal)) EXPECT_EQ(row.Kind, TVerifyKind::Verified) << row.Text;

  // Offset 5 from the start of DATA lies inside the events, so the keywords stay as journalled and
  // only the events part of the line reports a change.
  PokeByte(paths[1], DataStartOf(paths[1]) + 5);
  RenameShort(paths[2], 2, "HLA_DR");
  // The replacement already has HLA-DR as its third name but holds other events, so its names
  // match the journal and the difference comes from DATA alone.
  dir_.Write("replaced.fcs", Tube("HLA-DR", 3));
  // HLADR is the name from before the run. The row still Differs, because the file no longer has
  // what the journal says was set, but the text tells an undo from some other rename such as
  // HLA_DR.
  RenameShort(paths[4], 2, "HLADR");
  size_t progressCalls = 0;
  // The callback must be called once per entry, with done running 1, 2, 3, 4, 5 and total fixed at
  // 5. The pre-increment makes a skipped or repeated value fail.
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
  // Details name the keyword with both values, the file's first and the journal's second. The
  // summary line only gives their number.
  EXPECT_THAT(rows[2].Details, ElementsAre("$P3N is \"HLA_DR\", the journal has \"HLA-DR\""));
  EXPECT_THAT(rows[4].Details, ElementsAre("$P3N is \"HLADR\", the journal has \"HLA-DR\""));
  EXPECT_FALSE(AllVerified(rows));

  // A missing file must give a Failed row in its place, not an exception or a Differs. front() is
  // the row of paths[0], as that was journalled first.
  fs::remove(paths[0]);
  const TVerifyRow gone = VerifyJournal(journal).front();
  EXPECT_EQ(gone.Kind, TVerifyKind::Failed);
  EXPECT_THAT(VerifyLine(gone), testing::StartsWith(paths[0] + ": Error : "));
}

TEST_F(TVerifyJournalTest, AFileOfAnotherChainLengthIsTold) {
  const std::string path = dir_.Write("tube.fcs", Tube("HLADR"));
  const TJournal journal = RunJournalled({path});
  // The third parameter is already called HLA-DR, so the names agree with the journal and the test
  // isolates the number of datasets: two in the file against one journalled.
  const TFcsBuilder tube = testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}, {"HLA-DR", ""}}, 3);
  dir_.Write("tube.fcs", testsupport::BuildChain({TFcsBuilder(tube).Data(testsupport::Pattern(18)), tube}));
  EXPECT_EQ(VerifyJournal(journal).front().Text,
            "events changed since: 2 datasets, the journal has 1, names as journalled");
}

// The keyword list as the messages print it, shared by the journal and the manifest test of an
// edited byte order. A change to the keywords a layout covers has to be made here too.
const std::string kLayoutKeywordsText =
    "($DATATYPE, $MODE, $BYTEORD, $PAR, $TOT, $TIMESTEP, $PnB, $PnR, $PnE, $PnDATATYPE)";

// $BYTEORD edited in place after the run: the DATA bytes are those journalled, but every
// value they decode to is another.
TEST_F(TVerifyJournalTest, AByteOrderEditedAfterTheRunIsAChangeOfEvents) {
  const std::string edited = dir_.Write("edited.fcs", Tube("HLADR"));
  const std::string kept = dir_.Write("kept.fcs", Tube("HLADR", 1));
  const TJournal journal = RunJournalled({edited, kept});
  ASSERT_EQ(journal.Version, kLayoutJournalVersion);
  const std::string dataBefore = PrintOf(edited).DataSets[0].Fingerprint.Data;
  // Both values are seven characters long, so nothing after them in the file moves and the DATA
  // offsets stay right.
  ReplaceInFile(edited, "1,2,3,4", "4,3,2,1");
  // Makes sure the bytes print the same after the edit. Otherwise the row could differ because of
  // DATA and not because of the layout.
  ASSERT_EQ(PrintOf(edited).DataSets[0].Fingerprint.Data, dataBefore);

  const std::vector<TVerifyRow> rows = VerifyJournal(journal);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(VerifyLine(rows[0]), edited + ": Differs: layout changed since: the keywords that decide how the DATA of "
                                          "dataset 0 decodes " + kLayoutKeywordsText +
                                     " are not the journal's, names as journalled");
  EXPECT_EQ(rows[1].Kind, TVerifyKind::Verified);
  // Putting the old value back must verify again, which shows that the verdict rests on the file's
  // present content.
  ReplaceInFile(edited, "4,3,2,1", "1,2,3,4");
  EXPECT_EQ(VerifyJournal(journal)[0].Kind, TVerifyKind::Verified);
}

// A journal written before layouts were recorded still verifies by the DATA bytes, and says
// what it could not check; the edit it cannot see is then no Differs.
TEST_F(TVerifyJournalTest, AJournalWithoutLayoutsVerifiesTheBytesAndSaysSo) {
  const std::string path = dir_.Write("tube.fcs", Tube("HLADR"));
  for (const int32_t version : {kJournalVersion, kWorkspaceJournalVersion}) {
    SCOPED_TRACE(version);
    const TJournal journal = RunJournalled({path}, version);
    ASSERT_EQ(journal.Version, version);
    // An entry with no fingerprints at all might also count as having no layout, so the test first
    // makes sure that some were journalled.
    ASSERT_FALSE(journal.Entries[0].Identity.empty());
    EXPECT_FALSE(LayoutRecorded(journal.Entries[0].Identity));
    // Taken inside the loop after this round's run, so the expected line does not depend on what
    // the round before did to the file.
    const std::string print = PrintOf(path).DataSets[0].Fingerprint.Data.substr(0, 12);
    const std::string expected = path + ": Verified: events unchanged (" + print +
                                 "), layout not recorded (a journal of version " + std::to_string(version) +
                                 " holds the fingerprints of the DATA and ANALYSIS bytes only), names as journalled";
    EXPECT_EQ(VerifyLine(VerifyJournal(journal)[0]), expected);
    ReplaceInFile(path, "1,2,3,4", "4,3,2,1");
    // The whole line must be the same as before the edit: still Verified, with the same remark
    // that the layout was not recorded.
    EXPECT_EQ(VerifyLine(VerifyJournal(journal)[0]), expected);
    // The byte order is restored before the poke, so the Differs that follows can only come from
    // the changed DATA byte.
    ReplaceInFile(path, "4,3,2,1", "1,2,3,4");
    PokeByte(path, DataStartOf(path));
    EXPECT_EQ(VerifyJournal(journal)[0].Kind, TVerifyKind::Differs);
    PokeByte(path, DataStartOf(path));
  }
}

// A disk that cannot read the events makes every check say so, with the system's reason,
// and never "events changed": each reads the files through the system it is handed.
TEST_F(TVerifyJournalTest, AReadErrorOfTheEventsIsAnErrorWithTheSystemsReason) {
  // The original is not part of the run and keeps HLADR, while a.fcs gets HLA-DR. CompareFiles
  // must therefore verify a pair whose names differ but whose events agree.
  const std::string original = dir_.Write("original.fcs", Tube("HLADR"));
  const std::string path = dir_.Write("a.fcs", Tube("HLADR"));
  const TJournal journal = RunJournalled({path});
  const std::string manifestPath = dir_.Write("manifest.csv", ManifestText({PrintOf(path)}));
  const std::vector<TManifestEntry> manifest = ReadManifest(manifestPath);
  const std::vector<TFoundFile> found = FindFcsFiles({path});
  ASSERT_EQ(found.size(), 1u);
  struct TCase {
    const char* Name;
    // Kept per case because the error text quotes the path as the check spells it, and the
    // journal, the folder search and the caller may spell it differently.
    std::string Opened;  // the path the check opens the file by
    std::function<TVerifyRow(TSystem&)> Check;
  };
  const std::vector<TCase> cases = {
      {"fingerprint", found[0].Path,
       [&](TSystem& system) {
         // ReadFilePrint returns a print and not a row, so it is wrapped: a failed print becomes
         // Failed with its error as the text, which lets the loop treat the four cases alike.
         const TFilePrint print = ReadFilePrint(found[0], system);
         return TVerifyRow{print.Path, print.Failed() ? TVerifyKind::Failed : TVerifyKind::Verified, print.Error, {}};
       }},
      {"journal", journal.Entries.at(0).Path, [&](TSystem& system) { return VerifyJournal(journal, {}, system).at(0); }},
      {"manifest", found[0].Path, [&](TSystem& system) { return VerifyManifest(manifest, found, {}, system).at(0); }},
      {"renamed copy against its original", path, [&](TSystem& system) { return CompareFiles(original, path, system); }},
  };
  const std::error_code error = std::make_error_code(std::errc::io_error);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFaultSystem readable;
    // Without an injected fault the check has to succeed, so the failure below is known to come
    // from the read error.
    const TVerifyRow before = c.Check(readable);
    EXPECT_EQ(before.Kind, TVerifyKind::Verified) << before.Text;
    TFaultSystem failing;
    // The fault is set at the offset where DATA starts, past the keywords, so the file can be
    // opened and understood before its events turn out unreadable.
    failing.FailReads(c.Opened, DataStartOf(path), std::errc::io_error);
    const TVerifyRow row = c.Check(failing);
    EXPECT_EQ(row.Kind, TVerifyKind::Failed);
    // The comparison is exact, so a message that also claimed changed events would fail.
    EXPECT_EQ(row.Text, SystemMessage("Cannot read", c.Opened, error));
  }
}

// Fixture for checks against a manifest. Unlike a journal, a manifest is matched to the files
// found now, so tests pass Found the paths or folders to search and hand its result to
// VerifyManifest.
class TVerifyManifestTest : public testing::Test {
protected:
  std::vector<TFoundFile> Found(const std::vector<std::string>& paths) { return FindFcsFiles(paths); }
  TTempDir dir_;
};

TEST_F(TVerifyManifestTest, FilesMovedOrRenamedAfterTheManifestStillVerify) {
  fs::create_directories(dir_.Path() / "day1");
  // The second argument differs from file to file to give each other events. Matching goes by
  // events, so equal ones would leave it open which entry a file belongs to.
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

  // The archive folder is given first, so the moved file heads the rows. The entry left without a
  // file comes after the files found.
  const std::vector<TVerifyRow> rows = VerifyManifest(manifest, Found({(dir_.Path() / "archive").string(),
                                                                       (dir_.Path() / "day1").string()}));
  const auto shortPrint = [](const TFilePrint& print) { return print.DataSets[0].Fingerprint.Data.substr(0, 12); };
  std::vector<std::string> lines;
  for (const TVerifyRow& row : rows) lines.push_back(VerifyLine(row));
  // A file found in a folder is named with "/" on every system; an entry by the manifest's
  // absolute path, as this system spells it.
  const auto found = [](const std::string& path) { return fs::path(path).generic_string(); };
  const auto entry = [](const std::string& path) { return fs::path(path).lexically_normal().string(); };
  EXPECT_THAT(lines, ElementsAre(found(movedTo) + ": Verified: events as in the manifest (" + shortPrint(prints[0]) +
                                     ", line 2), listed there as " + entry(moved),
                                 found(renamed) + ": Verified: events as in the manifest (" + shortPrint(prints[1]) +
                                     ", line 3)",
                                 found(touched) + ": Differs: events changed since the manifest (line 4): the DATA of "
                                                  "dataset 0 is not the manifest's",
                                 found(added) + ": No entry: its events are in no entry of the manifest (" +
                                     shortPrint(PrintOf(added)) + ")",
                                 entry(deleted) + ": No file: no file given has its events (line 5, " +
                                     shortPrint(prints[3]) + ")"));
  EXPECT_FALSE(AllVerified(rows));
}

// Two files swapped on disk: each is found by its events, neither differs from the entry
// at its new path.
TEST_F(TVerifyManifestTest, FilesThatSwappedPathsEachFindTheirOwnEntry) {
  const std::string a = dir_.Write("a.fcs", Tube("HLADR", 1));
  const std::string b = dir_.Write("b.fcs", Tube("HLADR", 2));
  const std::vector<TManifestEntry> manifest =
      ReadManifest(dir_.Write("manifest.csv", ManifestText({PrintOf(a), PrintOf(b)})));
  // A third name is needed for the swap, since renaming a straight onto b would replace b and lose
  // its events.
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
  // Control: the manifest verifies before the count is edited.
  EXPECT_TRUE(AllVerified(VerifyManifest(manifest, Found({path}))));
  SaveWithNames(path, [](TDataSet& dataSet) { dataSet.Text->SetValue("$TOT", "2"); });
  const TVerifyRow row = VerifyManifest(manifest, Found({path})).front();
  EXPECT_EQ(VerifyLine(row), path + ": Differs: events changed since the manifest (line 2): the DATA of dataset 0 is "
                                    "not the manifest's");
}

// $BYTEORD edited in place after the manifest: the file still finds its entry by its bytes,
// and Differs from it.
TEST_F(TVerifyManifestTest, AByteOrderEditedAfterTheManifestIsTold) {
  const std::string edited = dir_.Write("edited.fcs", Tube("HLADR"));
  const std::string kept = dir_.Write("kept.fcs", Tube("HLADR", 1));
  const std::vector<TManifestEntry> manifest =
      ReadManifest(dir_.Write("manifest.csv", ManifestText({PrintOf(edited), PrintOf(kept)})));
  ReplaceInFile(edited, "1,2,3,4", "4,3,2,1");
  const std::vector<TVerifyRow> rows = VerifyManifest(manifest, Found({edited, kept}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(VerifyLine(rows[0]), edited + ": Differs: layout changed since the manifest (line 2): the keywords that "
                                          "decide how the DATA of dataset 0 decodes " + kLayoutKeywordsText +
                                     " are not the manifest's");
  EXPECT_EQ(rows[1].Kind, TVerifyKind::Verified);
}

// A manifest written before the layout_sha256 column matches and verifies by the bytes.
TEST_F(TVerifyManifestTest, AManifestWithoutLayoutsVerifiesTheBytesAndSaysSo) {
  const std::string path = dir_.Write("a.fcs", Tube("HLADR"));
  const TFilePrint print = PrintOf(path);
  const TDataFingerprint& bytes = print.DataSets[0].Fingerprint;
  // Written by hand because ManifestText would add the layout column. The literal is split after
  // the byte order mark, as the f of "file" is a hex digit and would be read as part of the last
  // escape.
  const std::string manifestPath =
      dir_.Write("old.csv", "\xEF\xBB\xBF" "file,dataset,events,parameters,data_sha256,analysis_sha256\r\n" +
                                AbsolutePath(path) + ",0,3,3," + bytes.Data + "," + bytes.Analysis + "\r\n");
  // The file must be recognised as a manifest even though its header lacks the layout column.
  EXPECT_TRUE(IsManifestFile(manifestPath));
  const std::vector<TManifestEntry> manifest = ReadManifest(manifestPath);
  EXPECT_FALSE(LayoutRecorded(manifest[0].Fingerprints()));
  // This edit changes how the events decode, yet the row below stays Verified: with no layout to
  // compare, the text can only say that it was not recorded.
  ReplaceInFile(path, "1,2,3,4", "4,3,2,1");
  const std::vector<TVerifyRow> rows = VerifyManifest(manifest, Found({path}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(VerifyLine(rows[0]), path + ": Verified: events as in the manifest (" + bytes.Data.substr(0, 12) +
                                     ", line 2), layout not recorded (the manifest has no layout_sha256 column)");
}

}  // namespace
