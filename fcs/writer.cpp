// The FCS writer: SaveAs and WriteTo, each dataset through TDataSetWriter (the layout is
// described in writer.h).
#include "fcs/writer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "fcs/dataset.h"
#include "fcs/datasetwriter.h"
#include "fcs/errors.h"
#include "fcs/header.h"
#include "fcs/startstop.h"
#include "fcs/text.h"
#include "numeric/common.h"

TFingerprintExtents FingerprintExtents(const TDataSet& dataSet) {
  if (!dataSet.Header || !dataSet.Text) return {};
  const int64_t base = dataSet.Base;
  // Offsets from the base, clipped to the file's last byte as the writer clips what it copies.
  const auto clip = [&](std::optional<TStartStop> extent) -> std::optional<TStartStop> {
    if (!extent) return std::nullopt;
    const TStartStop absolute{base + extent->Start, std::min(base + extent->Stop, dataSet.FileSize - 1)};
    if (absolute.Start > absolute.Stop) return std::nullopt;
    return absolute;
  };
  const auto named = [&](int32_t item, std::string_view beginKey, std::string_view endKey) -> std::optional<TStartStop> {
    const TStartStop& extent = dataSet.Header->Items[static_cast<size_t>(item)];
    if (extent.Start > 0) return extent;
    const TPairReading reading = ReadPair(*dataSet.Text, beginKey, endKey);
    if (reading.State == TPairState::Valid) return reading.Extent;
    return std::nullopt;
  };
  // Without bytes to decode, the named DATA is what the file holds.
  std::optional<TStartStop> data = dataSet.DecodedDataExtent();
  if (!data) data = named(THeader::kData, "$BEGINDATA", "$ENDDATA");
  return {clip(data), clip(named(THeader::kAnalysis, "$BEGINANALYSIS", "$ENDANALYSIS"))};
}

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

}  // namespace

void TDataSet::WriteTo(TFile& dest, TSaveCursor& cursor, bool lastDataSet) const {
  WriterOf(*this, lastDataSet).Write(dest, cursor);
}

void TDataSet::CheckWriteTo(TSaveCursor& cursor, bool lastDataSet) const { WriterOf(*this, lastDataSet).Check(cursor); }

const TFile& TFCStream::SourceToWrite(const std::string& fileName) const {
  if (Failed) throw EFCSError("Cannot save " + FileName + ": it is not an FCS file");
  const TFile& source = OpenFile();
  if (source.IsSameFileAs(fileName)) {
    throw EFCSError("Cannot save to " + fileName + ": it is the file being read");
  }
  // The walk ends early only when a dataset it reached could not be read; writing the
  // chain without it would lose that dataset.
  if (const int64_t next = DataSets.back()->OffsetToNextDataset(); next > 0) {
    throw EFCSError("Cannot save " + FileName + ": the dataset that $NEXTDATA " + std::to_string(next) +
                    " of the dataset at offset " + std::to_string(DataSets.back()->Base) +
                    " points to could not be read, and saving would drop it");
  }
  return source;
}

void TFCStream::CheckWriteDataSets(const std::string& fileName) const {
  CheckCreatable(fileName, SourceToWrite(fileName).System());
  TSaveCursor cursor;
  for (size_t k = 0; k < DataSets.size(); ++k) DataSets[k]->CheckWriteTo(cursor, k + 1 == DataSets.size());
}

std::unique_ptr<TFile> TFCStream::WriteDataSets(const std::string& fileName, std::vector<TDataFingerprint>* fingerprints) {
  const TFile& source = SourceToWrite(fileName);
  std::unique_ptr<TFile> out = TFile::CreateLike(fileName, source);
  try {
    TSaveCursor cursor;
    cursor.Fingerprints = fingerprints;
    for (size_t k = 0; k < DataSets.size(); ++k) DataSets[k]->WriteTo(*out, cursor, k + 1 == DataSets.size());
  } catch (...) {
    out.reset();
    RemoveFileQuietly(fileName, source.System());
    throw;
  }
  return out;
}

void TFCStream::SaveAs(const std::string& fileName) {
  if (Failed) return;
  std::unique_ptr<TFile> out = WriteDataSets(fileName, nullptr);
  try {
    out->Sync();
    out->Close();
  } catch (...) {
    TSystem& system = out->System();
    out.reset();
    RemoveFileQuietly(fileName, system);
    throw;
  }
}
