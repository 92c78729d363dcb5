// tolvink-cli against a plain C program (plain_loop.c) on list-mode files of 4 million
// events of 12 parameters (TOLVINK_BENCH_EVENTS sets another count: 40000000 gives 1.9 GB
// of floats), each run as a process of its own with standard output going to /dev/null,
// side by side in one run on the same file:
//   stats (decoding a block of events at a time and the per-row summary) against the plain
//   loop computing the same minimum, maximum and mean: at most 1.3 x, for 32-bit floats
//   (192 MB of DATA), 16-bit big-endian integers and 10-bit packed integers;
//   events against the plain loop printing every value of the float file with
//   printf("%.9g") through stdio: at most 0.25 x.
// The ratios of the medians of wall time are printed at the end, with those of CPU time (less
// swayed by other work on a shared machine) and each command's peak memory (maximum resident
// set), which must not grow with the file: at most 16 MiB plus a block of events (1 MiB) for
// each thread that holds one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchfiles.h"

namespace {

constexpr int kParameters = 12;
constexpr double kBaseMiB = 16.0;
constexpr double kBlockMiB = 1.0;  // tolvink-cli's block of events

int64_t EventCount() {
  static const int64_t events = [] {
    const char* setting = std::getenv("TOLVINK_BENCH_EVENTS");
    const int64_t count = setting != nullptr ? std::atoll(setting) : 0;
    return count > 0 ? count : int64_t{4'000'000};
  }();
  return events;
}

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
  static const std::filesystem::path folder = BenchFolder("tolvink-bench-cli-");
  return folder;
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
  const int64_t events = EventCount();
  const int64_t dataBytes = events * EventBytes(format);
  std::string text = std::string("/$DATATYPE/") + info.DataType + "/$MODE/L/$BYTEORD/" + info.ByteOrder + "/$PAR/" +
                     std::to_string(kParameters) + "/$TOT/" + std::to_string(events) + "/";
  for (int n = 1; n <= kParameters; ++n) {
    const std::string p = "$P" + std::to_string(n);
    text += p + "B/" + std::to_string(info.Bits) + "/" + p + "N/FL" + std::to_string(n) + "/" + p + "R/" + info.Range +
            "/";
  }
  // The two offset keywords below add 46 bytes.
  const int64_t textEnd = 58 + static_cast<int64_t>(text.size()) + 46 - 1;
  const int64_t dataStart = textEnd + 1;
  text += "$BEGINDATA/" + Padded(dataStart, 12) + "/$ENDDATA/" + Padded(dataStart + dataBytes - 1, 12) + "/";
  const std::string path = (Folder() / (std::string(info.Name) + ".fcs")).string();
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << HeaderBytes("FCS3.1", textEnd) << text;
  std::mt19937_64 random(42);
  std::string piece;
  for (int64_t event = 0; event < events; ++event) {
    piece += EventData(format, random);
    if (piece.size() >= (1 << 20) || event + 1 == events) {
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
  double Seconds = 0.0;     // wall time
  double CpuSeconds = 0.0;  // user and system time
  double PeakMiB = 0.0;
  int Status = -1;
};

// Runs arguments[0] with standard output to /dev/null; its times and peak memory.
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
      const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
      run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
      run.PeakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
      run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// One comparison: tolvink-cli COMMAND on the file, and the plain loop doing the same on it.
struct TPair {
  std::string Name;
  const char* Command;       // tolvink-cli's
  const char* PlainCommand;  // plain_loop's
  TFormat Format;
  double Limit;              // at most this ratio of the medians
  int BlockThreads;          // threads of tolvink-cli that hold a block (or its text) at once
};

struct TOutcome {
  double Ratio = 0.0;
  double CpuRatio = 0.0;
  double PeakMiB = 0.0;
};

std::map<std::string, TOutcome>& Outcomes() {
  static std::map<std::string, TOutcome> outcomes;
  return outcomes;
}

// Each iteration runs the plain loop and then tolvink-cli, so that both see the same load
// on a shared machine; the iteration's time is tolvink-cli's.
void BM_Compare(benchmark::State& state, const TPair& pair) {
  const TFile& file = FileFor(pair.Format);
  const std::vector<std::string> tolvink = {TOLVINK_CLI, pair.Command, file.Path};
  const std::vector<std::string> plain = {TOLVINK_PLAIN_LOOP, pair.PlainCommand, Info(pair.Format).Name, file.Path,
                                          std::to_string(file.DataStart), std::to_string(EventCount()),
                                          std::to_string(kParameters)};
  std::vector<double> tolvinkSeconds, plainSeconds, tolvinkCpu, plainCpu;
  double peakMiB = 0.0;
  for (auto _ : state) {
    const TRun base = RunProcess(plain);
    const TRun run = RunProcess(tolvink);
    if (base.Status != 0 || run.Status != 0) {
      state.SkipWithError(base.Status != 0 ? "plain_loop failed" : "tolvink-cli failed");
      return;
    }
    state.SetIterationTime(run.Seconds);
    plainSeconds.push_back(base.Seconds);
    tolvinkSeconds.push_back(run.Seconds);
    plainCpu.push_back(base.CpuSeconds);
    tolvinkCpu.push_back(run.CpuSeconds);
    peakMiB = std::max(peakMiB, run.PeakMiB);
  }
  TOutcome& outcome = Outcomes()[pair.Name];
  outcome.Ratio = Median(tolvinkSeconds) / Median(plainSeconds);
  outcome.CpuRatio = Median(tolvinkCpu) / Median(plainCpu);
  outcome.PeakMiB = peakMiB;
  state.counters["plain_ms"] = Median(plainSeconds) * 1e3;
  state.counters["tolvink_ms"] = Median(tolvinkSeconds) * 1e3;
  state.counters["ratio"] = outcome.Ratio;
  state.counters["cpu_ratio"] = outcome.CpuRatio;
  state.counters["peak_MiB"] = peakMiB;
}

const std::vector<TPair>& Pairs() {
  static const std::vector<TPair> pairs = {
      {"stats/f32le", "stats", "stats", TFormat::Float32Little, 1.3, 1},
      {"stats/i16be", "stats", "stats", TFormat::Int16Big, 1.3, 1},
      {"stats/p10", "stats", "stats", TFormat::Packed10, 1.3, 1},
      {"events/f32le", "events", "print", TFormat::Float32Little, 0.25,
       static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, 4U))},
  };
  return pairs;
}

void PrintOutcomes() {
  std::printf("\ntolvink-cli / plain loop on %lld events, medians of wall time (and of CPU time), and peak memory:\n",
              static_cast<long long>(EventCount()));
  for (const TPair& pair : Pairs()) {
    const auto found = Outcomes().find(pair.Name);
    if (found == Outcomes().end()) continue;
    const TOutcome& outcome = found->second;
    std::printf("  %-14s %5.2f  (CPU %4.2f; limit %.2f)  peak memory %5.1f MiB (limit %.0f)\n", pair.Name.c_str(),
                outcome.Ratio, outcome.CpuRatio, pair.Limit, outcome.PeakMiB,
                kBaseMiB + kBlockMiB * pair.BlockThreads);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const TPair& pair : Pairs()) {
    // Printing with printf takes tens of seconds a run: fewer runs of it.
    const int iterations = pair.Command == std::string("events") ? 3 : 9;
    benchmark::RegisterBenchmark(pair.Name.c_str(), BM_Compare, pair)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(iterations);
  }
  benchmark::RunSpecifiedBenchmarks();
  PrintOutcomes();
  benchmark::Shutdown();
  std::filesystem::remove_all(Folder());
  return 0;
}
