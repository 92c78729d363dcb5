// tolvink-cli events and stats: decode a dataset's events and print them, or a summary of
// each decoded value row.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/progressbar.h"
#include "fcs/fcs.h"

namespace {

// The bar for decoding. The library reports after every event; the bar redraws only when
// the whole percentage changes.
TOnProgress2 ProgressCallback(TProgressBar& bar) {
  if (!bar.Enabled()) return {};
  return [&bar, lastPercent = -1](float fraction) mutable {
    const int percent = std::isfinite(fraction) ? std::clamp(static_cast<int>(fraction * 100.0F), 0, 100) : 0;
    // Most events leave the percentage as it was: nothing to format then.
    if (percent == lastPercent && bar.Drawn()) return;
    lastPercent = percent;
    char label[8];
    std::snprintf(label, sizeof label, "%3d%%", percent);
    bar.Draw(percent / 100.0, label);
  };
}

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
  // The library's messages go to standard error on a line of their own, the bar cleared first.
  const TReporter report = [&bar](const std::string& text) {
    bar.Clear();
    std::fprintf(stderr, "%s\n", text.c_str());
  };
  TDecoded decoded;
  decoded.Stream = std::make_unique<TFCStream>(path, selection, true, ProgressCallback(bar), report);
  bar.Clear();
  RequireOpen(*decoded.Stream, path);
  decoded.DataSet = &DataSetArgument(*decoded.Stream, datasetIndex);
  decoded.BadFile = std::any_of(decoded.Stream->DataSets.begin(), decoded.Stream->DataSets.end(),
                                [](const auto& dataSet) { return dataSet->EventsCutShort; });
  return decoded;
}

size_t EventCount(const TSingleMatrix& rawData) { return rawData.empty() ? 0 : rawData[0].size(); }

// The longest shortest form of a float is 15 characters ("-1.17549435e-38"); a separator
// follows each.
constexpr size_t kValueRoom = 16;
// Events formatted in one go by one thread: about 1.5 MB of text for 12 parameters.
constexpr size_t kChunkEvents = 8192;

// The events from first to last - 1 as text, one line each, tab-separated values written
// as ShortestFloat writes them, into text (which it replaces).
void FormatEvents(const std::vector<const float*>& rows, size_t first, size_t last, std::string& text) {
  text.resize((last - first) * rows.size() * kValueRoom);
  char* end = text.data();
  char* const limit = text.data() + text.size();
  for (size_t event = first; event < last; ++event) {
    for (size_t row = 0; row < rows.size(); ++row) {
      end = std::to_chars(end, limit, rows[row][event]).ptr;
      *end++ = row + 1 < rows.size() ? '\t' : '\n';
    }
  }
  text.resize(static_cast<size_t>(end - text.data()));
}

// Prints every event of rawData. Formatting the values costs far more than writing them, so
// the cores share it: each formats a run of kChunkEvents events, and the runs are written in
// order. Without a second thread the work is done on this one.
void PrintEvents(const TSingleMatrix& rawData) {
  std::vector<const float*> rows;
  for (const TRawDataRow& row : rawData) rows.push_back(row.data());
  const size_t events = EventCount(rawData);
  const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::string> texts(threads);
  std::vector<std::exception_ptr> failures(threads);
  for (size_t first = 0; first < events; first += threads * kChunkEvents) {
    const auto chunkFirst = [&](size_t t) { return std::min(events, first + t * kChunkEvents); };
    const auto format = [&](size_t t) {
      try {
        FormatEvents(rows, chunkFirst(t), chunkFirst(t + 1), texts[t]);
      } catch (...) {
        failures[t] = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (size_t t = 1; t < threads; ++t) {
        try {
          helpers.emplace_back(format, t);
        } catch (const std::system_error&) {
          // No thread to be had: this one formats that run.
          format(t);
        }
      }
      format(0);
    }
    for (const std::exception_ptr& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
    for (const std::string& text : texts) std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

// Minimum, maximum, sum and count of a row's values, NaN left out. Of equal values (0 and
// -0) the first one stays, and the sum adds the values in event order, so that the printed
// mean does not depend on how the rows are walked.
struct TRowSummary {
  float Minimum = std::numeric_limits<float>::infinity();
  float Maximum = -std::numeric_limits<float>::infinity();
  double Sum = 0.0;
  size_t Count = 0;
};

// kRows rows side by side: each row's sum is a chain of dependent additions, and walking
// several rows at once lets their chains overlap. A NaN compares false, so it changes
// neither minimum nor maximum, and adding 0 in its place leaves the sum as it was (the sum
// starts at +0, so it is never -0).
template <size_t kRows>
void SummariseRows(const TRawDataRow* rows, size_t columns, TRowSummary* summaries) {
  std::array<const float*, kRows> values{};
  std::array<TRowSummary, kRows> s{};
  for (size_t r = 0; r < kRows; ++r) values[r] = rows[r].data();
  for (size_t column = 0; column < columns; ++column) {
    for (size_t r = 0; r < kRows; ++r) {
      const float value = values[r][column];
      const bool number = !std::isnan(value);
      s[r].Minimum = value < s[r].Minimum ? value : s[r].Minimum;
      s[r].Maximum = value > s[r].Maximum ? value : s[r].Maximum;
      s[r].Sum += number ? static_cast<double>(value) : 0.0;
      s[r].Count += number ? 1 : 0;
    }
  }
  std::copy(s.begin(), s.end(), summaries);
}

std::vector<TRowSummary> Summarise(const TSingleMatrix& rawData) {
  constexpr size_t kGroup = 4;
  std::vector<TRowSummary> summaries(rawData.size());
  const size_t columns = EventCount(rawData);
  size_t row = 0;
  for (; row + kGroup <= rawData.size(); row += kGroup) {
    SummariseRows<kGroup>(rawData.data() + row, columns, summaries.data() + row);
  }
  for (; row < rawData.size(); ++row) SummariseRows<1>(rawData.data() + row, columns, summaries.data() + row);
  return summaries;
}

}  // namespace

int RunEvents(const TCommandLine& commandLine) {
  const TDecoded decoded = Decode(commandLine);
  PrintEvents(decoded.DataSet->RawData);
  return decoded.BadFile ? 1 : 0;
}

int RunStats(const TCommandLine& commandLine) {
  const TDecoded decoded = Decode(commandLine);
  const std::vector<TRowSummary> summaries = Summarise(decoded.DataSet->RawData);
  for (size_t row = 0; row < summaries.size(); ++row) {
    const TRowSummary& summary = summaries[row];
    // A row without any value other than NaN prints nan three times.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const bool empty = summary.Count == 0;
    const double mean = empty ? static_cast<double>(nan) : summary.Sum / static_cast<double>(summary.Count);
    WriteLine(std::to_string(row + 1) + "\t" + ShortestFloat(empty ? nan : summary.Minimum) + "\t" +
              ShortestFloat(empty ? nan : summary.Maximum) + "\t" + ShortestDouble(mean));
  }
  return decoded.BadFile ? 1 : 0;
}
