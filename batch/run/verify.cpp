#include "batch/run/verify.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/journal/keywordcopies.h"
#include "batch/panel/reading.h"
#include "fcs/dataset.h"
#include "fcs/errors.h"
#include "fcs/fcstream.h"
#include "fcs/file.h"
#include "fcs/pretext.h"
#include "fcs/provenance.h"
#include "fcs/spillover.h"
#include "numeric/common.h"

namespace {

const std::vector<std::string> kManifestColumns = {"file",       "dataset",     "events",
                                                   "parameters", "data_sha256", "analysis_sha256"};

// As many hex digits of a fingerprint as a person compares by eye.
constexpr size_t kShortPrint = 12;
// A value longer than this is cut in a detail line: a spillover table runs to kilobytes.
constexpr size_t kShownValue = 60;

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

std::string ShownValue(std::string_view value) {
  if (value.size() <= kShownValue) return "\"" + std::string(value) + "\"";
  return "\"" + std::string(value.substr(0, kShownValue)) + "...\" (" + std::to_string(value.size()) + " bytes)";
}

std::string ShortPrint(const std::vector<TDataFingerprint>& prints) {
  return prints.empty() ? std::string() : prints.front().Data.substr(0, kShortPrint);
}

// Which of two fingerprint lists' datasets differ first, as a reader says it.
std::string EventsDifference(const std::vector<TDataFingerprint>& now, const std::vector<TDataFingerprint>& recorded,
                             const std::string& recordedBy) {
  if (now.size() != recorded.size()) {
    return std::to_string(now.size()) + (now.size() == 1 ? " dataset, " : " datasets, ") + recordedBy + " has " +
           std::to_string(recorded.size());
  }
  for (size_t k = 0; k < now.size(); ++k) {
    if (now[k].Data != recorded[k].Data) return "the DATA of dataset " + std::to_string(k) + " is not " + recordedBy + "'s";
    if (now[k].Analysis != recorded[k].Analysis) {
      return "the ANALYSIS of dataset " + std::to_string(k) + " is not " + recordedBy + "'s";
    }
  }
  return {};
}

// A non-negative whole number written in decimal digits only, as the manifest writes it.
std::optional<int64_t> ManifestNumber(std::string_view text) {
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return StrToInt64(text);
}

// The SHA-256 of a file's bytes, read in fixed blocks; nullopt when it cannot be opened.
std::optional<std::string> FileDigest(const std::string& path) {
  const std::unique_ptr<TFile> file = TFile::OpenRead(path);
  if (!file) return std::nullopt;
  constexpr size_t kBlock = size_t{1} << 20;
  std::vector<std::byte> buffer(kBlock);
  TSha256 hash;
  for (int64_t at = 0;;) {
    const int64_t got = file->ReadAt(at, buffer);
    if (got <= 0) break;
    hash.Add(std::span<const std::byte>(buffer).first(static_cast<size_t>(got)));
    at += got;
  }
  return hash.HexDigest();
}

std::string ValueText(bool present, const std::string& value) { return present ? ShownValue(value) : "none"; }

// The names part of a journal check; details get one line per keyword that differs.
bool NamesAsJournalled(const TPreText& store, const TJournalEntry& entry, std::string& text,
                       std::vector<std::string>& details) {
  const TKeywordCopies index(store);
  bool allNew = true;
  bool allOld = true;
  std::vector<std::string> differing;
  for (const TKeywordChange& change : entry.Changes) {
    const TCopyNow now = index.Now(store, change);
    const bool isNew = Holds(now, change.NewPresent, change.NewValue);
    allNew = allNew && isNew;
    allOld = allOld && Holds(now, change.OldPresent, change.OldValue);
    if (!isNew) {
      differing.push_back(change.Keyword + " is " + ValueText(now.Position.has_value(), now.Value) + ", the journal has " +
                          ValueText(change.NewPresent, change.NewValue));
    }
  }
  if (allNew) {
    text = "names as journalled";
    return true;
  }
  text = allOld ? "names as before the run (an undo put them back)"
                : "names changed since: " + std::to_string(differing.size()) + " of the keywords the run set";
  details.insert(details.end(), differing.begin(), differing.end());
  return false;
}

TVerifyRow VerifyEntry(const TJournalEntry& entry) {
  TVerifyRow row{entry.Path, TVerifyKind::Failed, {}, {}};
  const TOpenedRead read = ReadOpened(entry.Path, [&](const TFCStream& stream) {
    const std::vector<TDataFingerprint> prints = ReadFingerprints(stream);
    std::string events;
    bool eventsOk = false;
    if (entry.Identity.empty()) {
      events = "events not journalled (a journal of the first format holds no fingerprints)";
    } else if (prints == entry.Identity) {
      events = "events unchanged (" + ShortPrint(prints) + ")";
      eventsOk = true;
    } else {
      events = "events changed since: " + EventsDifference(prints, entry.Identity, "the journal");
    }
    std::string names;
    const bool namesOk = NamesAsJournalled(*stream.DataSets[0]->Text, entry, names, row.Details);
    row.Kind = eventsOk && namesOk ? TVerifyKind::Verified : TVerifyKind::Differs;
    row.Text = events + ", " + names;
  });
  if (!read.Error.empty()) {
    row.Kind = TVerifyKind::Failed;
    row.Text = read.Error;
    row.Details.clear();
  }
  return row;
}

TVerifyRow VerifyWorkspace(const TWorkspaceEntry& entry) {
  try {
    const std::optional<std::string> digest = FileDigest(entry.Path);
    if (!digest) return {entry.Path, TVerifyKind::Failed, "Cannot open " + entry.Path, {}};
    if (*digest == entry.After) return {entry.Path, TVerifyKind::Verified, "workspace as the run left it", {}};
    if (*digest == entry.Before) {
      return {entry.Path, TVerifyKind::Differs, "workspace as before the run (an undo put it back)", {}};
    }
    return {entry.Path, TVerifyKind::Differs, "workspace changed since the run", {}};
  } catch (const std::exception& error) {
    return {entry.Path, TVerifyKind::Failed, error.what(), {}};
  }
}

bool Continue(const TVerifyProgress& progress, size_t done, size_t total) { return !progress || progress(done, total); }

// The keywords of a store by their name in capitals, each with its values in stored order.
std::map<std::string, std::vector<std::string>> KeywordValues(const TPreText& store) {
  std::map<std::string, std::vector<std::string>> values;
  const size_t pairs = std::min(store.Keys().size(), store.Values().size());
  for (size_t i = 0; i < pairs; ++i) values[UpperCase(store.Keys()[i])].push_back(store.Values()[i]);
  return values;
}

std::string ValuesText(const std::vector<std::string>& values) {
  if (values.empty()) return "none";
  std::string text;
  for (const std::string& value : values) text += (text.empty() ? "" : " and ") + ShownValue(value);
  return text;
}

const char* KindWord(TKeywordKind kind) {
  switch (kind) {
    case TKeywordKind::Name: return "name";
    case TKeywordKind::Offset: return "offset";
    case TKeywordKind::Spillover: return "spillover table";
    case TKeywordKind::Provenance: return "provenance";
    case TKeywordKind::Unexpected: return "unexpected";
  }
  return "";
}

// One detail line per keyword of the two stores whose values differ; counts them by kind.
void CompareKeywords(const TPreText& original, const TPreText& copy, const std::string& where,
                     std::map<TKeywordKind, size_t>& counts, std::vector<std::string>& details) {
  const auto before = KeywordValues(original);
  const auto after = KeywordValues(copy);
  std::set<std::string> keywords;
  for (const auto& [keyword, values] : before) keywords.insert(keyword);
  for (const auto& [keyword, values] : after) keywords.insert(keyword);
  static const std::vector<std::string> kNone;
  for (const std::string& keyword : keywords) {
    const auto old = before.find(keyword);
    const auto now = after.find(keyword);
    const std::vector<std::string>& oldValues = old == before.end() ? kNone : old->second;
    const std::vector<std::string>& newValues = now == after.end() ? kNone : now->second;
    if (oldValues == newValues) continue;
    const TKeywordKind kind = KeywordKind(keyword);
    ++counts[kind];
    details.push_back(where + keyword + " (" + KindWord(kind) + "): " + ValuesText(oldValues) + " -> " +
                      ValuesText(newValues));
  }
}

const char* KindWords(TKeywordKind kind) {
  switch (kind) {
    case TKeywordKind::Name: return "names";
    case TKeywordKind::Offset: return "offsets";
    case TKeywordKind::Spillover: return "spillover tables";
    default: return KindWord(kind);
  }
}

std::string CountsText(const std::map<TKeywordKind, size_t>& counts) {
  size_t total = 0;
  std::string kinds;
  for (const auto& [kind, count] : counts) {
    total += count;
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(count) + " " + (count == 1 ? KindWord(kind) : KindWords(kind));
  }
  if (total == 0) return "no keyword differs";
  return std::to_string(total) + (total == 1 ? " keyword differs (" : " keywords differ (") + kinds + ")";
}

// Matches files to a manifest's entries, each entry to one file at most.
class TManifestMatcher {
public:
  explicit TManifestMatcher(const std::vector<TManifestEntry>& manifest)
      : manifest_(manifest), accounted_(manifest.size(), false) {
    for (size_t e = 0; e < manifest.size(); ++e) {
      byPrints_.emplace(FingerprintsText(manifest[e].Fingerprints()), e);
      byPath_.emplace(manifest[e].Path, e);
    }
  }

  // The row of a file whose events an entry holds; nullopt when none does. Of entries with
  // the same events (a file and its copy both listed), the one at this path is taken, else
  // one no other file has taken.
  std::optional<TVerifyRow> ByPrints(const TFilePrint& print) {
    const std::string path = AbsolutePath(print.Path);
    const auto [first, last] = byPrints_.equal_range(FingerprintsText(print.Fingerprints()));
    if (first == last) return std::nullopt;
    auto chosen = std::find_if(first, last, [&](const auto& hit) { return manifest_[hit.second].Path == path; });
    if (chosen == last) chosen = std::find_if(first, last, [&](const auto& hit) { return !accounted_[hit.second]; });
    if (chosen == last) chosen = first;
    accounted_[chosen->second] = true;
    const TManifestEntry& entry = manifest_[chosen->second];
    TVerifyRow row{print.Path, TVerifyKind::Verified,
                   "events as in the manifest (" + ShortPrint(print.Fingerprints()) + ", line " +
                       std::to_string(entry.LineNumber) + ")" + (entry.Path == path ? "" : ", listed there as " + entry.Path),
                   CountDifferences(entry, print)};
    if (!row.Details.empty()) row.Kind = TVerifyKind::Differs;
    return row;
  }

  // The row of a file whose events no entry holds: it Differs from the entry at its path,
  // else it has no entry.
  TVerifyRow ByPath(const TFilePrint& print) {
    const auto atPath = byPath_.find(AbsolutePath(print.Path));
    if (atPath != byPath_.end() && !accounted_[atPath->second]) {
      accounted_[atPath->second] = true;
      const TManifestEntry& entry = manifest_[atPath->second];
      return {print.Path, TVerifyKind::Differs,
              "events changed since the manifest (line " + std::to_string(entry.LineNumber) +
                  "): " + EventsDifference(print.Fingerprints(), entry.Fingerprints(), "the manifest"),
              {}};
    }
    return {print.Path, TVerifyKind::NoEntry,
            "its events are in no entry of the manifest (" + ShortPrint(print.Fingerprints()) + ")", {}};
  }

  // A row for each entry no file was matched to.
  std::vector<TVerifyRow> Missing() const {
    std::vector<TVerifyRow> rows;
    for (size_t e = 0; e < manifest_.size(); ++e) {
      if (accounted_[e]) continue;
      rows.push_back({manifest_[e].Path, TVerifyKind::NoFile,
                      "no file given has its events (line " + std::to_string(manifest_[e].LineNumber) + ", " +
                          ShortPrint(manifest_[e].Fingerprints()) + ")",
                      {}});
    }
    return rows;
  }

private:
  // The counts that differ under the same events: a TEXT edited by hand.
  static std::vector<std::string> CountDifferences(const TManifestEntry& entry, const TFilePrint& print) {
    std::vector<std::string> details;
    for (size_t k = 0; k < entry.DataSets.size() && k < print.DataSets.size(); ++k) {
      const TDataSetPrint& listed = entry.DataSets[k];
      const TDataSetPrint& now = print.DataSets[k];
      const std::string where = "dataset " + std::to_string(k) + ": ";
      if (listed.Events != now.Events) {
        details.push_back(where + "$TOT is " + std::to_string(now.Events) + ", the manifest has " +
                          std::to_string(listed.Events));
      }
      if (listed.Parameters != now.Parameters) {
        details.push_back(where + std::to_string(now.Parameters) + " parameters, the manifest has " +
                          std::to_string(listed.Parameters));
      }
    }
    return details;
  }

  const std::vector<TManifestEntry>& manifest_;
  std::vector<bool> accounted_;
  std::multimap<std::string, size_t> byPrints_;
  std::map<std::string, size_t> byPath_;
};

const char* SummaryWord(TVerifyKind kind) {
  switch (kind) {
    case TVerifyKind::Verified: return "verified";
    case TVerifyKind::Differs: return "differs";
    case TVerifyKind::NoFile: return "no file";
    case TVerifyKind::NoEntry: return "no entry";
    case TVerifyKind::Failed: return "failed";
  }
  return "";
}

}  // namespace

std::vector<TDataFingerprint> TFilePrint::Fingerprints() const {
  std::vector<TDataFingerprint> prints;
  for (const TDataSetPrint& dataSet : DataSets) prints.push_back(dataSet.Fingerprint);
  return prints;
}

std::vector<TDataFingerprint> TManifestEntry::Fingerprints() const {
  std::vector<TDataFingerprint> prints;
  for (const TDataSetPrint& dataSet : DataSets) prints.push_back(dataSet.Fingerprint);
  return prints;
}

TFilePrint ReadFilePrint(const TFoundFile& file) {
  TFilePrint result;
  result.Path = file.Path;
  result.Error = file.Error;
  if (result.Failed()) return result;
  TOpenedRead read = ReadOpened(file.Path, [&](const TFCStream& stream) {
    const std::vector<TDataFingerprint> prints = ReadFingerprints(stream);
    for (size_t k = 0; k < stream.DataSets.size(); ++k) {
      const TDataSet& dataSet = *stream.DataSets[k];
      result.DataSets.push_back({static_cast<int32_t>(k), dataSet.Text ? dataSet.Text->TotEvents : 0,
                                 dataSet.ParCount(), prints[k]});
    }
  });
  result.Error = std::move(read.Error);
  if (result.Failed()) result.DataSets.clear();
  result.Messages = std::move(read.Messages);
  return result;
}

void ReadFilePrints(const std::vector<TFoundFile>& files, const std::function<bool(TFilePrint)>& onPrint,
                    unsigned threads) {
  if (threads == 0) threads = std::max(1U, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, files.size()));
  std::mutex mutex;
  std::condition_variable readOne;
  std::vector<std::optional<TFilePrint>> ready(files.size());
  size_t next = 0;  // the next file a reader takes
  bool stop = false;
  const auto read = [&] {
    std::unique_lock lock(mutex);
    while (!stop && next < files.size()) {
      const size_t index = next++;
      lock.unlock();
      TFilePrint print = ReadFilePrint(files[index]);
      lock.lock();
      ready[index] = std::move(print);
      readOne.notify_all();
    }
  };
  std::vector<std::jthread> readers;
  // Joined before the state they share goes, whether onPrint returns or throws.
  const auto stopReaders = [&] {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    for (std::jthread& reader : readers) {
      if (reader.joinable()) reader.join();
    }
  };
  try {
    for (unsigned k = 0; k < threads; ++k) readers.emplace_back(read);
    for (size_t index = 0; index < files.size(); ++index) {
      std::unique_lock lock(mutex);
      readOne.wait(lock, [&] { return ready[index].has_value(); });
      TFilePrint print = std::move(*ready[index]);
      ready[index].reset();
      lock.unlock();
      if (!onPrint(std::move(print))) break;
    }
  } catch (...) {
    stopReaders();
    throw;
  }
  stopReaders();
}

std::string ManifestText(const std::vector<TFilePrint>& files) {
  std::string text = std::string(kUtf8Bom) + CsvLine(kManifestColumns);
  for (const TFilePrint& file : files) {
    if (file.Failed()) continue;
    const std::string path = AbsolutePath(file.Path);
    for (const TDataSetPrint& dataSet : file.DataSets) {
      text += CsvLine({path, std::to_string(dataSet.DataSet), std::to_string(dataSet.Events),
                       std::to_string(dataSet.Parameters), dataSet.Fingerprint.Data, dataSet.Fingerprint.Analysis});
    }
  }
  return text;
}

std::vector<TManifestEntry> ReadManifest(const std::string& path) {
  const std::vector<TCsvRow> rows = ReadCsvFile(path);
  if (rows.empty() || rows.front().Fields != kManifestColumns) {
    throw EBatchError(path + " line 1: not a manifest of fingerprints: its first row must be \"" +
                      CsvLine(kManifestColumns).substr(0, CsvLine(kManifestColumns).size() - 2) + "\"");
  }
  std::vector<TManifestEntry> entries;
  for (size_t r = 1; r < rows.size(); ++r) {
    const TCsvRow& row = rows[r];
    const std::string where = path + " line " + std::to_string(row.LineNumber) + ": ";
    if (row.Fields.size() != kManifestColumns.size()) {
      throw EBatchError(where + "expected " + std::to_string(kManifestColumns.size()) + " fields, found " +
                        std::to_string(row.Fields.size()));
    }
    if (row.Fields[0].empty()) throw EBatchError(where + "the file is empty");
    std::optional<int64_t> numbers[3];
    for (size_t f = 1; f <= 3; ++f) {
      numbers[f - 1] = ManifestNumber(row.Fields[f]);
      if (!numbers[f - 1]) {
        throw EBatchError(where + kManifestColumns[f] + " \"" + row.Fields[f] + "\" is not a whole number");
      }
    }
    const auto prints = ParseFingerprints(row.Fields[4] + "/" + row.Fields[5]);
    if (!prints) throw EBatchError(where + "data_sha256 and analysis_sha256 must be 64 lower-case hex digits each");
    const int64_t dataSet = *numbers[0];
    if (*numbers[2] > TText::kMaxParameters) {
      throw EBatchError(where + "parameters " + row.Fields[3] + " is more than any file has");
    }
    const bool continues = !entries.empty() && entries.back().Path == row.Fields[0] &&
                           static_cast<int64_t>(entries.back().DataSets.size()) == dataSet;
    if (dataSet != 0 && !continues) {
      throw EBatchError(where + "dataset " + row.Fields[1] + " of " + row.Fields[0] +
                        " does not follow the row of its dataset " + std::to_string(dataSet - 1));
    }
    if (dataSet == 0) entries.push_back({row.Fields[0], {}, row.LineNumber});
    entries.back().DataSets.push_back({static_cast<int32_t>(dataSet), *numbers[1], static_cast<int32_t>(*numbers[2]),
                                       prints->front()});
  }
  return entries;
}

std::string VerifyKindText(TVerifyKind kind) {
  switch (kind) {
    case TVerifyKind::Verified: return "Verified";
    case TVerifyKind::Differs: return "Differs";
    case TVerifyKind::NoFile: return "No file";
    case TVerifyKind::NoEntry: return "No entry";
    case TVerifyKind::Failed: return "Error";
  }
  return "";
}

std::string VerifyLine(const TVerifyRow& row) {
  return row.Path + ": " + VerifyKindText(row.Kind) + (row.Kind == TVerifyKind::Failed ? " : " : ": ") + row.Text;
}

std::string VerifySummary(const std::vector<TVerifyRow>& rows) {
  std::map<TVerifyKind, size_t> counts{{TVerifyKind::Verified, 0}};
  for (const TVerifyRow& row : rows) ++counts[row.Kind];
  std::string text;
  for (const auto& [kind, count] : counts) {
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + SummaryWord(kind);
  }
  return text;
}

bool IsManifestFile(const std::string& path) {
  const std::string bytes = ReadTextFile(path);
  std::string_view text = bytes;
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  const std::string header = CsvLine(kManifestColumns);
  return text.starts_with(header.substr(0, header.size() - 2));
}

bool AllVerified(const std::vector<TVerifyRow>& rows) {
  return std::all_of(rows.begin(), rows.end(), [](const TVerifyRow& row) { return row.Kind == TVerifyKind::Verified; });
}

std::vector<TVerifyRow> VerifyJournal(const TJournal& journal, const TVerifyProgress& progress) {
  const size_t total = journal.Entries.size() + journal.Workspaces.size();
  std::vector<TVerifyRow> rows;
  for (const TJournalEntry& entry : journal.Entries) {
    rows.push_back(VerifyEntry(entry));
    if (!Continue(progress, rows.size(), total)) return rows;
  }
  for (const TWorkspaceEntry& entry : journal.Workspaces) {
    rows.push_back(VerifyWorkspace(entry));
    if (!Continue(progress, rows.size(), total)) return rows;
  }
  return rows;
}

std::vector<TVerifyRow> VerifyManifest(const std::vector<TManifestEntry>& manifest, const std::vector<TFoundFile>& files,
                                       const TVerifyProgress& progress) {
  std::vector<TFilePrint> prints;
  ReadFilePrints(files, [&](TFilePrint print) {
    prints.push_back(std::move(print));
    return Continue(progress, prints.size(), files.size());
  });
  TManifestMatcher matcher(manifest);
  std::vector<TVerifyRow> rows;
  std::vector<size_t> unmatched;
  for (size_t f = 0; f < prints.size(); ++f) {
    if (prints[f].Failed()) {
      rows.push_back({prints[f].Path, TVerifyKind::Failed, prints[f].Error, {}});
    } else if (std::optional<TVerifyRow> row = matcher.ByPrints(prints[f])) {
      rows.push_back(std::move(*row));
    } else {
      rows.emplace_back();
      unmatched.push_back(f);
    }
  }
  // Only once every file has had its chance to match by its events, so that a file moved
  // onto another's path still finds its own entry.
  for (const size_t f : unmatched) rows[f] = matcher.ByPath(prints[f]);
  if (prints.size() == files.size()) {
    std::vector<TVerifyRow> missing = matcher.Missing();
    rows.insert(rows.end(), missing.begin(), missing.end());
  }
  return rows;
}

TKeywordKind KeywordKind(std::string_view keyword) {
  const std::string name = UpperCase(keyword);
  static const std::set<std::string, std::less<>> kOffsets = {"$BEGINDATA",  "$ENDDATA",   "$BEGINANALYSIS", "$ENDANALYSIS",
                                                              "$BEGINSTEXT", "$ENDSTEXT", "$NEXTDATA"};
  if (kOffsets.contains(name)) return TKeywordKind::Offset;
  if (IsSpillKeyword(keyword)) return TKeywordKind::Spillover;
  if (IsProvenanceKeyword(keyword)) return TKeywordKind::Provenance;
  // A rename sets a name keyword found by its trimmed name too, blanks and all.
  if (const std::optional<TParKeyword> parsed = ParseParKeyword(Trim(keyword)); parsed && parsed->IsName()) {
    return TKeywordKind::Name;
  }
  return TKeywordKind::Unexpected;
}

TVerifyRow CompareFiles(const std::string& originalPath, const std::string& copyPath) {
  TVerifyRow row{copyPath, TVerifyKind::Failed, {}, {}};
  const TMessageScope messages;
  try {
    const TFCStream original(originalPath);
    if (original.Failed) {
      row.Text = OpenFailureText(!original.FileName.empty(), originalPath, messages.Messages());
      return row;
    }
    const TFCStream copy(copyPath);
    if (copy.Failed) {
      row.Text = OpenFailureText(!copy.FileName.empty(), copyPath, messages.Messages());
      return row;
    }
    const std::vector<TDataFingerprint> before = ReadFingerprints(original);
    const std::vector<TDataFingerprint> after = ReadFingerprints(copy);
    const std::string eventsDifference = EventsDifference(after, before, "the original");
    std::map<TKeywordKind, size_t> counts;
    const size_t common = std::min(original.DataSets.size(), copy.DataSets.size());
    for (size_t k = 0; k < common; ++k) {
      const TDataSet& a = *original.DataSets[k];
      const TDataSet& b = *copy.DataSets[k];
      const std::string where = common > 1 ? "dataset " + std::to_string(k) + ": " : "";
      if (a.Version != b.Version) {
        ++counts[TKeywordKind::Unexpected];
        row.Details.push_back(where + "the version (unexpected): " + std::to_string(a.Version) + " -> " +
                              std::to_string(b.Version));
      }
      if (a.Text && b.Text) CompareKeywords(*a.Text, *b.Text, where, counts, row.Details);
    }
    const bool eventsAgree = eventsDifference.empty();
    row.Kind = eventsAgree && !counts.contains(TKeywordKind::Unexpected) ? TVerifyKind::Verified : TVerifyKind::Differs;
    row.Text = (eventsAgree ? "events unchanged (" + ShortPrint(after) + ")" : "events differ: " + eventsDifference) +
               ", " + CountsText(counts);
  } catch (const std::exception& error) {
    row.Kind = TVerifyKind::Failed;
    row.Text = error.what();
    row.Details.clear();
  }
  return row;
}
