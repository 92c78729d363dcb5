/*
 * Checks that reading an FCS file yields the byte positions of the text in it: the keywords of
 * each supplemental TEXT, the ANALYSIS segments, and the runs of bytes no segment names. Small
 * files are built in memory, written to a temporary folder and read with ReadFilePlaces; the
 * offsets that come back are tested by cutting the same bytes out of the built string. A dataset
 * states offsets that depend on its own length, so the builders measure it with zeros first and
 * set the real numbers afterwards. ForEachRangePiece is run on plain byte files, and the last
 * tests read a corpus of instrument files.
 */
#include "batch/deid/fileplaces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

#include "fcs/base/errors.h"
#include "tests/support/corpus.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::MinimalDataset;
using testsupport::Pattern;
using testsupport::ReadFileBytes;
using testsupport::TFcsBuilder;
using testsupport::TTempDir;

// An offset keyword's value of a fixed width, so that setting the real offset later leaves
// every length as it was.
std::string Fixed(int64_t value) {
  // Takes 0 to 99999999. A ninth digit would make the unsigned subtraction below wrap round
  // instead of giving a shorter padding. 58 becomes "00000058", which is still read as 58.
  std::string digits = std::to_string(value);
  return std::string(8 - digits.size(), '0') + digits;
}

// A length that runs past the end is cut short by substr, and an offset beyond the end throws, so
// a wrong range shows up as a failed comparison or an exception in the calling test.
std::string BytesAt(const std::string& file, int64_t offset, int64_t length) {
  return file.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
}

// Two datasets with every kind of place: dataset 0 with ANALYSIS after its DATA and its
// supplemental TEXT after it, beyond a run of bytes no segment names; dataset 1 with its
// supplemental TEXT between its HEADER and its TEXT, ANALYSIS before DATA, and bytes after
// it that no segment names either.
struct TTwoDataSets {
  // The whole file. The other fields are offsets into it, counted from its first byte and not from
  // the start of a dataset.
  std::string Bytes;
  int64_t Gap = 0;  // where the bytes between the two lie
  int64_t SText0 = 0;
  // Start of dataset 1. The offsets stated inside that dataset count from here, so its
  // supplemental TEXT at 58 is expected at Base1 + 58 in the file.
  int64_t Base1 = 0;
  int64_t Trailing = 0;
};

constexpr std::string_view kAnalysis0 = "ANALYSIS of the first";
constexpr std::string_view kGapBytes = "notes: Jane Doe";
// An escaped delimiter in a value, and a value running to the end of a keyword of blanks.
constexpr std::string_view kSText0 = "/PATIENT ID/Ja//ne/OPERATOR/Dr. X/";
constexpr std::string_view kAnalysis1 = "ANALYSIS of the second";
constexpr std::string_view kSText1 = "/NAME/Jo Bloggs/   ";
constexpr std::string_view kTrailing = "trailing: MRN 12345";

TTwoDataSets BuildTwoDataSets() {
  TTwoDataSets file;
  // ANALYSIS is the last segment of this dataset, so it ends where the gap begins. The first test
  // relies on that when it finds the start of ANALYSIS by subtracting its length from Gap.
  TFcsBuilder first = MinimalDataset(2, 2).Data(Pattern(8)).Analysis(std::string(kAnalysis0));
  first.Key("$BEGINSTEXT", Fixed(0)).Key("$ENDSTEXT", Fixed(0)).Key("$PATIENT", "Jane Doe");
  // Measures the dataset while both offsets are still zeros. The positions below hold only if the
  // final build has the same length, which is why the zeros already take eight digits.
  const auto length0 = static_cast<int64_t>(first.Build(0).size());
  file.Gap = length0;
  // The gap bytes are 15 long and the supplemental TEXT 34, so with a dataset of 400 bytes SText0
  // would be 415 and Base1 449.
  file.SText0 = length0 + static_cast<int64_t>(kGapBytes.size());
  file.Base1 = file.SText0 + static_cast<int64_t>(kSText0.size());
  // $ENDSTEXT names the last byte itself, not the one after it, hence the 1 taken off. Base1 is
  // known by now because dataset 1 follows the supplemental TEXT directly.
  first.Set("$BEGINSTEXT", Fixed(file.SText0)).Set("$ENDSTEXT", Fixed(file.Base1 - 1));

  const auto sText1Length = static_cast<int64_t>(kSText1.size());
  TFcsBuilder second = MinimalDataset(2, 2).Data(Pattern(8, 1)).Analysis(std::string(kAnalysis1));
  // A HEADER takes 58 bytes. Moving TEXT back by the length of the supplemental TEXT leaves a hole
  // of that size between the two, here bytes 58 to 76 for its 19 bytes, with TEXT from 77.
  second.AnalysisBeforeData().TextStart(58 + sText1Length);
  second.Key("$BEGINSTEXT", Fixed(58)).Key("$ENDSTEXT", Fixed(58 + sText1Length - 1));
  std::string secondBytes = second.Build();
  // Fills the hole. As many bytes are taken out as are put in, so the offsets the builder has
  // already written into this dataset stay right.
  secondBytes.replace(58, kSText1.size(), kSText1);

  // The order here must match the sums above: dataset 0, gap, supplemental TEXT, dataset 1. Build
  // is now given the start of dataset 1, where the measuring build had 0.
  file.Bytes = first.Build(file.Base1) + std::string(kGapBytes) + std::string(kSText0) + secondBytes;
  file.Trailing = static_cast<int64_t>(file.Bytes.size());
  file.Bytes += kTrailing;
  return file;
}

// Covers a file that has each kind of place at once. The expected positions come from the sums in
// BuildTwoDataSets, and the bytes at each position reported are compared as well, so an offset
// that is off by one fails even where no position was computed.
TEST(TFilePlacesTest, TwoDataSetsGiveEveryPlaceReadBackFromTheFile) {
  const TTempDir dir;
  const TTwoDataSets built = BuildTwoDataSets();
  const std::string path = dir.Write("two.fcs", built.Bytes);
  const TFilePlaces places = ReadFilePlaces(path);
  EXPECT_EQ(places.Path, path);
  EXPECT_EQ(places.Size, static_cast<int64_t>(built.Bytes.size()));
  ASSERT_EQ(places.DataSets.size(), 2U);

  const TDataSetPlaces& first = places.DataSets[0];
  EXPECT_EQ(first.Index, 0);
  EXPECT_EQ(first.Delimiter, '/');
  // Keys and Values run side by side, so the index of a key is also the index of its value.
  const auto patient = std::find(first.Keys.begin(), first.Keys.end(), "$PATIENT");
  ASSERT_NE(patient, first.Keys.end());
  EXPECT_EQ(first.Values[static_cast<size_t>(patient - first.Keys.begin())], "Jane Doe");
  EXPECT_EQ(first.STextOffset, built.SText0);
  EXPECT_EQ(first.STextLength, static_cast<int64_t>(kSText0.size()));
  EXPECT_FALSE(first.STextInsidePrimary);
  const TDataSetPlaces& second = places.DataSets[1];
  EXPECT_EQ(second.Index, 1);
  EXPECT_EQ(second.STextOffset, built.Base1 + 58);
  EXPECT_FALSE(second.STextInsidePrimary);

  // Value is what the keyword means and Stored is how the file spells it. They differ where the
  // value holds a delimiter, which is written twice: five characters are read from the six bytes
  // "Ja//ne".
  struct TKeywordRow {
    const std::vector<TSTextKeyword>* SText;
    std::string Keyword;
    std::string Value;
    std::string Stored;
  };
  const std::vector<TKeywordRow> keywords = {
      {&first.SText, "PATIENT ID", "Ja/ne", "Ja//ne"},
      {&first.SText, "OPERATOR", "Dr. X", "Dr. X"},
      {&second.SText, "NAME", "Jo Bloggs", "Jo Bloggs"},
  };
  EXPECT_EQ(first.SText.size(), 2U);
  EXPECT_EQ(second.SText.size(), 1U) << "the blanks after the last delimiter are padding, no keyword";
  for (const TKeywordRow& row : keywords) {
    SCOPED_TRACE(row.Keyword);
    const auto keyword = std::find_if(row.SText->begin(), row.SText->end(),
                                      [&](const TSTextKeyword& k) { return k.Keyword == row.Keyword; });
    // Stops here when the keyword is missing, since the checks below dereference the iterator.
    ASSERT_NE(keyword, row.SText->end());
    EXPECT_EQ(keyword->Value, row.Value);
    // ValueLength counts stored bytes, so the doubled delimiter is part of the range. Anything
    // that overwrites the value in place needs this length and not the length of Value.
    EXPECT_EQ(BytesAt(built.Bytes, keyword->ValueOffset, keyword->ValueLength), row.Stored);
    EXPECT_EQ(BytesAt(built.Bytes, keyword->KeywordOffset, static_cast<int64_t>(row.Keyword.size())), row.Keyword);
  }

  struct TRangeRow {
    int64_t Offset;
    std::string_view Bytes;
    std::string What;
  };
  // Works because ANALYSIS closes dataset 0: its 21 bytes end right before the gap.
  const int64_t analysis0 = built.Gap - static_cast<int64_t>(kAnalysis0.size());
  // The ranges are expected in file order, with ANALYSIS listed among the unnamed bytes as a range
  // of its own. An Offset of -1 means the position was not computed, so just the label and the
  // bytes are compared.
  const std::vector<TRangeRow> expected = {
      {analysis0, kAnalysis0, "ANALYSIS of dataset 0"},
      {built.Gap, kGapBytes, "bytes between segments"},
      {-1, kAnalysis1, "ANALYSIS of dataset 1"},  // after a TEXT of the builder's length
      {built.Trailing, kTrailing, "bytes after the last segment"},
  };
  // Must stop the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(places.Unnamed.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k].What);
    const TByteRange& range = places.Unnamed[k];
    EXPECT_EQ(range.What, expected[k].What);
    if (expected[k].Offset >= 0) {
      EXPECT_EQ(range.Offset, expected[k].Offset);
    }
    EXPECT_EQ(BytesAt(built.Bytes, range.Offset, range.Length), expected[k].Bytes);
  }
  // An ANALYSIS segment is reported twice, with its dataset and as an entry of Unnamed. Entries 0
  // and 2 are the two of this file, and both reports must agree.
  EXPECT_EQ(first.Analysis.Offset, places.Unnamed[0].Offset);
  EXPECT_EQ(second.Analysis.Offset, places.Unnamed[2].Offset);
  EXPECT_EQ(second.Analysis.Length, static_cast<int64_t>(kAnalysis1.size()));
}

// One dataset with bytes after it that its $BEGINSTEXT/$ENDSTEXT name, where they lie unless
// named says otherwise (offsets from the end of the dataset).
struct TSTextFile {
  std::string Bytes;
  // First byte of the supplemental TEXT, which is also the length of the dataset before it.
  int64_t SText = 0;
};

// Builds the dataset twice: once with zeros to learn its length, once with the offsets that follow
// from it. With lastFromEnd at 0 the stated end is the last byte of sText; a positive number moves
// it past the end of the file.
TSTextFile WithSText(std::string_view sText, int64_t firstFromStart = 0, int64_t lastFromEnd = 0) {
  TFcsBuilder builder = MinimalDataset(1, 1).Data(Pattern(2));
  builder.Key("$BEGINSTEXT", Fixed(0)).Key("$ENDSTEXT", Fixed(0));
  const auto start = static_cast<int64_t>(builder.Build().size());
  builder.Set("$BEGINSTEXT", Fixed(start + firstFromStart));
  builder.Set("$ENDSTEXT", Fixed(start + static_cast<int64_t>(sText.size()) - 1 + lastFromEnd));
  return {builder.Build() + std::string(sText), start};
}

TEST(TFilePlacesTest, SupplementalTextThatDoesNotReadIsRefusedNamingFileAndDataSet) {
  // An empty Why marks a row that must be read without error. Otherwise it is the tail of the
  // message, with marks for numbers that are known only once the file is built.
  struct TRow {
    std::string Name;
    std::string SText;
    int64_t LastFromEnd;
    std::string Why;  // after "(bytes A-B) "; {at} is the STEXT's first byte, {end} the file's size
  };
  // In "/KEY/value/LONELY/" the second keyword starts 11 bytes in, after the 5 bytes of "/KEY/"
  // and the 6 of "value/", which gives {at+11}. The row with a control byte expects the same
  // place: the message points at the start of the keyword, although the control byte is the one
  // after it. In the last row the text has 11 bytes and the stated end lies 5 further on.
  const std::vector<TRow> rows = {
      {"an archive, not keywords", std::string("PK\x03\x04/a/b/", 10), 0,
       "does not read as keywords: it does not begin with the delimiter \"/\" at byte {at}"},
      {"a keyword left without its value", "/KEY/value/LONELY/", 0,
       "does not read as keywords: a keyword has no value at byte {at+11}"},
      {"a keyword of control bytes", std::string("/KEY/value/K\x01/v/", 16), 0,
       "does not read as keywords: a keyword that holds the control byte 1 at byte {at+11}"},
      {"a keyword of one blank", "/KEY/value/ /v/", 0, ""},
      {"an end past the end of the file", "/KEY/value/", 5, "reaches past the end of the file ({end} bytes)"},
  };
  const TTempDir dir;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TSTextFile file = WithSText(row.SText, 0, row.LastFromEnd);
    const std::string path = dir.Write("stext.fcs", file.Bytes);
    if (row.Why.empty()) {
      // A keyword of one blank is a keyword still: the pair reads.
      const TFilePlaces places = ReadFilePlaces(path);
      ASSERT_EQ(places.DataSets.at(0).SText.size(), 2U);
      EXPECT_EQ(places.DataSets[0].SText[1].Keyword, " ");
      continue;
    }
    std::string why = row.Why;
    // Replaces the first occurrence and does nothing when the mark is absent, so the three calls
    // below can run for each row whichever mark it uses.
    const auto put = [&](const std::string& mark, int64_t value) {
      if (const size_t at = why.find(mark); at != std::string::npos) why.replace(at, mark.size(), std::to_string(value));
    };
    put("{at+11}", file.SText + 11);
    put("{at}", file.SText);
    put("{end}", static_cast<int64_t>(file.Bytes.size()));
    // Repeats the sum WithSText used for $ENDSTEXT, because the message quotes the range as the
    // file states it, even where that end lies outside the file.
    const int64_t last = file.SText + static_cast<int64_t>(row.SText.size()) - 1 + row.LastFromEnd;
    const std::string expected = "Cannot read " + path + ": the supplemental TEXT of dataset 0 (bytes " +
                                 std::to_string(file.SText) + "-" + std::to_string(last) + ") " + why;
    EXPECT_THAT([&] { ReadFilePlaces(path); }, ThrowsMessage<EFCSError>(StrEq(expected)));
  }
}

TEST(TFilePlacesTest, SupplementalTextInsideThePrimaryIsMarkedAndOneAcrossItsEdgeRefused) {
  const TTempDir dir;
  TFcsBuilder builder = MinimalDataset(1, 1).Data(Pattern(2));
  builder.Key("$BEGINSTEXT", Fixed(0)).Key("$ENDSTEXT", Fixed(0));
  // The sum comes to the file's size less 3. DATA is the last segment and has 2 bytes, so in a
  // file of 300 bytes it takes 298 and 299 and TEXT ends at 297.
  const int64_t textLast = 58 + static_cast<int64_t>(builder.Build().size()) - 58 - 2 - 1;
  struct TRow {
    std::string Name;
    int64_t First;
    int64_t Last;
    bool Refused;
  };
  const std::vector<TRow> rows = {
      {"the primary TEXT itself", 58, textLast, false},
      {"a part of it", 60, textLast - 3, false},
      {"across its end into DATA", 60, textLast + 2, true},
  };
  // One builder serves all rows. The offsets keep their width when they are set again, so TEXT
  // does not grow and textLast stays right.
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    builder.Set("$BEGINSTEXT", Fixed(row.First)).Set("$ENDSTEXT", Fixed(row.Last));
    const std::string path = dir.Write("inside.fcs", builder.Build());
    // The refused range starts inside TEXT and ends at textLast + 2, the last byte of DATA.
    if (row.Refused) {
      EXPECT_THAT([&] { ReadFilePlaces(path); },
                  ThrowsMessage<EFCSError>(StrEq("Cannot read " + path + ": the supplemental TEXT of dataset 0 (bytes " +
                                                 std::to_string(row.First) + "-" + std::to_string(row.Last) +
                                                 ") overlaps the TEXT (bytes 58-" + std::to_string(textLast) +
                                                 ") without lying inside it: neither can be cleaned without the other")));
      continue;
    }
    const TFilePlaces places = ReadFilePlaces(path);
    ASSERT_EQ(places.DataSets.size(), 1U);
    EXPECT_TRUE(places.DataSets[0].STextInsidePrimary);
    // Its bytes belong to the primary TEXT, whose keywords are reported as Keys and Values. The
    // supplemental list therefore stays empty, while the offset is still given.
    EXPECT_TRUE(places.DataSets[0].SText.empty());
    EXPECT_EQ(places.DataSets[0].STextOffset, row.First);
    EXPECT_TRUE(places.Unnamed.empty()) << "HEADER, TEXT and DATA hold every byte";
  }
}

TEST(TFilePlacesTest, SupplementalTextLargerThanAScanReadsIsRefused) {
  const TTempDir dir;
  // One byte over the limit the message names: 64 MiB is 67108864, and this is 67108865. The end
  // offset set below still fits the eight digits of Fixed.
  const int64_t length = (int64_t{64} << 20) + 1;
  TFcsBuilder builder = MinimalDataset(1, 1).Data(Pattern(2));
  builder.Key("$BEGINSTEXT", Fixed(0)).Key("$ENDSTEXT", Fixed(0));
  const auto start = static_cast<int64_t>(builder.Build().size());
  builder.Set("$BEGINSTEXT", Fixed(start)).Set("$ENDSTEXT", Fixed(start + length - 1));
  const std::string path = (dir.Path() / "large.fcs").string();
  // Just the dataset and the first 11 bytes of the supplemental TEXT are given as content; the
  // rest of the length comes from the last argument. Those 11 bytes would read as a keyword and
  // its value, so the size alone is the reason for the refusal.
  testsupport::WriteSparseFile(path, {{0, builder.Build()}, {start, "/KEY/value/"}}, start + length);
  EXPECT_THAT([&] { ReadFilePlaces(path); },
              ThrowsMessage<EFCSError>(StrEq("Cannot read " + path + ": the supplemental TEXT of dataset 0 (bytes " +
                                             std::to_string(start) + "-" + std::to_string(start + length - 1) +
                                             ") holds 67108865 bytes, more than the 67108864 a supplemental TEXT "
                                             "is read with")));
}

// DATA is events wherever the decoder or either name puts it: none of those bytes is
// searched as text, and the bytes outside all three are.
TEST(TFilePlacesTest, DataIsTheUnionOfWhatTheDecoderAndBothNamesHold) {
  const TTempDir dir;
  // Two events of one 16-bit parameter: 4 bytes, with 6 more that the HEADER's DATA names too.
  TFcsBuilder builder = MinimalDataset(1, 2).Data(Pattern(10));
  builder.Key("$BEGINDATA", Fixed(0)).Key("$ENDDATA", Fixed(0));
  // The 10 bytes of DATA close the file, so it starts 10 before the end. Measured with zeros in
  // $BEGINDATA and $ENDDATA, like the other offsets.
  const int64_t dataStart = static_cast<int64_t>(builder.Build().size()) - 10;
  // The keywords name DATA from its fourth byte to three past its end; the decoder reads the
  // first four bytes, from the HEADER's start.
  builder.Set("$BEGINDATA", Fixed(dataStart + 3)).Set("$ENDDATA", Fixed(dataStart + 12));
  // DATA ends at dataStart + 9, so "aft" falls on 10 to 12, which the keywords claim as DATA. What
  // remains to be searched is "er" from dataStart + 13.
  const std::string bytes = builder.Build() + "after";
  const std::string path = dir.Write("data.fcs", bytes);
  const TFilePlaces places = ReadFilePlaces(path);
  ASSERT_EQ(places.Unnamed.size(), 1U);
  EXPECT_EQ(places.Unnamed[0].Offset, dataStart + 13);
  EXPECT_EQ(BytesAt(bytes, places.Unnamed[0].Offset, places.Unnamed[0].Length), "er");
  EXPECT_EQ(places.Unnamed[0].What, "bytes after the last segment");
}

TEST(TFilePlacesTest, FileThatCannotBeReadIsAnErrorThatQuotesNoValue) {
  const TTempDir dir;
  const std::string notFcs = dir.Write("garbage.fcs", "not an FCS file at all, just text");
  EXPECT_THAT([&] { ReadFilePlaces(notFcs); },
              ThrowsMessage<EFCSError>(StrEq("File " + notFcs + " does not look like FCS file!")));
  const std::string missing = (dir.Path() / "missing.fcs").string();
  EXPECT_THAT([&] { ReadFilePlaces(missing); }, ThrowsMessage<EFCSError>(StrEq("Cannot open " + missing)));
  // The value put into $TOT looks like a name on purpose: the message must say that a number is
  // missing without repeating what stood there.
  const std::string badCount = dir.Write("count.fcs", MinimalDataset(1, 1).Set("$TOT", "Jane Doe").Data(Pattern(2)).Build());
  EXPECT_THAT([&] { ReadFilePlaces(badCount); },
              ThrowsMessage<EFCSError>(StrEq("Cannot read " + badCount +
                                             ": a keyword of its TEXT that must hold a number holds none")));
}

// Offsets that do not read name no segment: the bytes they meant are searched as bytes.
TEST(TFilePlacesTest, SupplementalTextOffsetsThatDoNotReadLeaveItsBytesUnnamed) {
  const TTempDir dir;
  TFcsBuilder builder = MinimalDataset(1, 1).Data(Pattern(2));
  // Neither value is a number. Unlike $TOT in the test above, this does not refuse the file: the
  // supplemental TEXT counts as absent, with length 0, and its 15 bytes come back as bytes after
  // the last segment.
  builder.Key("$BEGINSTEXT", "soon").Key("$ENDSTEXT", "later");
  const std::string built = builder.Build();
  const std::string bytes = built + "/NAME/Jane Doe/";
  const std::string path = dir.Write("unread.fcs", bytes);
  const TFilePlaces places = ReadFilePlaces(path);
  EXPECT_TRUE(places.DataSets.at(0).SText.empty());
  EXPECT_EQ(places.DataSets[0].STextLength, 0);
  ASSERT_EQ(places.Unnamed.size(), 1U);
  EXPECT_EQ(places.Unnamed[0].Offset, static_cast<int64_t>(built.size()));
  EXPECT_EQ(places.Unnamed[0].Length, 15);
}

// A later dataset the library cannot read ends the chain; its bytes are still searched.
TEST(TFilePlacesTest, DataSetThatEndsTheChainLeavesItsBytesUnnamed) {
  const TTempDir dir;
  const TFcsBuilder first = MinimalDataset(1, 1).Data(Pattern(2));
  const auto length0 = static_cast<int64_t>(first.Build(0).size());
  // Begins like a HEADER but has no offsets where they belong. A first dataset that cannot be read
  // is an error; a later one just ends the list, and its bytes become one range starting at
  // length0.
  const std::string second = "FCS3.0    not a HEADER /PATIENT/Jane Doe/";
  const std::string bytes = first.Build(length0) + second;
  const TFilePlaces places = ReadFilePlaces(dir.Write("chain.fcs", bytes));
  EXPECT_EQ(places.DataSets.size(), 1U);
  ASSERT_EQ(places.Unnamed.size(), 1U);
  EXPECT_EQ(places.Unnamed[0].Offset, length0);
  EXPECT_EQ(places.Unnamed[0].Length, static_cast<int64_t>(second.size()));
  EXPECT_EQ(places.Unnamed[0].What, "bytes after the last segment");
}

// ANALYSIS where the HEADER's fields give 0: the keywords place it, as the library reads them.
TEST(TFilePlacesTest, AnalysisNamedByItsKeywordsIsItsOwnRange) {
  const TTempDir dir;
  TFcsBuilder builder = MinimalDataset(1, 1).Data(Pattern(2)).Analysis("Dr. Who's notes");
  // Fields 4 and 5, counted from 0, are the HEADER's first and last byte of ANALYSIS. The text is
  // padded to the eight bytes such a field takes, so the fields after it do not move.
  builder.HeaderField(4, "0       ").HeaderField(5, "0       ");
  builder.Key("$BEGINANALYSIS", Fixed(0)).Key("$ENDANALYSIS", Fixed(0));
  // ANALYSIS has 15 bytes and ends the file. Its last byte is therefore start + 14, as set in the
  // next line.
  const auto start = static_cast<int64_t>(builder.Build().size()) - 15;
  builder.Set("$BEGINANALYSIS", Fixed(start)).Set("$ENDANALYSIS", Fixed(start + 14));
  const std::string bytes = builder.Build();
  const TFilePlaces places = ReadFilePlaces(dir.Write("analysis.fcs", bytes));
  ASSERT_EQ(places.Unnamed.size(), 1U);
  EXPECT_EQ(places.Unnamed[0].What, "ANALYSIS of dataset 0");
  EXPECT_EQ(BytesAt(bytes, places.Unnamed[0].Offset, places.Unnamed[0].Length), "Dr. Who's notes");
  EXPECT_EQ(places.DataSets.at(0).Analysis.Offset, start);
}

TEST(TFilePlacesTest, ReadFailureOfTheSupplementalTextIsAnError) {
  const TTempDir dir;
  const TSTextFile file = WithSText("/KEY/value/");
  const std::string path = dir.Write("stext.fcs", file.Bytes);
  testsupport::TFaultSystem system;
  // The fault is set at the first byte of the supplemental TEXT, behind HEADER, TEXT and DATA. The
  // failure must come out as an error and not as a dataset without supplemental keywords.
  system.FailReads(path, file.SText, std::errc::io_error);
  EXPECT_THAT([&] { ReadFilePlaces(path, system); },
              ThrowsMessage<EFCSError>(StrEq("Cannot read " + path + ": " + std::strerror(EIO))));
}

// A file of 2.5 MiB and more, so that a range of it comes in three pieces and more.
TEST(TFilePlacesTest, RangePiecesOverlapAndTogetherAreTheRange) {
  const TTempDir dir;
  // 5 << 19 is 2621440 bytes, or 2.5 MiB, and the odd 12345 keeps the end off a round boundary.
  // Pieces are at most 1 MiB, so the whole file needs at least three.
  const std::string bytes = Pattern((size_t{5} << 19) + 12345, 3);
  const std::string path = dir.Write("big.bin", bytes);
  struct TRow {
    std::string Name;
    TByteRange Range;
    size_t Overlap;
  };
  // The last row asks for an overlap of 100 on a range of 3 bytes, so the overlap may be larger
  // than the range itself. The row before it has exactly the length of the largest piece.
  const std::vector<TRow> rows = {
      {"all of it", {0, static_cast<int64_t>(bytes.size()), "all"}, 64},
      {"from inside it to its end", {1000, static_cast<int64_t>(bytes.size()) - 1000, "tail"}, 0},
      {"a piece exactly", {7, int64_t{1} << 20, "one"}, 100},
      {"a few bytes", {5, 3, "few"}, 100},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::string joined;
    std::vector<std::pair<int64_t, size_t>> pieces;
    ForEachRangePiece(path, row.Range, row.Overlap, [&](int64_t offset, std::string_view piece) {
      EXPECT_LE(piece.size(), size_t{1} << 20);
      EXPECT_EQ(piece, BytesAt(bytes, offset, static_cast<int64_t>(piece.size())));
      if (!pieces.empty()) {
        const auto [lastOffset, lastSize] = pieces.back();
        // Each piece starts the overlap before the end of the one before it, so a match cut by one
        // boundary is whole in the next piece if it is no longer than the overlap. With 64, a
        // first piece of 1048576 bytes at 0 puts the second at 1048512.
        EXPECT_EQ(offset, lastOffset + static_cast<int64_t>(lastSize) - static_cast<int64_t>(row.Overlap));
      }
      pieces.emplace_back(offset, piece.size());
      // Drops the repeated bytes from each piece but the first, so that the sum can equal the
      // range. substr throws when a later piece is shorter than the overlap.
      joined += pieces.size() == 1 ? piece : piece.substr(row.Overlap);
    });
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().first, row.Range.Offset);
    EXPECT_EQ(joined, BytesAt(bytes, row.Range.Offset, row.Range.Length));
  }
}

TEST(TFilePlacesTest, RangePiecesFailWhenTheFileEndsOrCannotBeRead) {
  const TTempDir dir;
  const std::string path = dir.Write("short.bin", Pattern(100));
  const auto none = [](int64_t, std::string_view) {};
  // The file has bytes 0 to 99 and the range asks for 90 to 109. Ending early is an error that
  // quotes the range's What, not a shorter piece handed over in silence.
  EXPECT_THAT([&] { ForEachRangePiece(path, {90, 20, "bytes after the last segment"}, 8, none); },
              ThrowsMessage<EFCSError>(StrEq("Cannot read " + path +
                                             ": it ends at byte 100, inside bytes after the last segment (bytes 90-109)")));
  testsupport::TFaultSystem system;
  // The fault is set at byte 70 and the range starts at 75, so it is expected to cover reads that
  // begin beyond the given offset too.
  system.FailReads(path, 70, std::errc::io_error);
  EXPECT_THAT([&] { ForEachRangePiece(path, {75, 20, "gap"}, 8, none, system); },
              ThrowsMessage<EFCSError>(StrEq("Cannot read " + path + ": " + std::strerror(EIO))));
  const std::string missing = (dir.Path() / "missing.bin").string();
  EXPECT_THAT([&] { ForEachRangePiece(missing, {0, 1, "gap"}, 0, none); },
              ThrowsMessage<EFCSError>(StrEq("Cannot open " + missing)));
}

// What the real files give: each place lies in the file, the ranges keep file order and
// no two overlap but ANALYSIS (its own range), and every supplemental TEXT value reads back.
TEST(TFilePlacesCorpusTest, EveryFileReadsIntoPlacesOrIsRefusedWithAReason) {
  TOLVINK_NEEDS_CORPUS();
  const std::vector<std::string> names = testsupport::CorpusFileNames();
  ASSERT_FALSE(names.empty());
  int32_t read = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = testsupport::CorpusFile(name);
    std::optional<TFilePlaces> places;
    try {
      places = ReadFilePlaces(path);
    } catch (const EFCSError& error) {
      // A refusal is accepted for a corpus file, but its message must name the file.
      EXPECT_THAT(error.what(), testing::HasSubstr(path));
      continue;
    }
    ++read;
    const std::string bytes = ReadFileBytes(path);
    EXPECT_EQ(places->Size, static_cast<int64_t>(bytes.size()));
    int64_t gapEnd = 0;
    for (const TByteRange& range : places->Unnamed) {
      EXPECT_GT(range.Length, 0);
      EXPECT_LE(range.Offset + range.Length, places->Size);
      // ANALYSIS is left out of the order check, since it is a range of its own and may touch the
      // gaps beside it.
      if (range.What.starts_with("ANALYSIS")) continue;
      // Strictly greater, because two gaps that touch would have to be one. Starting from 0 also
      // demands that no gap begins at byte 0, where the HEADER lies.
      EXPECT_GT(range.Offset, gapEnd) << "gaps are apart from each other: " << range.What;
      gapEnd = range.Offset + range.Length;
    }
    for (const TDataSetPlaces& dataSet : places->DataSets) {
      // Allows one key without a value at the end of a TEXT. The sizes are unsigned, so more
      // values than keys would wrap to a huge number and fail as well.
      EXPECT_EQ(dataSet.Keys.size() - dataSet.Values.size() <= 1, true);
      for (const TSTextKeyword& keyword : dataSet.SText) {
        EXPECT_EQ(BytesAt(bytes, keyword.KeywordOffset, static_cast<int64_t>(keyword.Keyword.size())), keyword.Keyword);
        std::string stored;
        // Doubles each delimiter again to get back the spelling in the file, the reverse of what
        // the reader did to the value.
        for (const char c : keyword.Value) stored += c == dataSet.Delimiter ? std::string(2, c) : std::string(1, c);
        EXPECT_EQ(BytesAt(bytes, keyword.ValueOffset, keyword.ValueLength), stored);
      }
    }
  }
  // Without this the test would pass even if each file were refused.
  EXPECT_GT(read, 0);
}

TEST(TFilePlacesCorpusTest, InstrumentFilesGiveTheirKnownPlaces) {
  TOLVINK_NEEDS_CORPUS();
  struct TRange {
    int64_t Offset;
    int64_t Length;
    std::string What;
  };
  struct TRow {
    std::string File;
    size_t DataSets;
    bool STextInsidePrimary;
    int64_t STextOffset;  // of dataset 0; 0 for none
    size_t STextKeywords;
    // An empty list is a claim of its own: the file must have no unnamed bytes. Without a list the
    // ranges are not compared.
    std::optional<std::vector<TRange>> Unnamed;  // nothing: not looked at
  };
  const std::string between = "bytes between segments";
  const std::string after = "bytes after the last segment";
  // Offsets and lengths fit together. In the file whose supplemental TEXT lies between TEXT and
  // DATA, the gap at 2407 with 315 bytes ends at 2722, where that TEXT starts. In the file with
  // ANALYSIS after DATA, 126344 + 7672 gives 134016, the start of ANALYSIS, and its 26 bytes lead
  // to the last range at 134042.
  const std::vector<TRow> rows = {
      // Its TEXT starts at 64, not after the HEADER, and its supplemental TEXT is that TEXT.
      {"sony-sa3800-fcs3.1-float-le-stext.fcs", 1, true, 64, 0, std::vector<TRange>{{58, 6, between}}},
      {"bd-accuri-c6plus-fcs3.1-int32-be-stext-spillover.fcs", 1, true, 58, 0, std::vector<TRange>{}},
      // Its supplemental TEXT lies between TEXT and DATA; its $ENDDATA is one byte too far.
      {"miltenyi-macsquant-fcs3.1-float-le-stext-spillover.fcs", 1, false, 2722, 99,
       std::vector<TRange>{{58, 198, between}, {2407, 315, between}, {127221, 384, between}, {887606, 7, after}}},
      {"partec-cyflow-fcs3.0-int16-le-analysis.fcs", 1, false, 0, 0,
       std::vector<TRange>{{1318, 1704, "ANALYSIS of dataset 0"}}},
      // ANALYSIS in the HEADER only (FCS 2.0), inside the 7800 bytes after DATA.
      {"beckman-xl-system2-fcs2.0-int16-byteord12-analysis.LMD", 1, false, 0, 0,
       std::vector<TRange>{{58, 70, between},
                           {1178, 870, between},
                           {126344, 7672, between},
                           {134016, 26, "ANALYSIS of dataset 0"},
                           {134042, 102, after}}},
      {"beckman-moflo-astrios-fcs3.0-int32-le-68par-trailing.fcs", 1, false, 0, 0,
       std::vector<TRange>{{58, 56, between}, {11052, 9428, between}, {1605152, 508273, after}}},
      {"synthetic-facejava-fcs3.0-4-datasets-nextdata.fcs", 4, false, 0, 0, std::nullopt},
      {"beckman-fc500-cxp-2datasets-fcs2.0-pnb10-and-fcs3.0.LMD", 2, false, 0, 0, std::nullopt},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.File);
    const TFilePlaces places = ReadFilePlaces(testsupport::CorpusFile(row.File));
    ASSERT_EQ(places.DataSets.size(), row.DataSets);
    const TDataSetPlaces& first = places.DataSets[0];
    EXPECT_EQ(first.STextInsidePrimary, row.STextInsidePrimary);
    EXPECT_EQ(first.STextOffset, row.STextOffset);
    EXPECT_EQ(first.SText.size(), row.STextKeywords);
    if (!row.Unnamed) continue;
    ASSERT_EQ(places.Unnamed.size(), row.Unnamed->size());
    for (size_t k = 0; k < row.Unnamed->size(); ++k) {
      const TRange& range = (*row.Unnamed)[k];
      SCOPED_TRACE(range.Offset);
      EXPECT_EQ(places.Unnamed[k].Offset, range.Offset);
      EXPECT_EQ(places.Unnamed[k].Length, range.Length);
      EXPECT_EQ(places.Unnamed[k].What, range.What);
    }
  }
}

// The CyFlow Cube points its supplemental TEXT at a ZIP archive after DATA: no keywords, so
// nothing in it could be flagged; it is refused rather than passed as clean.
TEST(TFilePlacesCorpusTest, SupplementalTextHoldingAnArchiveIsRefused) {
  TOLVINK_NEEDS_CORPUS();
  const std::string path = testsupport::CorpusFile("sysmex-partec-cyflow-cube8-fcs3.0-int-mixed-8-16-32bit-stext.fcs");
  // The very first byte fails the check for the delimiter, so the byte named at the end of the
  // message equals the start of the range.
  EXPECT_THAT([&] { ReadFilePlaces(path); },
              ThrowsMessage<EFCSError>(StrEq("Cannot read " + path +
                                             ": the supplemental TEXT of dataset 0 (bytes 16681-58392) does not read "
                                             "as keywords: it does not begin with the delimiter \"/\" at byte 16681")));
}

}  // namespace
