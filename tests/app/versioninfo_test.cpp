#include "app/versioninfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::ElementsAre;

namespace {

TEST(VersionInformationTest, ThisBuildCarriesFileVersionAndEmptyOtherKeys) {
  EXPECT_THAT(VersionInformation(),
              ElementsAre("CompanyName=", "FileDescription=", std::string("FileVersion=") + TOLVINK_BUILD_VERSION,
                          "InternalName=", "LegalCopyright=", "OriginalFilename=", "ProductName=", "ProductVersion="));
}

TEST(VersionInformationTest, NoStringsGiveNoLines) { EXPECT_TRUE(VersionInformation({}).empty()); }

TEST(VersionInformationTest, ValueIsFoundByNameIgnoringCase) {
  const std::vector<std::string> lines = {"Comments=a=b", "fileVERSION=2.3=4", "FileVersion=9", "NoSeparator"};
  struct TCase {
    const char* Name;
    const char* Expected;
  };
  const TCase cases[] = {
      {"FileVersion", "2.3=4"},  // the first matching line; the value runs from the first '='
      {"COMMENTS", "a=b"},
      {"NoSeparator", ""},  // a line without '=' has no name
      {"Missing", ""},
      {"File", ""},  // names match whole, not by prefix
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(VersionValue(lines, row.Name), row.Expected);
  }
}

TEST(VersionInformationTest, TitleGetsTheFileVersionOnlyWhenThereAreLines) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Lines;
    std::string Expected;
  };
  const TCase cases[] = {
      {"this build", VersionInformation(), std::string("Tolvink Version :") + TOLVINK_BUILD_VERSION},
      {"no version information", {}, "Tolvink"},
      {"lines without FileVersion", {"ProductName=Tolvink"}, "Tolvink Version :"},
      {"empty FileVersion", {"FileVersion="}, "Tolvink Version :"},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(VersionedTitle("Tolvink", row.Lines), row.Expected);
  }
}

}  // namespace
