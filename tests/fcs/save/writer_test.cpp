// The FCS writer: the bytes SaveAs writes for each layout a source can have, and what it
// refuses to do.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fcs/fcs.h"
#include "fcs/os/file.h"
#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::BuildChain;
using testsupport::MinimalDataset;
using testsupport::Pattern;
using testsupport::ReadFileBytes;
using testsupport::TFcsBuilder;
using testsupport::TTempDir;

using TEdit = std::function<void(TDataSet&)>;

// The 8 characters of HEADER offset field (0 TEXT start ... 5 ANALYSIS end).
std::string Field(const std::string& file, int field, size_t base = 0) {
  // A HEADER opens with 10 bytes of version and blanks, then six fields of 8, so field 2, the DATA
  // start, sits at 10 + 16 = 26 and the last field ends at 57. That is why the tests below cut the
  // HEADER at 18, 26 and 58. For a later dataset of a chain, base is the offset where its own
  // HEADER begins.
  return file.substr(base + 10 + 8 * static_cast<size_t>(field), 8);
}

int64_t FieldValue(const std::string& file, int field, size_t base = 0) {
  // Trimming lets left- and right-aligned fields read alike, and a blank field counts as 0. A
  // field with no number in it makes std::stoll throw, which fails the test that asked.
  const std::string text(Trim(Field(file, field, base)));
  return text.empty() ? 0 : std::stoll(text);
}

// An empty view counts as zero too, which lets a caller pass a gap of no bytes.
bool AllZero(std::string_view bytes) { return bytes.find_first_not_of('\0') == std::string_view::npos; }

// Saves source (optionally edited) with SaveAs and returns the new file's bytes.
std::string SaveEdited(const TTempDir& dir, const std::string& source, const TEdit& edit = {}) {
  // The source always goes to in.fcs and the copy to out.fcs in the caller's directory, so a test
  // can open either again after the call. A second call in the same directory replaces both.
  const std::string in = dir.Write("in.fcs", source);
  TFCStream stream(in);
  EXPECT_FALSE(stream.Failed);
  // Only the first dataset is edited; tests with a chain rely on the others being as read.
  if (edit) edit(*stream.DataSets[0]);
  const std::string out = (dir.Path() / "out.fcs").string();
  // SaveAs throws when something already stands at the destination, so the copy of an earlier call
  // has to go first. An exception from SaveAs itself passes through to the caller, which the
  // refusal tests use.
  std::filesystem::remove(out);
  SaveAs(stream, out);
  return ReadFileBytes(out);
}

// Makes dataset 0's TEXT delta bytes longer (or shorter) through its FILLER keyword; with
// delta 0 the value changes but not its length.
TEdit Grow(int64_t delta) {
  // The dataset must already have a FILLER, and a negative delta must leave at least one
  // character, since a TEXT with an empty value is refused. With a FILLER of "x", Grow(7) stores
  // eight y's and the TEXT gains 7 bytes.
  return [delta](TDataSet& dataSet) {
    const size_t length = dataSet.Text->GetValue("FILLER").size();
    dataSet.Text->SetValue("FILLER", std::string(static_cast<size_t>(static_cast<int64_t>(length) + delta), 'y'));
  };
}

// A one-parameter dataset of 16-bit events whose TEXT is exactly textLength bytes long, a
// FILLER keyword making up the length.
TFcsBuilder DatasetWithText(int64_t textLength, const std::string& data) {
  // The event count follows from the data, two bytes to an event, so $TOT and the DATA segment
  // agree.
  const auto build = [&](int64_t filler) {
    return MinimalDataset(1, static_cast<int64_t>(data.size() / 2)).Key("FILLER", std::string(static_cast<size_t>(filler), 'x')).Data(data);
  };
  // The TEXT length with a one-byte filler is measured from the HEADER and the shortfall added. If
  // the probe's TEXT were 150 bytes, a request for 1000 would give a filler of 1 + 1000 - 150 =
  // 851. The request must be no shorter than the probe's TEXT, and keywords that a test adds to
  // the returned builder come on top of it.
  const std::string probe = build(1).Build();
  return build(1 + textLength - (FieldValue(probe, 1) - FieldValue(probe, 0) + 1));
}

// The events a reader decodes from the dataset, every dataset's.
std::vector<TSingleMatrix> Events(const std::string& path) {
  // The last argument has the events loaded while the file is opened. The matrices are copied out,
  // so the result outlives the stream and can be compared with the events of another file.
  TFCStream stream(path, 0, true);
  std::vector<TSingleMatrix> events;
  for (const auto& dataSet : stream.DataSets) events.push_back(dataSet->RawData);
  return events;
}

// The source has TEXT 58-1057 and DATA 1058-201057; the rows edit the TEXT to other lengths.
struct TGrowthRow {
  const char* Name;
  int64_t Growth;
  // The TEXT start is left out, because the test compares it with the source's own bytes. The 40
  // characters are the TEXT end, DATA start, DATA end, ANALYSIS start and ANALYSIS end.
  const char* Fields;  // HEADER bytes 18-57
  int64_t DataStart;
  int64_t FileSize;
};

class TWriterGrowthTest : public testing::TestWithParam<TGrowthRow> {};

// Bytes between the new end of the TEXT and the DATA must be zeros. Only the shrinking row has
// such a gap, 1048-1057; in the others the DATA follows the TEXT directly and the checked range is
// empty.
TEST_P(TWriterGrowthTest, DataMovesOnlyWhenTheTextReachesIt) {
  const TGrowthRow& row = GetParam();
  TTempDir dir;
  const std::string data = Pattern(200000);
  const std::string source = DatasetWithText(1000, data).Build();
  ASSERT_EQ(source.size(), 201058U);
  std::string text;
  // SaveEdited keeps its stream to itself, so the expected TEXT is taken inside the edit, after
  // the FILLER has changed. It can stand for the saved TEXT because this file has no offset
  // keywords for the save to change.
  const std::string out = SaveEdited(dir, source, [&](TDataSet& dataSet) {
    Grow(row.Growth)(dataSet);
    text = TTextWriter(*dataSet.Text, "the dataset").Write();
  });
  ASSERT_EQ(out.size(), static_cast<size_t>(row.FileSize));
  EXPECT_EQ(out.substr(0, 18), source.substr(0, 18));
  EXPECT_EQ(out.substr(18, 40), row.Fields);
  EXPECT_EQ(out.substr(58, text.size()), text);
  const size_t textEnd = 58 + text.size();
  EXPECT_TRUE(AllZero(std::string_view(out).substr(textEnd, static_cast<size_t>(row.DataStart) - textEnd)));
  EXPECT_EQ(out.substr(static_cast<size_t>(row.DataStart)), data);
}

// The DATA is 200000 bytes from 1058. One byte more puts the TEXT's end at 1058, on the first DATA
// byte, so the DATA moves to 1059; at 1057 it still fits. A shorter TEXT does not pull the DATA
// back: it stays at 1058 and the file keeps its size.
INSTANTIATE_TEST_SUITE_P(
    Rows, TWriterGrowthTest,
    testing::Values(TGrowthRow{"GrowsByTen", 10, "1067    1068    201067  0       0       ", 1068, 201068},
                    TGrowthRow{"ShrinksByTen", -10, "1047    1058    201057  0       0       ", 1058, 201058},
                    TGrowthRow{"EndsRightBeforeData", 0, "1057    1058    201057  0       0       ", 1058, 201058},
                    TGrowthRow{"EndsAtDataStart", 1, "1058    1059    201058  0       0       ", 1059, 201059}),
    [](const testing::TestParamInfo<TGrowthRow>& row) { return std::string(row.param.Name); });

// With no edit nothing has to move, so the source is its own expected result. The rows differ in
// what could tempt a writer to rearrange them: the order of segments, offset keywords, doubled
// delimiters, the version and a second dataset.
TEST(TWriterTest, UneditedFilesAreWrittenBackByteForByte) {
  const struct {
    const char* Name;
    std::string Source;
  } rows[] = {
      {"plain", MinimalDataset(2, 3).Data(Pattern(12)).Build()},
      {"analysis after data", MinimalDataset(2, 1).Data(Pattern(4)).Analysis("ANALYSIS").Build()},
      {"analysis before data", MinimalDataset(2, 1).Data(Pattern(4)).Analysis("ANALYSIS").AnalysisBeforeData().Build()},
      {"data keywords", MinimalDataset(2, 1).Data(Pattern(4)).DataKeywords().Build()},
      {"doubled delimiters", MinimalDataset(1, 1).Key("$COM", "a/b//c").Data(Pattern(2)).Build()},
      {"version 2.0", MinimalDataset(1, 1).Version("FCS2.0").Data(Pattern(2)).Build()},
      {"two datasets", BuildChain({MinimalDataset(1, 2).Data(Pattern(4)), MinimalDataset(2, 1).Data(Pattern(4, 9))})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TTempDir dir;
    EXPECT_EQ(SaveEdited(dir, row.Source), row.Source);
  }
}

TEST(TWriterTest, ATextWithoutItsClosingDelimiterKeepsItsLastByte) {
  TTempDir dir;
  // The last value runs to the very end of the TEXT. Taking its final byte for the closing
  // delimiter would turn 20200722 into 2020072.
  const std::string source = MinimalDataset(1, 1)
                                 .RawText("/$DATATYPE/I/$MODE/L/$PAR/1/$TOT/1/$P1B/16/$P1N/FSC/GROUPNAME/20200722")
                                 .Data(Pattern(2))
                                 .Build();
  // Unedited it is written back as read, without the delimiter it never had.
  EXPECT_EQ(SaveEdited(dir, source), source);
  // The rename makes the TEXT be written anew, the case where the missing delimiter matters:
  // GROUPNAME must still come back whole from the new file.
  const std::string renamed = SaveEdited(dir, source, [](TDataSet& dataSet) { dataSet.SetParShortName(0, "CD4"); });
  TFCStream reread(dir.Write("renamed.fcs", renamed));
  EXPECT_EQ(reread.DataSets[0]->Text->GetValue("GROUPNAME"), "20200722");
  EXPECT_EQ(reread.DataSets[0]->GetParShortName(0), "CD4");
  // Edited, it ends with its delimiter as the standard asks, and every reader reads the byte.
  EXPECT_FALSE(reread.DataSets[0]->Text->Tolerances().UnclosedText);
}

TEST(TWriterTest, TextStartFieldIsCopiedWhileTheOthersAreLeftAligned) {
  TTempDir dir;
  const std::string source = MinimalDataset(1, 1).Data(Pattern(2)).RightAligned().Build();
  ASSERT_EQ(Field(source, 0), "      58");
  const std::string out = SaveEdited(dir, source);
  EXPECT_EQ(Field(out, 0), "      58");
  // The values are the source's and only their alignment differs, so the expected fields are made
  // from the source's numbers. This dataset has no ANALYSIS, hence the two zeros at the end.
  EXPECT_EQ(out.substr(18, 40), IntTo8ByteStr(FieldValue(source, 1)) + IntTo8ByteStr(FieldValue(source, 2)) +
                                    IntTo8ByteStr(FieldValue(source, 3)) + "0       0       ");
  EXPECT_EQ(out.substr(58), source.substr(58));
}

TEST(TWriterTest, BytesThatNoSegmentNamesAreKeptAndMoveWithTheirNeighbours) {
  TTempDir dir;
  // An extended HEADER before the TEXT, vendor bytes after the DATA, and bytes between
  // two datasets: none of them is a segment, all of them are the user's.
  const std::string firstTail = "between the datasets";
  // TextStart(256) leaves bytes 58-255 free, and the vendor mark replaces 12 of them with 12
  // others, so no offset in the HEADER goes wrong. The tail is appended after the build and so
  // lies outside the dataset's segments.
  const auto first = [&](int64_t nextData) {
    std::string bytes = MinimalDataset(1, 1).Key("FILLER", "x").Data(Pattern(2)).TextStart(256).Build(nextData);
    bytes.replace(58, 12, "VENDOR-HDR-1");
    return bytes + firstTail;
  };
  const std::string second = MinimalDataset(2, 1).Data(Pattern(4, 7)).Build() + "trailing vendor block";
  // $NEXTDATA has to count the tail as well, so the first dataset is built once with 0 to learn
  // its full length and again with that length. This needs both builds to be equally long, which
  // they are as long as the keyword's value has a fixed width.
  const std::string source = first(static_cast<int64_t>(first(0).size())) + second;
  ASSERT_FALSE(TFCStream(dir.Write("check.fcs", source)).Failed);
  EXPECT_EQ(SaveEdited(dir, source), source);

  // The mark before the TEXT stays at 58, while whatever follows the TEXT shifts by 40. The file
  // therefore grows by exactly 40, with nothing dropped and no padding added.
  const std::string out = SaveEdited(dir, source, Grow(40));
  EXPECT_EQ(out.substr(58, 12), "VENDOR-HDR-1");
  EXPECT_NE(out.find(firstTail), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 21), "trailing vendor block");
  EXPECT_EQ(out.size(), source.size() + 40);
  TFCStream again(dir.Write("again.fcs", out));
  ASSERT_EQ(again.Count(), 2);
  EXPECT_EQ(again.DataSets[1]->ParCount(), 2);
}

TEST(TWriterTest, AnalysisAfterDataMovesWithIt) {
  TTempDir dir;
  const std::string data = Pattern(8);
  const std::string source = DatasetWithText(300, data).Analysis("the analysis").Build();
  ASSERT_EQ(FieldValue(source, 4), 366);
  // The source has TEXT 58-357, DATA 358-365 and ANALYSIS 366-377. Five more TEXT bytes end it at
  // 362, so DATA becomes 363-370 and ANALYSIS 371-382, both moved by 5 and still in the same
  // order.
  const std::string out = SaveEdited(dir, source, Grow(5));
  EXPECT_EQ(out.substr(26, 32), "363     370     371     382     ");
  EXPECT_EQ(out.substr(363, 8), data);
  EXPECT_EQ(out.substr(371), "the analysis");
}

TEST(TWriterTest, AnalysisBeforeDataIsNotOverwrittenByAGrownText) {
  TTempDir dir;
  const std::string data = Pattern(8);
  const std::string source = DatasetWithText(300, data).Analysis("the analysis").AnalysisBeforeData().Build();
  ASSERT_EQ(FieldValue(source, 4), 358);
  ASSERT_EQ(FieldValue(source, 2), 370);
  // Here the ANALYSIS, 358-369, is what the TEXT runs into first. It moves to 363-374 and the DATA
  // behind it from 370-377 to 375-382; moving the DATA alone would leave the grown TEXT lying over
  // the ANALYSIS.
  const std::string out = SaveEdited(dir, source, Grow(5));
  EXPECT_EQ(out.substr(26, 32), "375     382     363     374     ");
  EXPECT_EQ(out.substr(363, 12), "the analysis");
  EXPECT_EQ(out.substr(375), data);
}

TEST(TWriterTest, DataEndPastTheEndOfTheFileIsKeptAsReadAndOnlyTheBytesPresentAreCopied) {
  TTempDir dir;
  const std::string data = Pattern(10);
  const std::string source = DatasetWithText(300, data).HeaderField(3, "99999   ").Build();
  ASSERT_EQ(source.size(), 368U);
  // The DATA really ends at 367. Its start moves from 358 to 361 and the claimed end by the same
  // 3, from 99999 to 100002, so the claimed length is unchanged. The copy still stops after the
  // ten bytes that exist.
  const std::string out = SaveEdited(dir, source, Grow(3));
  EXPECT_EQ(out.substr(26, 16), "361     100002  ");
  EXPECT_EQ(out.substr(361), data);
}

TEST(TWriterTest, ACutShortFileKeepsTheWayItsValuesAreRead) {
  TTempDir dir;
  testsupport::TNoticeCollector notices;
  // Ten 12-bit values, each in two bytes as the HEADER's 20 DATA bytes show, of which the
  // file holds only 10. A DATA end cut to the bytes present would make the values read as
  // a bit stream.
  const std::string source = MinimalDataset(1, 10, 'I', 12).Data(Pattern(20)).Build();
  const std::string cut = source.substr(0, source.size() - 10);
  const std::string in = dir.Write("in.fcs", cut);
  ASSERT_FALSE(TFCStream(in).DataSets[0]->BitPacked);
  // SaveEdited writes the same cut bytes to in.fcs again, so the path opened above still names the
  // source when its events are compared with the copy's below.
  SaveEdited(dir, cut);
  const std::string out = (dir.Path() / "out.fcs").string();
  EXPECT_FALSE(TFCStream(out).DataSets[0]->BitPacked);
  EXPECT_EQ(Events(out), Events(in));
}

TEST(TWriterTest, SecondDatasetFollowsTheFirstAndNextDataSaysWhere) {
  TTempDir dir;
  TFcsBuilder first = DatasetWithText(200, Pattern(4));
  const TFcsBuilder second = MinimalDataset(2, 1).Key("$COM", "second").Data(Pattern(4, 5));
  const std::string source = BuildChain({first, second});
  const size_t firstLength = first.Build(0).size();
  const std::string out = SaveEdited(dir, source, Grow(30));
  // The five zeros and a three-digit length make the eight digits of $NEXTDATA. Its width does not
  // change with the new offset, so the TEXT grows by the 30 bytes of the FILLER and no more.
  EXPECT_NE(out.find("$NEXTDATA/00000" + std::to_string(firstLength + 30) + "/"), std::string::npos);
  // A dataset's offsets count from its own HEADER, so the second one can move as a block without
  // any of its bytes changing.
  EXPECT_EQ(out.substr(firstLength + 30), source.substr(firstLength));

  TFCStream reread((dir.Path() / "out.fcs").string());
  ASSERT_FALSE(reread.Failed);
  ASSERT_EQ(reread.Count(), 2);
  EXPECT_EQ(reread.DataSets[1]->Text->GetValue("$COM"), "second");
}

TEST(TWriterTest, ChangedOffsetKeywordsKeepTheirWidth) {
  TTempDir dir;
  const std::string source = DatasetWithText(400, Pattern(6)).DataKeywords().Build();
  const int64_t dataStart = FieldValue(source, 2);
  // The 400 bytes of TEXT would end at 457; $BEGINDATA and $ENDDATA with 12-digit values add 24 +
  // 22 = 46 bytes, which puts the DATA at 504.
  ASSERT_EQ(dataStart, 504);
  const std::string out = SaveEdited(dir, source, Grow(30));
  const int64_t newStart = FieldValue(out, 2);
  EXPECT_EQ(newStart, 534);
  // Zeros on the left fill the number up to the 12 digits the source used, so 534 is written as
  // 000000000534. If the width changed, the TEXT's length would change with it and the offsets
  // just worked out would be wrong.
  EXPECT_NE(out.find("$BEGINDATA/" + std::string(12 - std::to_string(newStart).size(), '0') + std::to_string(newStart) + "/"),
            std::string::npos);
  EXPECT_NE(out.find("$ENDDATA/" + std::string(12 - std::to_string(newStart + 5).size(), '0') + std::to_string(newStart + 5) + "/"),
            std::string::npos);
  EXPECT_EQ(out.substr(static_cast<size_t>(newStart)), Pattern(6));
}

TEST(TWriterTest, DataFoundThroughKeywordsIsCarriedAndDescribed) {
  TTempDir dir;
  const std::string data = Pattern(6);
  const std::string source =
      DatasetWithText(400, data).DataKeywords().HeaderField(2, "0       ").HeaderField(3, "0       ").Build();
  // Both HEADER fields of the DATA are 0 in the source, so the events are found through the
  // keywords. The copy's HEADER gets the real offsets, so even an unedited save differs there and
  // is compared from byte 58 on.
  const std::string unedited = SaveEdited(dir, source);
  const int64_t dataStart = FieldValue(unedited, 2);
  EXPECT_EQ(unedited.substr(static_cast<size_t>(dataStart), 6), data);
  EXPECT_EQ(FieldValue(unedited, 3), dataStart + 5);
  EXPECT_EQ(unedited.substr(58), source.substr(58));

  const std::string grown = SaveEdited(dir, source, Grow(100));
  EXPECT_EQ(FieldValue(grown, 2), dataStart + 100);
  EXPECT_EQ(grown.substr(static_cast<size_t>(dataStart + 100)), data);
  TFCStream reread((dir.Path() / "out.fcs").string());
  EXPECT_EQ(reread.DataSets[0]->Text->IntValue("$BEGINDATA"), dataStart + 100);
}

TEST(TWriterTest, HeaderAndKeywordsThatDisagreeBothStillNameTheirBytes) {
  TTempDir dir;
  const std::string source = DatasetWithText(400, Pattern(8)).DataKeywords().Build();
  const int64_t keywordStart = FieldValue(source, 2);
  // The HEADER names four bytes more, the last four of the TEXT.
  std::string discrepant = source;
  // The keywords name 504-511 and the HEADER now names 500-511. The two extents overlap, so they
  // can only stay true together if their 12 bytes move as one block: the keyword start must remain
  // 4 bytes after the HEADER's, and the four bytes before it must be carried too.
  discrepant.replace(26, 8, IntTo8ByteStr(keywordStart - 4));
  const std::string out = SaveEdited(dir, discrepant, Grow(50));
  const int64_t headerStart = FieldValue(out, 2);
  TFCStream reread((dir.Path() / "out.fcs").string());
  const int64_t keywordStartNow = reread.DataSets[0]->Text->IntValue("$BEGINDATA");
  EXPECT_EQ(out.substr(static_cast<size_t>(headerStart), 12), discrepant.substr(static_cast<size_t>(keywordStart - 4), 12));
  EXPECT_EQ(out.substr(static_cast<size_t>(keywordStartNow), 8), Pattern(8));
  EXPECT_EQ(keywordStartNow, headerStart + 4);
}

// Builds a FCS 3.1 file from its TEXT and segments at chosen offsets, blanks in between.
std::string Compose(const std::vector<int64_t>& fields, const std::vector<std::pair<int64_t, std::string>>& pieces) {
  std::string file = "FCS3.1    ";
  for (const int64_t field : fields) file += IntTo8ByteStr(field);
  // A gap is filled with blanks up to the piece's offset. Where the file already reaches that far
  // the piece overwrites what is there, so a later piece wins over an earlier one. The caller must
  // give six fields for the HEADER to end at byte 57.
  for (const auto& [offset, bytes] : pieces) {
    if (file.size() < static_cast<size_t>(offset)) file.resize(static_cast<size_t>(offset), ' ');
    file.replace(static_cast<size_t>(offset), bytes.size(), bytes);
  }
  return file;
}

// It ends with its delimiter, so tests can append further keywords directly. Two 16-bit events
// make four bytes of DATA, and FILLER is there for Grow to lengthen.
const std::string kBaseKeywords = "/$DATATYPE/I/$MODE/L/$BYTEORD/1,2/$PAR/1/$TOT/2/$P1B/16/$P1N/A/$P1R/1024/FILLER/x/";

TEST(TWriterTest, SupplementalTextIsCarriedAndMovesWithTheData) {
  TTempDir dir;
  const std::string text = kBaseKeywords + "$BEGINDATA/1000/$ENDDATA/1003/$BEGINSTEXT/2000/$ENDSTEXT/2015/";
  const std::string sText = "/$COM/supplement";
  const int64_t textEnd = 58 + static_cast<int64_t>(text.size()) - 1;
  const std::string source = Compose({58, textEnd, 1000, 1003, 0, 0}, {{58, text}, {1000, "DATA"}, {2000, sText}});

  const std::string unedited = SaveEdited(dir, source);
  EXPECT_EQ(unedited.size(), 2016U);
  EXPECT_EQ(unedited.substr(2000), sText);

  // This growth ends the TEXT at 1009 whatever its first length was: textEnd + (1000 - textEnd +
  // 9). The DATA then starts at 1010, which is the shift of 10. The offsets keep their four
  // digits, so rewriting them does not lengthen the TEXT again.
  const std::string grown = SaveEdited(dir, source, Grow(1000 - textEnd + 9));
  const int64_t shift = 10;
  EXPECT_EQ(FieldValue(grown, 2), 1000 + shift);
  EXPECT_EQ(grown.substr(1000 + shift, 4), "DATA");
  EXPECT_EQ(grown.substr(2000 + shift), sText);
  EXPECT_NE(grown.find("$BEGINSTEXT/2010/$ENDSTEXT/2025/"), std::string::npos);
  EXPECT_NE(grown.find("$BEGINDATA/1010/$ENDDATA/1013/"), std::string::npos);
}

TEST(TWriterTest, SupplementalTextThatIsThePrimaryTextNamesTheNewText) {
  TTempDir dir;
  // The end offset is padded to eight digits, so text(0) is as long as text(textEnd). That allows
  // the length to be measured first and then written into the TEXT it describes.
  const auto text = [](int64_t stextEnd) {
    return kBaseKeywords + "$BEGINDATA/00001000/$ENDDATA/00001003/$BEGINSTEXT/00000058/$ENDSTEXT/" +
           std::string(8 - std::to_string(stextEnd).size(), '0') + std::to_string(stextEnd) + "/";
  };
  const int64_t textEnd = 58 + static_cast<int64_t>(text(0).size()) - 1;
  const std::string source = Compose({58, textEnd, 1000, 1003, 0, 0}, {{58, text(textEnd)}, {1000, "DATA"}});
  // Seven more bytes do not reach the DATA at 1000, so the DATA and the file size stay as they are
  // while $ENDSTEXT follows the TEXT's new end. Handled as a segment of its own, this extent would
  // be copied a second time.
  const std::string out = SaveEdited(dir, source, Grow(7));
  EXPECT_EQ(FieldValue(out, 1), textEnd + 7);
  EXPECT_NE(out.find("$ENDSTEXT/" + std::string(8 - std::to_string(textEnd + 7).size(), '0') + std::to_string(textEnd + 7) + "/"),
            std::string::npos);
  EXPECT_EQ(out.size(), 1004U);
  EXPECT_EQ(out.substr(1000), "DATA");
}

// POSIX's alone: a sparse file of 4 GiB made with pwrite.
#ifndef _WIN32
TEST(TWriterTest, DataPastFourGiBKeepsItsBytesAndHeaderZero) {
  TTempDir dir;
  // The start is 4294967396, ten digits where a HEADER field holds eight. Only the keywords can
  // carry it, and the HEADER has to say 0 for both DATA fields.
  const int64_t dataStart = (int64_t{4} << 30) + 100;
  const std::string text = kBaseKeywords + "$BEGINDATA/" + std::to_string(dataStart) + "/$ENDDATA/" +
                           std::to_string(dataStart + 3) + "/";
  const std::string head = Compose({58, 58 + static_cast<int64_t>(text.size()) - 1, 0, 0, 0, 0}, {{58, text}});
  // A sparse file: only the HEADER, TEXT and the four DATA bytes take disk space.
  const std::string in = dir.Write("in.fcs", head);
  {
    const int fd = ::open(in.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "DATA", 4, static_cast<off_t>(dataStart)), 4);
    ::close(fd);
  }
  const std::string out = (dir.Path() / "out.fcs").string();
  {
    TFCStream stream(in);
    ASSERT_FALSE(stream.Failed);
    // The TEXT grows into the wide gap before the DATA, so the DATA keeps its offset and the copy
    // is expected to end at dataStart + 4, like the source.
    Grow(25)(*stream.DataSets[0]);
    SaveAs(stream, out);
  }
  TFCStream reread(out);
  ASSERT_FALSE(reread.Failed);
  EXPECT_EQ(reread.GetSize(), dataStart + 4);
  EXPECT_EQ(reread.DataSets[0]->Header->Items[THeader::kData].Start, 0);
  EXPECT_EQ(reread.DataSets[0]->Header->Items[THeader::kData].Stop, 0);
  EXPECT_EQ(reread.DataSets[0]->DataStart(), dataStart);
  std::string bytes(4, '\0');
  // Only the four DATA bytes are read; loading the copy whole would take more than 4 GiB of
  // memory.
  reread.FileStream->ReadAt(dataStart, std::as_writable_bytes(std::span(bytes)));
  EXPECT_EQ(bytes, "DATA");
}
#endif

TEST(TWriterTest, EventsOfAHeaderDataEndBelowItsStartAreCarried) {
  TOLVINK_NEEDS_CORPUS();
  TTempDir dir;
  // A real file with only its HEADER's DATA end set to 0: the reader places the events by
  // the DATA start and $TOT, and the ANALYSIS after them is named.
  std::string source = ReadFileBytes(testsupport::CorpusFile("beckman-xl-system2-fcs2.0-int16-byteord12-analysis.LMD"));
  ASSERT_EQ(Field(source, 2), "    2048");
  source.replace(10 + 8 * 3, 8, "       0");
  const std::string in = dir.Write("in.fcs", source);
  const std::vector<TSingleMatrix> before = Events(in);
  ASSERT_EQ(before[0].size(), 6U);
  ASSERT_EQ(before[0][0].size(), 10358U);
  // Six parameters of two bytes make 12 bytes an event, so the 10358 events take 124296 bytes from
  // 2048. The HEADER no longer says where they end, so the test works out the extent itself.
  const std::string dataBytes = source.substr(2048, 10358 * 12);
  for (const int64_t growth : {int64_t{0}, int64_t{2000}}) {
    SCOPED_TRACE(growth);
    const std::string out = SaveEdited(dir, source, growth ? Grow(growth) : TEdit{});
    const auto dataStart = static_cast<size_t>(FieldValue(out, 2));
    // Grown, the TEXT reaches past 2048 and the events follow right after it.
    EXPECT_EQ(dataStart, growth ? static_cast<size_t>(FieldValue(out, 1)) + 1 : 2048U);
    EXPECT_EQ(FieldValue(out, 3), 0);
    EXPECT_EQ(out.substr(dataStart, dataBytes.size()), dataBytes);
    EXPECT_EQ(Events((dir.Path() / "out.fcs").string()), before);
  }
}

TEST(TWriterTest, BytesBetweenTheHeaderDataStartAndBeginDataAreCarried) {
  TTempDir dir;
  // The HEADER puts DATA at 1000 with an end of 0, the keywords at 1004: the reader decodes
  // its two events from 1000, readers of the keywords take 1004-1007.
  const std::string text = kBaseKeywords + "$BEGINDATA/1004/$ENDDATA/1007/";
  const int64_t textEnd = 58 + static_cast<int64_t>(text.size()) - 1;
  const std::string source =
      Compose({58, textEnd, 1000, 0, 2000, 2007}, {{58, text}, {1000, "ABCDEFGH"}, {2000, "ANALYSIS"}});
  const std::vector<TSingleMatrix> before = Events(dir.Write("in.fcs", source));
  // The second growth ends the TEXT at 1009 and moves the rest by 10. The events the reader
  // decodes take 1000-1003 and the keywords name 1004-1007, so all eight bytes must be carried,
  // and $BEGINDATA must become 1014 rather than the new DATA start 1010.
  for (const int64_t growth : {int64_t{0}, 1000 - textEnd + 9}) {
    SCOPED_TRACE(growth);
    const std::string out = SaveEdited(dir, source, growth ? Grow(growth) : TEdit{});
    const int64_t shift = growth ? 10 : 0;
    EXPECT_EQ(out.substr(26, 32), IntTo8ByteStr(1000 + shift) + IntTo8ByteStr(0) + IntTo8ByteStr(2000 + shift) +
                                      IntTo8ByteStr(2007 + shift));
    EXPECT_EQ(out.substr(static_cast<size_t>(1000 + shift), 8), "ABCDEFGH");
    EXPECT_NE(out.find("$BEGINDATA/" + std::to_string(1004 + shift) + "/$ENDDATA/" + std::to_string(1007 + shift) + "/"),
              std::string::npos);
    EXPECT_EQ(Events((dir.Path() / "out.fcs").string()), before);
  }
}

TEST(TWriterTest, ANegativeHeaderDataStartIsWrittenBackAsRead) {
  TTempDir dir;
  testsupport::TNoticeCollector notices;
  // Readers look for the events before the file and find none; sent to the keywords by a
  // 0 instead, they would fail on the missing $BEGINDATA.
  const std::string source = DatasetWithText(300, Pattern(4)).HeaderField(2, "-36     ").Build();
  const std::string out = SaveEdited(dir, source, Grow(20));
  // Both fields stay exactly as read although the TEXT grew by 20. A negative start names no bytes
  // of the file, so there is nothing for it to follow.
  EXPECT_EQ(out.substr(26, 16), "-36     " + Field(source, 3));
  EXPECT_EQ(Events((dir.Path() / "out.fcs").string()), Events(dir.Write("in.fcs", source)));
}

TEST(TWriterTest, EveryCopyOfADuplicatedKeywordIsUpdated) {
  TTempDir dir;
  const std::string text = kBaseKeywords + "$BEGINDATA/1000/$ENDDATA/1003/$P1N/Again/$BEGINDATA/1000/$ENDDATA/1003/";
  const int64_t textEnd = 58 + static_cast<int64_t>(text.size()) - 1;
  const std::string source = Compose({58, textEnd, 1000, 1003, 0, 0}, {{58, text}, {1000, "DATA"}});
  const std::string out = SaveEdited(dir, source, [&](TDataSet& dataSet) {
    // The rename does not upset the sum: the first $P1N grows from "A" to "CD4" by 2 and the
    // second shrinks from "Again" by 2. The TEXT still ends at 1009 and the DATA begins at 1010.
    Grow(1000 - textEnd + 9)(dataSet);
    dataSet.SetParShortName(0, "CD4");
  });
  TFCStream saved((dir.Path() / "out.fcs").string());
  const TPreText& store = *saved.DataSets[0]->Text;
  for (const auto& [key, expected] : {std::pair{"$BEGINDATA", "1010"}, std::pair{"$ENDDATA", "1013"}, std::pair{"$P1N", "CD4"}}) {
    SCOPED_TRACE(key);
    // Looking a keyword up by name would show one value and hide a stale copy, so both stored
    // values are checked. Readers that take the first copy and readers that take the last must
    // find the same offsets.
    const std::vector<int32_t> copies = store.KeyIndices(key);
    ASSERT_EQ(copies.size(), 2U);
    for (const int32_t copy : copies) EXPECT_EQ(store.Values()[static_cast<size_t>(copy)], expected);
  }
  EXPECT_EQ(out.substr(1010, 4), "DATA");
}

// A file of about 100 MB whose DATA ends at 99,999,995, sparse so that it takes no disk
// space: a TEXT five bytes longer pushes the DATA end past what a HEADER holds.
std::string WriteFileNearTheHeaderLimit(const TTempDir& dir, const std::string& version) {
  constexpr int64_t kDataStop = 99'999'995;
  // $TOT depends on where the DATA starts, which depends on the TEXT's length. The count has eight
  // digits for a start of 0 and for the real one, so text(0) measures the right length. The
  // division drops an odd last byte.
  const auto text = [&](int64_t dataStart) {
    return "/$DATATYPE/I/$MODE/L/$BYTEORD/1,2/$PAR/1/$TOT/" + std::to_string((kDataStop - dataStart + 1) / 2) +
           "/$P1B/16/$P1N/A/$P1R/1024/FILLER/x/";
  };
  const int64_t dataStart = 58 + static_cast<int64_t>(text(0).size());
  std::string head = Compose({58, dataStart - 1, dataStart, kDataStop, 0, 0}, {{58, text(dataStart)}});
  head.replace(0, 6, version);
  const std::string path = dir.Write("big.fcs", head);
  // Growing the file this way writes no DATA; the added bytes read as zeros and can stay a hole on
  // disk.
  std::filesystem::resize_file(path, kDataStop + 1);
  return path;
}

TEST(TWriterTest, OffsetsPastTheHeaderAreRefusedForVersionsWhoseReadersTakeNoKeywords) {
  TTempDir dir;
  const struct {
    const char* Version;
    bool Refused;
  } rows[] = {{"FCS2.0", true}, {"FCS1.0", true}, {"FCS3.0", false}, {"FCS3.1", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Version);
    const std::string in = WriteFileNearTheHeaderLimit(dir, row.Version);
    const std::string out = (dir.Path() / "out.fcs").string();
    std::filesystem::remove(out);
    TFCStream stream(in);
    ASSERT_FALSE(stream.Failed);
    // Five bytes move the DATA end from 99999995 to 100000000, the first number that needs nine
    // digits. The FCS3 rows may fall back on keywords for it; the other two have to refuse.
    Grow(5)(*stream.DataSets[0]);
    if (row.Refused) {
      EXPECT_THAT([&] { SaveAs(stream, out); },
                  ThrowsMessage<EFCSError>(StrEq(
                      "Cannot save the dataset at offset 0: its DATA segment would end at offset 100000000, past the "
                      "largest offset a HEADER holds (99999999), and readers of " +
                      std::string(row.Version) + " files take the offsets from the HEADER alone")));
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    // This is the source's extent, kept to check that the copy's DATA is as long as before
    // although its start has moved further than the five bytes of the edit.
    const TStartStop data = stream.DataSets[0]->Header->Items[THeader::kData];
    SaveAs(stream, out);
    TFCStream saved(out);
    ASSERT_FALSE(saved.Failed);
    // The keywords take the offsets, and make the TEXT longer still.
    EXPECT_EQ(saved.DataSets[0]->Header->Items[THeader::kData].Start, 0);
    const int64_t newStart = saved.DataSets[0]->Text->IntValue("$BEGINDATA");
    EXPECT_EQ(newStart, saved.DataSets[0]->Header->Items[THeader::kText].Stop + 1);
    EXPECT_GT(newStart, data.Start + 5);
    EXPECT_EQ(saved.DataSets[0]->Text->IntValue("$ENDDATA"), newStart + data.Stop - data.Start);
#ifndef _WIN32
    // The DATA moved, and its holes stayed holes (counted in POSIX's st_blocks).
    struct stat source {};
    struct stat written {};
    ASSERT_EQ(::stat(in.c_str(), &source), 0);
    ASSERT_EQ(::stat(out.c_str(), &written), 0);
    // Some file systems keep no holes, and there the source itself takes its 100 MB. The copy is
    // held to less than 1 MiB only when the source is that small, with st_blocks counted in units
    // of 512 bytes.
    if (source.st_blocks * 512 < (int64_t{1} << 20)) {
      EXPECT_LT(written.st_blocks * 512, int64_t{1} << 20);
    }
#endif
  }
}

// The refusal names a keyword by its place, counted from 1. A keyword added to this same minimal
// dataset comes one after those it already has, so the count is taken from the builder instead of
// being written as a number that breaks when the builder changes.
size_t MinimalKeywordCount() {
  TTempDir dir;
  const TFCStream stream(dir.Write("m.fcs", MinimalDataset(1, 1).Data(Pattern(2)).Build()));
  return stream.DataSets[0]->Text->Keys().size();
}

TEST(TWriterTest, RefusesItemsThatWouldNotReadBackAsTheyAre) {
  TTempDir dir;
  const struct {
    const char* Name;
    std::string Source;
    // It is empty where the source already holds the bad item; SaveEdited then saves the dataset
    // as it was read.
    TEdit Edit;
    std::string Message;  // after "Cannot save the dataset at offset 0: "
  } rows[] = {
      {"an empty value", MinimalDataset(1, 1).Data(Pattern(2)).Build(),
       [](TDataSet& dataSet) { dataSet.Text->SetValue("$COM", ""); },
       "the value of its keyword $COM is empty, and a TEXT segment cannot hold an empty item"},
      {"a value that begins with the delimiter", MinimalDataset(1, 1).Delimiter('|').Data(Pattern(2)).Build(),
       [](TDataSet& dataSet) { dataSet.Text->SetValue("$COM", "|x"); },
       "the value of its keyword $COM begins with \"|\", the TEXT's delimiter, which a reader would take for the end "
       "of the item before it"},
      {"an empty first keyword", TFcsBuilder().RawText("//1/$COM/x/").Build(), {},
       "keyword 1 of its TEXT is empty, and a TEXT segment cannot hold an empty item"},
      // Read back, "A//B" could be taken for two items by the rule for TEXTs that write
      // empty values as doubled delimiters.
      {"a keyword that holds the delimiter", MinimalDataset(1, 1).Data(Pattern(2)).Build(),
       [](TDataSet& dataSet) { dataSet.Text->SetValue("A/B", "x"); },
       "keyword " + std::to_string(MinimalKeywordCount() + 1) +
           " of its TEXT holds \"/\", the TEXT's delimiter, and could be read back as two items"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_THAT([&] { SaveEdited(dir, row.Source, row.Edit); },
                ThrowsMessage<EFCSError>(StrEq("Cannot save the dataset at offset 0: " + row.Message)));
  }
}

TEST(TWriterTest, AKeywordWithoutAValueIsKeptAndBlankPaddingIsNot) {
  TTempDir dir;
  const std::string pairs = "/$DATATYPE/I/$MODE/L/$BYTEORD/1,2/$PAR/0/$TOT/1/$P1N/A/$P1R/1024/";
  const struct {
    const char* Name;
    std::string Text;
    std::string Written;  // the TEXT saved
  } rows[] = {
      // With $PAR 0 the highest $P keyword gives the parameter count, $P1B among them.
      {"a keyword", pairs + "$P1B/", pairs + "$P1S/CD4/$P1B/"},
      {"blanks after the last pair", pairs + "$P1B/16/    ", pairs + "$P1B/16/$P1S/CD4/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    TFcsBuilder builder;
    const std::string source = builder.RawText(row.Text).Data(Pattern(2)).Build();
    // The long name adds a $P1S pair. It has to go before a $P1B that has no value: placed after
    // it, "$P1S" would be read as the value of $P1B. The blanks of the second row are no item, so
    // they disappear and the new pair follows the last one.
    const std::string out = SaveEdited(dir, source, [](TDataSet& dataSet) { dataSet.SetParLongName(0, "CD4"); });
    EXPECT_EQ(FieldValue(out, 1), 58 + static_cast<int64_t>(row.Written.size()) - 1);
    EXPECT_EQ(out.substr(58, row.Written.size()), row.Written);
    TFCStream saved((dir.Path() / "out.fcs").string());
    EXPECT_EQ(saved.DataSets[0]->ParCount(), 1);
  }
}

TEST(TWriterTest, FailedStreamCreatesNoFile) {
  TTempDir dir;
  testsupport::TNoticeCollector notices;
  TFCStream stream(dir.Write("in.fcs", "not an FCS file at all"));
  ASSERT_TRUE(stream.Failed);
  const auto out = dir.Path() / "out.fcs";
  // A stream that failed to open has nothing to save. The call returns without throwing, and the
  // missing file is the only sign of it.
  SaveAs(stream, out.string());
  EXPECT_FALSE(std::filesystem::exists(out));
}

// POSIX's alone: permission bits, and links planted where the file goes.
#ifndef _WIN32
TEST(TWriterTest, CreatesTheFileWithTheSourcePermissionsAndNeverOverWhatStandsThere) {
  TTempDir dir;
  const std::string source = MinimalDataset(1, 1).Data(Pattern(2)).Build();
  const std::string in = dir.Write("in.fcs", source);
  ::chmod(in.c_str(), 0640);
  const std::string victim = dir.Write("victim", "keep me");
  const std::string out = (dir.Path() / "out.fcs").string();
  {
    TFCStream stream(in);
    SaveAs(stream, out);
    EXPECT_EQ(ReadFileBytes(out), source);
    // The source's mode is 0640, so the copy must be readable and writable by its owner, readable
    // by the group and closed to others.
    EXPECT_EQ(std::filesystem::status(out).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
  }
  const struct {
    const char* Name;
    std::function<void()> Plant;
  } rows[] = {
      {"a stale file", [&] { dir.Write("out.fcs", "stale"); }},
      {"a link to another file", [&] { std::filesystem::create_symlink(victim, out); }},
      {"a dangling link", [&] { std::filesystem::create_symlink(dir.Path() / "nowhere", out); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    // This removes a link itself and not the file it points to, so the victim is still there for
    // the next row.
    std::filesystem::remove(out);
    row.Plant();
    // symlink_status looks at the link and not through it, so a link replaced by a regular file
    // would show as a changed type. The checks that follow catch a write that went through the
    // link, either into the victim or to the dangling link's target.
    const auto planted = std::filesystem::symlink_status(out).type();
    TFCStream stream(in);
    EXPECT_THROW(SaveAs(stream, out), EFCSError);
    EXPECT_EQ(std::filesystem::symlink_status(out).type(), planted);
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "nowhere"));
  }
}
#endif

TEST(TWriterTest, RefusesToWriteOverTheSourceItself) {
  TTempDir dir;
  const std::string source = MinimalDataset(1, 1).Data(Pattern(2)).Build();
  const std::string in = dir.Write("in.fcs", source);
  const std::string link = (dir.Path() / "link.fcs").string();
  const bool linked = testsupport::CanMakeSymbolicLinks(dir.Path());
  if (linked) std::filesystem::create_symlink(in, link);
  TFCStream stream(in);
  // The link has another path than the open file, so comparing path strings would not be enough to
  // refuse it. The message repeats the target as the caller gave it.
  for (const std::string& target : {in, link}) {
    SCOPED_TRACE(target);
    // The last row: the file's own path has been checked when it skips.
    if (target == link && !linked) {
      GTEST_SKIP() << testsupport::NoSymbolicLinksMessage("its last row names the file by one");
    }
    EXPECT_THAT([&] { SaveAs(stream, target); },
                ThrowsMessage<EFCSError>(StrEq("Cannot save to " + target + ": it is the file being read")));
    EXPECT_EQ(ReadFileBytes(in), source);
  }
}

TEST(TWriterTest, RefusesWhatWouldLoseData) {
  TTempDir dir;
  TFcsBuilder unreadable;
  unreadable.RawText("/$DATATYPE/I/$PAR/1/");  // no $MODE: the dataset cannot be built
  const std::string dropped = BuildChain({MinimalDataset(1, 1).Data(Pattern(2)), unreadable});
  const std::string noData = DatasetWithText(300, Pattern(2))
                                 .Key("$BEGINDATA", "abc")
                                 .Key("$ENDDATA", "359")
                                 .HeaderField(2, "0       ")
                                 .HeaderField(3, "0       ")
                                 .Build();
  // The first dataset alone, built as it is in the chain, gives the offset that its $NEXTDATA
  // holds and that the message must quote.
  const size_t firstLength = MinimalDataset(1, 1).Data(Pattern(2)).Build(0).size();
  const struct {
    const char* Name;
    std::string Source;
    bool LoadData;
    // Left empty in the one row whose message speaks of the dataset's offset and not of the file's
    // path; the loop below puts that message together itself.
    std::string Message;  // after the path of the source
  } rows[] = {
      {"a dataset of the chain cannot be read", dropped, false,
       ": the dataset that $NEXTDATA " + std::to_string(firstLength) +
           " of the dataset at offset 0 points to could not be read, and saving would drop it"},
      {"DATA start 0 and unreadable keywords", noData, false, ""},
      {"the file was closed after its events were loaded", MinimalDataset(1, 1).Data(Pattern(2)).Build(), true,
       ": the file was closed after its events were loaded"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string in = dir.Write("in.fcs", row.Source);
    const std::string out = (dir.Path() / "out.fcs").string();
    TFCStream stream(in, 0, row.LoadData);
    // Opening succeeds in these rows, even with an unreadable dataset further down the chain, so
    // it is the save that has to notice what would be lost.
    ASSERT_FALSE(stream.Failed);
    const std::string message =
        row.Message.empty()
            ? "Cannot save the dataset at offset 0: its DATA segment cannot be found (HEADER offset 0, "
              "$BEGINDATA \"abc\", $ENDDATA \"359\")"
            : (row.LoadData ? "Cannot read " : "Cannot save ") + in + row.Message;
    EXPECT_THAT([&] { SaveAs(stream, out); }, ThrowsMessage<EFCSError>(StrEq(message)));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST(TWriterTest, SourceThatEndsTooSoonIsAnErrorAndLeavesNoFile) {
  TTempDir dir;
  const std::string source = MinimalDataset(1, 100).Data(Pattern(200)).Build();
  const std::string in = dir.Write("in.fcs", source);
  TFCStream stream(in);
  // The file shrinks after it was opened, so the stream still holds offsets that reach 50 bytes
  // past the new end. The shortage shows only while the bytes are being copied, and the part
  // already written must not be left behind.
  std::filesystem::resize_file(in, source.size() - 50);
  const std::string out = (dir.Path() / "out.fcs").string();
  EXPECT_THAT([&] { SaveAs(stream, out); },
              ThrowsMessage<EFCSError>(StrEq("Cannot read " + in + ": the file ends at offset " +
                                             std::to_string(source.size() - 50) + ", before the bytes to copy do")));
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(TWriterTest, SavingTwiceGivesTheSameBytes) {
  TTempDir dir;
  const std::string source = BuildChain({DatasetWithText(300, Pattern(40)).DataKeywords(), MinimalDataset(2, 1).Data(Pattern(4))});
  const std::string in = dir.Write("in.fcs", source);
  TFCStream stream(in);
  Grow(77)(*stream.DataSets[0]);
  const std::string first = (dir.Path() / "first.fcs").string();
  const std::string second = (dir.Path() / "second.fcs").string();
  // The save works out new offsets for the keywords. If doing so disturbed the open stream, for
  // instance by moving the DATA by 77 once more, the second file would differ from the first.
  SaveAs(stream, first);
  SaveAs(stream, second);
  EXPECT_EQ(ReadFileBytes(first), ReadFileBytes(second));
  TFCStream again(first);
  const std::string third = (dir.Path() / "third.fcs").string();
  // The first copy, opened afresh and saved unedited, must come back unchanged, so repeated saves
  // do not drift.
  SaveAs(again, third);
  EXPECT_EQ(ReadFileBytes(third), ReadFileBytes(first));
}

}  // namespace
