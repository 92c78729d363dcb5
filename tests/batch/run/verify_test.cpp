// Fingerprints, manifests and the checks built on them: a rename leaves every fingerprint
// as it was, and every later change to the events or the journalled names is found.
#include "batch/run/verify.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "batch/text/errors.h"
#include "fcs/fcs.h"
#include "fcs/fingerprint.h"
#include "fcs/save.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::TFcsBuilder;
using testsupport::TTempDir;


const std::string kNoBytes = Sha256Hex("");

TFilePrint PrintOf(const std::string& path) { return ReadFilePrint({path, fs::path(path).filename().string(), {}, {}}); }

void RenameShort(const std::string& path, int32_t parIndex, const std::string& name) {
  SaveWithNames(path, [&](TDataSet& dataSet) { dataSet.SetParShortName(parIndex, name); });
}

// Overwrites one byte of a file in place, as a tool that touched the events would.
void PokeByte(const std::string& path, int64_t offset) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(offset);
  const int byte = file.get();
  file.seekp(offset);
  file.put(static_cast<char>(byte ^ 0xFF));
}

int64_t DataStartOf(const std::string& path) { return TFCStream(path).DataSets[0]->DataStart(); }

std::string Tube(const std::string& third, int seed = 0) {
  return testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}, {third, ""}}, 3)
      .Data(testsupport::Pattern(18, seed))
      .Build();
}

TEST(TFilePrintTest, ARenameKeepsEveryFingerprint) {
  const std::string data = testsupport::Pattern(18);
  const std::string analysis = "gate 1: 42 events";
  const TFcsBuilder tube = testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}, {"HLADR", ""}}, 3).Data(data);
  const TFcsBuilder withAnalysis = TFcsBuilder(tube).Analysis(analysis);
  // A DATA end one byte past the end of the file, as some instruments write it: the
  // fingerprint covers the bytes there are, as the save copies them.
  std::string cut = tube.Build();
  cut.pop_back();
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Name3;  // the new name of parameter 3
    bool Copy;          // renamed into a new file, the original left
    std::vector<TDataFingerprint> Expected;
  };
  const std::string longName(400, 'H');
  const std::vector<TCase> cases = {
      {"rename in place", withAnalysis.Build(), "HLA-D", false, {{Sha256Hex(data), Sha256Hex(analysis)}}},
      {"rename that moves DATA", tube.Build(), longName, false, {{Sha256Hex(data), kNoBytes}}},
      {"renamed copy", withAnalysis.Build(), "HLA-DR", true, {{Sha256Hex(data), Sha256Hex(analysis)}}},
      {"two datasets", testsupport::BuildChain({tube, TFcsBuilder(tube).Data(testsupport::Pattern(18, 5))}), "HLA-DR",
       false, {{Sha256Hex(data), kNoBytes}, {Sha256Hex(testsupport::Pattern(18, 5)), kNoBytes}}},
      {"DATA end past the end of the file", cut, longName, false, {{Sha256Hex(data.substr(0, 17)), kNoBytes}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTempDir dir;
    const std::string path = dir.Write("tube.fcs", c.Bytes);
    const TFilePrint before = PrintOf(path);
    ASSERT_FALSE(before.Failed()) << before.Error;
    EXPECT_EQ(before.Fingerprints(), c.Expected);
    const int64_t dataStart = DataStartOf(path);
    std::string renamed = path;
    if (c.Copy) {
      renamed = (dir.Path() / "copy.fcs").string();
      SaveCopyWithNames(path, renamed, [&](TDataSet& dataSet) { dataSet.SetParShortName(2, c.Name3); });
    } else {
      RenameShort(path, 2, c.Name3);
    }
    EXPECT_EQ(TFCStream(renamed).DataSets[0]->GetParShortName(2), c.Name3);
    if (c.Name3 == longName) {
      EXPECT_GT(DataStartOf(renamed), dataStart);
    }
    const TFilePrint after = PrintOf(renamed);
    EXPECT_EQ(after.DataSets, before.DataSets);
  }
}

// The fingerprint reads the DATA straight from the file, once: the stream's read buffer
// may have taken the first block of it with the TEXT, and no more.
TEST(TFilePrintTest, EachByteOfTheFileIsReadOnce) {
  const TTempDir dir;
  const std::string data = testsupport::Pattern(size_t{1} << 20);
  const std::string path = dir.Write("tube.fcs", testsupport::MinimalDataset(2, int64_t{1} << 18).Data(data).Build());
  const TFCStream stream(path);
  ASSERT_EQ(ReadFingerprints(stream), (std::vector<TDataFingerprint>{{Sha256Hex(data), kNoBytes}}));
  const auto size = static_cast<int64_t>(fs::file_size(path));
  EXPECT_GE(stream.FileStream->BytesRead(), size);
  EXPECT_LE(stream.FileStream->BytesRead(), size + TFCStream::kBufferSize);
}

TEST(TFilePrintTest, AFileThatCannotBeReadIsFailedWithTheReason) {
  const TTempDir dir;
  const std::string notFcs = dir.Write("notes.fcs", "not FCS at all");
  EXPECT_EQ(PrintOf(notFcs).Error, "File " + notFcs + " does not look like FCS file!");
  const std::string missing = (dir.Path() / "gone.fcs").string();
  EXPECT_THAT(PrintOf(missing).Error, HasSubstr(missing));
  EXPECT_TRUE(PrintOf(missing).DataSets.empty());
}

TEST(TFilePrintTest, ManyFilesReadAtOnceComeInTheOrderGiven) {
  TTempDir dir;
  std::vector<TFoundFile> files;
  for (int k = 0; k < 12; ++k) {
    const std::string name = "tube" + std::to_string(k) + ".fcs";
    // One file in the middle is no FCS file: it fails in its place.
    files.push_back({dir.Write(name, k == 5 ? std::string("not FCS") : Tube("CD" + std::to_string(k), k)), name, {}, {}});
  }
  for (const unsigned threads : {1U, 3U, 0U}) {
    SCOPED_TRACE(threads);
    std::vector<TFilePrint> prints;
    ReadFilePrints(
        files,
        [&](TFilePrint print) {
          prints.push_back(std::move(print));
          return true;
        },
        threads);
    ASSERT_EQ(prints.size(), files.size());
    for (size_t k = 0; k < files.size(); ++k) {
      const TFilePrint alone = ReadFilePrint(files[k]);
      EXPECT_EQ(prints[k].Path, files[k].Path);
      EXPECT_EQ(prints[k].Error, alone.Error);
      EXPECT_EQ(prints[k].Fingerprints(), alone.Fingerprints());
    }
    EXPECT_TRUE(prints[5].Failed());
  }
  // A receiver that gives up stops the reading and its error reaches the caller.
  size_t received = 0;
  EXPECT_THAT(
      [&] {
        ReadFilePrints(files, [&](const TFilePrint&) -> bool {
          if (++received == 2) throw EBatchError("stopped");
          return true;
        }, 2);
      },
      ThrowsMessage<EBatchError>(StrEq("stopped")));
  EXPECT_EQ(received, 2U);
  // One that says stop ends the reading quietly.
  received = 0;
  ReadFilePrints(files, [&](const TFilePrint&) { return ++received < 3; }, 2);
  EXPECT_EQ(received, 3U);
}

TEST(TManifestTest, RoundTripsPathsWithCommasQuotesAndSeveralDatasets) {
  const TTempDir dir;
  const std::string odd = dir.Write("tube, \"B\" 1.fcs", Tube("HLA-DR"));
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
              testing::StartsWith("\xEF\xBB\xBF" "file,dataset,events,parameters,data_sha256,analysis_sha256\r\n\"" +
                                  dir.Path().string() + "/tube, \"\"B\"\" 1.fcs\",0,3,3," + prints[0].DataSets[0].Fingerprint.Data));
}

TEST(TManifestTest, AFileThatIsNoManifestIsRefusedWithItsLine) {
  const std::string print = std::string(64, 'a');
  const std::string header = "file,dataset,events,parameters,data_sha256,analysis_sha256\r\n";
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Message;  // after "<path> "
  };
  const std::vector<TCase> cases = {
      {"a mapping", "file,index,short,long\r\n",
       "line 1: not a manifest of fingerprints: its first row must be "
       "\"file,dataset,events,parameters,data_sha256,analysis_sha256\""},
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

TEST(TKeywordKindTest, NamesOffsetsTablesAndProvenanceAreWhatARenameChanges) {
  const std::vector<std::pair<std::string, TKeywordKind>> cases = {
      {"$P1N", TKeywordKind::Name},          {"$p12s", TKeywordKind::Name},
      {"$P1B", TKeywordKind::Unexpected},    {"$PN", TKeywordKind::Unexpected},
      {"$P01N", TKeywordKind::Unexpected},   {"$BEGINDATA", TKeywordKind::Offset},
      {"$ENDANALYSIS", TKeywordKind::Offset}, {"$NEXTDATA", TKeywordKind::Offset},
      {"$ENDSTEXT", TKeywordKind::Offset},   {"$SPILLOVER", TKeywordKind::Spillover},
      {"SPILL", TKeywordKind::Spillover},    {"$COMP", TKeywordKind::Spillover},
      {"$LAST_MODIFIED", TKeywordKind::Provenance}, {"$Last_Modifier", TKeywordKind::Provenance},
      {"$ORIGINALITY", TKeywordKind::Provenance},   {"$CYT", TKeywordKind::Unexpected},
      {"$TOT", TKeywordKind::Unexpected},
      // Every table the library reads, and only those.
      {"P$COMP", TKeywordKind::Spillover},   {"$spillover", TKeywordKind::Spillover},
      {"SPILLOVER", TKeywordKind::Unexpected}, {"$SPILL", TKeywordKind::Unexpected},
      {"COMP", TKeywordKind::Unexpected},
      // A rename also sets a name keyword found by its trimmed name, and so does recording
      // the modification.
      {" $P2N ", TKeywordKind::Name},        {"$P2N-A", TKeywordKind::Unexpected},
      {"$P99999999999N", TKeywordKind::Unexpected}, {" $ORIGINALITY", TKeywordKind::Provenance},
  };
  for (const auto& [keyword, kind] : cases) {
    SCOPED_TRACE(keyword);
    EXPECT_EQ(KeywordKind(keyword), kind);
  }
}

TEST(TCompareFilesTest, ACopyDiffersFromItsOriginalOnlyAsARenameDoes) {
  const TFcsBuilder tube = testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}, {"HLADR", ""}}, 3)
                               .Key("$SPILLOVER", "2,CD8,HLADR,1,0.1,0.2,1")
                               .Key("$CYT", "Aria")
                               .DataKeywords();
  struct TCase {
    const char* Name;
    std::function<void(TDataSet&)> Edit;
    bool PokeEvents;
    std::string Text;
    std::vector<std::string> Details;
  };
  const std::string longName(200, 'H');
  const std::vector<TCase> cases = {
      {"a rename that moves DATA",
       [&](TDataSet& dataSet) { dataSet.SetParShortName(2, longName); },
       false,
       "4 keywords differ (1 name, 2 offsets, 1 spillover table)",
       {}},
      {"provenance keywords",
       [](TDataSet& dataSet) {
         dataSet.Text->SetValue("$LAST_MODIFIED", "16-DEC-2026 10:00:00.00");
         dataSet.Text->SetValue("$ORIGINALITY", "NonDataModified");
       },
       false,
       "4 keywords differ (2 offsets, 2 provenance)",
       {"$LAST_MODIFIED (provenance): none -> \"16-DEC-2026 10:00:00.00\"",
        "$ORIGINALITY (provenance): none -> \"NonDataModified\""}},
      {"another keyword", [](TDataSet& dataSet) { dataSet.Text->SetValue("$CYT", "Canto"); }, false,
       "3 keywords differ (2 offsets, 1 unexpected)", {"$CYT (unexpected): \"Aria\" -> \"Canto\""}},
      {"one event byte", [](TDataSet&) {}, true, "", {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTempDir dir;
    const std::string original = dir.Write("a.fcs", tube.Build());
    const std::string copy = (dir.Path() / "b.fcs").string();
    SaveCopyWithNames(original, copy, c.Edit);
    if (c.PokeEvents) PokeByte(copy, DataStartOf(copy) + 1);
    const TVerifyRow row = CompareFiles(original, copy);
    const std::string print = PrintOf(original).DataSets[0].Fingerprint.Data.substr(0, 12);
    if (c.PokeEvents) {
      EXPECT_EQ(VerifyLine(row), copy + ": Differs: events differ: the DATA of dataset 0 is not the original's, no "
                                        "keyword differs");
      continue;
    }
    const bool unexpected = c.Text.find("unexpected") != std::string::npos;
    EXPECT_EQ(VerifyLine(row), copy + ": " + (unexpected ? "Differs" : "Verified") + ": events unchanged (" + print +
                                   "), " + c.Text);
    if (!c.Details.empty()) {
      for (const std::string& detail : c.Details) EXPECT_THAT(row.Details, testing::Contains(detail));
    }
  }
}

TEST(TCompareFilesTest, EachDatasetIsComparedAndAMissingOneIsTold) {
  const TTempDir dir;
  const TFcsBuilder first = testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", ""}}, 2);
  const TFcsBuilder second = TFcsBuilder(first).Key("$CYT", "Aria");
  const std::string original = dir.Write("a.fcs", testsupport::BuildChain({first, second}));
  const std::string renamed = (dir.Path() / "b.fcs").string();
  SaveCopyWithNames(original, renamed, [](TDataSet& dataSet) { dataSet.SetParShortName(1, "CD8a"); });
  const TVerifyRow row = CompareFiles(original, renamed);
  EXPECT_EQ(row.Kind, TVerifyKind::Verified) << row.Text;
  EXPECT_THAT(row.Details, testing::Contains("dataset 0: $P2N (name): \"CD8\" -> \"CD8a\""));

  const std::string single = dir.Write("c.fcs", first.Build());
  const TVerifyRow shorter = CompareFiles(original, single);
  EXPECT_EQ(shorter.Kind, TVerifyKind::Differs);
  EXPECT_THAT(shorter.Text, testing::StartsWith("events differ: 1 dataset, the original has 2"));

  EXPECT_EQ(VerifyLine(CompareFiles(original, (dir.Path() / "none.fcs").string())).find(": Error : "),
            (dir.Path() / "none.fcs").string().size());
}

}  // namespace
