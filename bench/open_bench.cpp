// Opening a file and listing dataset 0's names reads only HEADER and TEXT, so it must not
// cost more for a file with gigabytes of DATA than for one with a megabyte.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/benchfiles.h"
#include "fcs/fcs.h"

namespace {

// A 12-parameter float dataset whose DATA is dataBytes long; the DATA of the large file is
// a hole in a sparse file, so the benchmark needs no disk space for it.
std::string MakeFile(const std::string& name, int64_t dataBytes) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::string text = "/$DATATYPE/F/$MODE/L/$BYTEORD/1,2,3,4/$PAR/12/$TOT/" + std::to_string(dataBytes / 48) + "/";
  for (int n = 1; n <= 12; ++n) {
    const std::string p = "$P" + std::to_string(n);
    text += p + "B/32/" + p + "N/FL" + std::to_string(n) + "-A/" + p + "S/CD" + std::to_string(n) + "/" + p + "R/262144/";
  }
  const int64_t dataStart = 58 + static_cast<int64_t>(text.size()) + 64;
  text += "$BEGINDATA/" + std::to_string(dataStart) + "/$ENDDATA/" + std::to_string(dataStart + dataBytes - 1) + "/";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string start = HeaderBytes("FCS3.1", 58 + static_cast<int64_t>(text.size()) - 1) + text;
  if (fd < 0 || ::write(fd, start.data(), start.size()) != static_cast<ssize_t>(start.size()) ||
      ::ftruncate(fd, dataStart + dataBytes) != 0) {
    std::perror(path.c_str());
  }
  ::close(fd);
  return path;
}

void ListNames(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    TFCStream stream(path);
    const TDataSet& dataSet = *stream.DataSets[0];
    for (int32_t i = 0; i < dataSet.ParCount(); ++i) {
      benchmark::DoNotOptimize(dataSet.GetParShortName(i));
      benchmark::DoNotOptimize(dataSet.GetParLongName(i));
    }
  }
}

void BM_OpenAndListNames_1MiB(benchmark::State& state) {
  static const std::string path = MakeFile("tolvink-bench-open-1mib.fcs", int64_t{1} << 20);
  ListNames(state, path);
}

void BM_OpenAndListNames_4GiB(benchmark::State& state) {
  static const std::string path = MakeFile("tolvink-bench-open-4gib.fcs", int64_t{4} << 30);
  ListNames(state, path);
}

BENCHMARK(BM_OpenAndListNames_1MiB)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_OpenAndListNames_4GiB)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(std::filesystem::temp_directory_path() / "tolvink-bench-open-1mib.fcs");
  std::filesystem::remove(std::filesystem::temp_directory_path() / "tolvink-bench-open-4gib.fcs");
  return 0;
}
