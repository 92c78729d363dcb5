// Every real instrument file opens, and what it holds matches what MANIFEST.tsv says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "fcs/fcs.h"
#include "tests/support/fcsbuilder.h"

namespace {

using testsupport::CorpusFile;

struct TManifestRow {
  std::string File;
  std::string Version;     // "FCS3.0", "FCS2.0+FCS3.0", "not FCS"
  std::string DataSets;    // "1", "2", ...
  std::string Parameters;  // dataset 0
  std::string Tot;         // dataset 0
  std::string HasSpill;
  std::string Notes;
};

std::vector<TManifestRow> ReadManifest() {
  std::ifstream file(CorpusFile("MANIFEST.tsv"));
  std::vector<TManifestRow> rows;
  std::string line;
  std::getline(file, line);  // column names
  while (std::getline(file, line)) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, '\t')) cells.push_back(cell);
    if (cells.size() < 15) continue;
    rows.push_back({cells[0], cells[7], cells[10], cells[11], cells[12], cells[13], cells[14]});
  }
  return rows;
}

void PrintTo(const TManifestRow& row, std::ostream* out) { *out << row.File; }

class TCorpusTest : public testing::TestWithParam<TManifestRow> {};

TEST(TCorpusManifestTest, ListsFiles) { EXPECT_GE(ReadManifest().size(), 30U); }

TEST_P(TCorpusTest, OpensAsTheManifestSays) {
  const TManifestRow& row = GetParam();
  testsupport::TNoticeCollector notices;
  TFCStream stream(CorpusFile(row.File));
  if (row.Version == "not FCS") {
    EXPECT_TRUE(stream.Failed);
    EXPECT_THAT(notices.Messages(),
                testing::ElementsAre("File " + CorpusFile(row.File) + " does not look like FCS file!"));
    return;
  }
  ASSERT_FALSE(stream.Failed);
  // The manifest notes the one file whose spillover table cannot be read; a table of more
  // parameters than the dataset has cannot be read either.
  if (row.Notes.find("\"Error reading SPILLOVER table\"") != std::string::npos ||
      testsupport::SpilloverLargerThanDataset(CorpusFile(row.File))) {
    EXPECT_THAT(notices.Messages(), testing::ElementsAre("Error reading SPILLOVER table"));
  } else {
    EXPECT_THAT(notices.Messages(), testing::IsEmpty());
  }
  EXPECT_EQ(std::to_string(stream.Count()), row.DataSets);
  const TDataSet& first = *stream.DataSets[0];
  EXPECT_EQ("FCS" + std::to_string(first.Version), row.Version.substr(0, 4));
  // The partec file pads the keyword after its first one with spaces, so its $DATATYPE is
  // not found and only the pairs are kept: no parameters as read.
  const bool pairsOnly = row.Notes.find("0 parameters as read") != std::string::npos;
  EXPECT_EQ(std::to_string(first.ParCount()), pairsOnly ? "0" : row.Parameters);
  EXPECT_EQ(std::to_string(first.Text->IntValue("$TOT")), row.Tot);
  if (!pairsOnly) {
    EXPECT_EQ(std::to_string(first.GetEventCount()), row.Tot);
  }
}

INSTANTIATE_TEST_SUITE_P(Manifest, TCorpusTest, testing::ValuesIn(ReadManifest()),
                         [](const testing::TestParamInfo<TManifestRow>& row) {
                           std::string name;
                           for (const char c : row.param.File) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
