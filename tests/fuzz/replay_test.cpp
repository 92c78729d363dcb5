// Every input that ever made a fuzz target fail is kept under tests/fuzz-regressions/
// TARGET/ and replayed here, so a fixed fault stays fixed in the ordinary test runs (and
// under the sanitizers in the second build); so are the committed seed inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "fuzz/fuzztargets.h"
#include "fuzz/seeds.h"
#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"

namespace {

const std::filesystem::path kSeedFolder = std::filesystem::path(TOLVINK_SOURCE_DIR) / "tests" / "fuzz-seeds";
// The profile target starts from the shipped profiles, the supplemental TEXT target from
// its own seeds.
const std::filesystem::path kProfileSeedFolder = std::filesystem::path(TOLVINK_SOURCE_DIR) / "share" / "profiles";
const std::filesystem::path kSTextSeedFolder = std::filesystem::path(TOLVINK_SOURCE_DIR) / "tests" / "fuzz-seeds-stext";

void ReplayFolder(const std::filesystem::path& folder, const std::function<void(std::span<const uint8_t>)>& run) {
  // A replay that finds nothing would pass while checking nothing.
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " is missing";
  size_t replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = testsupport::ReadFileBytes(entry.path().string());
    EXPECT_NO_THROW(run({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    ++replayed;
  }
  EXPECT_GT(replayed, 0u) << folder << " holds no input";
}

std::filesystem::path Regressions(const std::string& target) {
  return std::filesystem::path(TOLVINK_SOURCE_DIR) / "tests" / "fuzz-regressions" / target;
}

TEST(TFuzzRegressionTest, OpenInputsThatOnceFailed) { ReplayFolder(Regressions("open"), FuzzOpen); }

TEST(TFuzzRegressionTest, DecodeInputsThatOnceFailed) { ReplayFolder(Regressions("decode"), FuzzDecode); }

TEST(TFuzzRegressionTest, SaveInputsThatOnceFailed) { ReplayFolder(Regressions("save"), FuzzSave); }

TEST(TFuzzRegressionTest, ProfileInputsThatOnceFailed) { ReplayFolder(Regressions("profile"), FuzzProfile); }

TEST(TFuzzRegressionTest, STextInputsThatOnceFailed) { ReplayFolder(Regressions("stext"), FuzzSText); }

TEST(TFuzzSeedTest, EveryTargetTakesEverySeed) {
  for (const auto& target : {FuzzOpen, FuzzDecode, FuzzSave}) ReplayFolder(kSeedFolder, target);
  ReplayFolder(kProfileSeedFolder, FuzzProfile);
  ReplayFolder(kSTextSeedFolder, FuzzSText);
}

// The committed seeds are what the builders make today: a change to the builders or to the
// seeds shows here, and fuzz_make_seeds writes the folder again.
TEST(TFuzzSeedTest, CommittedSeedsAreWhatTheBuildersMake) {
  std::vector<std::string> expectedNames;
  for (const auto& [name, bytes] : FuzzSeeds()) {
    SCOPED_TRACE(name);
    expectedNames.push_back(name);
    const std::filesystem::path path = kSeedFolder / name;
    ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing";
    EXPECT_EQ(testsupport::ReadFileBytes(path.string()), bytes);
  }
  std::vector<std::string> committedNames;
  for (const auto& entry : std::filesystem::directory_iterator(kSeedFolder)) {
    committedNames.push_back(entry.path().filename().string());
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  std::sort(committedNames.begin(), committedNames.end());
  EXPECT_EQ(committedNames, expectedNames);
}

// The save target's own promise, on the real files.
TEST(TFuzzRegressionTest, SaveKeepsNamesAndDataOfEveryRealFile) {
  TOLVINK_NEEDS_CORPUS();
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::CorpusDir())) {
    if (entry.path().extension() == ".tsv") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = testsupport::ReadFileBytes(entry.path().string());
    EXPECT_NO_THROW(FuzzSave({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
  }
}

}  // namespace
