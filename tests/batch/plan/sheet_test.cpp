#include "batch/plan/sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "batch/text/errors.h"
#include "fcs/fcs.h"
#include "numeric/common.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::TTempDir;

// The values here are what the plan tests compare cells with. $DATE has the four-digit year that
// FCS 3.0 asks for, and the default version is the one the refusals quote as "the file is FCS
// 3.0".
std::string Tube(const std::string& source, const std::string& version = "FCS3.0") {
  testsupport::TFcsBuilder builder = testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}}, 2);
  builder.Version(version).Key("$SRC", source).Key("$DATE", "05-MAR-2024").Key("$OP", "Ann");
  return builder.Build();
}

// Opens the file anew on each call, so the result follows what is on disk at that moment. A row
// built before a file is rewritten therefore keeps the old hash, while a later call gives the new
// one.
std::string HashOf(const std::string& path) { return TextSha256(*TFCStream(path).DataSets[0]->Text); }

// Each case alters one aspect of the same two pairs, so a hash that ignored that aspect would fail
// under the case's name.
TEST(TSheetTextShaTest, EveryChangeOfAPairOrItsOrderChangesIt) {
  // Every call writes into a temporary folder of its own, which goes away on return; only the hash
  // outlives it.
  const auto store = [](const std::vector<std::pair<std::string, std::string>>& pairs) {
    testsupport::TFcsBuilder builder = testsupport::MinimalDataset(1, 1);
    for (const auto& [key, value] : pairs) builder.Key(key, value);
    TTempDir dir;
    const std::string path = dir.Write("a.fcs", builder.Build());
    return HashOf(path);
  };
  const std::string base = store({{"$SRC", "a"}, {"$OP", "b"}});
  // The control for the cases below: equal pairs in two separate files must hash alike. Without
  // it, a hash that took in the file's folder would differ every time and pass every inequality.
  EXPECT_EQ(store({{"$SRC", "a"}, {"$OP", "b"}}), base);
  // In WhereKeywordEnds, "$OP" with "b" and "$O" with "Pb" both join to "$OPb", so hashing the
  // bare concatenation would miss the change.
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Pairs;
  } cases[] = {
      {"AValue", {{"$SRC", "A"}, {"$OP", "b"}}},
      {"TheOrder", {{"$OP", "b"}, {"$SRC", "a"}}},
      {"AKeyword", {{"$SRC", "a"}, {"$OPX", "b"}}},
      // The boundary between keyword and value is part of what is hashed.
      {"WhereKeywordEnds", {{"$SRC", "a"}, {"$O", "Pb"}}},
      {"APairMore", {{"$SRC", "a"}, {"$OP", "b"}, {"X", "y"}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    const std::string hash = store(row.Pairs);
    EXPECT_NE(hash, base);
    // SHA-256 has 32 bytes, written as two hex digits each. The sheet parser accepts a hash cell
    // only in this form.
    EXPECT_EQ(hash.size(), 64u);
  }
}

TEST(TSheetRulesTest, KeywordsASheetMayNotTouchAreRefusedSayingWhy) {
  // Blanks around a keyword and its letter case make no difference: " $nextdata" and "$p2b" are
  // refused like their plain spellings. Parameter keywords are judged by their last letter, not as
  // a group: $P3G may be set, while $P2B and $P2E decide decoding and $P1N and $P12S belong to a
  // mapping. The number may have more than one digit.
  const struct {
    const char* Keyword;
    const char* Refusal;  // "" when a sheet may set it
  } cases[] = {
      {"$SRC", ""},
      {"LAB_STUDY", ""},
      {"$P3G", ""},
      {"$BEGINDATA", "it says where the segments lie, which a save writes itself"},
      {" $nextdata", "it says where the segments lie, which a save writes itself"},
      {"$ENDSTEXT", "it says where the segments lie, which a save writes itself"},
      {"$BYTEORD", "it decides how DATA decodes; a sheet never changes the events"},
      {"$TOT", "it decides how DATA decodes; a sheet never changes the events"},
      {"$p2b", "it decides how DATA decodes; a sheet never changes the events"},
      {"$P2E", "it decides how DATA decodes; a sheet never changes the events"},
      {"$SPILLOVER", "a spillover table; it follows the names, not a sheet"},
      {"$COMP", "a spillover table; it follows the names, not a sheet"},
      {"$P1N", "a parameter's name; a mapping renames parameters (panel -o, then apply)"},
      {"$P12S", "a parameter's name; a mapping renames parameters (panel -o, then apply)"},
      {"", "a keyword needs a name"},
      {"A\nB", "a control byte (0x0A) in the keyword's name"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Keyword);
    EXPECT_EQ(SheetKeywordRefusal(row.Keyword), row.Refusal);
    // The yes-or-no answer must agree with the reason: a keyword may be set exactly when its
    // refusal is empty.
    EXPECT_EQ(SheetMaySet(row.Keyword), std::string(row.Refusal).empty());
  }
}

TEST(TSheetRulesTest, ValuesTheFilesVersionForbidsAreRefusedNamingTheRule) {
  // The same text can be right in one version and wrong in another. "09:32:05.04" passes as $BTIM
  // in 3.1 and fails in 3.0, which wants a colon before the fraction; "05-MAR-24" passes in 2.0
  // and fails in 3.1. Positions count from 1, so in "caf\xE9" the bad byte is byte 4. The name in
  // AddedNameIn20 is split into two literals because a hex escape takes in every hex digit that
  // follows, and the "e" would be read as part of \x9F.
  const struct {
    const char* Name;
    const char* Keyword;
    std::string Value;
    // Ten times the major version plus the minor: 20, 30 and 31 stand for FCS 2.0, 3.0 and 3.1.
    int32_t Version;
    // True when the file does not hold the keyword yet. The keyword's own name is judged only
    // then: $WELLID is refused as an addition to a 3.0 file, but its value may be changed where
    // the file already has it.
    bool Adding;
    const char* Refusal;
  } cases[] = {
      {"Plain", "$SRC", "Blood 1", 30, false, ""},
      {"Empty", "$SRC", " ", 31, false,
       "an empty value: every keyword of a TEXT has one (clear the cell, with --remove-cleared, to remove it)"},
      {"LineBreak", "$COM", "two\r\nlines", 31, false, "a control byte (0x0D) in the value; a TEXT holds none"},
      {"NotUtf8", "$COM", "caf\xE9", 31, false, "the value is not UTF-8 from byte 4"},
      {"Utf8In31", "$OP", "Jos\xC3\xA9", 31, false, ""},
      {"PastAsciiIn20", "$OP", "Jos\xC3\xA9", 20, false, "a byte past ASCII (0xC3); an FCS 2.0 TEXT is ASCII"},
      {"Date30", "$DATE", "05-Mar-2024", 30, false, ""},
      {"DateGerman", "$DATE", "05-MRZ-2024", 30, false,
       "$DATE is dd-mmm-yyyy in FCS 3.0, with the month in English (\"05-Mar-2024\")"},
      {"DateTwoDigitYearIn31", "$DATE", "05-MAR-24", 31, false,
       "$DATE is dd-mmm-yyyy in FCS 3.1, with the month in English (\"05-Mar-2024\")"},
      {"Date20", "$date", "05-MAR-24", 20, false, ""},
      {"Date20FourDigits", "$DATE", "05-MAR-2024", 20, false,
       "$DATE is dd-mmm-yy in FCS 2.0, with the month in English (\"05-Mar-24\")"},
      {"DayZero", "$DATE", "00-MAR-2024", 31, false,
       "$DATE is dd-mmm-yyyy in FCS 3.1, with the month in English (\"05-Mar-2024\")"},
      {"TimeHundredths31", "$BTIM", "09:32:05.04", 31, false, ""},
      {"TimeSixtieths30", "$ETIM", "09:32:05:59", 30, false, ""},
      {"TimeHundredthsIn30", "$BTIM", "09:32:05.04", 30, false, "$BTIM is hh:mm:ss[:tt] in FCS 3.0"},
      {"TimeSixtiethsIn31", "$ETIM", "09:32:05:04", 31, false, "$ETIM is hh:mm:ss[.cc] in FCS 3.1"},
      {"HourPastDay", "$BTIM", "24:00:00", 31, false, "$BTIM is hh:mm:ss[.cc] in FCS 3.1"},
      {"AddedOwnKeyword", "LAB_STUDY", "S1", 20, true, ""},
      {"AddedOfItsVersion", "$PROJ", "Pilot", 30, true, ""},
      {"AddedOfALaterVersion", "$WELLID", "A1", 30, true, "$WELLID belongs to FCS 3.1, and the file is FCS 3.0"},
      {"ChangedOfALaterVersion", "$WELLID", "A1", 30, false, ""},
      {"AddedOfNoVersion", "$STUDY", "S1", 31, true,
       "no FCS version defines $STUDY; a keyword of the lab's own has no \"$\""},
      {"AddedParameterKeyword", "$P2F", "530/30", 30, true, ""},
      {"AddedNameNotUtf8", "LAB\xE9", "x", 31, true, "a byte past ASCII (0xE9) in the keyword's name; a keyword is ASCII"},
      {"AddedNameUtf8", "LAB\xC3\xA9 X", "x", 31, true,
       "a byte past ASCII (0xC3) in the keyword's name; a keyword is ASCII"},
      {"AddedNameIn20", "Gr\xC3\xB6\xC3\x9F" "e", "x", 20, true,
       "a byte past ASCII (0xC3) in the keyword's name; a keyword is ASCII"},
      // One the file holds already keeps its name: only the value is written.
      {"ChangedNameNotAscii", "LAB\xE9", "x", 31, false, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(SheetValueRefusal(row.Keyword, row.Value, row.Version, row.Adding), row.Refusal);
  }
}

// Gives each test two fresh files that differ only in $SRC, Blood in a.fcs and Marrow in b.fcs,
// and the means to write a sheet about them.
class TSheetPlanTest : public testing::Test {
protected:
  void SetUp() override {
    a_ = dir_.Write("a.fcs", Tube("Blood"));
    b_ = dir_.Write("b.fcs", Tube("Marrow"));
  }

  TSheet Sheet(const std::string& header, const std::vector<std::string>& rows) const {
    std::string text = std::string(kUtf8Bom) + header + "\r\n";
    for (const std::string& row : rows) text += row + "\r\n";
    const std::string path = dir_.Write("s.csv", text);
    return ReadSheet(path, true);
  }

  // The cells must begin with their own comma, since nothing is put after the hash. The hash is
  // taken now, so call this before changing the file if the sheet is meant to be out of date.
  std::string Row(const std::string& path, const std::string& cells) const { return path + "," + HashOf(path) + cells; }

  TTempDir dir_;
  std::string a_, b_;
};

// Row a repeats the file's values, leaves LAB empty where the file has none, and fills only the
// "#condition" column, so it asks for nothing. Row b changes $SRC, adds LAB and empties $OP.
TEST_F(TSheetPlanTest, OnlyCellsThatDifferFromTheFileBecomeEditsAndStudyColumnsNone) {
  const TSheet sheet = Sheet("file,#text_sha256,$SRC,$OP,LAB,#condition",
                             {Row(a_, ",Blood,Ann,,ref"), Row(b_, ",Marrow 2,,S1,stim")});
  const TSheetPlan cleared = PlanSheet(sheet, false);
  ASSERT_EQ(cleared.Plans.size(), 2u);
  EXPECT_FALSE(cleared.Plans[0].HasChanges());
  EXPECT_EQ(cleared.Plans[0].Error, "");
  EXPECT_EQ(cleared.Plans[1].TextSha256, HashOf(b_));
  // An edit holds the keyword, the old value, the new value, the line and the column. No old value
  // means the keyword is added, no new value means it is removed. LAB stands in column 5, hence
  // {3, 5}.
  EXPECT_EQ(cleared.Plans[1].KeywordEdits,
            (std::vector<TKeywordEdit>{{"$SRC", "Marrow", "Marrow 2", 3, 3}, {"LAB", std::nullopt, "S1", 3, 5}}));
  // An emptied cell is not taken as a wish to delete: without the flag, the value it would have
  // removed is only reported, and no edit is planned for it.
  ASSERT_EQ(cleared.Cleared.size(), 1u);
  EXPECT_EQ(cleared.Cleared[0].LineNumber, 3);
  EXPECT_EQ(cleared.Cleared[0].Keyword, "$OP");
  EXPECT_EQ(cleared.Cleared[0].Value, "Ann");

  const TSheetPlan removed = PlanSheet(sheet, true);
  EXPECT_TRUE(removed.Cleared.empty());
  // With removal asked for, the same cell becomes an edit. Edits follow the columns, so $OP
  // (column 4) now comes between $SRC and LAB, at index 1.
  EXPECT_EQ(removed.Plans[1].KeywordEdits[1], (TKeywordEdit{"$OP", "Ann", std::nullopt, 3, 4}));
}

TEST_F(TSheetPlanTest, CellsAreComparedByteForByteUntrimmed) {
  // The quotes keep the trailing blank in the cell. One blank more or one letter in another case
  // is a change the user asked for, unlike in headers, where neither counts.
  const TSheet sheet = Sheet("file,#text_sha256,$SRC", {Row(a_, ",\"Blood \""), Row(b_, ",marrow")});
  const TSheetPlan plan = PlanSheet(sheet, false);
  EXPECT_EQ(plan.Plans[0].KeywordEdits, (std::vector<TKeywordEdit>{{"$SRC", "Blood", "Blood ", 2, 3}}));
  EXPECT_EQ(plan.Plans[1].KeywordEdits, (std::vector<TKeywordEdit>{{"$SRC", "Marrow", "marrow", 3, 3}}));
}

TEST_F(TSheetPlanTest, AFileChangedSinceTheSheetIsRefusedNamingItsLineAndTheOthersGoOn) {
  const TSheet sheet = Sheet("file,#text_sha256,$SRC", {Row(a_, ",Blood 2"), Row(b_, ",Marrow 2")});
  // Must come after the sheet is built, whose row holds the hash of the earlier content.
  dir_.Write("a.fcs", Tube("Plasma"));
  const TSheetPlan plan = PlanSheet(sheet, false);
  // HashOf(a_) now reads the rewritten file, so the message gives the current hash first and the
  // sheet's after it. A stale file fails alone through its plan's Error; a forbidden cell instead
  // throws and stops the whole sheet.
  EXPECT_THAT(plan.Plans[0].Error, testing::StartsWith("line 2: its TEXT changed since the sheet was written (SHA-256 " +
                                                        HashOf(a_) + ", the sheet's "));
  EXPECT_TRUE(plan.Plans[0].KeywordEdits.empty());
  EXPECT_EQ(plan.Plans[1].Error, "");
  EXPECT_EQ(plan.Plans[1].KeywordEdits.size(), 1u);
}

TEST_F(TSheetPlanTest, EveryCellASheetMayNotChangeIsRefusedWithItsLineAndColumnBeforeAnything) {
  // Only cells that differ from the file are judged. Row a repeats the file's $P1N and row b its
  // $DATATYPE, and neither is refused, though both columns are ones a sheet may not change. The
  // empty $WELLID of row a asks for nothing.
  const TSheet sheet = Sheet("file,#text_sha256,$SRC,$DATATYPE,$P1N,$DATE,$WELLID",
                             {Row(a_, ",Blood,F,FSC-A,05-MAR-2024,"), Row(b_, ",\"Mar\nrow\",I,FSC,5.3.2024,B2")});
  EXPECT_THAT([&] { PlanSheet(sheet, false); },
              ThrowsMessage<EBatchError>(StrEq(
                  sheet.Source + ": the sheet asks for what a sheet may not change; nothing was written:\n"
                  "  line 2 column 4 ($DATATYPE): it decides how DATA decodes; a sheet never changes the events\n"
                  "  line 3 column 3 ($SRC): a control byte (0x0A) in the value; a TEXT holds none\n"
                  "  line 3 column 5 ($P1N): a parameter's name; a mapping renames parameters (panel -o, then apply)\n"
                  "  line 3 column 6 ($DATE): $DATE is dd-mmm-yyyy in FCS 3.0, with the month in English "
                  "(\"05-Mar-2024\")\n"
                  "  line 3 column 7 ($WELLID): $WELLID belongs to FCS 3.1, and the file is FCS 3.0")));
}

// A spreadsheet may change a header's letter case or leave blanks around it: the column
// still names the file's keyword, and an edit sets that keyword, never a second copy
// spelled with the blanks.
TEST_F(TSheetPlanTest, AKeywordHeaderInAnotherCaseOrWithBlanksNamesTheFilesKeyword) {
  const struct {
    const char* Name;
    const char* Header;
    std::optional<std::string> Old;
    // The header without its blanks but in its own letter case: "$src " gives "$src", although the
    // file stores $SRC.
    const char* Keyword;  // as the edit names it
  } cases[] = {
      {"LowerCase", "$src", "Blood", "$src"},
      {"BlanksAround", " $SRC ", "Blood", "$SRC"},
      {"BlankAfterLowerCase", "$src ", "Blood", "$src"},
      {"NewKeywordWithBlanks", " LAB ", std::nullopt, "LAB"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    // The header is quoted so that its blanks plainly belong to the cell.
    const TSheet sheet = Sheet(std::string("file,#text_sha256,\"") + row.Header + "\"", {Row(a_, ",Blood 2")});
    EXPECT_EQ(PlanSheet(sheet, false).Plans[0].KeywordEdits,
              (std::vector<TKeywordEdit>{{row.Keyword, row.Old, "Blood 2", 2, 3}}));
  }
}

TEST_F(TSheetPlanTest, AKeywordAskedWithBlanksAroundItReadsTheFilesValue) {
  // Values come back in the order asked. Spellings gives each keyword as the file stores it, so
  // "$op " returns as "$OP".
  const TSheetFile file = ReadSheetFile(a_, {" $SRC", "$op "});
  ASSERT_EQ(file.Error, "");
  EXPECT_EQ(file.Values, (std::vector<std::optional<std::string>>{"Blood", "Ann"}));
  EXPECT_EQ(file.Spellings, (std::vector<std::string>{"$SRC", "$OP"}));
}

// Spreadsheets save rows that were touched but left empty as a row of separators; they
// name no file and ask for nothing.
TEST_F(TSheetPlanTest, RowsOfEmptyCellsAreSkipped) {
  const struct {
    const char* Name;
    std::vector<std::string> Rows;
    int64_t Line;  // of the file's row
  } cases[] = {
      {"TrailingRows", {Row(a_, ",Blood 2"), ",,", ",,"}, 2},
      {"RowBetween", {",,", Row(a_, ",Blood 2")}, 3},
      {"BlanksOnly", {Row(a_, ",Blood 2"), " , ,"}, 2},
      {"FewerCells", {Row(a_, ",Blood 2"), ","}, 2},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    const TSheet sheet = Sheet("file,#text_sha256,$SRC", row.Rows);
    ASSERT_EQ(sheet.Rows.size(), 1u);
    const TSheetPlan plan = PlanSheet(sheet, false);
    EXPECT_EQ(plan.Plans[0].KeywordEdits, (std::vector<TKeywordEdit>{{"$SRC", "Blood", "Blood 2", row.Line, 3}}));
  }
}

TEST_F(TSheetPlanTest, RelativeFileCellsAreFoundBesideTheSheet) {
  const TSheet sheet = Sheet("file,#text_sha256,$SRC", {"a.fcs," + HashOf(a_) + ",Blood 3"});
  const TSheetPlan plan = PlanSheet(sheet, false);
  // Compares the files themselves, since the joined path may be spelled differently from a_.
  // Relative keeps the cell as written, which later decides where a copy goes.
  EXPECT_TRUE(fs::equivalent(plan.Plans[0].Path, a_));
  EXPECT_EQ(plan.Plans[0].Relative, "a.fcs");
  EXPECT_EQ(plan.Plans[0].KeywordEdits.size(), 1u);
}

TEST(TSheetParseTest, ASheetThatCannotBeUsedIsRefusedWithItsLine) {
  const std::string hash(64, 'a');
  // Semicolons are looked for before missing columns: "name;x" has no file column either, yet the
  // message names the separator, which is the real cause. In ColumnTwice, "$src " matches $SRC
  // once case and blanks are set aside.
  const struct {
    const char* Name;
    std::string Text;
    std::string Message;
  } cases[] = {
      {"Empty", "", "s.csv: the sheet is empty; it needs a header row"},
      {"NoFileColumn", "name,#text_sha256\r\n", "s.csv line 1: the column \"file\" is missing"},
      {"Semicolons", "file;#text_sha256;$SRC\r\n",
       "s.csv line 1: the cells are separated by semicolons, not commas; save the sheet as CSV with commas (UTF-8)"},
      {"OneColumnWithSemicolon", "name;x\r\n",
       "s.csv line 1: the cells are separated by semicolons, not commas; save the sheet as CSV with commas (UTF-8)"},
      {"NoHashColumn", "file,$SRC\r\n",
       "s.csv line 1: the column \"#text_sha256\" is missing; it tells whether a file changed since the sheet was "
       "written (tolvink-cli sheet writes it)"},
      {"ColumnTwice", "file,#text_sha256,$SRC,$src \r\n", "s.csv line 1: columns 3 and 4 are both $src"},
      {"ColumnWithoutName", "file,,#text_sha256\r\n", "s.csv line 1: column 2 has no name"},
      {"MoreCells", "file,#text_sha256\r\na.fcs," + hash + ",x\r\n", "s.csv line 2: more cells than the header has columns"},
      {"NoFile", "file,#text_sha256\r\n," + hash + "\r\n", "s.csv line 2: the file cell is empty"},
      {"NoSha", "file,#text_sha256\r\na.fcs,abc\r\n",
       "s.csv line 2: the #text_sha256 cell \"abc\" is no SHA-256 (64 lower-case hex digits)"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    // Parses text alone: a.fcs need not exist, and the hash is checked here for its form only,
    // which is why 64 times "a" will do.
    EXPECT_THAT([&] { ParseSheet(ReadCsv(row.Text), "s.csv", ".", true); },
                ThrowsMessage<EBatchError>(StrEq(row.Message)));
  }
}

// A sheet of very many columns and short rows stays the size it is: cells a spreadsheet
// dropped read as empty and are never made.
TEST(TSheetParseTest, CellsDroppedAtTheEndOfARowReadAsEmptyWithoutBeingMade) {
  std::string header = "file,#text_sha256";
  for (int c = 0; c < 5000; ++c) header += ",K" + std::to_string(c);
  std::string text = header + "\r\n";
  for (int r = 0; r < 2000; ++r) text += "f" + std::to_string(r) + ".fcs," + std::string(64, 'a') + "\r\n";
  const TSheet sheet = ParseSheet(ReadCsv(text), "s.csv", ".", true);
  ASSERT_EQ(sheet.Rows.size(), 2000u);
  EXPECT_EQ(sheet.Columns.size(), 5002u);
  // Filling each row up to the header would make 2000 x 5002, about ten million, cells. Each row
  // keeps the two it has.
  for (const TSheetRow& row : sheet.Rows) ASSERT_EQ(row.Cells.size(), 2u);
  // Column 4000 lies far past the row's two cells; Cell must answer with an empty string rather
  // than read beyond them.
  EXPECT_EQ(sheet.Cell(sheet.Rows[7], 4000), "");
  EXPECT_EQ(sheet.Cell(sheet.Rows[7], 0), "f7.fcs");
}

TEST(TSheetParseTest, AFileNamedByTwoRowsIsRefused) {
  TTempDir dir;
  const std::string a = dir.Write("a.fcs", Tube("Blood"));
  const std::string hash = HashOf(a);
  // The first row names the file by its full path, the second relative to the sheet. Comparing the
  // cells as text would not find the pair.
  const std::string path = dir.Write("s.csv", "file,#text_sha256\r\n" + a + "," + hash + "\r\na.fcs," + hash + "\r\n");
  EXPECT_THAT([&] { PlanSheet(ReadSheet(path, true), false); },
              ThrowsMessage<EBatchError>(StrEq(path + " line 3: a.fcs is the file of line 2 too")));
}

// Two rows naming one file would plan two edits of it from one TEXT, and the second save
// would find the file the first wrote: whatever link joins the two names, it is refused.
TEST(TSheetParseTest, AFileNamedByTwoPathsIsRefusedWhateverLinksThem) {
  const struct {
    const char* Name;
    // A plain function pointer is enough, as the lambdas capture nothing.
    void (*Link)(const fs::path& target, const fs::path& link);
  } cases[] = {
      {"HardLink", [](const fs::path& target, const fs::path& link) { fs::create_hard_link(target, link); }},
      {"SymbolicLink", [](const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    TTempDir dir;
    // The last row: the rows before it have been checked when it skips.
    if (std::string_view(row.Name) == "SymbolicLink" && !testsupport::CanMakeSymbolicLinks(dir.Path())) {
      GTEST_SKIP() << testsupport::NoSymbolicLinksMessage("its last row joins the two names with one");
    }
    const std::string a = dir.Write("a.fcs", Tube("Blood"));
    row.Link(a, dir.Path() / "b.fcs");
    // One hash is right for both rows because both names lead to the same bytes, so the shared
    // file is the only ground for refusal.
    const std::string hash = HashOf(a);
    const std::string path =
        dir.Write("s.csv", "file,#text_sha256,$SRC\r\na.fcs," + hash + ",A\r\nb.fcs," + hash + ",B\r\n");
    EXPECT_THAT([&] { PlanSheet(ReadSheet(path, true), false); },
                ThrowsMessage<EBatchError>(StrEq(path + " line 3: b.fcs is the file of line 2 too")));
  }
}

// Copies below --out are named after the cells; two rows whose copies would share a name
// are refused before anything is written, rows left unchanged aside.
TEST(TSheetParseTest, TwoRowsWhoseCopiesWouldShareANameAreRefused) {
  TTempDir dir;
  fs::create_directories(dir.Path() / "a");
  fs::create_directories(dir.Path() / "b");
  fs::create_directories(dir.Path() / "c");
  const std::string a = dir.Write("a/x.fcs", Tube("Blood"));
  const std::string b = dir.Write("b/x.fcs", Tube("Marrow"));
  // In a folder of its own: Windows takes x.fcs and X.FCS in one folder for one file.
  const std::string c = dir.Write("c/X.FCS", Tube("Serum"));
  // The copy's path as the message prints it (Escape: a "\" of Windows doubled).
  const auto copy = [](const std::string& name) { return Escape((fs::path("out") / name).string()); };
  // An absolute cell gives its copy only the file name, so a/x.fcs and b/x.fcs would both become
  // out/x.fcs. Relative cells keep their folders and stay apart. Names that differ only in case
  // clash on every system. In ARowLeftAsItIs the second row repeats Marrow, so that file has no
  // edit and needs no copy.
  const struct {
    const char* Name;
    std::string Rows;
    std::string Refusal;  // "" when the copies may be made
  } cases[] = {
      {"AbsoluteCellsOfOneName", a + "," + HashOf(a) + ",A\r\n" + b + "," + HashOf(b) + ",B\r\n",
       "line 3: its copy would be " + copy("x.fcs") + ", as the copy of line 2 is; nothing was written"},
      {"NamesInAnotherCase", a + "," + HashOf(a) + ",A\r\n" + c + "," + HashOf(c) + ",C\r\n",
       "line 3: its copy would be " + copy("X.FCS") + ", as the copy of line 2 is; nothing was written"},
      {"RelativeCellsKeepTheirFolders", "a/x.fcs," + HashOf(a) + ",A\r\nb/x.fcs," + HashOf(b) + ",B\r\n", ""},
      {"ARowLeftAsItIs", a + "," + HashOf(a) + ",A\r\n" + b + "," + HashOf(b) + ",Marrow\r\n", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    const std::string path = dir.Write("s.csv", "file,#text_sha256,$SRC\r\n" + row.Rows);
    const TSheet sheet = ReadSheet(path, true);
    // Planning accepts all four sheets, since they name different files; the clash shows only when
    // copies are asked for. The check needs the plan to know which rows change anything.
    const TSheetPlan plan = PlanSheet(sheet, false);
    if (row.Refusal.empty()) {
      EXPECT_NO_THROW(CheckSheetCopies(sheet, plan, "out"));
    } else {
      EXPECT_THAT([&] { CheckSheetCopies(sheet, plan, "out"); },
                  ThrowsMessage<EBatchError>(StrEq(path + " " + row.Refusal)));
    }
  }
}

// A sheet is text, read back as text: a value with a NUL byte leaves its file out of the
// sheet, named, rather than making a sheet nothing can read.
TEST(TSheetWriteTest, AValueWithANulByteLeavesItsFileOutOfTheSheet) {
  TTempDir dir;
  testsupport::TFcsBuilder builder = testsupport::NamedDataset({{"FSC-A", ""}}, 1);
  // The length is given because a string made from the literal alone would end at the NUL byte and
  // hold just "a".
  builder.Key("$SRC", std::string("a\0b", 3)).Key("$OP", "Ann");
  const std::string a = dir.Write("a.fcs", builder.Build());
  const std::string b = dir.Write("b.fcs", Tube("Marrow"));
  const std::vector<std::string> asked = {"$OP", " $src"};
  const std::vector<TSheetFile> files = {ReadSheetFile(a, asked), ReadSheetFile(b, asked)};
  EXPECT_EQ(files[0].Error, "its keyword $src holds a NUL byte, which a sheet cannot hold");
  const std::string text = SheetCsv(files, asked, true);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  // The header and the row of b.fcs: the file with the error has no row.
  EXPECT_EQ(ReadCsv(text).size(), 2u);
  // Not asked for, the value is not in the sheet and the file is.
  EXPECT_EQ(ReadSheetFile(a, {"$OP"}).Error, "");
}

TEST(TSheetWriteTest, TheSheetListsTheDefaultKeywordsAnyFileHoldsSpelledAsStored) {
  TTempDir dir;
  testsupport::TFcsBuilder builder = testsupport::NamedDataset({{"FSC-A", ""}}, 1);
  builder.Key("$src", "Blood, left arm").Key("$CYT", "Aurora");
  const std::string a = dir.Write("a.fcs", builder.Build());
  const std::string b = dir.Write("b.fcs", Tube("Marrow"));
  std::vector<std::string> asked(kSheetDefaultKeywords.begin(), kSheetDefaultKeywords.end());
  const std::vector<TSheetFile> files = {ReadSheetFile(a, asked), ReadSheetFile(b, asked),
                                         ReadSheetFile(dir.Write("c.fcs", "no FCS"), asked)};
  EXPECT_EQ(files[2].Error, "File " + (dir.Path() / "c.fcs").string() + " does not look like FCS file!");
  // A default keyword gets a column once one readable file holds it, even if others lack it: $CYT
  // is only in a.fcs, $DATE only in b.fcs. The header takes the spelling $src from a.fcs, and the
  // $SRC of b.fcs falls under the same column. The unreadable c.fcs gets no row, and the value
  // with a comma is quoted.
  EXPECT_EQ(SheetCsv(files, asked, false), std::string(kUtf8Bom) + "file,#text_sha256,$src,$DATE,$CYT,$OP\r\n" + a +
                                               "," + HashOf(a) + ",\"Blood, left arm\",,Aurora,\r\n" + b + "," +
                                               HashOf(b) + ",Marrow,05-MAR-2024,,Ann\r\n");
  const std::vector<std::string> own = {"$OP", "#condition", "LAB"};
  const std::vector<TSheetFile> asKed = {ReadSheetFile(a, own), ReadSheetFile(b, own)};
  // With true as the last argument, every column asked for stays, even one no file holds, such as
  // LAB, or a study column, so the user has empty cells to fill in.
  EXPECT_EQ(SheetCsv(asKed, own, true), std::string(kUtf8Bom) + "file,#text_sha256,$OP,#condition,LAB\r\n" + a + "," +
                                            HashOf(a) + ",,,\r\n" + b + "," + HashOf(b) + ",Ann,,\r\n");
}

}  // namespace
