#include "fuzz/fuzztargets.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>
#include <fstream>
#include <string>

#include "fcs/fcs.h"
#include "numeric/common.h"

namespace {

// One folder per process for the files the targets write; inputs go through a real file
// because the library reads files, not memory.
const std::filesystem::path& WorkDir() {
  static const std::filesystem::path dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("tolvink-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return dir;
}

std::string WriteInput(std::span<const uint8_t> bytes, const char* name) {
  const std::string path = (WorkDir() / name).string();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) throw EFuzzFinding("cannot write the fuzz input to " + path);
  return path;
}

// The library's messages are expected output here, not findings.
struct TQuietNotices {
  TQuietNotices() : previous(SetNoticeSink([](const std::string&) {})) {}
  ~TQuietNotices() { SetNoticeSink(previous); }
  TNoticeSink previous;
};

void Expect(bool condition, const std::string& what) {
  if (!condition) throw EFuzzFinding(what);
}

void ExerciseDataSet(TDataSet& dataSet) {
  const int32_t count = dataSet.ParCount();
  Expect(dataSet.LogFlags.size() == static_cast<size_t>(count), "LogFlags do not match ParCount");
  Expect(dataSet.SpillPars.size() == dataSet.Spillover.size(), "SpillPars do not match Spillover");
  Expect(dataSet.Compensation.empty() || dataSet.Compensation.size() == dataSet.Spillover.size(),
         "Compensation does not match Spillover");
  for (int32_t i = 0; i < count; ++i) {
    dataSet.GetParLongName(i);
    dataSet.SetParShortName(i, dataSet.GetParShortName(i) + "x");
  }
  std::string text;
  dataSet.Text->WriteTo(text);
}

}  // namespace

void FuzzOpen(std::span<const uint8_t> input) {
  const TQuietNotices quiet;
  const std::string path = WriteInput(input, "open.fcs");
  try {
    TFCStream stream(path);
    if (stream.Failed) return;
    for (const auto& dataSet : stream.DataSets) ExerciseDataSet(*dataSet);
  } catch (const std::runtime_error&) {
    // A rejected file: the library said why.
  }
}

void FuzzDecode(std::span<const uint8_t> input) {
  const TQuietNotices quiet;
  // The selection comes from the input's length, so every byte stays part of the file and
  // the real files seed this target as they are.
  const auto size = static_cast<int32_t>(input.size() % 1024);
  int32_t selection = 0;
  if (size % 3 == 1) selection = 1 + size / 3 % 8;
  if (size % 3 == 2) selection = -(1 + size / 3 % 16);
  const std::string path = WriteInput(input, "decode.fcs");
  try {
    TFCStream stream(path, selection, true);
    if (stream.Failed) return;
    for (const auto& dataSet : stream.DataSets) {
      if (!dataSet->Text) continue;
      Expect(dataSet->RawData.size() == static_cast<size_t>(std::max(dataSet->Text->CellParCount, 0)),
             "RawData rows do not match CellParCount");
      for (const TRawDataRow& row : dataSet->RawData) {
        Expect(row.size() == dataSet->RawData.front().size(), "RawData rows differ in length");
      }
    }
  } catch (const std::runtime_error&) {
  }
}

namespace {

// The DATA bytes a reader takes for dataset: from where BeginData stands, as many as the
// HEADER (or, when its DATA start is 0, $BEGINDATA/$ENDDATA) names, up to the end of the
// file and at most 1 MiB. Empty when the extent cannot be read.
std::string ReaderData(TFCStream& stream, TDataSet& dataSet) {
  try {
    int64_t length = dataSet.Header->Len(THeader::kData);
    if (dataSet.Header->Items[THeader::kData].Start == 0) {
      length = StrToInt64(Trim(dataSet.Text->GetValue("$ENDDATA"))) -
               StrToInt64(Trim(dataSet.Text->GetValue("$BEGINDATA"))) + 1;
    }
    dataSet.BeginData();
    const int64_t available = stream.GetSize() - stream.Position;
    length = std::clamp<int64_t>(std::min(length, available), 0, int64_t{1} << 20);
    std::string bytes(static_cast<size_t>(length), '\0');
    bytes.resize(static_cast<size_t>(stream.Read(std::as_writable_bytes(std::span(bytes)))));
    return bytes;
  } catch (const std::runtime_error&) {
    return {};
  }
}

std::string NewShortName(int32_t parIndex) { return "S" + std::to_string(parIndex); }
std::string NewLongName(int32_t parIndex) { return "Long " + std::to_string(parIndex); }

}  // namespace

void FuzzSave(std::span<const uint8_t> input) {
  const TQuietNotices quiet;
  const std::string path = WriteInput(input, "save.fcs");
  const std::string saved = (WorkDir() / "saved.fcs").string();
  std::filesystem::remove(saved);
  std::vector<std::string> sourceData;
  int32_t parCount = 0;
  int32_t dataSetCount = 0;
  try {
    TFCStream stream(path);
    if (stream.Failed) return;
    TDataSet& first = *stream.DataSets[0];
    parCount = first.ParCount();
    for (int32_t i = 0; i < parCount; ++i) {
      first.SetParShortName(i, NewShortName(i));
      first.SetParLongName(i, NewLongName(i));
    }
    for (const auto& dataSet : stream.DataSets) sourceData.push_back(ReaderData(stream, *dataSet));
    dataSetCount = stream.Count();
    stream.SaveAs(saved);
  } catch (const std::runtime_error&) {
    return;  // a file the library rejects, or refuses to save without losing a part of it
  }

  std::unique_ptr<TFCStream> again;
  try {
    again = std::make_unique<TFCStream>(saved);
  } catch (const std::runtime_error& error) {
    throw EFuzzFinding(std::string("the saved file does not open: ") + error.what());
  }
  Expect(!again->Failed, "the saved file is not taken as FCS");
  Expect(again->Count() == dataSetCount, "the saved file has another number of datasets");
  TDataSet& first = *again->DataSets[0];
  Expect(first.ParCount() == parCount, "the saved file has another parameter count");
  for (int32_t i = 0; i < parCount; ++i) {
    Expect(first.GetParShortName(i) == NewShortName(i), "a short name did not survive the save");
    Expect(first.GetParLongName(i) == NewLongName(i), "a long name did not survive the save");
  }
  for (int32_t k = 0; k < again->Count(); ++k) {
    Expect(ReaderData(*again, *again->DataSets[static_cast<size_t>(k)]) == sourceData[static_cast<size_t>(k)],
           "DATA of dataset " + std::to_string(k) + " changed in the save");
  }
}
