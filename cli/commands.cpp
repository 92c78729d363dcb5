#include <charconv>
#include <cstdio>

#include "cli/cli.h"
#include "fcs/fcs.h"

std::optional<std::string> TCommandLine::Option(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [key, text] : Options) {
    if (key == name) value = text;
  }
  return value;
}

std::vector<std::string> TCommandLine::AllOptions(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, text] : Options) {
    if (key == name) values.push_back(text);
  }
  return values;
}

int32_t TCommandLine::IntOption(std::string_view name, int32_t fallback) const {
  const std::optional<std::string> text = Option(name);
  if (!text) return fallback;
  int32_t value = 0;
  const auto result = std::from_chars(text->data(), text->data() + text->size(), value);
  if (text->empty() || result.ec != std::errc() || result.ptr != text->data() + text->size()) {
    throw EUsageError(std::string(name) + " takes a whole number, not \"" + *text + "\"");
  }
  return value;
}

const std::string& TCommandLine::FileArgument() const {
  if (Positional.size() != 1) throw EUsageError(Command + " takes exactly one FILE");
  return Positional[0];
}

std::string ShortestDouble(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string ShortestFloat(float value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void WriteLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

void RequireOpen(const TFCStream& stream, const std::string& path) {
  if (!stream.Failed) return;
  // Not FCS: the library has said so. Not opened: it says nothing, so we do.
  if (stream.FileName.empty()) throw EStreamFailed("Error : Cannot open " + path);
  throw EStreamFailed("");
}

TDataSet& DataSetArgument(TFCStream& stream, int32_t datasetIndex) {
  if (datasetIndex < 0 || datasetIndex >= stream.Count()) {
    throw EUsageError("--dataset " + std::to_string(datasetIndex) + " is past the last dataset (the file has " +
                      std::to_string(stream.Count()) + ")");
  }
  return *stream.DataSets[static_cast<size_t>(datasetIndex)];
}

int RunNames(const TCommandLine& commandLine) {
  const std::string& path = commandLine.FileArgument();
  TFCStream stream(path);
  RequireOpen(stream, path);
  const TDataSet& dataSet = *stream.DataSets[0];
  for (int32_t i = 0; i < dataSet.ParCount(); ++i) {
    WriteLine(std::to_string(i + 1) + "\t" + Escape(dataSet.GetParShortName(i)) + "\t" +
              Escape(dataSet.GetParLongName(i)));
  }
  return 0;
}

int RunKeywords(const TCommandLine& commandLine) {
  const std::string& path = commandLine.FileArgument();
  const int32_t datasetIndex = commandLine.IntOption("--dataset", 0);
  TFCStream stream(path);
  RequireOpen(stream, path);
  const TDataSet& dataSet = DataSetArgument(stream, datasetIndex);
  const std::vector<std::string>& keys = dataSet.Text->Keys();
  const std::vector<std::string>& values = dataSet.Text->Values();
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k < values.size()) {
      WriteLine(Escape(keys[k]) + "\t" + Escape(values[k]));
    } else {
      WriteLine(Escape(keys[k]));
    }
  }
  return 0;
}

namespace {

std::string Extent(const THeader& header, int32_t item) {
  const TStartStop& extent = header.Items[static_cast<size_t>(item)];
  return std::to_string(extent.Start) + "-" + std::to_string(extent.Stop);
}

// A keyword for a person to read; a keyword left without a value slot reads as empty.
std::string ValueForPerson(const TPreText& store, std::string_view key) {
  try {
    return Escape(store.GetValue(key));
  } catch (const std::runtime_error&) {
    return {};
  }
}

}  // namespace

std::string Tolerated(const TTolerances& tolerances) {
  std::vector<std::string> rules;
  if (tolerances.PaddedKeywords > 0) {
    rules.push_back("keywords padded with blanks (" + std::to_string(tolerances.PaddedKeywords) + ")");
  }
  if (tolerances.DoubledDelimiterEmpty) rules.emplace_back("doubled delimiters as empty values");
  if (tolerances.UnclosedText) rules.emplace_back("TEXT without its closing delimiter");
  if (rules.empty()) return "none";
  std::string line = rules[0];
  for (size_t k = 1; k < rules.size(); ++k) line += ", " + rules[k];
  return line;
}

int RunInfo(const TCommandLine& commandLine) {
  const std::string& path = commandLine.FileArgument();
  TFCStream stream(path);
  RequireOpen(stream, path);
  for (int32_t k = 0; k < stream.Count(); ++k) {
    const TDataSet& dataSet = *stream.DataSets[static_cast<size_t>(k)];
    const TText& text = *dataSet.Text;
    WriteLine("dataset " + std::to_string(k));
    WriteLine("  base:       " + std::to_string(dataSet.Base));
    WriteLine("  version:    " + std::to_string(dataSet.Version));
    WriteLine("  TEXT:       " + Extent(*dataSet.Header, THeader::kText));
    WriteLine("  DATA:       " + Extent(*dataSet.Header, THeader::kData));
    WriteLine("  ANALYSIS:   " + Extent(*dataSet.Header, THeader::kAnalysis));
    WriteLine("  parameters: " + std::to_string(dataSet.ParCount()));
    WriteLine("  events:     " + std::to_string(dataSet.GetEventCount()));
    for (const char* key : {"$DATATYPE", "$MODE", "$BYTEORD", "$CYT"}) {
      std::string label = std::string(key) + ":";
      label.resize(12, ' ');
      WriteLine("  " + label + ValueForPerson(text, key));
    }
    WriteLine("  tolerated:  " + Tolerated(text.Tolerances()));
  }
  return 0;
}
