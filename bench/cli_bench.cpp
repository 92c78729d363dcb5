// tolvink-cli against a plain C program (plain_loop.c) on list-mode files of 4 million
// events of 12 parameters, each run as a process of its own with standard output going to
// /dev/null, side by side in one run on the same file:
//   stats (decoding into RawData and the per-row summary) against the plain loop computing
//   the same minimum, maximum and mean: at most 3 x, for 32-bit floats (192 MB of DATA),
//   16-bit big-endian integers and 10-bit packed integers;
//   events against the plain loop printing every value of the float file with
//   printf("%.9g") through stdio: at most 0.25 x.
// The ratios of the medians are printed at the end, with each command's peak memory beyond
// RawData (the 192 MB that 48 million floats take).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kEvents = 4'000'000;
constexpr int kParameters = 12;
constexpr double kRawDataMiB = kEvents * kParameters * 4.0 / (1 << 20);

enum class TFormat { Float32Little, Int16Big, Packed10 };

struct TFormatInfo {
  const char* Name;  // as plain_loop takes it
  char DataType;
  int Bits;
  const char* ByteOrder;
  const char* Range;
};

TFormatInfo Info(TFormat format) {
  switch (format) {
    case TFormat::Float32Little: return {"f32le", 'F', 32, "1,2,3,4", "262144"};
    case TFormat::Int16Big: return {"i16be", 'I', 16, "2,1", "65536"};
    case TFormat::Packed10: return {"p10", 'I', 10, "1,2", "1024"};
  }
  return {};
}

int64_t EventBytes(TFormat format) { return (kParameters * Info(format).Bits + 7) / 8; }

std::filesystem::path Folder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("tolvink-bench-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

std::string Padded(int64_t value, size_t width) {
  const std::string digits = std::to_string(value);
  return std::string(width - std::min(width, digits.size()), '0') + digits;
}

// Values as instruments write them: floats spread over the range with a fractional part,
// integers over their whole range.
std::string EventData(TFormat format, std::mt19937_64& random) {
  std::string bytes;
  if (format == TFormat::Float32Little) {
    std::uniform_real_distribution<float> value(-200.0F, 262144.0F);
    for (int p = 0; p < kParameters; ++p) {
      const float v = value(random);
      char raw[4];
      std::memcpy(raw, &v, 4);
      bytes.append(raw, 4);
    }
  } else if (format == TFormat::Int16Big) {
    for (int p = 0; p < kParameters; ++p) {
      const auto v = static_cast<uint16_t>(random());
      bytes += static_cast<char>(v >> 8);
      bytes += static_cast<char>(v & 0xFF);
    }
  } else {
    uint64_t bits = 0;
    int filled = 0;
    for (int p = 0; p < kParameters; ++p) {
      bits = (bits << 10) | (random() & 0x3FF);
      filled += 10;
      while (filled >= 8) {
        filled -= 8;
        bytes += static_cast<char>((bits >> filled) & 0xFF);
      }
    }
  }
  return bytes;
}

struct TFile {
  std::string Path;
  int64_t DataStart = 0;
};

TFile WriteFile(TFormat format) {
  const TFormatInfo info = Info(format);
  const int64_t dataBytes = kEvents * EventBytes(format);
  std::string text = std::string("/$DATATYPE/") + info.DataType + "/$MODE/L/$BYTEORD/" + info.ByteOrder + "/$PAR/" +
                     std::to_string(kParameters) + "/$TOT/" + std::to_string(kEvents) + "/";
  for (int n = 1; n <= kParameters; ++n) {
    const std::string p = "$P" + std::to_string(n);
    text += p + "B/" + std::to_string(info.Bits) + "/" + p + "N/FL" + std::to_string(n) + "/" + p + "R/" + info.Range +
            "/";
  }
  // The two offset keywords below add 46 bytes.
  const int64_t textEnd = 58 + static_cast<int64_t>(text.size()) + 46 - 1;
  const int64_t dataStart = textEnd + 1;
  text += "$BEGINDATA/" + Padded(dataStart, 12) + "/$ENDDATA/" + Padded(dataStart + dataBytes - 1, 12) + "/";
  std::string header = "FCS3.1    ";
  for (const int64_t value : {int64_t{58}, textEnd, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}}) {
    std::string field = std::to_string(value);
    field.resize(8, ' ');
    header += field;
  }
  const std::string path = (Folder() / (std::string(info.Name) + ".fcs")).string();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << header << text;
  std::mt19937_64 random(42);
  std::string piece;
  for (int64_t event = 0; event < kEvents; ++event) {
    piece += EventData(format, random);
    if (piece.size() >= (1 << 20) || event + 1 == kEvents) {
      file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  return {path, dataStart};
}

const TFile& FileFor(TFormat format) {
  static std::map<TFormat, TFile> files;
  if (!files.contains(format)) files[format] = WriteFile(format);
  return files[format];
}

struct TRun {
  double Seconds = 0.0;
  double PeakMiB = 0.0;
  int Status = -1;
};

// Runs arguments[0] with standard output to /dev/null; its wall time and peak memory.
TRun RunProcess(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  TRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid) {
      run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
      run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

void RunEach(benchmark::State& state, const std::vector<std::string>& arguments) {
  double peakMiB = 0.0;
  for (auto _ : state) {
    const TRun run = RunProcess(arguments);
    if (run.Status != 0) {
      state.SkipWithError((arguments[0] + " failed").c_str());
      break;
    }
    state.SetIterationTime(run.Seconds);
    peakMiB = std::max(peakMiB, run.PeakMiB);
  }
  state.counters["peak_MiB"] = peakMiB;
  state.counters["beyond_RawData_MiB"] = peakMiB - kRawDataMiB;
}

void BM_Tolvink(benchmark::State& state, const std::string& command, TFormat format) {
  RunEach(state, {TOLVINK_CLI, command, FileFor(format).Path});
}

void BM_Plain(benchmark::State& state, const std::string& command, TFormat format) {
  const TFile& file = FileFor(format);
  RunEach(state, {TOLVINK_PLAIN_LOOP, command, Info(format).Name, file.Path, std::to_string(file.DataStart),
                  std::to_string(kEvents), std::to_string(kParameters)});
}

// Keeps the median time of every benchmark, to print the ratios after the run.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\ntolvink-cli time / plain loop time (medians):\n");
    for (const auto& [tolvink, plain, limit] : kPairs) {
      const auto t = medians_.find(tolvink);
      const auto p = medians_.find(plain);
      if (t == medians_.end() || p == medians_.end()) continue;
      std::printf("  %-22s %5.2f  (limit %.2f, against %s)\n", tolvink, t->second / p->second, limit, plain);
    }
  }

private:
  struct TPair {
    const char* Tolvink;
    const char* Plain;
    double Limit;
  };
  static constexpr TPair kPairs[] = {
      {"stats/f32le", "plain_stats/f32le", 3.0},
      {"stats/i16be", "plain_stats/i16be", 3.0},
      {"stats/p10", "plain_stats/p10", 3.0},
      {"events/f32le", "plain_printf/f32le", 0.25},
  };
  std::map<std::string, double> medians_;
};

void Register(const std::string& name, void (*function)(benchmark::State&, const std::string&, TFormat),
              const std::string& command, TFormat format, int repetitions) {
  benchmark::RegisterBenchmark(name.c_str(), function, command, format)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const TFormat format : {TFormat::Float32Little, TFormat::Int16Big, TFormat::Packed10}) {
    const std::string name = Info(format).Name;
    Register("plain_stats/" + name, BM_Plain, "stats", format, 7);
    Register("stats/" + name, BM_Tolvink, "stats", format, 7);
  }
  Register("plain_printf/f32le", BM_Plain, "print", TFormat::Float32Little, 3);
  Register("events/f32le", BM_Tolvink, "events", TFormat::Float32Little, 3);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
