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

#include "batch/deid/deidvalues.h"
#include "batch/deid/fileplaces.h"
#include "batch/deid/profile.h"
#include "batch/text/errors.h"
#include "fcs/fcs.h"
#include "numeric/common.h"
#include "tests/support/fcsbuilder.h"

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

namespace {

// Every form the date rules read, near misses, and the other kinds of value.
constexpr std::string_view kMatchedTexts[] = {
    "19-JUL-2013",
    "19-jul-13 10:22:05",
    "2013-07-19T10:22:05+01:00",
    "2013-07-19T10:22:05.123Z and 2013-JUL-19",
    "19-JUL-2013 10:22:05.00",
    "07/19/2013, 19/07/2013 and 2013/07/19",
    "31.12.1999 but not 6.1.7601",
    "29-FEB-2000 29-FEB-1900 31-APR-2013",
    "Wed Oct 02 16:41:37 EDT 2024",
    "Sunday, December 8, 2013",
    "9/8/11 6:43:03 PM 10:22:05:30",
    "clientTimestamp 1588028589693, MRN12345678, 0.12345678, 00000000",
    "jane.doe@example.org <j-o.e@lab.example.co.uk> a@b",
    "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9} 0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",
    "",
};

constexpr std::string_view kAskedKeywords[] = {"PATIENT ID", "$FIL", "$P1N", "$P1S", "$DATE", "@MB_P5_USERNAME",
                                               "$BEGINDATA", "  sample id  ", ""};

// Offsets a study may move its dates by, the largest the planner draws among them.
constexpr int32_t kShifts[] = {-1095, -400, -1, 1, 366};

// What the date actions make of one match. They say "no date" by nullopt; an exception is
// a finding.
void ExerciseDateActions(const TValueMatch& match, std::string_view stretch) {
  try {
    const std::optional<std::string> year = DateToYear(stretch);
    if (year && match.Rule->Kind == TValueKind::Date) {
      Expect(DateToYear(*year) == year, "the year of a date's year is not that year");
    }
    for (const int32_t days : kShifts) static_cast<void>(ShiftDate(stretch, days));
  } catch (const EFuzzFinding&) {
    throw;
  } catch (const std::exception& error) {
    throw EFuzzFinding(std::string("a date action threw: ") + error.what());
  }
}

void CheckMatches(const TDeidProfile& profile, std::string_view text) {
  size_t end = 0;
  for (const TValueMatch& match : profile.ValueMatches(text)) {
    Expect(match.Rule != nullptr && match.Rule->IsValueRule, "a value match without a value rule");
    Expect(match.Rule->Action != TDeidAction::Keep, "a keep rule's stretch among the matches");
    Expect(match.Length > 0, "an empty value match");
    Expect(match.Begin >= end, "value matches out of order or overlapping");
    Expect(match.Begin <= text.size() && match.Length <= text.size() - match.Begin, "a value match past its text");
    end = match.Begin + match.Length;
    ExerciseDateActions(match, text.substr(match.Begin, match.Length));
  }
}

// The delimiters a primary TEXT is built with here: any the first byte names that no
// keyword or value of the built dataset holds.
char DelimiterFor(std::string_view sText) {
  constexpr std::string_view kDelimiters = "/|{\\;";
  if (!sText.empty() && kDelimiters.find(sText[0]) != std::string_view::npos) return sText[0];
  return '/';
}

// An offset keyword's value of a fixed width, so that setting the real offset later leaves
// every length as it was.
std::string Fixed(int64_t value) {
  std::string digits = std::to_string(value);
  return std::string(digits.size() < 12 ? 12 - digits.size() : 0, '0') + digits;
}

std::string Doubled(std::string_view value, char delimiter) {
  std::string stored;
  for (const char c : value) {
    stored += c;
    if (c == delimiter) stored += c;
  }
  return stored;
}

}  // namespace

void FuzzProfile(std::span<const uint8_t> input) {
  const std::string_view bytes(reinterpret_cast<const char*>(input.data()), input.size());
  const size_t nul = bytes.find('\0');
  const std::string_view text = bytes.substr(0, nul);
  std::optional<TDeidProfile> profile;
  try {
    profile = TDeidProfile::Parse(text, "fuzz");
  } catch (const EBatchError&) {
    return;  // refused, saying why
  }
  for (const std::string_view keyword : kAskedKeywords) {
    const TDeidRule* rule = profile->KeywordRule(keyword);
    Expect(rule == nullptr || !rule->IsValueRule, "a value rule given as a keyword's rule");
    Expect(rule == nullptr || !IsUntouchable(keyword), "a rule given for a keyword no rule may touch");
  }
  for (const std::string_view matched : kMatchedTexts) CheckMatches(*profile, matched);
  CheckMatches(*profile, text);
  if (nul == std::string_view::npos) return;
  std::string_view rest = bytes.substr(nul + 1);
  for (;;) {
    const size_t next = rest.find('\0');
    CheckMatches(*profile, rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
}

void FuzzSText(std::span<const uint8_t> input) {
  const TQuietNotices quiet;
  const std::string sText(reinterpret_cast<const char*>(input.data()), input.size());
  const char delimiter = DelimiterFor(sText);
  testsupport::TFcsBuilder builder = testsupport::MinimalDataset(1, 1);
  builder.Delimiter(delimiter).Data("ab").Key("$BEGINSTEXT", Fixed(0)).Key("$ENDSTEXT", Fixed(0));
  const auto begin = static_cast<int64_t>(builder.Build().size());
  const auto length = static_cast<int64_t>(sText.size());
  if (length > 0) builder.Set("$BEGINSTEXT", Fixed(begin)).Set("$ENDSTEXT", Fixed(begin + length - 1));
  const std::string file = builder.Build() + sText;
  Expect(static_cast<int64_t>(file.size()) == begin + length, "the built dataset changed its length");
  const std::string path =
      WriteInput({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, "stext.fcs");
  TFilePlaces places;
  try {
    places = ReadFilePlaces(path);
  } catch (const EFCSError&) {
    return;  // a supplemental TEXT that cannot be searched as keywords is refused
  }
  Expect(!places.DataSets.empty(), "a file read without its dataset");
  const TDataSetPlaces& dataSet = places.DataSets[0];
  if (length == 0) {
    Expect(dataSet.SText.empty(), "keywords read from no supplemental TEXT");
    return;
  }
  Expect(dataSet.STextOffset == begin && dataSet.STextLength == length, "the supplemental TEXT misplaced");
  const auto at = [&](int64_t offset, int64_t count) {
    return file.substr(static_cast<size_t>(offset), static_cast<size_t>(count));
  };
  // Every byte is a keyword's, a value's, a delimiter or padding: none goes unsearched.
  int64_t done = begin;  // the bytes read so far: one delimiter, then the next keyword
  for (const TSTextKeyword& keyword : dataSet.SText) {
    const auto keyLength = static_cast<int64_t>(keyword.Keyword.size());
    Expect(keyword.KeywordOffset == done + 1 && keyword.ValueOffset == keyword.KeywordOffset + keyLength + 1,
           "bytes between a keyword and the one before it, or between it and its value");
    Expect(keyword.ValueLength >= 0 && keyword.ValueOffset + keyword.ValueLength <= begin + length,
           "a value outside the supplemental TEXT");
    Expect(at(keyword.KeywordOffset - 1, 1)[0] == delimiter && at(keyword.KeywordOffset, keyLength) == keyword.Keyword,
           "the bytes at a keyword's offset are not the keyword after a delimiter");
    Expect(at(keyword.ValueOffset - 1, 1)[0] == delimiter, "a value that does not follow a delimiter");
    Expect(at(keyword.ValueOffset, keyword.ValueLength) == Doubled(keyword.Value, delimiter),
           "the bytes at a value's offset are not the value as stored");
    const int64_t valueEnd = keyword.ValueOffset + keyword.ValueLength;
    Expect(valueEnd == begin + length || at(valueEnd, 1)[0] == delimiter, "a value not ended by a delimiter");
    done = valueEnd;
  }
  const std::string rest = at(done, begin + length - done);
  Expect(rest.empty() || (rest[0] == delimiter && std::all_of(rest.begin() + 1, rest.end(), [](char c) {
                            return static_cast<unsigned char>(c) <= ' ';
                          })),
         "bytes after the last value that are neither its delimiter nor padding");
  for (const TByteRange& range : places.Unnamed) {
    Expect(range.Offset >= 0 && range.Length >= 0 && range.Offset + range.Length <= static_cast<int64_t>(file.size()),
           "an unnamed range outside the file");
    Expect(range.Offset + range.Length <= begin || range.Offset >= begin + length,
           "an unnamed range inside the supplemental TEXT");
  }
}
