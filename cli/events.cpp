// tolvink-cli events and stats: decode a dataset's events and print them, or a summary of
// each decoded value row.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "fcs/fcs.h"

namespace {

constexpr const char* kBadFileMessage = "Bad FCS File";
constexpr int kBarWidth = 40;

// A bar on standard error that follows decoding, drawn only when standard error is a
// terminal, so that redirected output and logs never see it. Redrawn only when the whole
// percentage changes: the library reports after every event.
class TProgressBar {
public:
  TProgressBar() : enabled_(::isatty(STDERR_FILENO) == 1) {}
  ~TProgressBar() { Clear(); }
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  TOnProgress2 Callback() {
    if (!enabled_) return {};
    return [this](float fraction) { Draw(fraction); };
  }

  // Removes the bar, so that a message or the next prompt starts on a clean line.
  void Clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    drawn_ = false;
    percent_ = -1;
  }

private:
  void Draw(float fraction) {
    const int percent = std::isfinite(fraction) ? std::clamp(static_cast<int>(fraction * 100.0F), 0, 100) : 0;
    if (percent == percent_) return;
    percent_ = percent;
    const int filled = percent * kBarWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<size_t>(filled), '#').c_str(),
                 std::string(static_cast<size_t>(kBarWidth - filled), ' ').c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
  }

  bool enabled_;
  bool drawn_ = false;
  int percent_ = -1;
};

// While it lives, the library's messages go to standard error on a line of their own (the
// bar cleared first), and a file reported bad is remembered.
class TNoticeWatch {
public:
  explicit TNoticeWatch(TProgressBar& bar)
      : previous_(SetNoticeSink([this, &bar](const std::string& text) {
          bar.Clear();
          if (text == kBadFileMessage) badFile_ = true;
          std::fprintf(stderr, "%s\n", text.c_str());
        })) {}
  ~TNoticeWatch() { SetNoticeSink(previous_); }
  TNoticeWatch(const TNoticeWatch&) = delete;
  TNoticeWatch& operator=(const TNoticeWatch&) = delete;

  bool BadFile() const { return badFile_; }

private:
  bool badFile_ = false;
  TNoticeSink previous_;
};

struct TDecoded {
  std::unique_ptr<TFCStream> Stream;
  const TDataSet* DataSet = nullptr;
  bool BadFile = false;  // decoding stopped early: the values are incomplete
};

TDecoded Decode(const TCommandLine& commandLine) {
  const std::string& path = commandLine.FileArgument();
  const int32_t datasetIndex = commandLine.IntOption("--dataset", 0);
  const int32_t selection = commandLine.IntOption("--select", 0);
  TProgressBar bar;
  TNoticeWatch notices(bar);
  TDecoded decoded;
  decoded.Stream = std::make_unique<TFCStream>(path, selection, true, bar.Callback());
  bar.Clear();
  RequireOpen(*decoded.Stream, path);
  decoded.DataSet = &DataSetArgument(*decoded.Stream, datasetIndex);
  decoded.BadFile = notices.BadFile();
  return decoded;
}

size_t EventCount(const TSingleMatrix& rawData) { return rawData.empty() ? 0 : rawData[0].size(); }

}  // namespace

int RunEvents(const TCommandLine& commandLine) {
  const TDecoded decoded = Decode(commandLine);
  const TSingleMatrix& rawData = decoded.DataSet->RawData;
  std::string line;
  for (size_t event = 0; event < EventCount(rawData); ++event) {
    line.clear();
    for (size_t row = 0; row < rawData.size(); ++row) {
      if (row > 0) line += '\t';
      line += ShortestFloat(rawData[row][event]);
    }
    WriteLine(line);
  }
  return decoded.BadFile ? 1 : 0;
}

int RunStats(const TCommandLine& commandLine) {
  const TDecoded decoded = Decode(commandLine);
  const TSingleMatrix& rawData = decoded.DataSet->RawData;
  for (size_t row = 0; row < rawData.size(); ++row) {
    // NaN values (possible in float data) are left out; a row without any other value
    // prints nan three times.
    float minimum = std::numeric_limits<float>::quiet_NaN();
    float maximum = minimum;
    double sum = 0.0;
    size_t count = 0;
    for (const float value : rawData[row]) {
      if (std::isnan(value)) continue;
      minimum = count == 0 ? value : std::min(minimum, value);
      maximum = count == 0 ? value : std::max(maximum, value);
      sum += static_cast<double>(value);
      ++count;
    }
    const double mean = count == 0 ? std::numeric_limits<double>::quiet_NaN() : sum / static_cast<double>(count);
    WriteLine(std::to_string(row) + "\t" + ShortestFloat(minimum) + "\t" + ShortestFloat(maximum) + "\t" +
              ShortestDouble(mean));
  }
  return decoded.BadFile ? 1 : 0;
}
