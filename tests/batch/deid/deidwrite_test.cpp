// The de-identification writer: copies under the output folder with the plan's edits in
// every dataset and supplemental TEXT, DATA and fingerprints as the originals', a manifest
// and a report that name the copies below the folder, a key file for the owner alone, and
// a final check that takes everything back when a removed value is left.
#include "batch/deid/deidwrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/run/fileprints.h"
#include "batch/run/manifest.h"
#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "fcs/fcs.h"
#include "fcs/os/file.h"
#include "fcs/os/utf8path.h"
#include "tests/support/clirun.h"
#include "tests/support/corpus.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/platformpath.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::BuildChain;
using testsupport::MinimalDataset;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

// Every file under folder, '/' between folders, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(folder)) return tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    tree[name + (entry.is_directory() ? "/" : "")] = entry.is_directory() ? "" : ReadFileBytes(entry.path().string());
  }
  return tree;
}

TStartStop STextOf(const std::string& path, size_t k) {
  const TFCStream stream(path);
  const TDataSet& dataSet = *stream.DataSets.at(k);
  return {dataSet.Base + StrToInt64(Trim(dataSet.Text->GetValue("$BEGINSTEXT"))),
          dataSet.Base + StrToInt64(Trim(dataSet.Text->GetValue("$ENDSTEXT")))};
}

// The edit of keyword in dataset k of path, by its position as the file holds it; no new
// value removes it.
TDeidKeywordEdit Edit(const std::string& path, size_t k, const std::string& keyword, std::optional<std::string> newValue) {
  const TFCStream stream(path);
  const std::vector<std::string>& keys = stream.DataSets.at(k)->Text->Keys();
  const auto found = std::find(keys.begin(), keys.end(), keyword);
  EXPECT_NE(found, keys.end()) << keyword;
  return {static_cast<int32_t>(found - keys.begin()), keyword, !newValue, newValue.value_or("")};
}

// The edit of keyword's value in a supplemental TEXT holding sText at offset start.
TDeidSTextEdit STextEdit(int64_t start, const std::string& sText, const std::string& keyword,
                     std::optional<std::string> newValue, char delimiter = '/') {
  const std::string d(1, delimiter);
  const size_t key = sText.find(d + keyword + d);
  EXPECT_NE(key, std::string::npos) << keyword;
  const size_t value = key + keyword.size() + 2;
  size_t end = value;
  while (end < sText.size() && !(sText[end] == delimiter && (end + 1 == sText.size() || sText[end + 1] != delimiter))) {
    end += sText[end] == delimiter ? 2 : 1;
  }
  return {start + static_cast<int64_t>(value), static_cast<int64_t>(end - value), keyword, !newValue,
          newValue.value_or("")};
}

TDeidDataSet DataSetEdits(int32_t index, std::vector<TDeidKeywordEdit> text) {
  TDeidDataSet dataSet;
  dataSet.Index = index;
  dataSet.Text = std::move(text);
  return dataSet;
}

// A two-dataset file whose datasets both name someone, and a plain one.
struct TStudy {
  TTempDir Dir;
  std::string Chain;
  std::string Plain;
  std::string Out;

  TStudy() {
    fs::create_directories(Dir.Path() / "in" / "plate 1");
    Chain = Dir.Write("in/plate 1/chain.fcs",
                      BuildChain({MinimalDataset(2, 2).Data("ABCDEFGH").Key("PATIENT ID", "Jane Doe").Key("$OP", "Dr Who"),
                                  MinimalDataset(1, 3).Data("abcdef").Key("$SRC", "Boston General")}));
    Plain = Dir.Write("in/plain.fcs", MinimalDataset(1, 1).Data("zz").Key("$CYT", "Aria").Build());
    Out = (Dir.Path() / "out").string();
  }

  TDeidPlan Plan() const {
    TDeidPlan plan;
    plan.Secrets = TPseudonyms(-400);
    TDeidFile chain;
    chain.Path = Chain;
    chain.NewName = "plate 1/chain.fcs";
    chain.DataSets = {DataSetEdits(0, {Edit(Chain, 0, "PATIENT ID", plan.Secrets.Of("Jane Doe")), Edit(Chain, 0, "$OP", {})}),
                      DataSetEdits(1, {Edit(Chain, 1, "$SRC", {})})};
    chain.Report = {"dataset 0: keyword PATIENT ID replaced by a pseudonym (safe-harbor line 7)",
                    "dataset 0: keyword $OP removed (safe-harbor line 3)", "dataset 1: keyword $SRC removed (safe-harbor line 9)"};
    TDeidFile plain;
    plain.Path = Plain;
    plain.NewName = "plain.fcs";
    plan.Files = {chain, plain};
    plan.Removed = {"Jane Doe", "Dr Who", "Boston General"};
    return plan;
  }

  TDeidWriteOptions Options() const {
    TDeidWriteOptions options;
    options.OutFolder = Out;
    return options;
  }
};

// Every dataset of a multi-dataset file gets its edits, the copy lies below the folder under
// its name, its DATA and fingerprints are the original's, and the sources are only read.
TEST(TDeidWriteTest, EveryDatasetIsEditedAndTheEventsAreTheOriginals) {
  const TStudy study;
  const std::string chainBefore = ReadFileBytes(study.Chain);
  const TDeidPlan plan = study.Plan();
  const TDeidWriteResult result = WriteDeidentified(plan, study.Options());
  ASSERT_EQ(result.Error, "");
  ASSERT_TRUE(result.Complete(2, 0));
  // The name below the folder joined to it as the system joins paths.
  const std::string copy = (fs::path(study.Out) / "plate 1/chain.fcs").string();
  EXPECT_EQ(result.Files[0].WrittenTo, copy);
  EXPECT_EQ(ReadFileBytes(study.Chain), chainBefore);

  const TFCStream stream(copy);
  ASSERT_EQ(stream.Count(), 2);
  EXPECT_EQ(stream.DataSets[0]->Text->GetValue("PATIENT ID"), plan.Secrets.Map().at("Jane Doe"));
  EXPECT_EQ(stream.DataSets[0]->Text->KeyIndex("$OP"), -1);
  EXPECT_EQ(stream.DataSets[1]->Text->KeyIndex("$SRC"), -1);
  EXPECT_EQ(stream.DataSets[1]->Text->GetValue("$TOT"), "3");
  EXPECT_EQ(ReadFingerprints(stream), ReadFingerprints(TFCStream(study.Chain)));
  EXPECT_EQ(result.Files[0].Fingerprints, ReadFingerprints(TFCStream(study.Chain)));
  EXPECT_EQ(ReadFileBytes(study.Out + "/plain.fcs"), ReadFileBytes(study.Plain));
  EXPECT_EQ(Tree(study.Out), (std::map<std::string, std::string>{
                                 {"manifest.csv", ReadFileBytes(study.Out + "/manifest.csv")},
                                 {"plain.fcs", ReadFileBytes(study.Plain)},
                                 {"plate 1/", ""},
                                 {"plate 1/chain.fcs", ReadFileBytes(copy)},
                                 {"report.txt", ReadFileBytes(study.Out + "/report.txt")}}));
  EXPECT_EQ(ReadFileBytes(study.Out + "/report.txt"),
            "file plate 1/chain.fcs\n"
            "  dataset 0: keyword PATIENT ID replaced by a pseudonym (safe-harbor line 7)\n"
            "  dataset 0: keyword $OP removed (safe-harbor line 3)\n"
            "  dataset 1: keyword $SRC removed (safe-harbor line 9)\n"
            "file plain.fcs\n"
            "  nothing changed\n");
}

// The manifest names each copy below the folder, one row per dataset, with the original's
// fingerprints, so that verify of the folder against a manifest of the originals passes.
TEST(TDeidWriteTest, TheManifestNamesTheCopiesBelowTheFolderAndVerifiesAgainstTheOriginals) {
  const TStudy study;
  ASSERT_TRUE(WriteDeidentified(study.Plan(), study.Options()).Complete(2, 0));
  const std::vector<TManifestEntry> entries = ReadManifest(study.Out + "/manifest.csv");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Path, "plate 1/chain.fcs");
  EXPECT_EQ(entries[0].DataSets, ReadFilePrint({study.Chain, "chain.fcs", "", {}}).DataSets);
  EXPECT_EQ(entries[1].Path, "plain.fcs");
  EXPECT_EQ(entries[1].DataSets, ReadFilePrint({study.Plain, "plain.fcs", "", {}}).DataSets);
  EXPECT_EQ(ReadFileBytes(study.Out + "/manifest.csv").find(study.Dir.Path().string()), std::string::npos);

  const std::string originals = (study.Dir.Path() / "originals.csv").string();
  ASSERT_EQ(testsupport::RunCli({"fingerprint", (study.Dir.Path() / "in").string(), "--csv", originals}).ExitStatus, 0);
  const testsupport::TCliResult verified = testsupport::RunCli({"verify", study.Out, "--manifest", originals});
  EXPECT_EQ(verified.ExitStatus, 0) << verified.Out << verified.Err;
}

// A supplemental TEXT is rebuilt in its own bytes: the new value in, a removed keyword out,
// blanks to its length; no offset moves and the library reads the new keywords back.
TEST(TDeidWriteTest, ASupplementalTextIsRebuiltInPlaceAndReadsBackWithItsNewValues) {
  const TStudy study;
  const std::string sText = "/NAME/Jane Doe/SITE/Boston General/NOTE/a//b/";
  const std::string path = study.Dir.Write("in/stext.fcs", MinimalDataset(1, 2).Data("ABCD").Key("$CYT", "Aria").SText(sText).Build());
  const TStartStop extent = STextOf(path, 0);
  TDeidPlan plan;
  TDeidFile file;
  file.Path = path;
  file.NewName = "stext.fcs";
  TDeidDataSet dataSet = DataSetEdits(0, {});
  dataSet.STextOffset = extent.Start;
  dataSet.STextLength = extent.Stop - extent.Start + 1;
  dataSet.SText = {STextEdit(extent.Start, sText, "NAME", "ID-ABCDEFGH"), STextEdit(extent.Start, sText, "SITE", {})};
  file.DataSets = {dataSet};
  plan.Files = {file};
  plan.Removed = {"Jane Doe", "Boston General"};
  const TDeidWriteResult result = WriteDeidentified(plan, study.Options());
  ASSERT_TRUE(result.Complete(1, 0)) << result.Error << (result.Files.empty() ? "" : result.Files[0].Message);

  const std::string copy = study.Out + "/stext.fcs";
  const std::string bytes = ReadFileBytes(copy);
  ASSERT_EQ(bytes.size(), ReadFileBytes(path).size());
  EXPECT_EQ(STextOf(copy, 0).Start, extent.Start);
  EXPECT_EQ(STextOf(copy, 0).Stop, extent.Stop);
  const std::string rebuilt = bytes.substr(static_cast<size_t>(extent.Start), sText.size());
  EXPECT_EQ(rebuilt, "/NAME/ID-ABCDEFGH/NOTE/a//b/" + std::string(sText.size() - 28, ' '));
  const TText read(std::as_bytes(std::span(rebuilt)), TText::TKeywordsOnly{});
  EXPECT_THAT(read.Keys(), testing::IsSupersetOf({"NAME", "NOTE"}));
  EXPECT_EQ(read.GetValue("NAME"), "ID-ABCDEFGH");
  EXPECT_EQ(read.GetValue("NOTE"), "a/b");
  EXPECT_EQ(read.KeyIndex("SITE"), -1);
  EXPECT_EQ(ReadFingerprints(TFCStream(copy)), ReadFingerprints(TFCStream(path)));
  // Outside the supplemental TEXT the copy is the original, byte for byte.
  std::string expected = ReadFileBytes(path);
  expected.replace(static_cast<size_t>(extent.Start), sText.size(), rebuilt);
  EXPECT_EQ(bytes, expected);
}

// A real instrument's supplemental TEXT, apart from its TEXT: a value rewritten and a
// keyword removed in place; the copy is the plain copy the writer makes but for those
// bytes, its events the original's.
TEST(TDeidWriteTest, ARealSupplementalTextIsRebuiltInPlace) {
  TOLVINK_NEEDS_CORPUS();
  // Its spillover table does not read; that is not what is tested here.
  const testsupport::TNoticeCollector notices;
  const std::string path = testsupport::CorpusFile("miltenyi-macsquant-fcs3.1-float-le-stext-spillover.fcs");
  const TStudy study;
  const TStartStop extent = STextOf(path, 0);
  const std::string sText = ReadFileBytes(path).substr(static_cast<size_t>(extent.Start),
                                                       static_cast<size_t>(extent.Stop - extent.Start + 1));
  ASSERT_TRUE(sText.starts_with("/@MB_P1_BASE/"));
  const TText before(std::as_bytes(std::span(sText)), TText::TKeywordsOnly{});
  const std::string base = before.GetValue("@MB_P1_BASE");

  TDeidPlan plan;
  TDeidFile plain;
  plain.Path = path;
  plain.NewName = "plain.fcs";
  TDeidFile edited = plain;
  edited.NewName = "edited.fcs";
  TDeidDataSet dataSet = DataSetEdits(0, {});
  dataSet.STextOffset = extent.Start;
  dataSet.STextLength = static_cast<int64_t>(sText.size());
  dataSet.SText = {STextEdit(extent.Start, sText, "@MB_P1_BASE", std::string(base.size(), 'x')),
                   STextEdit(extent.Start, sText, "@MB_P1_USERNAME", {})};
  edited.DataSets = {dataSet};
  plan.Files = {plain, edited};
  const TDeidWriteResult result = WriteDeidentified(plan, study.Options());
  ASSERT_TRUE(result.Complete(2, 0)) << result.Error << (result.Files.size() > 1 ? result.Files[1].Message : "");

  const std::string copy = study.Out + "/edited.fcs";
  const std::string bytes = ReadFileBytes(copy);
  EXPECT_EQ(STextOf(copy, 0).Start, extent.Start);
  const std::string rebuilt = bytes.substr(static_cast<size_t>(extent.Start), sText.size());
  const TText after(std::as_bytes(std::span(rebuilt)), TText::TKeywordsOnly{});
  EXPECT_EQ(after.GetValue("@MB_P1_BASE"), std::string(base.size(), 'x'));
  EXPECT_EQ(after.KeyIndex("@MB_P1_USERNAME"), -1);
  EXPECT_EQ(after.GetValue("@MB_P2_BASE"), before.GetValue("@MB_P2_BASE"));
  std::string expected = ReadFileBytes(study.Out + "/plain.fcs");
  expected.replace(static_cast<size_t>(extent.Start), sText.size(), rebuilt);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(ReadFingerprints(TFCStream(copy)), ReadFingerprints(TFCStream(path)));
}

// A supplemental TEXT that its new values would lengthen fails its file alone: nothing of
// it is written, the other files are, and the manifest lists only those.
TEST(TDeidWriteTest, ASupplementalTextThatWouldGrowFailsItsFileAndTheRunGoesOn) {
  const TStudy study;
  const std::string sText = "/NAME/Jo/";
  const std::string path = study.Dir.Write("in/short.fcs", MinimalDataset(1, 2).Data("ABCD").SText(sText).Build());
  const TStartStop extent = STextOf(path, 0);
  TDeidPlan plan = study.Plan();
  TDeidFile file;
  file.Path = path;
  file.NewName = "short.fcs";
  TDeidDataSet dataSet = DataSetEdits(0, {});
  dataSet.STextOffset = extent.Start;
  dataSet.STextLength = static_cast<int64_t>(sText.size());
  dataSet.SText = {STextEdit(extent.Start, sText, "NAME", "ID-ABCDEFGH")};
  file.DataSets = {dataSet};
  plan.Files.insert(plan.Files.begin() + 1, file);
  const TDeidWriteResult result = WriteDeidentified(plan, study.Options());
  EXPECT_EQ(result.Error, "");
  ASSERT_EQ(result.Files.size(), 3u);
  EXPECT_TRUE(result.Files[0].IsSaved());
  EXPECT_EQ(result.Files[1].Outcome, TFileOutcome::Failed);
  EXPECT_EQ(result.Files[1].Message, "Cannot de-identify dataset 0 of " + path +
                                         ": its supplemental TEXT would grow from 9 to 18 bytes with its new values, "
                                         "and it cannot move");
  EXPECT_TRUE(result.Files[2].IsSaved());
  EXPECT_FALSE(result.Complete(3, 0));
  EXPECT_FALSE(fs::exists(study.Out + "/short.fcs"));
  EXPECT_FALSE(fs::exists(study.Out + "/short.fcs.tmp"));
  std::vector<std::string> listed;
  for (const TManifestEntry& entry : ReadManifest(study.Out + "/manifest.csv")) listed.push_back(entry.Path);
  EXPECT_THAT(listed, ElementsAre("plate 1/chain.fcs", "plain.fcs"));
  EXPECT_THAT(ReadFileBytes(study.Out + "/report.txt"), HasSubstr("file short.fcs: not written\n"));
}

// How a supplemental TEXT is rebuilt: values escaped, keywords removed with their
// delimiters, an unclosed last value closed before the padding, and each edit checked
// against the bytes it names.
TEST(TDeidWriteTest, RebuildSTextEditsTheValuesItsEditsName) {
  struct TCase {
    std::string Name;
    std::string Original;
    std::vector<std::pair<std::string, std::optional<std::string>>> Edits;  // keyword, new value (none: remove)
    std::string Expected;  // "" with Error
    std::string Error;
  };
  const std::string where = "dataset 0 of a.fcs";
  const std::vector<TCase> cases = {
      {"a value replaced", "/A/secret/B/2/", {{"A", "x"}}, "/A/x/B/2/     ", ""},
      {"a delimiter in the new value doubled", "/A/secret/B/2/", {{"A", "a/b"}}, "/A/a//b/B/2/  ", ""},
      {"the first keyword removed", "/A/secret/B/2/", {{"A", std::nullopt}}, "/B/2/         ", ""},
      {"the last keyword removed", "/A/1/B/secret/", {{"B", std::nullopt}}, "/A/1/         ", ""},
      {"a stored doubled delimiter read as one", "/A/x//y/B/2/", {{"A", "z"}}, "/A/z/B/2/   ", ""},
      {"an unclosed last value closed", "/A/1/B/secret", {{"B", "x"}}, "/A/1/B/x/    ", ""},
      {"a value of the same length", "/A/abc/", {{"A", "xyz"}}, "/A/xyz/", ""},
      {"a longer value", "/A/ab/", {{"A", "xyz"}}, "", where + ": its supplemental TEXT would grow from 6 to 7 bytes with its new values, and it cannot move"},
      {"an empty new value", "/A/ab/", {{"A", ""}}, "", where + ": the new value of supplemental TEXT keyword A is empty or begins with the delimiter, and would not read back as it is"},
      {"a new value beginning with the delimiter", "/A/abc/", {{"A", "/x"}}, "", where + ": the new value of supplemental TEXT keyword A is empty or begins with the delimiter, and would not read back as it is"},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TDeidDataSet dataSet;
    dataSet.STextOffset = 1000;
    dataSet.STextLength = static_cast<int64_t>(row.Original.size());
    for (const auto& [keyword, value] : row.Edits) dataSet.SText.push_back(STextEdit(1000, row.Original, keyword, value));
    if (row.Error.empty()) {
      EXPECT_EQ(RebuildSText(row.Original, dataSet, where), row.Expected);
    } else {
      EXPECT_THAT([&] { RebuildSText(row.Original, dataSet, where); },
                  ThrowsMessage<EBatchError>(StrEq("Cannot de-identify " + row.Error)));
    }
  }
  // An edit the bytes do not bear out: at no value, or at another keyword's.
  TDeidDataSet dataSet;
  dataSet.STextOffset = 1000;
  dataSet.SText = {{1003, 2, "A", false, "x"}};
  EXPECT_THAT([&] { RebuildSText("/A/secret/", dataSet, where); },
              ThrowsMessage<EBatchError>(StrEq("Cannot de-identify " + where + ": its supplemental TEXT holds no value at byte 1003")));
  dataSet.SText = {{1003, 6, "B", false, "x"}};
  EXPECT_THAT([&] { RebuildSText("/A/secret/", dataSet, where); },
              ThrowsMessage<EBatchError>(StrEq("Cannot de-identify " + where +
                                               ": the value at byte 1003 of its supplemental TEXT is not that of keyword B")));
}

// A key file refused before anything is written.
struct TKeyRefusal {
  std::string Name;
  std::string Out;
  std::string Key;
  std::string Error;  // "" for the refusal of a key inside the folder
};

// Each row refused with its error, no file written, existing (a file of the user's) and the
// folder "elsewhere" below the study untouched.
void ExpectKeyRefusals(const TStudy& study, const std::vector<TKeyRefusal>& cases, const std::string& existing) {
  for (const TKeyRefusal& row : cases) {
    SCOPED_TRACE(row.Name);
    fs::remove_all(study.Out);
    TDeidWriteOptions refused = study.Options();
    refused.OutFolder = row.Out;
    refused.KeyFile = row.Key;
    const TDeidWriteResult result = WriteDeidentified(study.Plan(), refused);
    EXPECT_EQ(result.Error, row.Error.empty() ? "Cannot write the key file " + row.Key + " inside the output folder " +
                                                    row.Out + ": it would travel with the copies it re-identifies"
                                              : row.Error);
    EXPECT_TRUE(result.Files.empty());
    EXPECT_EQ(ReadFileBytes(existing), "mine");
    EXPECT_FALSE(fs::exists(study.Out));
    EXPECT_TRUE(Tree(study.Dir.Path() / "elsewhere").empty());
  }
}

// The modes the files path names were opened in, as the writer asks the system.
class TOpenModes : public TForwardingSystem {
public:
  TOpenModes() : TForwardingSystem(DefaultSystem()) {}

  TSystemResult<TFileHandle> Open(const std::string& path, TOpenMode mode) override {
    {
      const std::lock_guard lock(mutex_);
      modes_[path].push_back(mode);
    }
    return inner_.Open(path, mode);
  }

  std::vector<TOpenMode> Of(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const auto found = modes_.find(path);
    return found == modes_.end() ? std::vector<TOpenMode>{} : found->second;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<TOpenMode>> modes_;
};

// The key file: the secrets as CSV, readable by its owner alone, never over a file and
// never inside the output folder, however the path reaches it.
TEST(TDeidWriteTest, TheKeyFileIsTheOwnersAloneNeverReplacedAndNeverAmongTheCopies) {
  const TStudy study;
  TDeidPlan plan = study.Plan();
  const std::string quoted = plan.Secrets.Of("Boston, \"General\"");
  TOpenModes modes;
  TDeidWriteOptions options = study.Options();
  options.KeyFile = (study.Dir.Path() / "key.csv").string();
  options.System = &modes;
  ASSERT_TRUE(WriteDeidentified(plan, options).Complete(2, 0));
  // Created for its owner alone: the system gives it an access list of the owner alone on
  // Windows (which the Windows system's tests read back) and 0600 on POSIX.
  ASSERT_THAT(modes.Of(options.KeyFile), testing::Not(testing::IsEmpty()));
  EXPECT_EQ(modes.Of(options.KeyFile).front(), TOpenMode::CreateOwnerOnly);
#ifndef _WIN32
  // Permission bits are POSIX's; Windows has an access list instead.
  struct stat info {};
  ASSERT_EQ(::stat(options.KeyFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(ReadFileBytes(options.KeyFile),
            "\xEF\xBB\xBF" "kind,original,replacement\r\n"
            "date_offset_days,,-400\r\n"
            "pseudonym,\"Boston, \"\"General\"\"\"," + quoted + "\r\n"
            "pseudonym,Jane Doe," + plan.Secrets.Map().at("Jane Doe") + "\r\n"
            "file," + AbsolutePath(study.Chain) + ",plate 1/chain.fcs\r\n"
            "file," + AbsolutePath(study.Plain) + ",plain.fcs\r\n");

  // Refused before anything is written: the output folder is not even made.
  const fs::path root = study.Dir.Path();
  fs::create_directories(root / "elsewhere");
  const std::string existing = study.Dir.Write("existing.csv", "mine");
  const std::vector<TKeyRefusal> cases = {
      {"a file that exists", study.Out, existing,
       "Cannot write the key file " + existing + ": something stands there already, and it is never replaced"},
      {"inside the folder through \"..\"", (root / "elsewhere").string(), (root / "in" / ".." / "elsewhere" / "key.csv").string(), ""},
      {"inside the folder, neither made yet", (root / "elsewhere" / "new").string(),
       (root / "elsewhere" / "new" / "key.csv").string(), ""},
      {"in a folder that does not exist", study.Out, (root / "none" / "key.csv").string(),
       "Cannot write the key file " + (root / "none" / "key.csv").string() + " in " + (root / "none").string() +
           ": No such file or directory"},
  };
  ExpectKeyRefusals(study, cases, existing);
  // Beside an output folder not made yet is outside it.
  TDeidWriteOptions beside = study.Options();
  beside.OutFolder = (root / "elsewhere" / "new" / "out").string();
  beside.KeyFile = (root / "elsewhere" / "key.csv").string();
  EXPECT_TRUE(WriteDeidentified(study.Plan(), beside).Complete(2, 0));
  EXPECT_TRUE(fs::exists(beside.KeyFile));
}

// A link cannot put the key file among the copies: the folders are compared as the system
// resolves them.
TEST(TDeidWriteTest, TheKeyFileIsRefusedInsideTheFolderThroughALink) {
  const TStudy study;
  const fs::path root = study.Dir.Path();
  if (!testsupport::CanMakeSymbolicLinks(root)) {
    GTEST_SKIP() << testsupport::NoSymbolicLinksMessage("the key file reaches the output folder through one");
  }
  fs::create_directories(root / "elsewhere");
  fs::create_symlink(root / "elsewhere", root / "to-elsewhere");
  const std::string existing = study.Dir.Write("existing.csv", "mine");
  const std::vector<TKeyRefusal> cases = {
      {"inside the folder through a link", (root / "elsewhere").string(), (root / "to-elsewhere" / "key.csv").string(), ""},
      {"inside the folder through \"..\" and a link", (root / "elsewhere").string(),
       (root / "elsewhere" / ".." / "to-elsewhere" / "key.csv").string(), ""},
  };
  ExpectKeyRefusals(study, cases, existing);
}

// A removed value left in any byte written (a plan that missed it) is found, named by the
// file it is in, never by itself, and everything the run wrote goes, the key file and the
// folders it made included.
TEST(TDeidWriteTest, ARemovedValueLeftAnywhereTakesBackEverythingTheRunWrote) {
  struct TCase {
    std::string Name;
    std::function<void(TStudy&, TDeidPlan&)> Miss;
    std::string File;
  };
  const std::vector<TCase> cases = {
      {"in a keyword no edit touches",
       [](TStudy&, TDeidPlan& plan) { plan.Files[0].DataSets[1].Text.clear(); }, "plate 1/chain.fcs"},
      {"escaped in a TEXT",
       [](TStudy& study, TDeidPlan& plan) {
         study.Dir.Write("in/plain.fcs", MinimalDataset(1, 1).Data("zz").Key("$COM", "call a/b/c").Build());
         plan.Removed.push_back("call a/b/c");
       },
       "plain.fcs"},
      {"in a supplemental TEXT",
       [](TStudy& study, TDeidPlan&) {
         study.Dir.Write("in/plain.fcs", MinimalDataset(1, 1).Data("zz").SText("/WHO/Jane Doe/").Build());
       },
       "plain.fcs"},
      {"in a workspace",
       [](TStudy& study, TDeidPlan& plan) {
         TDeidWorkspace workspace;
         workspace.Path = study.Dir.Write("in/study.wsp", "<?xml version=\"1.0\"?><Workspace owner=\"Dr Who\"/>");
         workspace.NewName = "study.wsp";
         plan.Workspaces = {workspace};
       },
       "study.wsp"},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TStudy study;
    TDeidPlan plan = study.Plan();
    row.Miss(study, plan);
    TDeidWriteOptions options = study.Options();
    options.OutFolder = study.Out + "/deep/er";
    options.KeyFile = (study.Dir.Path() / "key.csv").string();
    const TDeidWriteResult result = WriteDeidentified(plan, options);
    EXPECT_EQ(result.Error, row.File + " still holds a value the profile removes (a plan that missed it); nothing is kept");
    EXPECT_FALSE(fs::exists(study.Out));
    EXPECT_FALSE(fs::exists(options.KeyFile));
  }
}

// Folders and files named beyond ASCII, on Windows too: the copy written under its name as
// spelt, the manifest, the report and the key file naming it so, and a run taken back
// removing the folders it made under such names.
TEST(TDeidWriteTest, NamesBeyondAsciiAreWrittenAndToldAsSpelt) {
  const TTempDir dir;
  // "Messung é 測定", "Röhre 1/Zelle été.fcs", "Ausgabe é" and "Schlüssel 測.csv", in UTF-8.
  const std::string study = "Messung \xC3\xA9 \xE6\xB8\xAC\xE5\xAE\x9A";
  const std::string newName = "R\xC3\xB6hre 1/Zelle \xC3\xA9t\xC3\xA9.fcs";
  fs::create_directories(dir.Path() / PathFromUtf8(study));
  const std::string source = dir.Write(
      study + "/a.fcs", MinimalDataset(1, 1).Data("zz").Key("$OP", "Dr Who").Key("$SRC", "Boston General").Build());
  TDeidPlan plan;
  TDeidFile file;
  file.Path = source;
  file.NewName = newName;
  file.DataSets = {DataSetEdits(0, {Edit(source, 0, "$OP", {})})};
  plan.Files = {file};
  plan.Removed = {"Dr Who"};
  TDeidWriteOptions options;
  options.OutFolder = Utf8FromPath(dir.Path() / PathFromUtf8("Ausgabe \xC3\xA9"));
  options.KeyFile = Utf8FromPath(dir.Path() / PathFromUtf8("Schl\xC3\xBCssel \xE6\xB8\xAC.csv"));

  const TDeidWriteResult result = WriteDeidentified(plan, options);
  ASSERT_TRUE(result.Complete(1, 0)) << result.Error;
  const std::string copy = Utf8FromPath(PathFromUtf8(options.OutFolder) / PathFromUtf8(newName));
  EXPECT_EQ(result.Files[0].WrittenTo, copy);
  EXPECT_EQ(TFCStream(copy).DataSets[0]->Text->KeyIndex("$OP"), -1);
  const std::vector<TManifestEntry> entries = ReadManifest(options.OutFolder + "/manifest.csv");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Path, newName);
  EXPECT_THAT(ReadFileBytes(options.OutFolder + "/report.txt"), testing::StartsWith("file " + newName + "\n"));
  EXPECT_THAT(ReadFileBytes(options.KeyFile), HasSubstr("file," + AbsolutePath(source) + "," + newName + "\r\n"));

  // A value left that the plan removes: the folders made under those names go too.
  fs::remove_all(PathFromUtf8(options.OutFolder));
  fs::remove(PathFromUtf8(options.KeyFile));
  plan.Removed.push_back("Boston General");
  EXPECT_EQ(WriteDeidentified(plan, options).Error,
            newName + " still holds a value the profile removes (a plan that missed it); nothing is kept");
  EXPECT_FALSE(fs::exists(PathFromUtf8(options.OutFolder)));
  EXPECT_FALSE(fs::exists(PathFromUtf8(options.KeyFile)));
  EXPECT_TRUE(fs::exists(PathFromUtf8(source)));
}

// Ctrl-C between files takes back what was written; a plan with stops writes nothing.
TEST(TDeidWriteTest, AStopOrAPlanThatStopsLeavesNothing) {
  const TStudy study;
  fs::create_directories(study.Out);
  const std::string mine = study.Dir.Write("out/mine.txt", "kept");
  std::atomic<bool> stop = false;
  TDeidWriteOptions options = study.Options();
  options.KeyFile = (study.Dir.Path() / "key.csv").string();
  options.StopRequested = [&] { return stop.load(); };
  size_t reported = 0;
  options.OnFile = [&](size_t index, const TFileResult& result) {
    EXPECT_EQ(index, reported++);
    EXPECT_TRUE(result.IsSaved());
    EXPECT_TRUE(fs::exists(result.WrittenTo));
    stop = true;
  };
  const TDeidWriteResult stopped = WriteDeidentified(study.Plan(), options);
  EXPECT_TRUE(stopped.Stopped);
  EXPECT_EQ(stopped.Error, "");
  EXPECT_EQ(stopped.Files.size(), 1u);
  EXPECT_EQ(reported, 1u);
  EXPECT_EQ(Tree(study.Out), (std::map<std::string, std::string>{{"mine.txt", "kept"}}));
  EXPECT_FALSE(fs::exists(options.KeyFile));

  TDeidPlan stops = study.Plan();
  stops.Stops = {"chain.fcs: dataset 0: ANALYSIS at byte 300 holds a date", "plain.fcs: file name holds digits"};
  const TDeidWriteResult refused = WriteDeidentified(stops, study.Options());
  EXPECT_EQ(refused.Error, "chain.fcs: dataset 0: ANALYSIS at byte 300 holds a date\nplain.fcs: file name holds digits");
  EXPECT_TRUE(refused.Files.empty());
  EXPECT_EQ(Tree(study.Out), (std::map<std::string, std::string>{{"mine.txt", "kept"}}));
}

// Names that would reach outside the folder, clash, or stand there already are refused
// before anything is written.
TEST(TDeidWriteTest, NamesOutsideTheFolderTakenOrTwiceAreRefused) {
  const TStudy study;
  struct TCase {
    std::string Name;
    std::string NewName;
    std::string Error;
  };
  const std::vector<TCase> cases = {
      {"climbing out", "../x.fcs", "Cannot write \"../x.fcs\" under " + study.Out + ": a name there must be a relative path below it, without \"..\""},
      {"absolute", "/tmp/x.fcs", "Cannot write \"/tmp/x.fcs\" under " + study.Out + ": a name there must be a relative path below it, without \"..\""},
      {"the other file's", "plain.fcs", "Cannot write two files as plain.fcs under " + study.Out},
      {"the manifest's", "manifest.csv", "Cannot write two files as manifest.csv under " + study.Out},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    TDeidPlan plan = study.Plan();
    plan.Files[0].NewName = row.NewName;
    EXPECT_EQ(WriteDeidentified(plan, study.Options()).Error, row.Error);
    EXPECT_FALSE(fs::exists(study.Out));
  }
  fs::create_directories(study.Out);
  study.Dir.Write("out/plain.fcs", "mine");
  EXPECT_EQ(WriteDeidentified(study.Plan(), study.Options()).Error,
            AlreadyStandsText((fs::path(study.Out) / "plain.fcs").string()));
  EXPECT_EQ(Tree(study.Out), (std::map<std::string, std::string>{{"plain.fcs", "mine"}}));
}

// Every call that changes the file system failed in turn, once and from then on: the
// sources and everything outside the output folder stay as they were (the key file there
// whole or not at all), no temporary file is left, and the run never reports success.
TEST(TDeidWriteTest, AnyFailingCallIsReportedAndLeavesNothingHalfWritten) {
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent ? "from then on" : "once");
    const size_t runs = testsupport::SweepFaults(std::errc::io_error, persistent, [&](testsupport::TFaultSystem& system, size_t) {
      TStudy study;
      const std::string sText = "/NAME/Jane Doe/SITE/x/";
      const std::string path = study.Dir.Write("in/stext.fcs", MinimalDataset(1, 2).Data("ABCD").SText(sText).Build());
      TDeidPlan plan = study.Plan();
      TDeidFile file;
      file.Path = path;
      file.NewName = "sub/stext.fcs";
      TDeidDataSet dataSet = DataSetEdits(0, {});
      dataSet.STextOffset = STextOf(path, 0).Start;
      dataSet.STextLength = static_cast<int64_t>(sText.size());
      dataSet.SText = {STextEdit(dataSet.STextOffset, sText, "NAME", "ID-ABC")};
      file.DataSets = {dataSet};
      plan.Files.push_back(file);
      TDeidWorkspace workspace;
      workspace.Path = study.Dir.Write("in/study.wsp", "<?xml version=\"1.0\"?><Workspace owner=\"Dr Who\"/>");
      workspace.NewName = "study.wsp";
      const std::string bytes = ReadFileBytes(workspace.Path);
      const int64_t begin = static_cast<int64_t>(bytes.find("Dr Who"));
      workspace.Edits = {{0, 0, begin, begin + 6, '"', 1, "ID-BBB", std::nullopt}};
      plan.Workspaces = {workspace};
      const auto before = Tree(study.Dir.Path() / "in");

      TDeidWriteOptions options = study.Options();
      options.KeyFile = (study.Dir.Path() / "key.csv").string();
      options.System = &system;
      const TDeidWriteResult result = WriteDeidentified(plan, options);

      EXPECT_EQ(Tree(study.Dir.Path() / "in"), before);
      std::set<std::string> outside;
      for (const fs::directory_entry& entry : fs::directory_iterator(study.Dir.Path())) {
        outside.insert(entry.path().filename().string());
      }
      outside.erase("in");
      outside.erase("out");
      const bool keyWritten = outside.erase("key.csv") > 0;
      EXPECT_THAT(outside, testing::IsEmpty());
      for (const auto& [name, content] : Tree(study.Out)) {
        EXPECT_FALSE(name.ends_with(".tmp") && !testsupport::FailedToRemove(system, study.Out + "/" + name)) << name;
      }
      if (system.FailedCalls().empty()) {
        EXPECT_TRUE(result.Complete(3, 1)) << result.Error;
        EXPECT_TRUE(keyWritten);
        return;
      }
      EXPECT_FALSE(result.Complete(3, 1));
      if (!result.Error.empty()) {
        // Undone: what the run made is gone, unless a removal was what failed.
        if (result.Error.find("cannot remove") == std::string::npos &&
            result.Error.find("could not be removed") == std::string::npos) {
          EXPECT_FALSE(fs::exists(study.Out)) << result.Error;
          EXPECT_FALSE(keyWritten) << result.Error;
        }
      } else if (keyWritten) {
        EXPECT_THAT(ReadFileBytes(options.KeyFile), testing::StartsWith("\xEF\xBB\xBF" "kind,original,replacement\r\n"));
      }
    });
    EXPECT_GT(runs, 20u);
  }
}

}  // namespace
