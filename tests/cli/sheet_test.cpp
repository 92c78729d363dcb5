// tolvink-cli sheet, apply-sheet, md and check-tables, run as a lab runs them: a sheet
// written, edited as a spreadsheet saves it, applied, verified and undone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "batch/journal/journal.h"
#include "batch/plan/sheet.h"
#include "batch/text/csv.h"
#include "fcs/fcs.h"
#include "fcs/os/utf8path.h"
#include "tests/support/clifolder.h"
#include "tests/support/clirun.h"
#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::PrintedPath;
using testsupport::ReadFileBytes;

using TPairs = std::vector<std::pair<std::string, std::string>>;

// Dataset 0's pairs in stored order, those that say where the segments lie left out: a
// save moves DATA when the TEXT grows past it, and rewrites them.
TPairs Keywords(const std::string& path) {
  TFCStream stream(path);
  const TPreText& store = *stream.DataSets[0]->Text;
  TPairs pairs;
  for (size_t i = 0; i < store.Values().size(); ++i) {
    if (!IsOffsetKeyword(store.Keys()[i])) pairs.emplace_back(store.Keys()[i], store.Values()[i]);
  }
  return pairs;
}

std::vector<TDataFingerprint> Events(const std::string& path) {
  TFCStream stream(path);
  return ReadFingerprints(stream);
}

// The sheet at path with cells changed, as a spreadsheet saves it: a byte order mark,
// CRLF, quotes only where needed. edits: (row from 1, column header) -> new cell; columns
// added at the end with their cells per row.
std::string Edited(const std::string& path, const std::map<std::pair<size_t, std::string>, std::string>& edits,
                   const std::vector<std::pair<std::string, std::vector<std::string>>>& added = {}) {
  std::vector<TCsvRow> rows = ReadCsv(ReadFileBytes(path));
  std::vector<std::string>& header = rows[0].Fields;
  for (const auto& [name, cells] : added) header.push_back(name);
  for (size_t r = 1; r < rows.size(); ++r) {
    for (const auto& [name, cells] : added) rows[r].Fields.push_back(cells[r - 1]);
    for (size_t c = 0; c < header.size(); ++c) {
      if (const auto edit = edits.find({r, header[c]}); edit != edits.end()) rows[r].Fields[c] = edit->second;
    }
  }
  std::string text(kUtf8Bom);
  for (const TCsvRow& row : rows) text += CsvLine(row.Fields);
  return text;
}

// The journal at path with text replaced by replacement inside the bytes its kept rows
// hold (hex, as the journal writes them): an edit of the journal by hand.
std::string WithKeptBytesEdited(const std::string& path, const std::string& text, const std::string& replacement) {
  const auto hex = [](const std::string& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
    return out;
  };
  std::string journal = ReadFileBytes(path);
  const size_t at = journal.find(hex(text));
  EXPECT_NE(at, std::string::npos) << text;
  if (at != std::string::npos) journal.replace(at, hex(text).size(), hex(replacement));
  return journal;
}

// The program runs in the test's folder, on paths relative to it, which the sheets name.
class TCliSheetTest : public testing::Test {
protected:
  // A file as a journal names it, and an undo prints it.
  std::string Journaled(const std::string& name) const { return PrintedPath(dir_.Resolved(name)); }

  testsupport::TCliFolder dir_;
};

// Three instruments' files of three versions: the cells edited change exactly those
// keywords of exactly those files, verify finds the events unchanged, and undo puts every
// keyword back.
TEST_F(TCliSheetTest, ASheetEditedInASpreadsheetChangesExactlyItsCellsAndUndoPutsThemBack) {
  TOLVINK_NEEDS_CORPUS();
  dir_.MakeFolder("exp");
  const std::vector<std::string> names = {"bd-facscanto2-diva6-fcs2.0-int16-be.fcs",
                                          "bd-lsrfortessa-diva6-fcs3.0-float-be-spill.fcs",
                                          "sony-sa3800-fcs3.1-float-le-stext.fcs"};
  std::vector<std::string> files;
  std::vector<TPairs> before;
  std::vector<std::string> bytes;
  for (const std::string& name : names) {
    bytes.push_back(ReadFileBytes(testsupport::CorpusFile(name)));
    files.push_back(dir_.Write("exp/" + name, bytes.back()));
    before.push_back(Keywords(dir_.At(files.back())));
  }
  const auto written = dir_.Run({"sheet", "exp", "-o", "sheet.csv"});
  ASSERT_EQ(written.ExitStatus, 0) << written.Err;
  EXPECT_EQ(written.Err, "Sheet of 3 files written to sheet.csv\n");
  const std::string sheet = ReadFileBytes(dir_.At("sheet.csv"));
  EXPECT_THAT(sheet, StartsWith(std::string(kUtf8Bom) +
                                "file,#text_sha256,$FIL,$SRC,$SMNO,$DATE,$BTIM,$ETIM,$CYT,$OP,$PROJ,$WELLID\r\n" +
                                testsupport::SystemSeparators(files[0]) + "," + TextSha256(*TFCStream(dir_.At(files[0])).DataSets[0]->Text) +
                                ",Bsub_Tube_002.fcs,Bsub,,19-JUN-2015,00:28:26,00:28:41,FACSCantoII,SCastill,,\r\n"));

  const std::string edited = dir_.Write(
      "edited.csv", Edited(dir_.At("sheet.csv"), {{{1, "$SRC"}, "Bsub tube 2"}, {{2, "$PROJ"}, "Pilot"}, {{3, "$OP"}, ""}},
                           {{"LAB_STUDY", {"", "", "S1"}}, {"#condition", {"ref", "ref", "stim"}}}));
  const auto dry = dir_.Run({"apply-sheet", edited, "--dry-run", "--remove-cleared"});
  EXPECT_EQ(dry.ExitStatus, 0) << dry.Err;
  EXPECT_EQ(dry.Out, testsupport::PrintedFound(files[0]) + ":\n  $SRC: \"Bsub\" -> \"Bsub tube 2\"\n" +
                         testsupport::PrintedFound(files[1]) + ":\n  $PROJ: (none) -> \"Pilot\"\n" +
                         testsupport::PrintedFound(files[2]) + ":\n  $OP: \"pkalvap\" -> (none)\n  LAB_STUDY: (none) -> \"S1\"\n");
  for (size_t f = 0; f < files.size(); ++f) EXPECT_EQ(ReadFileBytes(dir_.At(files[f])), bytes[f]);

  const std::string journal = "j.csv";
  const auto applied = dir_.Run({"apply-sheet", edited, "--journal", journal, "--remove-cleared"});
  EXPECT_EQ(applied.ExitStatus, 0) << applied.Err;
  EXPECT_EQ(applied.Out, testsupport::PrintedFound(files[0]) + ": Saved\n" + testsupport::PrintedFound(files[1]) +
                             ": Saved\n" + testsupport::PrintedFound(files[2]) + ": Saved\n3 saved, 0 unchanged, 0 failed\n");
  EXPECT_THAT(ReadFileBytes(dir_.At(journal)), StartsWith("tolvink-journal," + std::to_string(kSheetJournalVersion) + "\r\n"));
  std::vector<TPairs> expected = before;
  for (auto& [key, value] : expected[0]) {
    if (key == "$SRC") value = "Bsub tube 2";
  }
  expected[1].emplace_back("$PROJ", "Pilot");
  std::erase_if(expected[2], [](const auto& pair) { return pair.first == "$OP"; });
  expected[2].emplace_back("LAB_STUDY", "S1");
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(names[f]);
    EXPECT_EQ(Keywords(dir_.At(files[f])), expected[f]);
    EXPECT_EQ(Events(dir_.At(files[f])), Events(testsupport::CorpusFile(names[f])));
  }
  const auto verified = dir_.Run({"verify", journal});
  EXPECT_EQ(verified.ExitStatus, 0) << verified.Out << verified.Err;
  EXPECT_THAT(verified.Out, HasSubstr("3 verified"));
  // A sheet sets keywords, not names: verify says so.
  EXPECT_THAT(verified.Out, HasSubstr("), keywords as journalled\n"));
  EXPECT_THAT(verified.Out, Not(HasSubstr("names as journalled")));

  const auto undone = dir_.Run({"undo", journal});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Err;
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(names[f]);
    EXPECT_EQ(Keywords(dir_.At(files[f])), before[f]);
    EXPECT_EQ(Events(dir_.At(files[f])), Events(testsupport::CorpusFile(names[f])));
  }
}

// Edits that leave the TEXT no longer than it was (a value as long, a shorter one, a
// keyword removed) leave DATA where it is, and undo gives every byte back.
TEST_F(TCliSheetTest, UndoOfASheetGivesEveryFileBackByteForByte) {
  std::vector<std::string> files;
  std::vector<std::string> bytes;
  for (const char* source : {"Blood", "Marrow"}) {
    testsupport::TFcsBuilder builder = testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}}, 3);
    bytes.push_back(builder.Version("FCS3.1").Key("$SRC", source).Key("$OP", "Ann Lee").Build());
    files.push_back(dir_.Write(std::string(source) + ".fcs", bytes.back()));
  }
  ASSERT_EQ(dir_.Run({"sheet", files[0], files[1], "-o", "s.csv"}).ExitStatus, 0);
  const std::string edited =
      dir_.Write("e.csv", Edited(dir_.At("s.csv"), {{{1, "$SRC"}, "Serum"}, {{2, "$SRC"}, "Bone"}, {{2, "$OP"}, ""}}));
  const auto applied = dir_.Run({"apply-sheet", edited, "--journal", "j.csv", "--remove-cleared"});
  ASSERT_EQ(applied.ExitStatus, 0) << applied.Err;
  EXPECT_EQ(TFCStream(dir_.At(files[1])).DataSets[0]->Text->KeyIndex("$OP"), -1);
  EXPECT_NE(ReadFileBytes(dir_.At(files[0])), bytes[0]);
  const auto undone = dir_.Run({"undo", "j.csv"});
  ASSERT_EQ(undone.ExitStatus, 0) << undone.Err;
  for (size_t f = 0; f < files.size(); ++f) EXPECT_EQ(ReadFileBytes(dir_.At(files[f])), bytes[f]) << files[f];
}

// A keyword longer than the room between the TEXT and DATA moves DATA forward, and every
// dataset after it; undo gives every byte back all the same: HEADER fields right-aligned, an
// ANALYSIS segment, a second dataset, instrument files with a supplemental TEXT or two
// datasets.
TEST_F(TCliSheetTest, UndoGivesEveryFileBackByteForByteWhenTheTextGrewPastData) {
  TOLVINK_NEEDS_CORPUS();
  const auto tube = [] {
    return testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}}, 3).Version("FCS3.1").Key("$SRC", "Blood");
  };
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"right-aligned.fcs", tube().RightAligned().Build()},
      {"analysis.fcs", tube().Analysis("gate results").Build()},
      {"chain.fcs", testsupport::BuildChain({tube(), tube().Key("$SRC", "Marrow")})},
      {"bd-accuri-c6plus-fcs3.1-int32-be-stext-spillover.fcs",
       ReadFileBytes(testsupport::CorpusFile("bd-accuri-c6plus-fcs3.1-int32-be-stext-spillover.fcs"))},
      {"beckman-fc500-cxp-2datasets-fcs2.0-pnb10-and-fcs3.0.LMD",
       ReadFileBytes(testsupport::CorpusFile("beckman-fc500-cxp-2datasets-fcs2.0-pnb10-and-fcs3.0.LMD"))},
  };
  const std::string longValue = "Peripheral blood, " + std::string(20000, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const testsupport::TCliFolder dir;
    const std::string file = dir.Write(c.Name, c.Bytes);
    fs::permissions(dir.At(file), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    const int64_t dataStart = TFCStream(dir.At(file)).DataSets[0]->DataStart();
    ASSERT_EQ(dir.Run({"sheet", file, "-o", "s.csv"}).ExitStatus, 0);
    const std::string edited = dir.Write("e.csv", Edited(dir.At("s.csv"), {}, {{"LAB_NOTE", {longValue}}}));
    const std::string journal = "j.csv";
    const auto applied = dir.Run({"apply-sheet", edited, "--journal", journal});
    ASSERT_EQ(applied.ExitStatus, 0) << applied.Out << applied.Err;
    {
      TFCStream saved(dir.At(file));
      EXPECT_EQ(saved.DataSets[0]->Text->GetValue("LAB_NOTE"), longValue);
      EXPECT_GT(saved.DataSets[0]->DataStart(), dataStart);
    }
    const auto verified = dir.Run({"verify", journal});
    EXPECT_EQ(verified.ExitStatus, 0) << verified.Out << verified.Err;
    const auto undone = dir.Run({"undo", journal});
    EXPECT_EQ(undone.ExitStatus, 0) << undone.Out << undone.Err;
    EXPECT_EQ(undone.Out, PrintedPath(dir.Resolved(file)) + ": Saved\n1 saved, 0 unchanged, 0 failed\n");
    EXPECT_TRUE(ReadFileBytes(dir.At(file)) == c.Bytes);
  }
}

// The undo of a sheet writes back only a file whose HEADERs and TEXTs are those the sheet's
// save wrote: a file edited since is left as it stands, and one put back already is Unchanged.
TEST_F(TCliSheetTest, UndoOfASheetLeavesAFileEditedSinceAndOnePutBackAlready) {
  const std::string original =
      testsupport::NamedDataset({{"FSC-A", ""}}, 2).Version("FCS3.1").Key("$SRC", "Blood").Key("$OP", "Ann").Build();
  const std::string a = dir_.Write("a.fcs", original);
  const std::string b = dir_.Write("b.fcs", original);
  ASSERT_EQ(dir_.Run({"sheet", a, b, "-o", "s.csv"}).ExitStatus, 0);
  const std::string longValue = std::string(3000, 's');
  const std::string first =
      dir_.Write("first.csv", Edited(dir_.At("s.csv"), {{{1, "$SRC"}, longValue}, {{2, "$SRC"}, longValue}}));
  ASSERT_EQ(dir_.Run({"apply-sheet", first, "--journal", "j1.csv"}).ExitStatus, 0);
  // b is edited again, by a second sheet written after the first save.
  ASSERT_EQ(dir_.Run({"sheet", b, "-o", "t.csv"}).ExitStatus, 0);
  const std::string second = dir_.Write("second.csv", Edited(dir_.At("t.csv"), {{{1, "$OP"}, "Bo"}}));
  ASSERT_EQ(dir_.Run({"apply-sheet", second, "--journal", "j2.csv"}).ExitStatus, 0);
  const std::string edited = ReadFileBytes(dir_.At(b));

  const auto undone = dir_.Run({"undo", "j1.csv"});
  EXPECT_EQ(undone.ExitStatus, 1) << undone.Out << undone.Err;
  // The undo names the files as its journal does.
  EXPECT_EQ(undone.Out, Journaled(a) + ": Saved\n" + Journaled(b) +
                            ": Skipped: changed since the sheet's save: its HEADERs and TEXTs are not those the "
                            "sheet's save wrote\n1 saved, 0 unchanged, 1 skipped, 0 failed\n");
  EXPECT_TRUE(ReadFileBytes(dir_.At(a)) == original);
  EXPECT_TRUE(ReadFileBytes(dir_.At(b)) == edited);

  const auto again = dir_.Run({"undo", "j2.csv"});
  EXPECT_EQ(again.ExitStatus, 0) << again.Out << again.Err;
  const auto last = dir_.Run({"undo", "j1.csv"});
  EXPECT_EQ(last.ExitStatus, 0) << last.Out << last.Err;
  EXPECT_EQ(last.Out, Journaled(a) + ": Unchanged\n" + Journaled(b) + ": Saved\n1 saved, 1 unchanged, 0 failed\n");
  EXPECT_TRUE(ReadFileBytes(dir_.At(a)) == original);
  EXPECT_TRUE(ReadFileBytes(dir_.At(b)) == original);
}

class TCliSheetRunTest : public TCliSheetTest {
protected:
  void SetUp() override {
    a_ = dir_.Write("a.fcs", Tube("Blood"));
    b_ = dir_.Write("b.fcs", Tube("Marrow"));
    ASSERT_EQ(dir_.Run({"sheet", a_, b_, "-o", "s.csv", "--keywords", "$SRC,$DATATYPE,$P1N,$DATE"}).ExitStatus, 0);
  }

  static std::string Tube(const std::string& source) {
    return testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}}, 2).Key("$SRC", source).Key("$DATE", "05-MAR-2024").Build();
  }

  std::string a_, b_;
};

// A refusal of any cell stops the run before the journal or any file is written, in the
// dry run as in the run.
TEST_F(TCliSheetRunTest, CellsASheetMayNotChangeAreRefusedBeforeAnythingIsWritten) {
  const std::string before = ReadFileBytes(dir_.At(a_));
  const std::string edited = dir_.Write(
      "e.csv", Edited(dir_.At("s.csv"), {{{1, "$SRC"}, "Serum"}, {{1, "$DATATYPE"}, "F"}, {{2, "$P1N"}, "FSC"},
                                    {{2, "$DATE"}, "05.03.2024"}}));
  const std::string refusal = "Error : " + edited +
                              ": the sheet asks for what a sheet may not change; nothing was written:\n"
                              "  line 2 column 4 ($DATATYPE): it decides how DATA decodes; a sheet never changes the "
                              "events\n"
                              "  line 3 column 5 ($P1N): a parameter's name; a mapping renames parameters (panel -o, "
                              "then apply)\n"
                              "  line 3 column 6 ($DATE): $DATE is dd-mmm-yyyy in FCS 3.0, with the month in English "
                              "(\"05-Mar-2024\")\n";
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    std::vector<std::string> arguments = {"apply-sheet", edited, "--journal", "j.csv"};
    if (dryRun) arguments.emplace_back("--dry-run");
    const auto refused = dir_.Run(arguments);
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_EQ(refused.Out, "");
    EXPECT_EQ(refused.Err, refusal);
    EXPECT_EQ(ReadFileBytes(dir_.At(a_)), before);
    EXPECT_FALSE(fs::exists(dir_.At("j.csv")));
  }
}

// The journal is input: its kept bytes may put back what the sheet changed and nothing
// else. Kept bytes edited by hand to give back other names, other events or other values
// than the journal's keyword rows are refused, and the file stays as the sheet left it.
TEST_F(TCliSheetRunTest, AnUndoRefusesKeptBytesThatPutBackWhatTheSheetDidNotChange) {
  const std::string original = ReadFileBytes(dir_.At(a_));
  const std::string edited = dir_.Write("e.csv", Edited(dir_.At("s.csv"), {{{1, "$SRC"}, "Serum"}}));
  const struct {
    const char* Name;
    const char* Text;
    const char* Replacement;
    const char* Refusal;
  } cases[] = {
      {"AParameterName", "FSC-A", "FSC-X", "$P1N would be \"FSC-X\", where the sheet's save left \"FSC-A\""},
      {"AKeywordTheSheetLeft", "05-MAR-2024", "06-MAR-2024",
       "$DATE would be \"06-MAR-2024\", where the sheet's save left \"05-MAR-2024\""},
      {"TheValueTheSheetChanged", "Blood", "Bloop", "$SRC would be \"Bloop\", the journal has \"Blood\""},
      {"TheLayout", "$TOT", "$TOX", "its events would not be those the journal recorded"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    dir_.Write("a.fcs", original);
    const std::string journal = std::string(row.Name) + ".journal.csv";
    ASSERT_EQ(dir_.Run({"apply-sheet", edited, "--journal", journal}).ExitStatus, 0);
    const std::string saved = ReadFileBytes(dir_.At(a_));
    const std::string tampered = dir_.Write("t.csv", WithKeptBytesEdited(dir_.At(journal), row.Text, row.Replacement));
    const auto undone = dir_.Run({"undo", tampered});
    EXPECT_EQ(undone.ExitStatus, 1);
    EXPECT_EQ(undone.Out, Journaled(a_) + ": Error : Cannot undo the sheet's save from the journal's bytes: " + row.Refusal +
                              "\n0 saved, 0 unchanged, 1 failed\n");
    EXPECT_TRUE(ReadFileBytes(dir_.At(a_)) == saved);
    EXPECT_FALSE(fs::exists(dir_.At(TempFileName(a_))));
    const auto asWritten = dir_.Run({"undo", journal});
    EXPECT_EQ(asWritten.ExitStatus, 0) << asWritten.Out << asWritten.Err;
    EXPECT_TRUE(ReadFileBytes(dir_.At(a_)) == original);
  }
}

// Two files of one name in two folders, written as copies: the dry run and the run refuse
// before anything is written, where the second copy would otherwise fail after the first.
// The sheet names them absolutely, so their copies go by their names alone (relative cells
// keep their folders below --out).
TEST_F(TCliSheetRunTest, CopiesThatWouldShareANameAreRefusedBeforeAnythingIsWritten) {
  dir_.MakeFolder("a");
  dir_.MakeFolder("b");
  const std::string a = dir_.At(dir_.Write("a/x.fcs", Tube("Blood")));
  const std::string b = dir_.At(dir_.Write("b/x.fcs", Tube("Marrow")));
  ASSERT_EQ(dir_.Run({"sheet", a, b, "-o", "copies.csv", "--keywords", "$SRC"}).ExitStatus, 0);
  const std::string edited = dir_.Write("e.csv", Edited(dir_.At("copies.csv"), {{{1, "$SRC"}, "A"}, {{2, "$SRC"}, "B"}}));
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    std::vector<std::string> arguments = {"apply-sheet", edited, "--out", "out"};
    if (dryRun) arguments.emplace_back("--dry-run");
    const auto refused = dir_.Run(arguments);
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_EQ(refused.Out, "");
    EXPECT_EQ(refused.Err, "Error : " + edited + " line 3: its copy would be " +
                               PrintedPath((fs::path("out") / "x.fcs").string()) +
                               ", as the copy of line 2 is; nothing was written\n");
    EXPECT_FALSE(fs::exists(dir_.At("out")));
  }
}

TEST_F(TCliSheetRunTest, AClearedCellIsNamedAndLeftAndAFileChangedSinceIsRefused) {
  const std::string edited = dir_.Write("e.csv", Edited(dir_.At("s.csv"), {{{1, "$SRC"}, ""}, {{2, "$SRC"}, "Bone"}}));
  dir_.Write("b.fcs", Tube("Bone marrow"));
  const auto applied = dir_.Run({"apply-sheet", edited, "--journal", "j.csv"});
  EXPECT_EQ(applied.ExitStatus, 1);
  EXPECT_THAT(applied.Out, StartsWith(edited + " line 2 column 3 ($SRC): cleared; " + a_ +
                                      " keeps \"Blood\" (--remove-cleared removes it)\n" + a_ + ": Unchanged\n" + b_ +
                                      ": Error : line 3: its TEXT changed since the sheet was written (SHA-256 "));
  EXPECT_THAT(applied.Out, testing::EndsWith("0 saved, 1 unchanged, 1 failed\n"));
  EXPECT_EQ(TFCStream(dir_.At(a_)).DataSets[0]->Text->GetValue("$SRC"), "Blood");
  EXPECT_EQ(TFCStream(dir_.At(b_)).DataSets[0]->Text->GetValue("$SRC"), "Bone marrow");
}

TEST_F(TCliSheetRunTest, CopiesUnderOutLeaveTheOriginals) {
  const std::string before = ReadFileBytes(dir_.At(a_));
  const std::string edited = dir_.Write("e.csv", Edited(dir_.At("s.csv"), {{{1, "$SRC"}, "Serum"}}));
  const auto copied = dir_.Run({"apply-sheet", edited, "--out", "out"});
  EXPECT_EQ(copied.ExitStatus, 0) << copied.Err;
  EXPECT_EQ(ReadFileBytes(dir_.At(a_)), before);
  EXPECT_EQ(TFCStream(dir_.At("out/a.fcs")).DataSets[0]->Text->GetValue("$SRC"), "Serum");
}

TEST_F(TCliSheetRunTest, ASheetIsNeverWrittenOverAFileAndUnreadableFilesAreLeftOut) {
  const std::string sheet = ReadFileBytes(dir_.At("s.csv"));
  const auto again = dir_.Run({"sheet", a_, "-o", "s.csv"});
  EXPECT_EQ(again.ExitStatus, 1);
  EXPECT_EQ(ReadFileBytes(dir_.At("s.csv")), sheet);
  const std::string bad = dir_.Write("bad.fcs", "not FCS");
  const auto partial = dir_.Run({"sheet", a_, bad, "-o", "t.csv"});
  EXPECT_EQ(partial.ExitStatus, 1);
  EXPECT_THAT(partial.Err, HasSubstr(bad + ": Error : File " + bad + " does not look like FCS file! (not in the sheet)"));
  EXPECT_EQ(ReadCsv(ReadFileBytes(dir_.At("t.csv"))).size(), 2u);
}

TEST_F(TCliSheetRunTest, WrongUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"sheet", a_},
      {"sheet", "-o", "x.csv"},
      {"sheet", a_, "-o", "x.csv", "--keywords", "$SRC,,$OP"},
      {"sheet", a_, "-o", "x.csv", "--keywords", "$SRC,$src"},
      {"apply-sheet"},
      {"apply-sheet", "s.csv", "s.csv"},
      {"apply-sheet", "s.csv", "--out", "x", "--journal", "y"},
      {"apply-sheet", "s.csv", "--modifier", "Ann"},
      {"md", "s.csv", "-o", "md.csv"},
      {"md", "s.csv", "--format", "flowsom", "-o", "md.csv"},
      {"md", "s.csv", "--format", "catalyst"},
      {"check-tables", "--md", "s.csv"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(dir_.Run(arguments).ExitStatus, 2);
  }
  EXPECT_FALSE(fs::exists(dir_.At("x.csv")));
  EXPECT_FALSE(fs::exists(dir_.At("md.csv")));
}

// Ctrl-C, raised by the program itself once two files are reported: the run stops there
// with the status of an interrupted program, and the journal puts back what it saved.
TEST_F(TCliSheetTest, CtrlCStopsTheRunBetweenFilesAndTheJournalCoversTheSavedOnes) {
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(dir_.Write("t" + std::to_string(i) + ".fcs",
                               testsupport::NamedDataset({{"FSC-A", ""}}, 1).Key("$SRC", "Blood").Build()));
  }
  std::vector<std::string> arguments = {"sheet"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  arguments.insert(arguments.end(), {"-o", "s.csv"});
  ASSERT_EQ(dir_.Run(arguments).ExitStatus, 0);
  std::map<std::pair<size_t, std::string>, std::string> edits;
  for (size_t r = 1; r <= files.size(); ++r) edits[{r, "$SRC"}] = "Serum";
  const std::string edited = dir_.Write("e.csv", Edited(dir_.At("s.csv"), edits));
  TCliSettings settings;
  settings.InterruptAfterFiles = 2;
  const auto stopped = dir_.RunInProcess({"apply-sheet", edited, "--journal", "j.csv"}, settings);
  EXPECT_EQ(stopped.ExitStatus, 130) << stopped.Err;
  size_t serum = 0;
  for (const std::string& file : files) serum += TFCStream(dir_.At(file)).DataSets[0]->Text->GetValue("$SRC") == "Serum" ? 1 : 0;
  EXPECT_EQ(serum, 2u);
  const auto undone = dir_.Run({"undo", "j.csv"});
  EXPECT_EQ(undone.ExitStatus, 0) << undone.Out << undone.Err;
  EXPECT_THAT(undone.Out, HasSubstr("2 saved, 0 unchanged, 0 failed"));
  for (const std::string& file : files) EXPECT_EQ(TFCStream(dir_.At(file)).DataSets[0]->Text->GetValue("$SRC"), "Blood") << file;
}

// Each package's table has the columns its documentation names, filled from the sheet.
TEST_F(TCliSheetTest, MdWritesTheColumnsEachPackageReads) {
  dir_.MakeFolder("exp");
  const std::string a = dir_.Write("exp/a.fcs", testsupport::NamedDataset({{"FSC-A", ""}}, 1).Build());
  const std::string sheet = dir_.Write("s.csv", std::string(kUtf8Bom) +
                                                    "file,#text_sha256,#sample_id,#condition,#patient_id,#batch,#control\r\n"
                                                    "exp/a.fcs,,S1,ref,P1,b1,yes\r\n"
                                                    "exp/b.fcs,,S2,\"stim, 30'\",P1,b1,\r\n"
                                                    "exp/c.fcs,,S3,stim,P2,b2,no\r\n");
  // Cells are found below the sheet's folder; Path names where a file is, or would be, as
  // an absolute path.
  const std::string path = dir_.Absolute(a);
  const struct {
    const char* Format;
    std::string Table;
  } cases[] = {
      {"catalyst", "file_name,sample_id,condition,patient_id\r\na.fcs,S1,ref,P1\r\nb.fcs,S2,\"stim, 30'\",P1\r\n"
                   "c.fcs,S3,stim,P2\r\n"},
      {"cycombine", "Filename,batch,condition\r\na.fcs,b1,ref\r\nb.fcs,b1,\"stim, 30'\"\r\nc.fcs,b2,stim\r\n"},
      {"cytonorm", "File,Path,Type,Batch\r\na.fcs," + path + ",Train,b1\r\nb.fcs," + dir_.Absolute("exp/b.fcs") +
                       ",Validation,b1\r\nc.fcs," + dir_.Absolute("exp/c.fcs") + ",Validation,b2\r\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Format);
    const std::string output = std::string(row.Format) + ".csv";
    const auto written = dir_.Run({"md", sheet, "--format", row.Format, "-o", output});
    ASSERT_EQ(written.ExitStatus, 0) << written.Err;
    EXPECT_EQ(ReadFileBytes(dir_.At(output)), row.Table);
  }
  const std::string lacking = dir_.Write("l.csv", "file,#sample_id\r\nexp/a.fcs,S1\r\n");
  const auto refused = dir_.Run({"md", lacking, "--format", "cycombine", "-o", "l-md.csv"});
  EXPECT_EQ(refused.ExitStatus, 1);
  EXPECT_EQ(refused.Err, "Error : " + lacking + ": the cycombine table needs the column #batch, which the sheet lacks\n");
  EXPECT_FALSE(fs::exists(dir_.At("l-md.csv")));
}

// CytoNorm's Path column spells every path one way, with this system's own separator,
// whichever the sheet's cells used: relative with "/", absolute with "/" (as a sheet written
// on Windows by another program may hold), and on Windows relative with "\".
TEST_F(TCliSheetTest, MdCytonormPathsUseOneSeparatorWhateverTheSheetWrote) {
  dir_.MakeFolder("exp/day 1");
  const std::string fcs = testsupport::NamedDataset({{"FSC-A", ""}}, 1).Build();
  for (const char* name : {"exp/day 1/a.fcs", "exp/day 1/b.fcs", "exp/day 1/c.fcs"}) dir_.Write(name, fcs);
  const std::string absoluteB = GenericUtf8FromPath(PathFromUtf8(dir_.Absolute("exp/day 1/b.fcs")));
#ifdef _WIN32
  const std::string cellC = "exp\\day 1\\c.fcs";
#else
  const std::string cellC = "exp/day 1/c.fcs";
#endif
  const std::string sheet = dir_.Write("s.csv", "file,#text_sha256,#batch,#control\r\n"
                                                "exp/day 1/a.fcs,,b1,yes\r\n" +
                                                    absoluteB + ",,b1,\r\n" + cellC + ",,b2,\r\n");
  const auto written = dir_.Run({"md", sheet, "--format", "cytonorm", "-o", "cytonorm.csv"});
  ASSERT_EQ(written.ExitStatus, 0) << written.Err;
  const std::vector<TCsvRow> rows = ReadCsv(ReadFileBytes(dir_.At("cytonorm.csv")));
  ASSERT_EQ(rows.size(), 4U);
  const char* const names[] = {"a.fcs", "b.fcs", "c.fcs"};
  for (size_t r = 1; r < rows.size(); ++r) {
    SCOPED_TRACE(names[r - 1]);
    ASSERT_EQ(rows[r].Fields.size(), 4U);
    EXPECT_EQ(rows[r].Fields[0], names[r - 1]);
    EXPECT_EQ(rows[r].Fields[1], dir_.Absolute(std::string("exp/day 1/") + names[r - 1]));
    const char other = fs::path::preferred_separator == '/' ? '\\' : '/';
    EXPECT_EQ(rows[r].Fields[1].find(other), std::string::npos) << rows[r].Fields[1];
  }
}

// A prepared study with one of each mismatch: each is named with its line, and a study
// without any passes.
TEST_F(TCliSheetTest, CheckTablesFindsEachMismatchPrepDataWouldFailOn) {
  dir_.MakeFolder("exp");
  const std::string a = dir_.Write("exp/a.fcs", testsupport::NamedDataset({{"FSC-A", ""}, {"Y89Di", "CD45"}}, 1).Build());
  const std::string b = dir_.Write("exp/b.fcs", testsupport::NamedDataset({{"FSC-A", ""}, {"Y89Di", "CD45"}}, 1).Build());
  const std::string c =
      dir_.Write("exp/c.fcs",
                 testsupport::NamedDataset({{"FSC-A", ""}, {"Y89Di", "CD45"}, {"Pr141Di", "CD3"}}, 1).Build());
  const std::string md = dir_.Write("md.csv", "file_name,sample_id,condition,patient_id\r\n"
                                              "a.fcs,S1,ref,P1\r\n"
                                              "b.fcs,S1,ref,P2\r\n"
                                              "d.fcs,S3,ref,P3\r\n");
  const std::string panel = dir_.Write("panel.csv", "fcs_colname,antigen,marker_class\r\n"
                                                    "Y89Di,CD45RA,type\r\n"
                                                    "Pr141Di,CD3,type\r\n"
                                                    "Nd142Di,CD19,type\r\n");
  const auto checked = dir_.Run({"check-tables", "--md", md, "--panel", panel, "exp"});
  EXPECT_EQ(checked.ExitStatus, 1) << checked.Err;
  EXPECT_EQ(checked.Out, md + " line 3: sample_id \"S1\" is given on line 2 too\n" + md +
                             " line 4: file_name \"d.fcs\" is none of the files\n" + testsupport::PrintedFound(c) + ": no row of " + md +
                             " names it (file_name \"c.fcs\")\n" + panel +
                             " line 2: the antigen of \"Y89Di\" is \"CD45RA\", the files' names give \"CD45\"\n" +
                             panel + " line 4: fcs_colname \"Nd142Di\" is no channel of any file\n"
                             "channel \"Pr141Di\" is in 1 of 3 files; not in " + testsupport::PrintedFound(a) + ", " +
                             testsupport::PrintedFound(b) + "\n");

  fs::remove(dir_.At(c));
  const std::string goodMd = dir_.Write("good-md.csv", "file_name,sample_id\r\na.fcs,S1\r\nb.fcs,S2\r\n");
  const std::string goodPanel = dir_.Write("good-panel.csv", "fcs_colname,antigen\r\nY89Di,CD45\r\nFSC-A,FSC-A\r\n");
  const auto clean = dir_.Run({"check-tables", "--md", goodMd, "--panel", goodPanel, "exp"});
  EXPECT_EQ(clean.ExitStatus, 0) << clean.Out << clean.Err;
  EXPECT_EQ(clean.Out, "No mismatches\n");

  const auto missing = dir_.Run({"check-tables", "--md", panel, "exp"});
  EXPECT_EQ(missing.ExitStatus, 1);
  EXPECT_EQ(missing.Err, "Error : " + panel + " line 1: the column \"file_name\" is missing\n");
}

}  // namespace
