#include "fuzz/fuzztargets.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
struct TQuietNotices : TReporterScope {
  TQuietNotices() : TReporterScope([](const std::string&) {}) {}
};

// A few hundred bytes can declare 100,000 parameters. Renaming them all is linear but,
// under the sanitizers, takes longer than the per-input time limit; the first few thousand
// exercise every path, and the unit tests cover large counts.
constexpr int32_t kParametersExercised = 4096;

void Expect(bool condition, const std::string& what) {
  if (!condition) throw EFuzzFinding(what);
}

void ExerciseDataSet(TDataSet& dataSet) {
  const int32_t count = dataSet.ParCount();
  Expect(dataSet.SpillPars.size() == dataSet.Spillover.size(), "SpillPars do not match Spillover");
  Expect(dataSet.Compensation.empty() || dataSet.Compensation.size() == dataSet.Spillover.size(),
         "Compensation does not match Spillover");
  for (int32_t i = 0; i < std::min(count, kParametersExercised); ++i) {
    dataSet.GetParLongName(i);
    dataSet.SetParShortName(i, dataSet.GetParShortName(i) + "x");
  }
  try {
    TTextWriter(*dataSet.Text, "the dataset").Write();
  } catch (const EFCSError&) {
    // A store the writer refuses, saying why, is an answer too.
  }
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

namespace {

// Reads every dataset the load kept a few events at a time, from a second stream opened
// without its events, and expects what the load gave: the same values bit for bit, the
// same columns and the same cut.
void ExpectBlocksMatchLoad(const TFCStream& loaded, const std::string& path, int32_t selection, size_t blockEvents) {
  TFCStream stream(path, selection);
  Expect(!stream.Failed && stream.Count() >= loaded.Count(), "the file opens without its events as it did with them");
  for (int32_t k = 0; k < loaded.Count(); ++k) {
    const TDataSet& expected = *loaded.DataSets[static_cast<size_t>(k)];
    TEventReader reader(*stream.DataSets[static_cast<size_t>(k)], blockEvents);
    Expect(reader.RowCount() == expected.RawData.size(), "the reader's rows differ from RawData's");
    size_t column = 0;
    while (const size_t count = reader.ReadBlock()) {
      Expect(count <= blockEvents, "a block holds more events than it was given");
      for (size_t row = 0; row < reader.RowCount(); ++row) {
        const TRawDataRow& block = reader.Block()[row];
        const TRawDataRow& whole = expected.RawData[row];
        Expect(block.size() == count && column + count <= whole.size(), "a block reaches past RawData");
        Expect(std::memcmp(block.data(), whole.data() + column, count * sizeof(float)) == 0,
               "a block's values differ from RawData's");
      }
      column += count;
    }
    Expect(expected.RawData.empty() || column == expected.RawData.front().size(),
           "the blocks hold fewer events than RawData");
    Expect(reader.CutShort() == expected.EventsCutShort, "the blocks and the load disagree on a cut");
  }
}

}  // namespace

void FuzzDecode(std::span<const uint8_t> input) {
  const TQuietNotices quiet;
  // The selection and the block size come from the input's length, so every byte stays part
  // of the file and the real files seed this target as they are.
  const auto size = static_cast<int32_t>(input.size() % 1024);
  int32_t selection = 0;
  if (size % 3 == 1) selection = 1 + size / 3 % 8;
  if (size % 3 == 2) selection = -(1 + size / 3 % 16);
  const size_t blockEvents = 1 + static_cast<size_t>(size / 7 % 5);
  const std::string path = WriteInput(input, "decode.fcs");
  std::unique_ptr<TFCStream> loaded;
  try {
    loaded = std::make_unique<TFCStream>(path, selection, true);
  } catch (const std::runtime_error&) {
    return;
  }
  if (loaded->Failed) return;
  for (const auto& dataSet : loaded->DataSets) {
    if (!dataSet->Text) continue;
    Expect(dataSet->RawData.size() == static_cast<size_t>(std::max(dataSet->Text->CellParCount, 0)),
           "RawData rows do not match CellParCount");
    for (const TRawDataRow& row : dataSet->RawData) {
      Expect(row.size() == dataSet->RawData.front().size(), "RawData rows differ in length");
    }
  }
  ExpectBlocksMatchLoad(*loaded, path, selection, blockEvents);
}

namespace {

// The most bytes of one segment compared; a segment that long already shows any shift or cut.
constexpr int64_t kMaxComparedBytes = int64_t{16} << 20;

// The keywords whose values the writer rewrites when it moves what they name.
bool IsOffsetKey(std::string_view key) {
  for (const char* offsetKey : {"$BEGINDATA", "$ENDDATA", "$BEGINANALYSIS", "$ENDANALYSIS", "$BEGINSTEXT",
                                "$ENDSTEXT", "$NEXTDATA"}) {
    if (SameText(key, offsetKey)) return true;
  }
  return false;
}

// The keywords a rename of parCount parameters may change: their names ($PnN, $PnS with
// n from 1 to parCount) and the spillover tables that follow them.
bool IsRenamedKey(std::string_view paddedKey, size_t parCount) {
  // A name keyword found by its trimmed name is set as well, so that readers that trim
  // read the new name too.
  const std::string_view key = Trim(paddedKey);
  if (IsNamedSpillKeyword(key)) return true;
  const std::optional<TParKeyword> parsed = ParseParKeyword(key);
  return parsed && parsed->IsName() && static_cast<size_t>(parsed->ParNumber) <= parCount;
}

std::optional<TStartStop> HeaderExtent(const TDataSet& dataSet, int32_t item) {
  const TStartStop& extent = dataSet.Header->Items[static_cast<size_t>(item)];
  if (extent.Start <= 0 || extent.Stop < extent.Start) return std::nullopt;
  return extent;
}

std::optional<TStartStop> KeywordExtent(const TDataSet& dataSet, const std::string& beginKey, const std::string& endKey) {
  try {
    const TStartStop extent{StrToInt64(Trim(dataSet.Text->GetValue(beginKey))),
                            StrToInt64(Trim(dataSet.Text->GetValue(endKey)))};
    if (extent.Start <= 0 || extent.Stop < extent.Start) return std::nullopt;
    return extent;
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

// The bytes of extent (relative to the dataset's base) that the file holds, at most
// kMaxComparedBytes of them.
std::string BytesOf(const TFile& file, const TDataSet& dataSet, const TStartStop& extent) {
  int64_t start = 0;
  if (__builtin_add_overflow(dataSet.Base, extent.Start, &start)) return {};
  const int64_t available = file.Size() - start;
  const int64_t length = std::clamp<int64_t>(std::min(extent.Stop - extent.Start + 1, available), 0, kMaxComparedBytes);
  std::string bytes(static_cast<size_t>(length), '\0');
  bytes.resize(static_cast<size_t>(file.ReadAt(start, std::as_writable_bytes(std::span(bytes)))));
  return bytes;
}

// The segments of one dataset as a reader takes them, by where it finds them: the HEADER's
// DATA and ANALYSIS, and the DATA, ANALYSIS and supplemental TEXT of the keywords.
std::map<std::string, std::string> SegmentsOf(const TFile& file, const TDataSet& dataSet) {
  std::map<std::string, std::string> segments;
  const auto add = [&](const std::string& name, const std::optional<TStartStop>& extent) {
    if (extent) segments[name] = BytesOf(file, dataSet, *extent);
  };
  add("HEADER DATA", HeaderExtent(dataSet, THeader::kData));
  add("HEADER ANALYSIS", HeaderExtent(dataSet, THeader::kAnalysis));
  add("keyword DATA", KeywordExtent(dataSet, "$BEGINDATA", "$ENDDATA"));
  add("keyword ANALYSIS", KeywordExtent(dataSet, "$BEGINANALYSIS", "$ENDANALYSIS"));
  const std::optional<TStartStop> sText = KeywordExtent(dataSet, "$BEGINSTEXT", "$ENDSTEXT");
  const TStartStop& text = dataSet.Header->Items[THeader::kText];
  // A supplemental TEXT that is the primary TEXT changes with it.
  if (!sText || sText->Start != text.Start || sText->Stop != text.Stop) add("keyword supplemental TEXT", sText);
  // The bytes the reader decodes as events, wherever the HEADER or the keywords say DATA ends.
  try {
    const int64_t start = dataSet.DataStart() - dataSet.Base;
    const int64_t length = dataSet.EventBytes();
    if (start > 0 && length > 0) add("decoded DATA", TStartStop{start, start + std::min(length, kMaxComparedBytes) - 1});
  } catch (const std::runtime_error&) {
  }
  return segments;
}

// What the save must keep of one dataset.
struct TDataSetView {
  bool Decodes = false;  // the file opens with its events decoded
  std::vector<std::string> Keys;
  std::vector<std::string> Values;
  int32_t ParCount = 0;
  std::map<std::string, std::string> Segments;
  std::optional<TSingleMatrix> Events;  // none when decoding drops the dataset
  char Delimiter = '/';
  // Dataset 0's names (trimmed, as the reader gives them) by parameter index, as many as
  // ViewOf was asked for; empty for the other datasets.
  std::vector<std::string> ShortNames;
  std::vector<std::string> LongNames;
};

// The view of every dataset of stream, opened from path without its events, and the first
// namedPars names of dataset 0; none when the file is no FCS file. The names are looked up
// by keyword, so indices past the parameter count are taken too.
std::vector<TDataSetView> ViewOf(const TFCStream& stream, const std::string& path, int32_t namedPars) {
  std::vector<TDataSetView> views;
  if (stream.Failed) return views;
  for (const auto& dataSet : stream.DataSets) {
    if (!dataSet->Text) throw EFuzzFinding("a dataset of an opened file has no TEXT");
    std::vector<std::string> values = dataSet->Text->Values();
    // Empty values that the file wrote as doubled delimiters are saved as one space.
    if (dataSet->Text->Tolerances().DoubledDelimiterEmpty) {
      for (std::string& value : values) {
        if (value.empty()) value = " ";
      }
    }
    views.push_back({false, dataSet->Text->Keys(), std::move(values), dataSet->ParCount(),
                     SegmentsOf(*stream.FileStream, *dataSet), {}, dataSet->Text->Delimiter, {}, {}});
  }
  if (!views.empty()) {
    const TDataSet& first = *stream.DataSets[0];
    for (int32_t i = 0; i < namedPars; ++i) {
      views[0].ShortNames.push_back(first.GetParShortName(i));
      views[0].LongNames.push_back(first.GetParLongName(i));
    }
  }
  // The events as the reader decodes them. Decoding ends the chain at a dataset whose
  // events cannot be found, where a plain open keeps it, and fails on such a dataset 0.
  try {
    TFCStream decoded(path, 0, true);
    for (size_t k = 0; k < views.size() && k < decoded.DataSets.size(); ++k) {
      views[k].Decodes = true;
      views[k].Events = std::move(decoded.DataSets[k]->RawData);
    }
  } catch (const std::runtime_error&) {
  }
  return views;
}

bool SameBits(const std::optional<TSingleMatrix>& before, const std::optional<TSingleMatrix>& after) {
  if (!before) return true;
  if (!after) return false;
  const TSingleMatrix& a = *before;
  const TSingleMatrix& b = *after;
  if (a.size() != b.size()) return false;
  for (size_t row = 0; row < a.size(); ++row) {
    if (a[row].size() != b[row].size()) return false;
    if (!a[row].empty() && std::memcmp(a[row].data(), b[row].data(), a[row].size() * sizeof(float)) != 0) return false;
  }
  return true;
}

// The keywords of a view that the save must keep as they are, each with its value (none
// for the keyword a segment left without a value slot), in stored order. Such a keyword of
// blanks only is the padding of a TEXT, not one to keep.
std::vector<std::pair<std::string, std::optional<std::string>>> KeptKeywords(const TDataSetView& view,
                                                                             size_t renamedPars) {
  std::vector<std::pair<std::string, std::optional<std::string>>> kept;
  for (size_t k = 0; k < view.Keys.size(); ++k) {
    const std::string& key = view.Keys[k];
    if (IsOffsetKey(key) || (renamedPars > 0 && IsRenamedKey(key, renamedPars))) continue;
    if (k < view.Values.size()) {
      kept.emplace_back(key, view.Values[k]);
    } else if (!Trim(key).empty()) {
      kept.emplace_back(key, std::nullopt);
    }
  }
  return kept;
}

// The names a save gives dataset 0, one row for each name in its view, chosen by the
// input's length so that every byte stays part of the file: new plain names; the short
// names kept and the long names emptied; or names that hold the TEXT's delimiter.
std::vector<TNameRow> NamesAfterSave(const TDataSetView& view, size_t inputSize) {
  std::vector<TNameRow> rows;
  const std::string delimiter(1, view.Delimiter);
  for (size_t i = 0; i < view.ShortNames.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    switch (inputSize % 3) {
      case 0: rows.push_back({"S" + number, "Long " + number}); break;
      case 1: rows.push_back({view.ShortNames[i], ""}); break;
      default: rows.push_back({"S" + delimiter + number, "L" + delimiter + delimiter + number}); break;
    }
  }
  return rows;
}

bool FileHolds(const std::string& path, std::span<const uint8_t> bytes) {
  std::ifstream file(path, std::ios::binary);
  const std::string held((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return held.size() == bytes.size() && std::equal(held.begin(), held.end(), bytes.begin(),
                                                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

std::string TrimmedName(const std::string& name) { return std::string(Trim(name)); }

// Names the first keyword that differs, so that a finding says where to look.
void ExpectSameKeywords(const std::vector<std::pair<std::string, std::optional<std::string>>>& before,
                        const std::vector<std::pair<std::string, std::optional<std::string>>>& after,
                        const std::string& which) {
  for (size_t k = 0; k < std::max(before.size(), after.size()); ++k) {
    if (k < before.size() && k < after.size() && before[k] == after[k]) continue;
    const auto describe = [](const auto& list, size_t at) {
      if (at >= list.size()) return std::string("nothing");
      return "\"" + list[at].first + "\" = " + (list[at].second ? "\"" + *list[at].second + "\"" : "no value");
    };
    throw EFuzzFinding("a keyword" + which + " changed in the save: keyword " + std::to_string(k + 1) + " was " +
                       describe(before, k) + ", is " + describe(after, k));
  }
}

void CheckSaved(const std::string& path, const std::vector<TDataSetView>& before, const std::vector<TNameRow>& names) {
  std::unique_ptr<TFCStream> saved;
  try {
    saved = std::make_unique<TFCStream>(path);
  } catch (const std::runtime_error& error) {
    throw EFuzzFinding(std::string("the saved file does not open: ") + error.what());
  }
  Expect(!saved->Failed, "the saved file is not taken as FCS");
  const std::vector<TDataSetView> after = ViewOf(*saved, path, static_cast<int32_t>(names.size()));
  Expect(after.size() == before.size(), "the saved file has another number of datasets");
  const TDataSetView& first = after[0];
  for (size_t i = 0; i < names.size(); ++i) {
    Expect(first.ShortNames[i] == TrimmedName(names[i].ShortName), "a short name did not survive the save");
    Expect(first.LongNames[i] == TrimmedName(names[i].LongName), "a long name did not survive the save");
  }
  for (size_t k = 0; k < before.size(); ++k) {
    const std::string which = " of dataset " + std::to_string(k);
    Expect(after[k].ParCount == before[k].ParCount, "the parameter count" + which + " changed in the save");
    Expect(after[k].Decodes || !before[k].Decodes, "the events" + which + " can no longer be decoded");
    const size_t renamed = k == 0 ? names.size() : 0;
    ExpectSameKeywords(KeptKeywords(before[k], renamed), KeptKeywords(after[k], renamed), which);
    for (const auto& [name, bytes] : before[k].Segments) {
      auto found = after[k].Segments.find(name);
      // Past the largest offset a HEADER holds, the keywords name the segment.
      if (found == after[k].Segments.end() && name.starts_with("HEADER ")) {
        found = after[k].Segments.find("keyword " + name.substr(7));
      }
      if (bytes.empty() && found == after[k].Segments.end()) continue;
      Expect(found != after[k].Segments.end() && found->second == bytes, name + which + " changed in the save");
    }
    // Names take part in decoding (the time parameter is found by its name), so only the
    // events of datasets whose names stay are compared; the bytes of all are.
    if (k > 0) Expect(SameBits(before[k].Events, after[k].Events), "the events" + which + " changed in the save");
  }
}

}  // namespace

void FuzzSave(std::span<const uint8_t> input) {
  const TQuietNotices quiet;
  const std::string path = WriteInput(input, "save.fcs");
  const std::string tempFile = TempFileName(std::filesystem::canonical(path).string());
  std::vector<TDataSetView> before;
  std::vector<TNameRow> names;
  try {
    const TFCStream stream(path);
    // Names for every parameter of a dataset 0 that is renamed below, and no more.
    const int32_t parCount = stream.DataSets.empty() ? 0 : stream.DataSets[0]->ParCount();
    before = ViewOf(stream, path, std::min(parCount, kParametersExercised));
    if (before.empty() || before[0].ParCount > kParametersExercised) return;
    names = NamesAfterSave(before[0], input.size());
  } catch (const std::runtime_error&) {
    return;  // a file the library does not open
  }

  try {
    const TSaveOptions options;
    Expect(SaveWithNames(path, [&](TDataSet& dataSet) { ApplyNames(dataSet, names); }, options) == TSaveOutcome::Saved,
           "a file that opened was not saved");
  } catch (const EFCSError& error) {
    // A refusal: it says why, and leaves the file as it was.
    Expect(std::string_view(error.what()).size() > 0, "a save was refused without a reason");
    Expect(FileHolds(path, input), "a refused save changed the file");
    Expect(!std::filesystem::exists(tempFile), "a refused save left its temporary file");
    return;
  }
  CheckSaved(path, before, names);
}
