// tolvink-cli fingerprint and verify, run as a user proves to a reviewer that a rename left
// the events alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "batch/journal/journal.h"
#include "fcs/fcs.h"
#include "fcs/save/fingerprint.h"
#include "tests/support/clifolder.h"
#include "tests/support/clirun.h"
#include "tests/support/faultsystem.h"
#include "tests/support/fcsbuilder.h"
#include "tests/support/verifyfixture.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testsupport::PrintedPath;
using testsupport::ReadFileBytes;


const testsupport::TFcsBuilder kTube =
    testsupport::NamedDataset({{"FSC-A", ""}, {"CD8", "CD8 PE"}, {"HLADR", ""}}, 3).Data(testsupport::Pattern(18));

// The program runs in the test's folder, on paths relative to it; a manifest records the
// absolute paths it makes of them, a journal the paths its saves resolved.
class TCliVerifyTest : public testing::Test {
protected:
  void SetUp() override {
    dir_.MakeFolder("exp");
    a_ = dir_.Write("exp/a.fcs", kTube.Build());
    b_ = dir_.Write("exp/b.fcs", testsupport::BuildChain({kTube, testsupport::MinimalDataset(2, 1).Data("wxyz")}));
    exp_ = "exp";
    mapping_ = dir_.Write("map.csv", "short,long,new_short,new_long\r\nHLADR,,HLA-DR,\r\n");
  }

  testsupport::TCliFolder dir_;
  std::string a_, b_, exp_, mapping_;
};

TEST_F(TCliVerifyTest, FingerprintPrintsEachDatasetAndWritesANewManifestOnly) {
  const std::string empty = Sha256Hex("");
  const std::string tube = Sha256Hex(testsupport::Pattern(18));
  const std::string tubeLayout = LayoutFingerprint(*TFCStream(dir_.At(a_)).DataSets[0]);
  const std::string chainLayout = LayoutFingerprint(*TFCStream(dir_.At(b_)).DataSets[1]);
  const std::string expected = a_ + "\t0\t3\t3\t" + tube + "\t" + empty + "\t" + tubeLayout + "\n" +  //
                               b_ + "\t0\t3\t3\t" + tube + "\t" + empty + "\t" + tubeLayout + "\n" +  //
                               b_ + "\t1\t1\t2\t" + Sha256Hex("wxyz") + "\t" + empty + "\t" + chainLayout + "\n";
  const auto result = dir_.Run({"fingerprint", exp_, "--csv", "manifest.csv"});
  EXPECT_EQ(result.ExitStatus, 0) << result.Err;
  EXPECT_EQ(result.Out, expected);
  EXPECT_EQ(result.Err, "Manifest written to manifest.csv\n");
  const std::string manifest = ReadFileBytes(dir_.At("manifest.csv"));
  const std::string a = dir_.Absolute(a_);
  const std::string b = dir_.Absolute(b_);
  EXPECT_EQ(manifest, "\xEF\xBB\xBF" "file,dataset,events,parameters,data_sha256,analysis_sha256,layout_sha256\r\n" +
                          a + ",0,3,3," + tube + "," + empty + "," + tubeLayout + "\r\n" + b + ",0,3,3," + tube + "," +
                          empty + "," + tubeLayout + "\r\n" + b + ",1,1,2," + Sha256Hex("wxyz") + "," + empty + "," +
                          chainLayout + "\r\n");

  // A manifest already there is never replaced, and nothing is read for it.
  const auto again = dir_.Run({"fingerprint", exp_, "--csv", "manifest.csv"});
  EXPECT_EQ(again.ExitStatus, 1);
  EXPECT_EQ(again.Out, "");
  EXPECT_EQ(again.Err, "Error : manifest.csv exists already; name another file\n");
  EXPECT_EQ(ReadFileBytes(dir_.At("manifest.csv")), manifest);

  const std::string bad = dir_.Write("exp/notes.fcs", "not FCS at all");
  // A folder search passes over files that are no FCS files; one named is listed as failed.
  const auto failed = dir_.Run({"fingerprint", exp_, bad});
  EXPECT_EQ(failed.ExitStatus, 1);
  EXPECT_EQ(failed.Out, expected + bad + ": Error : File " + bad + " does not look like FCS file!\n");

  EXPECT_EQ(dir_.Run({"fingerprint"}).ExitStatus, 2);
}

TEST_F(TCliVerifyTest, ARenamedCopyUnderOutHasTheOriginalsEventsAndOnlyNameDifferences) {
  const auto applied = dir_.Run({"apply", mapping_, a_, "--out", "out"});
  ASSERT_EQ(applied.ExitStatus, 0) << applied.Err;
  const std::string copy = "out/a.fcs";
  EXPECT_EQ(ReadFileBytes(dir_.At(a_)), kTube.Build());
  const auto original = dir_.Run({"fingerprint", a_});
  const auto renamed = dir_.Run({"fingerprint", copy});
  EXPECT_EQ(renamed.Out.substr(copy.size()), original.Out.substr(a_.size()));

  const auto verified = dir_.Run({"verify", a_, copy});
  EXPECT_EQ(verified.ExitStatus, 0) << verified.Err;
  EXPECT_EQ(verified.Out, copy + ": Verified: events unchanged (" + Sha256Hex(testsupport::Pattern(18)).substr(0, 12) +
                              "), 1 keyword differs (1 name)\n  $P3N (name): \"HLADR\" -> \"HLA-DR\"\n");

  const auto other = dir_.Run({"verify", a_, b_});
  EXPECT_EQ(other.ExitStatus, 1);
  EXPECT_THAT(other.Out, StartsWith(b_ + ": Differs: events differ: 2 datasets, the original has 1, "));
}

// fingerprint and verify read through the run's system: a read error of the events is the
// file's error, with the system's reason, and the run fails.
TEST_F(TCliVerifyTest, AReadErrorOfTheEventsIsTheFilesErrorWithTheSystemsReason) {
  const std::string copy = dir_.Write("copy.fcs", kTube.Build());
  const std::string reason = SystemMessage("Cannot read", a_, std::make_error_code(std::errc::io_error));
  struct TCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Out;
  };
  const std::vector<TCase> cases = {
      {"fingerprint", {"fingerprint", a_}, a_ + ": Error : " + reason + "\n"},
      {"verify a copy", {"verify", copy, a_}, a_ + ": Error : " + reason + "\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testsupport::TFaultSystem faults;
    faults.FailReads(a_, testsupport::DataStartOf(dir_.At(a_)), std::errc::io_error);
    TCliSettings settings;
    settings.System = &faults;
    const auto result = dir_.RunInProcess(c.Arguments, settings);
    EXPECT_EQ(result.ExitStatus, 1) << result.Err;
    EXPECT_EQ(result.Out, c.Out);
  }
}

TEST_F(TCliVerifyTest, AJournalVerifiesUntilAFileChangesAfterTheRun) {
  const std::string journal = "journal.csv";
  const auto applied = dir_.Run({"apply", mapping_, exp_, "--journal", journal});
  ASSERT_EQ(applied.ExitStatus, 0) << applied.Err;
  const std::string print = Sha256Hex(testsupport::Pattern(18)).substr(0, 12);
  const auto verified = dir_.Run({"verify", journal});
  EXPECT_EQ(verified.ExitStatus, 0) << verified.Err;
  // The files as the journal names them.
  const std::string a = PrintedPath(dir_.Resolved(a_));
  const std::string b = PrintedPath(dir_.Resolved(b_));
  EXPECT_EQ(verified.Out, a + ": Verified: events unchanged (" + print + "), names as journalled\n" + b +
                              ": Verified: events unchanged (" + print + "), names as journalled\n2 verified\n");

  {
    std::fstream file(dir_.At(a_), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(TFCStream(dir_.At(a_)).DataSets[0]->DataStart());
    file.put('\x7F');
  }
  const auto changed = dir_.Run({"verify", journal});
  EXPECT_EQ(changed.ExitStatus, 1);
  EXPECT_EQ(changed.Out, a + ": Differs: events changed since: the DATA of dataset 0 is not the journal's, names as "
                              "journalled\n" + b + ": Verified: events unchanged (" + print +
                              "), names as journalled\n1 verified, 1 differs\n");

  const auto notJournal = dir_.Run({"verify", mapping_});
  EXPECT_EQ(notJournal.ExitStatus, 1);
  EXPECT_THAT(notJournal.Err, StartsWith("Error : " + mapping_ + " is no journal: "));
}

TEST_F(TCliVerifyTest, AManifestFindsFilesThatMovedAndSaysWhatIsMissing) {
  ASSERT_EQ(dir_.Run({"fingerprint", exp_, "--csv", "manifest.csv"}).ExitStatus, 0);
  dir_.MakeFolder("archive");
  const std::string moved = "archive/tube a.fcs";
  fs::rename(dir_.At(a_), dir_.At(moved));
  ASSERT_EQ(dir_.Run({"apply", mapping_, moved, b_, "--journal", "j.csv"}).ExitStatus, 0);

  const auto verified = dir_.Run({"verify", "--manifest", "manifest.csv", "archive", exp_});
  EXPECT_EQ(verified.ExitStatus, 0) << verified.Err;
  EXPECT_THAT(verified.Out, StartsWith(moved + ": Verified: events as in the manifest ("));
  // The manifest's own path of a file that moved.
  EXPECT_THAT(verified.Out, HasSubstr(", line 2), listed there as " + PrintedPath(dir_.Absolute(a_)) + "\n" + b_ +
                                      ": Verified: events as in the manifest ("));
  EXPECT_THAT(verified.Out, testing::EndsWith("\n2 verified\n"));

  fs::remove(dir_.At(b_));
  const auto missing = dir_.Run({"verify", "--manifest", "manifest.csv", "archive"});
  EXPECT_EQ(missing.ExitStatus, 1);
  EXPECT_THAT(missing.Out,
              HasSubstr("\n" + PrintedPath(dir_.Absolute(b_)) + ": No file: no file given has its events (line 3, "));
  EXPECT_THAT(missing.Out, testing::EndsWith("\n1 verified, 1 no file\n"));
}

// $BYTEORD turned around in place: every DATA byte is the same, every decoded value is not.
// Both the journal of the run and the manifest made before it name the file.
TEST_F(TCliVerifyTest, AByteOrderEditedAfterTheRunIsNamedByTheJournalAndTheManifest) {
  ASSERT_EQ(dir_.Run({"fingerprint", a_, "--csv", "manifest.csv"}).ExitStatus, 0);
  const std::string journal = "journal.csv";
  ASSERT_EQ(dir_.Run({"apply", mapping_, a_, "--journal", journal}).ExitStatus, 0);
  EXPECT_THAT(ReadFileBytes(dir_.At(journal)),
              StartsWith("tolvink-journal," + std::to_string(kWorkspaceBytesJournalVersion) + "\r\n"));
  ASSERT_EQ(dir_.Run({"verify", journal}).ExitStatus, 0);
  ASSERT_EQ(dir_.Run({"verify", "--manifest", "manifest.csv", a_}).ExitStatus, 0);
  testsupport::ReplaceInFile(dir_.At(a_), "1,2,3,4", "4,3,2,1");
  EXPECT_EQ(TFCStream(dir_.At(a_)).DataSets[0]->Text->GetValue("$BYTEORD"), "4,3,2,1");

  const std::string layout =
      "the keywords that decide how the DATA of dataset 0 decodes ($DATATYPE, $MODE, $BYTEORD, $PAR, $TOT, $TIMESTEP, "
      "$PnB, $PnR, $PnE, $PnDATATYPE) are not ";
  const auto byJournal = dir_.Run({"verify", journal});
  EXPECT_EQ(byJournal.ExitStatus, 1);
  EXPECT_EQ(byJournal.Out, PrintedPath(dir_.Resolved(a_)) + ": Differs: layout changed since: " + layout + "the journal's, names as journalled\n"
                                "0 verified, 1 differs\n");
  const auto byManifest = dir_.Run({"verify", "--manifest", "manifest.csv", a_});
  EXPECT_EQ(byManifest.ExitStatus, 1);
  EXPECT_EQ(byManifest.Out, a_ + ": Differs: layout changed since the manifest (line 2): " + layout +
                                "the manifest's\n0 verified, 1 differs\n");
}

// A manifest from before the layout_sha256 column still verifies the DATA bytes, and says
// that the layout was not recorded.
TEST_F(TCliVerifyTest, AManifestWithoutTheLayoutColumnStillVerifies) {
  const std::string tube = Sha256Hex(testsupport::Pattern(18));
  const std::string manifest = dir_.Write("old.csv", "\xEF\xBB\xBF" "file,dataset,events,parameters,data_sha256,"
                                                     "analysis_sha256\r\n" + dir_.Absolute(a_) + ",0,3,3," + tube + "," +
                                                     Sha256Hex("") + "\r\n");
  const auto verified = dir_.Run({"verify", "--manifest", manifest, a_});
  EXPECT_EQ(verified.ExitStatus, 0) << verified.Err;
  EXPECT_EQ(verified.Out, a_ + ": Verified: events as in the manifest (" + tube.substr(0, 12) +
                              ", line 2), layout not recorded (the manifest has no layout_sha256 column)\n1 verified\n");
}

TEST_F(TCliVerifyTest, WrongUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"verify"},
      {"verify", a_, b_, mapping_},
      {"verify", "--manifest", mapping_},
      {"verify", "--manifest"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.size());
    const auto result = dir_.Run(arguments);
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_THAT(result.Err, StartsWith("tolvink-cli: "));
  }
}

}  // namespace
