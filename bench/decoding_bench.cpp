// Decoding 10 million events of 12 parameters, against a plain loop that reads the same
// bytes through a buffer of the same size and turns them into floats with no byte-order or
// masking logic. Both run in the same process, one after the other on the same file, and
// the ratios are printed at the end:
//   byte-aligned 16-bit integers and 32-bit floats, either byte order: at most 2 x baseline;
//   bit-packed 10-bit integers: at most 4 x the 16-bit baseline (the same events and
//   values, byte-aligned).
// The peak memory that decoding adds beyond RawData is reported as well (at most 1 MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/benchfiles.h"
#include "fcs/fcs.h"

namespace {

constexpr int64_t kEvents = 10'000'000;
constexpr int kParameters = 12;
constexpr int64_t kBufferSize = TFCStream::kBufferSize;

enum class TFormat { Int16Little, Int16Big, Float32Little, Float32Big, Packed10 };

struct TFormatInfo {
  const char* Name;
  char DataType;
  int Bits;
  const char* ByteOrder;
};

TFormatInfo Info(TFormat format) {
  switch (format) {
    case TFormat::Int16Little: return {"int16_le", 'I', 16, "1,2"};
    case TFormat::Int16Big: return {"int16_be", 'I', 16, "2,1"};
    case TFormat::Float32Little: return {"float32_le", 'F', 32, "1,2,3,4"};
    case TFormat::Float32Big: return {"float32_be", 'F', 32, "4,3,2,1"};
    case TFormat::Packed10: return {"packed10", 'I', 10, "1,2"};
  }
  return {};
}

int64_t DataBytes(TFormat format) {
  const TFormatInfo info = Info(format);
  return (kEvents * kParameters * info.Bits + 7) / 8;
}

std::filesystem::path Folder() {
  static const std::filesystem::path folder = BenchFolder("tolvink-bench-decode-");
  return folder;
}

// HEADER, TEXT and DATA of one dataset; DATA is random, written in pieces. Its offsets do
// not fit the HEADER's 8 characters, so they stand in $BEGINDATA and $ENDDATA, written with
// a fixed width so that the TEXT length does not depend on them.
void WriteFile(const std::string& path, TFormat format) {
  const TFormatInfo info = Info(format);
  std::string text = std::string("/$DATATYPE/") + info.DataType + "/$MODE/L/$BYTEORD/" + info.ByteOrder + "/$PAR/" +
                     std::to_string(kParameters) + "/$TOT/" + std::to_string(kEvents) + "/";
  for (int n = 1; n <= kParameters; ++n) {
    const std::string p = "$P" + std::to_string(n);
    text += p + "B/" + std::to_string(info.Bits) + "/" + p + "N/FL" + std::to_string(n) + "/" + p + "R/1024/";
  }
  // The two offset keywords below add 46 bytes.
  const int64_t textEnd = 58 + static_cast<int64_t>(text.size()) + 46 - 1;
  const int64_t dataStart = textEnd + 1;
  text += "$BEGINDATA/" + Padded(dataStart, 12) + "/$ENDDATA/" + Padded(dataStart + DataBytes(format) - 1, 12) + "/";

  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << HeaderBytes("FCS3.0", textEnd) << text;
  std::mt19937_64 random(42);
  std::vector<uint64_t> piece(1 << 16);
  for (int64_t left = DataBytes(format); left > 0;) {
    for (uint64_t& word : piece) word = random();
    const auto bytes = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(piece.size() * sizeof(uint64_t))));
    file.write(reinterpret_cast<const char*>(piece.data()), bytes);
    left -= bytes;
  }
}

// One file at a time lives in the temporary folder: the benchmarks of a format run one
// after the other, and the next format's file replaces it.
const std::string& FileFor(TFormat format) {
  static std::map<TFormat, std::string> files;
  if (!files.contains(format)) {
    for (const auto& [old, path] : files) std::filesystem::remove(path);
    files.clear();
    const std::string path = (Folder() / (std::string(Info(format).Name) + ".fcs")).string();
    WriteFile(path, format);
    files[format] = path;
  }
  return files[format];
}

int64_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
  }
  return -1;
}

void BM_Decode(benchmark::State& state, TFormat format) {
  const std::string& path = FileFor(format);
  const int64_t rawDataKiB = kEvents * kParameters * int64_t{sizeof(float)} / 1024;
  int64_t extraKiB = 0;
  for (auto _ : state) {
    // The kernel restarts the peak-RSS count, so the peak below is this decoding's alone.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const int64_t before = StatusKiB("VmRSS:");
    TFCStream stream(path, 0, true);
    const TDataSet& dataSet = *stream.DataSets.at(0);
    if (dataSet.RawData.size() != kParameters || dataSet.RawData[0].size() != kEvents) {
      state.SkipWithError("not every event was decoded");
      break;
    }
    benchmark::DoNotOptimize(dataSet.RawData[kParameters - 1][kEvents - 1]);
    extraKiB = std::max(extraKiB, StatusKiB("VmHWM:") - before - rawDataKiB);
  }
  state.counters["extra_KiB"] = static_cast<double>(extraKiB);
  state.SetBytesProcessed(state.iterations() * DataBytes(format));
}

// The plain loop: 64 KiB reads that start at the next whole event, each value copied out
// and converted as it lies in the file.
template <typename TValue>
void PlainLoop(const std::string& path, int64_t dataStart, TSingleMatrix& rawData) {
  const std::unique_ptr<TFile> file = TFile::OpenRead(path);
  std::vector<std::byte> buffer(kBufferSize);
  constexpr int64_t kEventBytes = kParameters * int64_t{sizeof(TValue)};
  int64_t position = dataStart;
  for (int64_t event = 0; event < kEvents;) {
    const int64_t got = file->ReadAt(position, buffer);
    const int64_t whole = std::min(got / kEventBytes, kEvents - event);
    for (int64_t e = 0; e < whole; ++e) {
      const std::byte* at = buffer.data() + e * kEventBytes;
      for (size_t p = 0; p < kParameters; ++p) {
        TValue value;
        std::memcpy(&value, at + p * sizeof(TValue), sizeof(TValue));
        rawData[p][static_cast<size_t>(event + e)] = static_cast<float>(value);
      }
    }
    event += whole;
    position += whole * kEventBytes;
  }
}

void BM_Baseline(benchmark::State& state, TFormat format) {
  const std::string& path = FileFor(format);
  int64_t dataStart = 0;
  {
    TFCStream stream(path);
    dataStart = stream.DataSets.at(0)->DataStart();
  }
  for (auto _ : state) {
    TSingleMatrix rawData(kParameters, TRawDataRow(static_cast<size_t>(kEvents), 0.0F));
    if (Info(format).DataType == 'F') {
      PlainLoop<float>(path, dataStart, rawData);
    } else {
      PlainLoop<uint16_t>(path, dataStart, rawData);
    }
    benchmark::DoNotOptimize(rawData[kParameters - 1][kEvents - 1]);
  }
  state.SetBytesProcessed(state.iterations() * DataBytes(format));
}

// Keeps the median real time of every benchmark, to print the ratios after the run.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\nDecoding time / plain-loop time (medians):\n");
    const auto ratio = [&](const std::string& decode, const std::string& baseline, double limit) {
      const auto d = medians_.find(decode);
      const auto b = medians_.find(baseline);
      if (d == medians_.end() || b == medians_.end()) return;
      std::printf("  %-22s %5.2f  (limit %.0f, against %s)\n", decode.c_str(), d->second / b->second, limit,
                  baseline.c_str());
    };
    for (const char* name : {"int16_le", "int16_be", "float32_le", "float32_be"}) {
      ratio(std::string("BM_Decode/") + name, std::string("BM_Baseline/") + name, 2);
    }
    ratio("BM_Decode/packed10", "BM_Baseline/int16_le", 4);
  }

private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const TFormat format : {TFormat::Int16Little, TFormat::Int16Big, TFormat::Float32Little, TFormat::Float32Big,
                               TFormat::Packed10}) {
    const std::string name = Info(format).Name;
    benchmark::RegisterBenchmark(("BM_Decode/" + name).c_str(), BM_Decode, format)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    // The packed file's values are compared with the 16-bit plain loop: the same events
    // and values, byte-aligned.
    if (format == TFormat::Packed10) continue;
    benchmark::RegisterBenchmark(("BM_Baseline/" + name).c_str(), BM_Baseline, format)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
