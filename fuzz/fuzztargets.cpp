#include "fuzz/fuzztargets.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "fcs/fcs.h"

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
      for (const TSingleVector& row : dataSet->RawData) {
        Expect(row.size() == dataSet->RawData.front().size(), "RawData rows differ in length");
      }
    }
  } catch (const std::runtime_error&) {
  }
}
