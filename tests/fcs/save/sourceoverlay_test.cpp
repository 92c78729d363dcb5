// The overlay of a save: bytes written in place of a supplemental TEXT's own, so that a copy
// never carries them, while every other byte and every fingerprint stays the source's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fcs/fcs.h"
#include "fcs/os/file.h"
#include "fcs/save/fingerprint.h"
#include "fcs/save/savetransaction.h"
#include "tests/support/fcsbuilder.h"

namespace {

namespace fs = std::filesystem;
using testing::StrEq;
using testing::ThrowsMessage;
using testsupport::BuildChain;
using testsupport::MinimalDataset;
using testsupport::ReadFileBytes;
using testsupport::TTempDir;

// The file offsets of dataset k's supplemental TEXT, as its keywords name them.
TStartStop STextOf(const std::string& path, size_t k) {
  const TFCStream stream(path);
  const TDataSet& dataSet = *stream.DataSets.at(k);
  return {dataSet.Base + StrToInt64(Trim(dataSet.Text->GetValue("$BEGINSTEXT"))),
          dataSet.Base + StrToInt64(Trim(dataSet.Text->GetValue("$ENDSTEXT")))};
}

std::string BytesAt(const std::string& bytes, const TStartStop& extent) {
  return bytes.substr(static_cast<size_t>(extent.Start), static_cast<size_t>(extent.Stop - extent.Start + 1));
}

// A copy of source at destination with dataset 0's $P1N renamed (its TEXT grows, so every
// segment after it moves) and the overlays given as (offset, bytes).
std::vector<TDataFingerprint> WriteCopy(const std::string& source, const std::string& destination,
                                        const std::vector<std::pair<int64_t, std::string>>& overlays) {
  TSaveOptions options;
  options.Fingerprint = true;
  options.FollowSpillReferences = false;
  TSaveTransaction save(source, destination, options);
  EXPECT_TRUE(save.Opened());
  save.DataSet(0).Text->SetValue("$P1N", "a much longer name than before");
  for (const auto& [offset, bytes] : overlays) save.OverlaySource(offset, bytes);
  save.Write();
  save.Commit();
  return save.Fingerprints();
}

// Each dataset's overlaid supplemental TEXT reads back with the bytes given, wherever the
// longer TEXT moved it; the copy is otherwise the copy written without overlays, byte for
// byte, and its fingerprints are the source's.
TEST(TSourceOverlayTest, TheCopyHoldsTheOverlaidBytesAndIsOtherwiseTheSame) {
  TTempDir dir;
  const std::string source = dir.Write(
      "a.fcs", BuildChain({MinimalDataset(2, 2).Data("ABCDEFGH").Analysis("analysis").SText("/SRC/Jane Doe/NOTE/x/"),
                           MinimalDataset(1, 2).Data("WXYZ").SText("/OP/Dr Who/")}));
  const TStartStop first = STextOf(source, 0);
  const TStartStop second = STextOf(source, 1);
  const std::string plain = (dir.Path() / "plain.fcs").string();
  const std::string overlaid = (dir.Path() / "overlaid.fcs").string();
  const std::vector<TDataFingerprint> plainPrints = WriteCopy(source, plain, {});
  // "Jane Doe" begins 5 bytes into the first; the second is rewritten whole.
  const std::vector<TDataFingerprint> prints =
      WriteCopy(source, overlaid, {{second.Start, "/OP/ID-ABCD"}, {first.Start + 5, "ID-ABCDE"}});

  EXPECT_EQ(BytesAt(ReadFileBytes(overlaid), STextOf(overlaid, 0)), "/SRC/ID-ABCDE/NOTE/x/");
  EXPECT_EQ(BytesAt(ReadFileBytes(overlaid), STextOf(overlaid, 1)), "/OP/ID-ABCD");
  EXPECT_GT(STextOf(overlaid, 0).Start, first.Start);
  std::string expected = ReadFileBytes(plain);
  const TStartStop movedFirst = STextOf(plain, 0);
  const TStartStop movedSecond = STextOf(plain, 1);
  expected.replace(static_cast<size_t>(movedFirst.Start + 5), 8, "ID-ABCDE");
  expected.replace(static_cast<size_t>(movedSecond.Start), 11, "/OP/ID-ABCD");
  EXPECT_EQ(ReadFileBytes(overlaid), expected);
  EXPECT_EQ(prints, plainPrints);
  EXPECT_EQ(prints, ReadFingerprints(TFCStream(source)));
  EXPECT_NE(ReadFileBytes(source).find("Jane Doe"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(overlaid).find("Jane Doe"), std::string::npos);
}

// Bytes that are not a supplemental TEXT's alone are refused before anything is written:
// an overlay there would change the events, a TEXT or a HEADER.
TEST(TSourceOverlayTest, BytesOutsideASupplementalTextOfTheirOwnAreRefused) {
  TTempDir dir;
  const std::string apart = dir.Write("apart.fcs", MinimalDataset(1, 2).Data("ABCD").Analysis("an").SText("/K/value/").Build());
  const TStartStop sText = STextOf(apart, 0);
  const TFCStream opened(apart);
  const int64_t dataStart = opened.DataSets[0]->Header->Items[THeader::kData].Start;
  const int64_t analysisStart = opened.DataSets[0]->Header->Items[THeader::kAnalysis].Start;
  // $BEGINSTEXT/$ENDSTEXT naming the DATA, and naming bytes of the primary TEXT.
  testsupport::TFcsBuilder onData = MinimalDataset(1, 2).Data("ABCD").Key("$BEGINSTEXT", "000").Key("$ENDSTEXT", "000");
  const int64_t onDataStart = static_cast<int64_t>(onData.Build().size()) - 4;
  onData.Set("$BEGINSTEXT", std::to_string(onDataStart)).Set("$ENDSTEXT", std::to_string(onDataStart + 3));
  const std::string onDataPath = dir.Write("ondata.fcs", onData.Build());
  ASSERT_EQ(static_cast<int64_t>(ReadFileBytes(onDataPath).size()) - 4, onDataStart);
  const std::string inText =
      dir.Write("intext.fcs", MinimalDataset(1, 2).Data("ABCD").Key("$BEGINSTEXT", "60").Key("$ENDSTEXT", "70").Build());

  const std::string refusal = ": they lie in no supplemental TEXT apart from the HEADERs, TEXTs, DATA and ANALYSIS of its datasets";
  struct TCase {
    std::string Name;
    std::string Path;
    int64_t Offset;
    std::string Bytes;
  };
  const std::vector<TCase> cases = {
      {"in the DATA", apart, dataStart, "xy"},
      {"in the ANALYSIS", apart, analysisStart, "x"},
      {"in the primary TEXT", apart, 60, "x"},
      {"in the HEADER", apart, 0, "x"},
      {"running past the supplemental TEXT", apart, sText.Stop, "xy"},
      {"past the end of the file", apart, sText.Stop + 1, "x"},
      {"before the file", apart, -1, "x"},
      {"a supplemental TEXT that names the DATA", onDataPath, onDataStart, "x"},
      {"a supplemental TEXT inside the primary TEXT", inText, 62, "x"},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    const std::string destination = (dir.Path() / "copy.fcs").string();
    const TSaveOptions options;
    TSaveTransaction save(row.Path, destination, options);
    ASSERT_TRUE(save.Opened());
    const std::string range = "the bytes " + std::to_string(row.Offset) + "-" +
                              std::to_string(row.Offset + static_cast<int64_t>(row.Bytes.size()) - 1);
    EXPECT_THAT([&] { save.OverlaySource(row.Offset, row.Bytes); },
                ThrowsMessage<EFCSError>(StrEq("Cannot overlay " + range + " of " + row.Path + refusal)));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_FALSE(fs::exists(TempFileName(destination)));
  }
}

// An overlay is one choice per byte, made before the write, and never where the original
// is kept to be put back: the restoration would take the overlaid bytes for the source's.
TEST(TSourceOverlayTest, OverlappingLateAndRestorableOverlaysAreRefused) {
  TTempDir dir;
  const std::string source = dir.Write("a.fcs", MinimalDataset(1, 2).Data("ABCD").SText("/K/value/").Build());
  const TStartStop sText = STextOf(source, 0);
  const std::string destination = (dir.Path() / "copy.fcs").string();
  const std::string at = " of " + source;
  {
    const TSaveOptions options;
    TSaveTransaction save(source, destination, options);
    save.OverlaySource(sText.Start + 3, "VALUE");
    EXPECT_THAT([&] { save.OverlaySource(sText.Start + 7, "EE"); },
                ThrowsMessage<EFCSError>(StrEq("Cannot overlay the bytes " + std::to_string(sText.Start + 7) + "-" +
                                               std::to_string(sText.Start + 8) + at +
                                               ": they overlap bytes overlaid already")));
    save.OverlaySource(sText.Start + 1, "k");
    save.Write();
    EXPECT_THAT([&] { save.OverlaySource(sText.Start, "/"); },
                ThrowsMessage<EFCSError>(StrEq("Cannot overlay the bytes " + std::to_string(sText.Start) + "-" +
                                               std::to_string(sText.Start) + at + ": the new file is written already")));
    save.Commit();
  }
  EXPECT_EQ(BytesAt(ReadFileBytes(destination), STextOf(destination, 0)), "/k/VALUE/");
  TSaveOptions keeping;
  keeping.KeepOriginal = true;
  TSaveTransaction save(source, (dir.Path() / "kept.fcs").string(), keeping);
  EXPECT_THAT([&] { save.OverlaySource(sText.Start + 3, "VALUE"); },
              ThrowsMessage<EFCSError>(StrEq("Cannot overlay the bytes " + std::to_string(sText.Start + 3) + "-" +
                                             std::to_string(sText.Start + 7) + at +
                                             " in a save that keeps the original to put back")));
}

}  // namespace
