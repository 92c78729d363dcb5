// The panel as JSON: its shape as a script reads it, and names that are not UTF-8 carried
// so that they come back byte for byte.
#include "batch/panel/paneljson.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "batch/names/vocabulary.h"
#include "tests/support/jsonread.h"
#include "tests/support/panelfixture.h"
#include "tests/support/vocabularyfixture.h"

namespace {

using testing::ElementsAre;
using testsupport::JsonBytes;
using testsupport::ParseJson;
using testsupport::PanelFile;
using testsupport::TJsonValue;

std::vector<std::string> Strings(const TJsonValue& array) {
  std::vector<std::string> texts;
  for (const TJsonValue& value : array.Array) texts.push_back(JsonBytes(value));
  return texts;
}

std::vector<double> Numbers(const TJsonValue& array) {
  std::vector<double> numbers;
  for (const TJsonValue& value : array.Array) numbers.push_back(value.Number);
  return numbers;
}

TEST(TPanelJsonTest, DocumentHoldsGroupsFilesChannelsAndDifferences) {
  const TPanel panel = testsupport::FivePanel("/x/");
  const TJsonValue json = ParseJson(PanelJson(panel));
  EXPECT_THAT(json.Keys(), ElementsAre("format", "version", "vocabularies", "groups", "files", "differences"));
  EXPECT_EQ(json["format"].String, "tolvink-panel");
  EXPECT_EQ(json["version"].Number, 1);

  ASSERT_EQ(json["groups"].Array.size(), panel.Groups.size());
  EXPECT_THAT(Strings(json["groups"][0]["short_names"]), ElementsAre("FSC-A", "FITC-A", "PE-A", "CD4"));
  EXPECT_THAT(Numbers(json["groups"][0]["files"]), ElementsAre(0, 1));

  ASSERT_EQ(json["files"].Array.size(), 6U);
  const TJsonValue& a = json["files"][0];
  EXPECT_THAT(a.Keys(), ElementsAre("path", "relative", "group", "error", "messages", "also_at", "leftover", "channels"));
  EXPECT_EQ(a["path"].String, "/x/a.fcs");
  EXPECT_EQ(a["relative"].String, "a.fcs");
  EXPECT_EQ(a["group"].Number, 0);
  EXPECT_TRUE(a["error"].IsNull());
  ASSERT_EQ(a["channels"].Array.size(), 4U);
  EXPECT_EQ(a["channels"][2]["number"].Number, 3);
  EXPECT_EQ(a["channels"][2]["short"].String, "PE-A");
  EXPECT_EQ(a["channels"][2]["long"].String, "CD8 PE");
  EXPECT_EQ(a["channels"][0]["long"].String, "") << "an empty long name is a name, not null";
  const TJsonValue& e = json["files"][4];
  EXPECT_TRUE(e["group"].IsNull());
  EXPECT_EQ(e["error"].String, "Cannot open /x/e.fcs");
  EXPECT_TRUE(e["channels"].Array.empty());

  ASSERT_EQ(json["differences"].Array.size(), panel.Differences.size());
  for (size_t d = 0; d < panel.Differences.size(); ++d) {
    const TDifference& difference = panel.Differences[d];
    const TJsonValue& written = json["differences"][d];
    SCOPED_TRACE(d);
    EXPECT_THAT(written.Keys(), ElementsAre("kind", "field", "rename_can_fix", "spelling_key", "short_name", "long_name",
                                            "names", "suggestion", "detail", "group", "channels", "fixes"));
    EXPECT_EQ(written["kind"].String, DifferenceKindName(difference.Kind));
    EXPECT_EQ(written["rename_can_fix"].Bool, difference.Kind != TDifferenceKind::Layout);
    ASSERT_EQ(written["names"].Array.size(), difference.Names.size());
    for (size_t n = 0; n < difference.Names.size(); ++n) {
      EXPECT_EQ(JsonBytes(written["names"][n]["name"]), difference.Names[n]);
      ASSERT_EQ(written["names"][n]["files"].Array.size(), difference.NameFiles[n].size());
    }
    EXPECT_EQ(written["fixes"].Array.size(), difference.Fixes.size());
  }
}

TEST(TPanelJsonTest, EachKindWritesTheFieldsThatApplyAndNullForTheOthers) {
  const TPanel panel = BuildPanel(
      {
          PanelFile("", "a.fcs", {{"FSC-A", ""}, {"HLA-DR", ""}, {"PE-A", "CD8 PE"}, {"CD4", "CD4 APC"}}),
          PanelFile("", "b.fcs", {{"FSC-A", ""}, {"HLA-DR", ""}, {"PE-A", "CD8 PE"}, {"CD4", "CD4 APC"}}),
          PanelFile("", "c.fcs", {{"FSC-A", ""}, {"HLADR", ""}, {"PE-A", "CD8 FITC"}, {"CD4a", "CD4 APC"}}),
          PanelFile("", "d.fcs", {{"FSC-A", ""}, {"PE-A", "CD8 PE"}}),
      },
      testsupport::ShippedVocabulary());
  const TJsonValue json = ParseJson(PanelJson(panel));
  std::map<std::string, const TJsonValue*> byKind;
  for (const TJsonValue& difference : json["differences"].Array) byKind[difference["kind"].String] = &difference;
  ASSERT_THAT(byKind, testing::SizeIs(4));

  const TJsonValue& spelling = *byKind.at("spelling");
  EXPECT_EQ(spelling["field"].String, "short");
  EXPECT_EQ(spelling["spelling_key"].String, "HLADR");
  EXPECT_TRUE(spelling["short_name"].IsNull());
  EXPECT_TRUE(spelling["long_name"].IsNull());
  EXPECT_EQ(spelling["suggestion"].String, "HLA-DR");
  EXPECT_THAT(Numbers(spelling["names"][1]["files"]), ElementsAre(2));
  EXPECT_EQ(spelling["fixes"][0]["from"].String, "HLADR");
  EXPECT_EQ(spelling["fixes"][0]["to"].String, "HLA-DR");
  EXPECT_EQ(spelling["fixes"][0]["reason"].String, "spelling: \"HLADR\" is \"HLA-DR\" in 2 files");
  EXPECT_TRUE(spelling["fixes"][0]["channel"].IsNull());

  const TJsonValue& label = *byKind.at("label");
  EXPECT_EQ(label["field"].String, "long");
  EXPECT_EQ(label["short_name"].String, "PE-A");
  EXPECT_TRUE(label["spelling_key"].IsNull());
  EXPECT_TRUE(label["suggestion"].IsNull());
  EXPECT_TRUE(label["fixes"].Array.empty());

  const TJsonValue& shortName = *byKind.at("short_name");
  EXPECT_EQ(shortName["long_name"].String, "CD4 APC");
  EXPECT_EQ(JsonBytes(shortName["names"][0]["name"]), "CD4");

  const TJsonValue& layout = *byKind.at("layout");
  EXPECT_TRUE(layout["field"].IsNull());
  EXPECT_FALSE(layout["rename_can_fix"].Bool);
  EXPECT_EQ(layout["group"].Number, 2);
  EXPECT_EQ(layout["detail"].String, panel.Differences.back().Detail);
  EXPECT_TRUE(layout["names"].Array.empty());
  EXPECT_THAT(Strings(json["vocabularies"]), testing::SizeIs(testsupport::ShippedVocabulary().Sources().size()));
}

TEST(TPanelJsonTest, NamesAndPathsThatAreNotUtf8ComeBackByteForByte) {
  const std::string latin1Long = "CD3 \xB5M";
  const std::string latin1Path = "/data/r\xE9sultat/a.fcs";
  const std::string controls = std::string("PE\t\"A\"\\\x01", 9);
  TPanelFile file = PanelFile("", latin1Path, {{"FSC-A", "Vorw\xE4rts"}, {"FITC-A", latin1Long}, {controls, "\xC2\xB5"}});
  const TPanel panel = BuildPanel({file, PanelFile("", "b.fcs", {{"FSC-A", ""}, {"FITC-A", "CD3"}, {controls, ""}})});
  const std::string text = PanelJson(panel);
  const TJsonValue json = ParseJson(text);
  const TJsonValue& channels = json["files"][0]["channels"];
  EXPECT_EQ(JsonBytes(json["files"][0]["path"]), latin1Path);
  EXPECT_EQ(json["files"][0]["path"].Type, TJsonValue::TType::Object);
  EXPECT_EQ(JsonBytes(channels[0]["long"]), "Vorw\xE4rts");
  EXPECT_EQ(JsonBytes(channels[1]["long"]), latin1Long);
  EXPECT_EQ(JsonBytes(channels[2]["short"]), controls);
  EXPECT_EQ(channels[2]["long"].Type, TJsonValue::TType::String) << "valid UTF-8 stays a string";
  EXPECT_EQ(channels[2]["long"].String, "\xC2\xB5");
  EXPECT_THAT(text, testing::HasSubstr("\"long\": {\n            \"bytes\": \"CD3 \\u00b5M\"\n          }"));
  bool foundLabel = false;
  for (const TJsonValue& difference : json["differences"].Array) {
    if (difference["kind"].String != "label" || JsonBytes(difference["short_name"]) != "FITC-A") continue;
    foundLabel = true;
    std::vector<std::string> names;
    for (const TJsonValue& name : difference["names"].Array) names.push_back(JsonBytes(name["name"]));
    EXPECT_THAT(names, testing::UnorderedElementsAre(latin1Long, "CD3"));
  }
  EXPECT_TRUE(foundLabel);
}

}  // namespace
