// The FCS writer: SaveAs, each dataset through TDataSetWriter (the layout is described in
// writer.h).
#include "fcs/save/writer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "fcs/base/errors.h"
#include "fcs/model/dataset.h"
#include "fcs/model/header.h"
#include "fcs/model/startstop.h"
#include "fcs/model/text.h"
#include "fcs/save/datasetwriter.h"
#include "numeric/common.h"

namespace {

// The writer of one dataset of a save, its layout settled.
TDataSetWriter WriterOf(const TDataSet& dataSet, bool lastDataSet) {
  if (!dataSet.Header || !dataSet.Text) {
    throw EFCSError("Cannot save the dataset at offset " + std::to_string(dataSet.Base) + ": it is not FCS");
  }
  if (!dataSet.Stream->FileStream) {
    throw EFCSError("Cannot read " + dataSet.Stream->FileName + ": the file was closed after its events were loaded");
  }
  return TDataSetWriter(dataSet, *dataSet.Stream->FileStream, lastDataSet);
}

// The open source file of stream, for a save to fileName; throws for a stream that cannot be
// saved.
const TFile& SourceToWrite(const TFCStream& stream, const std::string& fileName) {
  if (stream.Failed) throw EFCSError("Cannot save " + stream.FileName + ": it is not an FCS file");
  const TFile& source = stream.OpenFile();
  if (source.IsSameFileAs(fileName)) {
    throw EFCSError("Cannot save to " + fileName + ": it is the file being read");
  }
  // The walk ends early only when a dataset it reached could not be read; writing the
  // chain without it would lose that dataset.
  const TDataSet& last = *stream.DataSets.back();
  if (const int64_t next = last.OffsetToNextDataset(); next > 0) {
    throw EFCSError("Cannot save " + stream.FileName + ": the dataset that $NEXTDATA " + std::to_string(next) +
                    " of the dataset at offset " + std::to_string(last.Base) +
                    " points to could not be read, and saving would drop it");
  }
  return source;
}

}  // namespace

void CheckWriteDataSets(const TFCStream& stream, const std::string& fileName) {
  CheckCreatable(fileName, SourceToWrite(stream, fileName).System());
  TSaveCursor cursor;
  const auto& dataSets = stream.DataSets;
  for (size_t k = 0; k < dataSets.size(); ++k) WriterOf(*dataSets[k], k + 1 == dataSets.size()).Check(cursor);
}

std::unique_ptr<TFile> WriteDataSets(const TFCStream& stream, const std::string& fileName,
                                     std::vector<TDataFingerprint>* fingerprints,
                                     const std::vector<TSourceOverlay>& overlays) {
  const TFile& source = SourceToWrite(stream, fileName);
  std::unique_ptr<TFile> out = TFile::CreateLike(fileName, source);
  try {
    TSaveCursor cursor;
    cursor.Fingerprints = fingerprints;
    cursor.Overlays = &overlays;
    const auto& dataSets = stream.DataSets;
    for (size_t k = 0; k < dataSets.size(); ++k) WriterOf(*dataSets[k], k + 1 == dataSets.size()).Write(*out, cursor);
  } catch (...) {
    out.reset();
    RemoveLeftoverAndRethrow(fileName, source.System());
  }
  return out;
}

void SaveAs(const TFCStream& stream, const std::string& fileName) {
  if (stream.Failed) return;
  std::unique_ptr<TFile> out = WriteDataSets(stream, fileName, nullptr);
  try {
    out->Sync();
    out->Close();
  } catch (...) {
    TSystem& system = out->System();
    out.reset();
    RemoveLeftoverAndRethrow(fileName, system);
  }
}
