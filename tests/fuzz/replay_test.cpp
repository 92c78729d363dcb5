// Every input that ever made a fuzz target fail is kept under tests/fuzz-regressions/
// TARGET/ and replayed here, so a fixed fault stays fixed in the ordinary test runs (and
// under the sanitizers in the second build).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "fuzz/fuzztargets.h"
#include "tests/support/fcsbuilder.h"

namespace {

void ReplayFolder(const std::string& target, const std::function<void(std::span<const uint8_t>)>& run) {
  const std::filesystem::path folder = std::filesystem::path(TOLVINK_SOURCE_DIR) / "tests" / "fuzz-regressions" / target;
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

TEST(TFuzzRegressionTest, OpenInputsThatOnceFailed) { ReplayFolder("open", FuzzOpen); }

TEST(TFuzzRegressionTest, DecodeInputsThatOnceFailed) { ReplayFolder("decode", FuzzDecode); }

TEST(TFuzzRegressionTest, SaveInputsThatOnceFailed) { ReplayFolder("save", FuzzSave); }

// The save target's own promise, on the real files.
TEST(TFuzzRegressionTest, SaveKeepsNamesAndDataOfEveryRealFile) {
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::CorpusDir())) {
    if (entry.path().extension() == ".tsv") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string bytes = testsupport::ReadFileBytes(entry.path().string());
    EXPECT_NO_THROW(FuzzSave({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
  }
}

}  // namespace
