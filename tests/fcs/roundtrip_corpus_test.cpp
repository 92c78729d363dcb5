// Every real instrument file survives a rename: every parameter of dataset 0 renamed,
// saved, read back. The names are the new ones, every other keyword of every dataset is as
// it was (offsets aside), every DATA, ANALYSIS and supplemental TEXT segment holds the same
// bytes wherever its HEADER or keywords say it is, and saving again changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fcs/fcs.h"
#include "numeric/regexprhelper.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CorpusDir;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(CorpusDir())) {
    if (entry.path().extension() != ".tsv") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsOffsetKey(std::string_view key) {
  for (const char* offsetKey : {"$BEGINDATA", "$ENDDATA", "$BEGINANALYSIS", "$ENDANALYSIS", "$BEGINSTEXT", "$ENDSTEXT",
                                "$NEXTDATA"}) {
    if (SameText(key, offsetKey)) return true;
  }
  return false;
}

std::optional<std::pair<int64_t, int64_t>> KeywordExtent(const TDataSet& dataSet, const char* begin, const char* end) {
  try {
    const int64_t start = dataSet.Text->IntValue(begin);
    const int64_t stop = dataSet.Text->IntValue(end);
    if (start > 0) return std::pair{start, stop};
  } catch (const std::runtime_error&) {
  }
  return std::nullopt;
}

// The bytes of every segment the dataset names, by where it is named; what lies past the
// end of the file is not there to compare.
std::map<std::string, std::string> Segments(const TDataSet& dataSet, const std::string& file) {
  std::map<std::string, std::string> segments;
  const auto take = [&](const std::string& name, int64_t start, int64_t stop) {
    const int64_t from = dataSet.Base + start;
    const int64_t to = std::min<int64_t>(dataSet.Base + stop, static_cast<int64_t>(file.size()) - 1);
    segments[name] = from <= to ? file.substr(static_cast<size_t>(from), static_cast<size_t>(to - from + 1)) : "";
  };
  const THeader& header = *dataSet.Header;
  const auto keywordData = KeywordExtent(dataSet, "$BEGINDATA", "$ENDDATA");
  // DATA as the library finds it: the HEADER, or the keywords when the HEADER says 0.
  if (header.Items[THeader::kData].Start > 0) {
    take("DATA", header.Items[THeader::kData].Start, header.Items[THeader::kData].Stop);
  } else if (keywordData) {
    take("DATA", keywordData->first, keywordData->second);
  }
  if (keywordData) take("$BEGINDATA", keywordData->first, keywordData->second);
  if (header.Items[THeader::kAnalysis].Start > 0) {
    take("ANALYSIS", header.Items[THeader::kAnalysis].Start, header.Items[THeader::kAnalysis].Stop);
  }
  if (const auto analysis = KeywordExtent(dataSet, "$BEGINANALYSIS", "$ENDANALYSIS")) {
    take("$BEGINANALYSIS", analysis->first, analysis->second);
  }
  if (const auto sText = KeywordExtent(dataSet, "$BEGINSTEXT", "$ENDSTEXT")) {
    // Pointed at the primary TEXT it is the TEXT, which the rename rewrote.
    const bool isText = sText->first == header.Items[THeader::kText].Start && sText->second == header.Items[THeader::kText].Stop;
    if (!isText) take("$BEGINSTEXT", sText->first, sText->second);
  }
  return segments;
}

class TRoundTripCorpusTest : public testing::TestWithParam<std::string> {};

// Whether the dataset's spillover table names each of its parameters by its number or by
// its very name. A reference that only a prefix rule resolves (a blank or an anonymised
// name) follows no rename.
bool NamesItsParameters(const TDataSet& dataSet) {
  std::string table = dataSet.Text->GetValue("$SPILLOVER");
  if (table.empty()) table = dataSet.Text->GetValue("SPILL");
  const std::vector<std::string> fields = TRegExprHelper::Split(table, ",");
  for (size_t k = 0; k < dataSet.SpillPars.size() && k + 1 < fields.size(); ++k) {
    const int32_t parIndex = dataSet.SpillPars[k];
    if (TRegExprHelper::IsMatch(fields[k + 1], "^\\d+$")) continue;
    if (!SameText(fields[k + 1], dataSet.GetParShortName(parIndex)) &&
        !SameText(fields[k + 1], dataSet.GetParLongName(parIndex))) {
      return false;
    }
  }
  return true;
}

// A "$SPILLOVER"/"SPILL" value after the rename: every name reference that was a
// parameter's old short name is its new one; everything else as it was.
void ExpectTableFollowed(const std::string& before, const std::string& after, const TDataSet& source,
                         const TDataSet& saved) {
  const std::vector<std::string> old = TRegExprHelper::Split(before, ",");
  const std::vector<std::string> now = TRegExprHelper::Split(after, ",");
  ASSERT_EQ(old.size(), now.size());
  for (size_t k = 0; k < old.size(); ++k) {
    const int32_t parIndex = source.Text->ParIndByName(old[k]);
    if (k > 0 && parIndex >= 0 && SameText(old[k], source.GetParShortName(parIndex)) &&
        !TRegExprHelper::IsMatch(old[k], "^\\d+$")) {
      EXPECT_EQ(now[k], saved.GetParShortName(parIndex)) << "field " << k;
    } else {
      EXPECT_EQ(now[k], old[k]) << "field " << k;
    }
  }
}

void ExpectKeywordsKept(const TDataSet& source, const TDataSet& saved, bool renamed) {
  const auto& keys = source.Text->Keys();
  const auto& values = source.Text->Values();
  const auto& savedKeys = saved.Text->Keys();
  const auto& savedValues = saved.Text->Values();
  const size_t pairs = std::min(keys.size(), values.size());
  ASSERT_GE(savedKeys.size(), pairs);
  for (size_t k = 0; k < pairs; ++k) {
    SCOPED_TRACE(keys[k]);
    ASSERT_EQ(savedKeys[k], keys[k]);
    if (IsOffsetKey(keys[k])) continue;
    const int32_t parNumber = source.Text->GetParNum(keys[k]);
    const bool isName = parNumber >= 1 && parNumber <= source.ParCount() &&
                        (SameText(keys[k], "$P" + std::to_string(parNumber) + "N") ||
                         SameText(keys[k], "$P" + std::to_string(parNumber) + "S"));
    // Every copy of a name keyword holds the new name.
    if (renamed && isName) continue;
    if (renamed && (SameText(keys[k], "$SPILLOVER") || SameText(keys[k], "SPILL"))) {
      ExpectTableFollowed(values[k], savedValues[k], source, saved);
      continue;
    }
    EXPECT_EQ(savedValues[k], values[k]);
  }
  // Anything added comes after: the long names a parameter lacked, offsets the HEADER
  // cannot hold.
  for (size_t k = pairs; k < savedKeys.size(); ++k) {
    const int32_t parNumber = saved.Text->GetParNum(savedKeys[k]);
    EXPECT_TRUE((renamed && parNumber >= 1) || IsOffsetKey(savedKeys[k])) << savedKeys[k];
  }
}

TEST_P(TRoundTripCorpusTest, RenameSavesEverythingElseUnchanged) {
  TTempDir dir;
  testsupport::TNoticeCollector notices;
  const std::string original = testsupport::CorpusFile(GetParam());
  const std::string path = dir.Write(GetParam(), ReadFileBytes(original));
  TFCStream source(original);
  const auto renameAll = [](TDataSet& dataSet) {
    std::vector<TNameRow> rows;
    for (int32_t i = 0; i < dataSet.ParCount(); ++i) {
      rows.push_back({"New-" + std::to_string(i + 1), "Renamed parameter " + std::to_string(i + 1)});
    }
    ApplyNames(dataSet, rows);
  };
  if (source.Failed) {
    EXPECT_EQ(SaveWithNames(path, renameAll), TSaveOutcome::NotFcs);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    return;
  }
  ASSERT_EQ(SaveWithNames(path, renameAll), TSaveOutcome::Saved);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  const std::string first = ReadFileBytes(path);
  const std::string sourceBytes = ReadFileBytes(original);

  TFCStream saved(path);
  ASSERT_FALSE(saved.Failed);
  ASSERT_EQ(saved.Count(), source.Count());
  const TDataSet& savedFirst = *saved.DataSets[0];
  for (int32_t i = 0; i < savedFirst.ParCount(); ++i) {
    EXPECT_EQ(savedFirst.GetParShortName(i), "New-" + std::to_string(i + 1));
    EXPECT_EQ(savedFirst.GetParLongName(i), "Renamed parameter " + std::to_string(i + 1));
  }
  for (int32_t k = 0; k < source.Count(); ++k) {
    SCOPED_TRACE("dataset " + std::to_string(k));
    const TDataSet& before = *source.DataSets[static_cast<size_t>(k)];
    const TDataSet& after = *saved.DataSets[static_cast<size_t>(k)];
    EXPECT_EQ(first.substr(static_cast<size_t>(after.Base), 18), sourceBytes.substr(static_cast<size_t>(before.Base), 18));
    ExpectKeywordsKept(before, after, k == 0);
    EXPECT_EQ(Segments(after, first), Segments(before, sourceBytes));
    if (NamesItsParameters(before)) {
      EXPECT_EQ(after.SpillPars, before.SpillPars);
    }
  }

  // Saved again with the names it now has: not a byte changes.
  EXPECT_EQ(SaveWithNames(path,
                          [](TDataSet& dataSet) {
                            std::vector<TNameRow> rows;
                            for (int32_t i = 0; i < dataSet.ParCount(); ++i) {
                              rows.push_back({dataSet.GetParShortName(i), dataSet.GetParLongName(i)});
                            }
                            ApplyNames(dataSet, rows);
                          }),
            TSaveOutcome::Saved);
  EXPECT_EQ(ReadFileBytes(path), first);
}

INSTANTIATE_TEST_SUITE_P(Corpus, TRoundTripCorpusTest, testing::ValuesIn(CorpusFiles()),
                         [](const testing::TestParamInfo<std::string>& file) {
                           std::string name;
                           for (const char c : file.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
