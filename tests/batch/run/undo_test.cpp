// Undo from a journal: what a save changed is put back exactly, copy by copy, and a journal
// anyone could have edited can do nothing else to the files.
#include "batch/run/undo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/run/undorun.h"
#include "fcs/fcs.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"
#include "tests/support/verifyfixture.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::PlatformAbsolute;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

struct TPairs {
  std::vector<std::string> Keys;
  std::vector<std::string> Values;
  bool operator==(const TPairs&) const = default;
};

// Every pair of dataset 0 but the offsets a save recomputes.
TPairs PairsOf(const std::string& path) {
  TFCStream stream(path);
  const TPreText& store = *stream.DataSets[0]->Text;
  TPairs pairs;
  for (size_t i = 0; i < store.Values().size(); ++i) {
    const std::string& key = store.Keys()[i];
    if (key == "$BEGINDATA" || key == "$ENDDATA") continue;
    pairs.Keys.push_back(key);
    pairs.Values.push_back(store.Values()[i]);
  }
  return pairs;
}

std::string DataOf(const std::string& path) {
  TFCStream stream(path);
  const TFingerprintExtents extents = FingerprintExtents(*stream.DataSets[0]);
  std::string data(static_cast<size_t>(extents.Data->Stop - extents.Data->Start + 1), '\0');
  stream.FileStream->ReadAt(extents.Data->Start, std::as_writable_bytes(std::span(data)));
  return data;
}

class TUndoTest : public testing::Test {
protected:
  std::string Write(const std::string& name, const std::string& bytes) { return dir_.Write(name, bytes); }
  std::string JournalPath() const { return (dir_.Path() / "journal.csv").string(); }

  // Saves path in one transaction with edit, journalled as an apply does.
  void SaveJournalled(const std::string& path, const std::function<void(TDataSet&)>& edit,
                      const TProvenanceOptions& provenance = {}, int32_t journalVersion = kLayoutJournalVersion) {
    TJournalWriter journal(JournalPath(), journalVersion);
    TSaveOptions options;
    options.Fingerprint = true;
    options.Provenance = provenance;
    TSaveTransaction save(path, options);
    ASSERT_TRUE(save.Opened());
    edit(save.DataSet());
    save.Write();
    TJournalEntry entry{save.Target(), save.Fingerprints(), {}, 0, std::nullopt};
    for (const TKeywordCopyChange& change : save.Changes()) entry.Changes.push_back(JournalChange(change));
    journal.Write(entry);
    save.Commit(&journal.File());
  }

  std::vector<TFileResult> Undo() { return UndoJournal(ReadJournal(JournalPath()).Entries); }

  TTempDir dir_;
};

// Mass-cytometry software writes the first parameter's names twice, with other values in
// the second copy; a rename changes both, and the undo must give back both.
TEST_F(TUndoTest, EveryCopyOfADuplicatedNameKeywordComesBack) {
  const std::string path = Write("cytof.fcs", testsupport::MinimalDataset(2, 2)
                                                   .Set("$P1N", "Y89Di")
                                                   .Key("$P1S", "89Y_CD45")
                                                   .Key("$P1N", "Time")
                                                   .Key("$P1S", "Event time")
                                                   .Data(testsupport::Pattern(8))
                                                   .Build());
  const TPairs before = PairsOf(path);
  SaveJournalled(path, [](TDataSet& dataSet) {
    dataSet.SetParShortName(0, "CD45");
    dataSet.SetParLongName(0, "CD45 Y89");
  });
  const TJournal journal = ReadJournal(JournalPath());
  ASSERT_EQ(journal.Entries.size(), 1U);
  EXPECT_EQ(journal.Entries[0].Changes.size(), 4U);  // two copies of each keyword

  const auto undone = Undo();
  ASSERT_EQ(undone.size(), 1U);
  EXPECT_EQ(undone[0].Outcome, TFileOutcome::Saved) << undone[0].Message;
  EXPECT_EQ(PairsOf(path), before);
}

// The keywords a save recorded the modification in are journalled with the names: the undo
// removes those it added and gives back the old values of those it changed.
TEST_F(TUndoTest, TheModificationKeywordsASaveRecordedAreTakenBack) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Keywords;  // the file's own
  };
  const TCase cases[] = {
      {"none before", {}},
      {"original", {{"$ORIGINALITY", "Original"}}},
      {"modified before",
       {{"$LAST_MODIFIED", "01-Jan-2020 10:00:00.00"}, {"$LAST_MODIFIER", "Someone"}, {"$ORIGINALITY", "NonDataModified"}}},
      {"data modified", {{"$ORIGINALITY", "DataModified"}}},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    auto builder = testsupport::MinimalDataset(2, 2).Version("FCS3.1").Data(testsupport::Pattern(8));
    for (const auto& [key, value] : row.Keywords) builder.Key(key, value);
    const std::string path = Write("a.fcs", builder.Build());
    fs::remove(JournalPath());
    const TPairs before = PairsOf(path);
    SaveJournalled(path, [](TDataSet& dataSet) { dataSet.SetParShortName(0, "CD45"); },
                   {true, "A. Lab", [] { return TLocalTime{2026, 12, 16, 17, 5, 0, 0}; }});
    ASSERT_NE(PairsOf(path), before);
    ASSERT_EQ(TFCStream(path).DataSets[0]->Text->GetValue("$LAST_MODIFIER"), "A. Lab");

    const auto undone = Undo();
    ASSERT_EQ(undone.size(), 1U);
    EXPECT_EQ(undone[0].Outcome, TFileOutcome::Saved) << undone[0].Message;
    EXPECT_EQ(PairsOf(path), before);
  }
}

// A name keyword found only by its trimmed name: the rename sets the padded copy and adds
// the exact one; the undo restores the first and removes the second.
TEST_F(TUndoTest, APaddedNameKeywordIsWhollyUndone) {
  const std::string path =
      Write("padded.fcs", testsupport::MinimalDataset(2, 1).Key(" $P2S ", "CD3").Data(testsupport::Pattern(4)).Build());
  const TPairs before = PairsOf(path);
  SaveJournalled(path, [](TDataSet& dataSet) { dataSet.SetParLongName(1, "CD3 FITC"); });
  EXPECT_EQ(Undo()[0].Outcome, TFileOutcome::Saved);
  EXPECT_EQ(PairsOf(path), before);
}

// A TEXT that wrote empty values as doubled delimiters: after a save they are single blanks,
// and an empty value is put back the same way rather than refused.
TEST_F(TUndoTest, AnEmptyValueOfADoubledDelimiterTextIsPutBackAsTheSaveWritesIt) {
  const std::string path = Write(
      "cellquest.fcs",
      testsupport::MinimalDataset(2, 1)
          .RawText("/$DATATYPE/I/$MODE/L/$BYTEORD/1,2,3,4/$PAR/2/$TOT/1/$P1B/16/$P1N/FSC/$P1R/1024/$P1S//"
                   "$P2B/16/$P2N/SSC/$P2R/1024/$P2S//")
          .Data(testsupport::Pattern(4))
          .Build());
  SaveJournalled(path, [](TDataSet& dataSet) { dataSet.SetParLongName(0, "Forward"); });
  const auto undone = Undo();
  EXPECT_EQ(undone[0].Outcome, TFileOutcome::Saved) << undone[0].Message;
  TFCStream stream(path);
  EXPECT_EQ(stream.DataSets[0]->GetParLongName(0), "");
  EXPECT_EQ(stream.DataSets[0]->Text->GetValue("$P1S"), " ");
}

// The journal names a file by its path; another file standing there now (the same names,
// other events) is left alone.
TEST_F(TUndoTest, AnotherFileAtTheJournalledPathIsSkipped) {
  const std::string path = Write("a.fcs", testsupport::NamedDataset({{"FSC", ""}, {"CD3", ""}}, 2).Build());
  SaveJournalled(path, [](TDataSet& dataSet) { dataSet.SetParShortName(1, "CD3-A"); });
  const std::string other = testsupport::NamedDataset({{"FSC", ""}, {"CD3-A", ""}}, 2).Data(testsupport::Pattern(8, 7)).Build();
  Write("a.fcs", other);
  const auto undone = Undo();
  EXPECT_EQ(undone[0].Outcome, TFileOutcome::Skipped);
  EXPECT_EQ(undone[0].Message, "another file stands at this path now: its events are not those the journal recorded");
  EXPECT_EQ(ReadFileBytes(path), other);
  EXPECT_FALSE(fs::exists(TempFileName(path)));
}

// $BYTEORD edited in place after the apply: the same DATA bytes, other events. A journal
// that recorded the layout knows the file for another; one that did not can only go by the
// bytes, and puts the names back.
TEST_F(TUndoTest, ALayoutChangedSinceTheApplyIsAnotherFileWhereTheJournalRecordedIt) {
  const struct {
    const char* Name;
    int32_t Version;
    TFileOutcome Outcome;
  } cases[] = {
      {"layouts recorded", kLayoutJournalVersion, TFileOutcome::Skipped},
      {"bytes only", kWorkspaceJournalVersion, TFileOutcome::Saved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write("a.fcs", testsupport::NamedDataset({{"FSC", ""}, {"CD3", ""}}, 2).Build());
    fs::remove(JournalPath());
    SaveJournalled(path, [](TDataSet& dataSet) { dataSet.SetParShortName(1, "CD3-A"); }, {}, c.Version);
    testsupport::ReplaceInFile(path, "1,2,3,4", "4,3,2,1");
    const std::string edited = ReadFileBytes(path);
    const auto undone = Undo();
    ASSERT_EQ(undone.size(), 1U);
    EXPECT_EQ(undone[0].Outcome, c.Outcome) << undone[0].Message;
    if (c.Outcome == TFileOutcome::Skipped) {
      EXPECT_EQ(undone[0].Message, "another file stands at this path now: its events are not those the journal recorded");
      EXPECT_EQ(ReadFileBytes(path), edited);
    } else {
      EXPECT_EQ(TFCStream(path).DataSets[0]->GetParShortName(1), "CD3");
    }
    EXPECT_FALSE(fs::exists(TempFileName(path)));
  }
}

// Rows an apply never writes are refused when the journal is read, with their line, before
// any file is touched.
TEST_F(TUndoTest, AJournalRowAnUndoMayNotCarryOutIsRefusedWithItsLine) {
  // Absolute paths of this system, as a journal must hold them.
  const std::string a = PlatformAbsolute("/data/a.fcs");
  const std::string b = PlatformAbsolute("/data/b.fcs");
  const std::string header = "tolvink-journal,2\r\nrow,file,fingerprints,parameter,keyword,copy,position,old,new,"
                             "old_present,new_present\r\nfile," + a + "," +
                             std::string(64, 'a') + "/" + std::string(64, 'b') + ",,,,,,,,\r\n";
  const struct {
    const char* Name;
    std::string Row;
    std::string Message;
  } cases[] = {
      {"EventCount", "keyword," + a + ",,,$TOT,0,5,100,1,yes,yes",
       "the keyword \"$TOT\" is none an apply changes ($PnN, $PnS, $SPILLOVER, SPILL, $LAST_MODIFIED, "
       "$LAST_MODIFIER, $ORIGINALITY); an undo will not touch it"},
      {"DataType", "keyword," + a + ",,,$DATATYPE,0,1,I,F,yes,yes",
       "the keyword \"$DATATYPE\" is none an apply changes ($PnN, $PnS, $SPILLOVER, SPILL, $LAST_MODIFIED, "
       "$LAST_MODIFIER, $ORIGINALITY); an undo will not touch it"},
      {"Width", "keyword," + a + ",,1,$P1B,0,6,16,32,yes,yes",
       "the keyword \"$P1B\" is none an apply changes ($PnN, $PnS, $SPILLOVER, SPILL, $LAST_MODIFIED, "
       "$LAST_MODIFIER, $ORIGINALITY); an undo will not touch it"},
      {"ByteOrder", "keyword," + a + ",,,$BYTEORD,0,3,\"1,2\",\"2,1\",yes,yes",
       "the keyword \"$BYTEORD\" is none an apply changes ($PnN, $PnS, $SPILLOVER, SPILL, $LAST_MODIFIED, "
       "$LAST_MODIFIER, $ORIGINALITY); an undo will not touch it"},
      {"RemovesAShortName", "keyword," + a + ",,1,$P1N,0,7,,FSC,no,yes",
       "an undo would remove $P1N, and a parameter cannot be without its $PnN"},
      {"WrongParameter", "keyword," + a + ",,2,$P1N,0,7,a,b,yes,yes", "the parameter 2 is not that of $P1N"},
      {"OutsideItsFile", "keyword," + b + ",,1,$P1N,0,7,a,b,yes,yes",
       "the row names " + b + " outside its file's rows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = Write("hostile.csv", header + c.Row + "\r\nend," + a + ",,,,,,,,,\r\n");
    EXPECT_THAT([&] { ReadJournal(path); }, ThrowsMessage<EBatchError>(StrEq(path + " line 4: " + c.Message)));
  }
}

// A table that does not read is never written back as a spillover table; the file fails
// with the journal's line and is left as it is.
TEST_F(TUndoTest, ASpilloverTableThatDoesNotReadIsNotPutBack) {
  const std::string path = Write("a.fcs", testsupport::NamedDataset({{"FL1", ""}, {"FL2", ""}}, 1)
                                              .Key("$SPILLOVER", "2,FL1,FL2,1,0,0,1")
                                              .Build());
  SaveJournalled(path, [](TDataSet& dataSet) { dataSet.SetParShortName(0, "CD3"); });
  std::string journal = ReadFileBytes(JournalPath());
  const std::string table = "\"2,FL1,FL2,1,0,0,1\"";
  ASSERT_NE(journal.find(table), std::string::npos);
  journal.replace(journal.find(table), table.size(), std::string(4096, 'x'));
  Write("journal.csv", journal);
  const std::string saved = ReadFileBytes(path);
  const auto undone = Undo();
  EXPECT_EQ(undone[0].Outcome, TFileOutcome::Failed);
  EXPECT_THAT(undone[0].Message, HasSubstr("the $SPILLOVER table it would put back cannot be read"));
  EXPECT_EQ(ReadFileBytes(path), saved);
}

// A journal cut short by a kill or a full disk: every file whose rows are complete is put
// back, and the file whose rows were cut is named (the run never replaced it).
TEST_F(TUndoTest, AJournalCutShortUndoesEveryCompleteFile) {
  const std::string a = Write("a.fcs", testsupport::NamedDataset({{"FSC", ""}, {"CD3", ""}}, 1).Build());
  const TPairs before = PairsOf(a);
  SaveJournalled(a, [](TDataSet& dataSet) { dataSet.SetParShortName(1, "CD3-A"); });
  const std::string complete = ReadFileBytes(JournalPath());
  const std::string b = PlatformAbsolute("/data/b.fcs");
  const std::string cutRow = "file," + b + "," + std::string(64, 'a') + "/" + std::string(64, 'b') + "/" +
                             std::string(64, 'c') + ",,,,,,,,\r\nkeyword," + b + ",,1,$P1N,0,7,FSC,\"FS";
  for (const std::string& tail : {cutRow, cutRow.substr(0, 20)}) {
    SCOPED_TRACE(tail);
    Write("journal.csv", complete + tail);
    const TJournal journal = ReadJournal(JournalPath());
    ASSERT_EQ(journal.Entries.size(), 1U);
    EXPECT_EQ(journal.IncompletePath, tail == cutRow ? b : "");
  }
  EXPECT_EQ(Undo()[0].Outcome, TFileOutcome::Saved);
  EXPECT_EQ(PairsOf(a), before);
}

// An undo reads its journal through the run's system, as it saves the files through it: a
// journal it cannot read stops it with the system's reason, and no file is touched.
TEST_F(TUndoTest, AJournalThatCannotBeReadStopsTheUndoWithTheSystemsReason) {
  const std::string a = Write("a.fcs", testsupport::NamedDataset({{"FSC", ""}, {"CD3", ""}}, 1).Build());
  SaveJournalled(a, [](TDataSet& dataSet) { dataSet.SetParShortName(1, "CD3-A"); });
  const std::string renamed = ReadFileBytes(a);
  testsupport::TFaultSystem failing;
  failing.FailReads(JournalPath(), 0, std::errc::io_error);
  EXPECT_THAT([&] { TUndoRun(JournalPath(), dir_.Path().string(), failing); },
              ThrowsMessage<EBatchError>(
                  StrEq(SystemMessage("Cannot read", JournalPath(), std::make_error_code(std::errc::io_error)))));
  EXPECT_EQ(ReadFileBytes(a), renamed);
  testsupport::TFaultSystem readable;
  TUndoRun run(JournalPath(), dir_.Path().string(), readable);
  EXPECT_EQ(run.Run({}).Files.at(0).Outcome, TFileOutcome::Saved);
  EXPECT_NE(ReadFileBytes(a), renamed);
}

// Journals written before the journal had a version still undo.
TEST_F(TUndoTest, AJournalOfTheFirstFormatStillUndoes) {
  const std::string path = Write("a.fcs", testsupport::NamedDataset({{"FSC", ""}, {"CD3", ""}}, 1).Build());
  const TPairs before = PairsOf(path);
  ASSERT_EQ(SaveWithNames(path, [](TDataSet& dataSet) { dataSet.SetParShortName(1, "CD3-A"); }), TSaveOutcome::Saved);
  Write("journal.csv", "file,parameter,keyword,old,new,old_present\r\n" + fs::canonical(path).string() +
                           ",2,$P2N,CD3,CD3-A,yes\r\n");
  const auto undone = Undo();
  EXPECT_EQ(undone[0].Outcome, TFileOutcome::Saved) << undone[0].Message;
  EXPECT_EQ(PairsOf(path), before);
}

// A long name cleared is a $PnS removed: journalled as no longer present, and put back
// where it stood.
TEST_F(TUndoTest, ALongNameClearedIsRemovedAndPutBackInItsPlace) {
  const std::string path = Write("a.fcs", testsupport::NamedDataset({{"FSC", "Forward"}, {"CD3", "CD3 FITC"}}, 1).Build());
  const TPairs before = PairsOf(path);
  const std::string data = DataOf(path);
  SaveJournalled(path, [](TDataSet& dataSet) { dataSet.SetParLongName(0, ""); });
  EXPECT_EQ(TFCStream(path).DataSets[0]->Text->KeyIndex("$P1S"), -1);
  const TJournal journal = ReadJournal(JournalPath());
  ASSERT_EQ(journal.Entries[0].Changes.size(), 1U);
  EXPECT_FALSE(journal.Entries[0].Changes[0].NewPresent);
  EXPECT_EQ(Undo()[0].Outcome, TFileOutcome::Saved);
  EXPECT_EQ(PairsOf(path), before);
  EXPECT_EQ(DataOf(path), data);
}

}  // namespace
