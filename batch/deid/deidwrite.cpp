// Writing a de-identification plan (batch/deid/deidwrite.h).
#include "batch/deid/deidwrite.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "batch/deid/valuefinder.h"
#include "batch/panel/reading.h"
#include "batch/run/fileprints.h"
#include "batch/run/manifest.h"
#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/text/xmlscan.h"
#include "batch/workspace/workspace.h"
#include "fcs/base/errors.h"
#include "fcs/model/dataset.h"
#include "fcs/model/fcstream.h"
#include "fcs/model/header.h"
#include "fcs/model/text.h"
#include "fcs/os/file.h"
#include "fcs/os/utf8path.h"
#include "fcs/save/datasetwriter.h"
#include "fcs/save/savetransaction.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kOutputBits = 0644;
// Pieces of a whole file searched at once; memory stays this, however large the workspace.
constexpr int64_t kCheckPiece = int64_t{1} << 20;

// ---- names under the output folder

// The path of name (relative, '/' between folders) under folder. Throws for a name that
// would reach outside it.
std::string Below(const std::string& folder, const std::string& name) {
  const fs::path relative = PathFromUtf8(name);
  bool climbs = false;
  for (const fs::path& part : relative) climbs = climbs || part == "..";
  if (name.empty() || relative.has_root_name() || relative.has_root_directory() || climbs || !relative.has_filename()) {
    throw EBatchError("Cannot write \"" + name + "\" under " + folder +
                      ": a name there must be a relative path below it, without \"..\"");
  }
  return Utf8FromPath(PathFromUtf8(folder) / relative);
}

// The folder the system resolves path to, for a path that may not exist yet: its nearest
// ancestor that does, resolved, with the rest of the path after it.
std::string ResolvedFolder(const std::string& path, TSystem& system) {
  fs::path missing;
  fs::path at = fs::absolute(PathFromUtf8(path)).lexically_normal();
  while (true) {
    const TSystemResult<std::string> canonical = system.Canonical(Utf8FromPath(at));
    if (canonical.Ok()) return Utf8FromPath((PathFromUtf8(canonical.Value) / missing).lexically_normal());
    if (!at.has_relative_path()) return Utf8FromPath((at / missing).lexically_normal());
    missing = at.filename() / missing;
    at = at.parent_path();
  }
}

bool IsInside(const std::string& path, const std::string& folder) {
  const fs::path relative = PathFromUtf8(path).lexically_relative(PathFromUtf8(folder));
  return !relative.empty() && *relative.begin() != "..";
}

// The key file's refusals: it must be a new file, in a folder that exists, outside folder.
void CheckKeyFile(const std::string& keyFile, const std::string& outFolder, TSystem& system) {
  if (SomethingStandsAt(keyFile, system)) {
    throw EBatchError("Cannot write the key file " + keyFile + ": something stands there already, and it is never replaced");
  }
  fs::path keyFolder = PathFromUtf8(keyFile).parent_path();
  if (keyFolder.empty()) keyFolder = ".";
  // The folders as the system resolves them: a link or ".." cannot put the key among the
  // copies, nor can a folder the run would make.
  const std::string out = ResolvedFolder(outFolder, system);
  const std::string folder = ResolvedFolder(Utf8FromPath(keyFolder), system);
  if (PathFromUtf8(folder) == PathFromUtf8(out) || IsInside(folder, out)) {
    throw EBatchError("Cannot write the key file " + keyFile + " inside the output folder " + outFolder +
                      ": it would travel with the copies it re-identifies");
  }
  const TSystemResult<std::string> existing = system.Canonical(Utf8FromPath(keyFolder));
  if (!existing.Ok()) {
    throw EBatchError(SystemMessage("Cannot write the key file " + keyFile + " in", Utf8FromPath(keyFolder), existing.Error));
  }
}

// ---- what the run wrote, to take back

class TWritten {
public:
  explicit TWritten(TSystem& system) : system_(system) {}

  // Makes folder and the folders above it that are missing, each recorded.
  void MakeFolder(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !SomethingStandsAt(Utf8FromPath(at), system_); at = at.parent_path()) {
      missing.push_back(at);
      if (!at.has_relative_path() || at.parent_path() == at) break;
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
      const std::string name = Utf8FromPath(*at);
      if (const std::error_code error = system_.MakeFolders(name)) {
        throw EBatchError(SystemMessage("Cannot create the folder", name, error));
      }
      folders_.push_back(name);
    }
  }

  void Add(const std::string& path) { files_.push_back(path); }

  // Every file, then every folder, newest first; "" when all went, else what is left and why.
  std::string RemoveAll() {
    std::string left;
    for (auto file = files_.rbegin(); file != files_.rend(); ++file) {
      const std::error_code error = system_.Remove(*file);
      if (error && error != std::errc::no_such_file_or_directory) left += "; " + SystemMessage("cannot remove", *file, error);
    }
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
      const std::error_code error = system_.RemoveFolder(*folder);
      if (error && error != std::errc::no_such_file_or_directory) left += "; " + SystemMessage("cannot remove", *folder, error);
    }
    files_.clear();
    folders_.clear();
    return left;
  }

  const std::vector<std::string>& Files() const { return files_; }

private:
  TSystem& system_;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
};

// ---- one copy

std::string DataSetWhere(const std::string& path, int32_t index) {
  return "dataset " + std::to_string(index) + " of " + path;
}

// The plan's edits of one primary TEXT, each checked against the keyword it names first.
void EditKeywords(TPreText& store, const std::vector<TDeidKeywordEdit>& edits, const std::string& where) {
  for (const TDeidKeywordEdit& edit : edits) {
    const auto position = static_cast<size_t>(edit.Position);
    if (edit.Position < 0 || position >= store.Values().size() || store.Keys()[position] != edit.Keyword) {
      throw EBatchError("Cannot de-identify " + where + ": its TEXT does not hold the keyword " + edit.Keyword +
                        " at position " + std::to_string(edit.Position) + ", where the plan has it");
    }
  }
  std::vector<int32_t> removals;
  for (const TDeidKeywordEdit& edit : edits) {
    if (edit.Remove) {
      removals.push_back(edit.Position);
    } else {
      store.SetValueAt(edit.Position, edit.NewValue);
    }
  }
  // From the highest position down, so that each position still names the pair it named.
  std::sort(removals.begin(), removals.end(), std::greater<>());
  removals.erase(std::unique(removals.begin(), removals.end()), removals.end());
  for (const int32_t position : removals) store.RemoveAt(position);
}

// The bytes [offset, offset + length) of the file, which must hold them.
std::string ReadRange(const TFile& file, int64_t offset, int64_t length, const std::string& where) {
  if (offset < 0 || length < 0 || length > file.Size() || offset > file.Size() - length) {
    throw EBatchError("Cannot de-identify " + where + ": the bytes " + std::to_string(offset) + "+" +
                      std::to_string(length) + " of its supplemental TEXT are not in the file");
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  if (file.ReadAt(offset, std::as_writable_bytes(std::span(bytes))) != length) {
    throw EBatchError("Cannot de-identify " + where + ": its supplemental TEXT could not be read whole");
  }
  return bytes;
}

void EditDataSet(TSaveTransaction& save, const TDeidDataSet& plan, const std::string& path) {
  if (plan.Index < 0 || plan.Index >= save.DataSetCount()) {
    throw EBatchError("Cannot de-identify " + path + ": it has no dataset " + std::to_string(plan.Index));
  }
  const std::string where = DataSetWhere(path, plan.Index);
  EditKeywords(*save.DataSet(plan.Index).Text, plan.Text, where);
  if (plan.SText.empty()) return;
  const std::string original = ReadRange(*save.Stream().FileStream, plan.STextOffset, plan.STextLength, where);
  save.OverlaySource(plan.STextOffset, RebuildSText(original, plan, where));
}

// The manifest's rows of the copy written, read from the save before its commit closes it.
TFilePrint PrintOf(const TSaveTransaction& save, const std::string& destination) {
  TFilePrint print;
  print.Path = destination;
  const TFCStream& stream = save.Stream();
  for (size_t k = 0; k < stream.DataSets.size() && k < save.Fingerprints().size(); ++k) {
    const TDataSet& dataSet = *stream.DataSets[k];
    print.DataSets.push_back({static_cast<int32_t>(k), dataSet.Text ? dataSet.Text->TotEvents : 0, dataSet.ParCount(),
                              save.Fingerprints()[k]});
  }
  return print;
}

TFileResult WriteCopy(const TDeidFile& file, const std::string& destination, TSystem& system, TFilePrint& print) {
  const TMessageScope messages;
  return GuardedResult(
      [&]() -> TFileResult {
        TSaveOptions options;
        // The plan names every keyword it changes; a renamed parameter it never makes.
        options.FollowSpillReferences = false;
        // $LAST_MODIFIED would give the copy the day it was made, a date the profile may
        // have reduced to its year everywhere else.
        options.Provenance.Record = false;
        options.Fingerprint = true;
        options.System = &system;
        TSaveTransaction save(file.Path, destination, options);
        if (!save.Opened()) {
          return FailedResult(OpenFailureText(save.OpenOutcome() != TSaveOutcome::NotOpened, file.Path, messages.Messages()),
                              messages.Messages());
        }
        for (const TDeidDataSet& dataSet : file.DataSets) EditDataSet(save, dataSet, file.Path);
        save.Write();
        print = PrintOf(save, destination);
        TFileResult result = SavedResult(messages.Messages());
        try {
          save.Commit();
        } catch (const EFCSNotDurable& error) {
          result.Outcome = TFileOutcome::SavedNotDurable;
          result.Message = error.what();
        }
        result.Fingerprints = print.Fingerprints();
        result.WrittenTo = destination;
        return result;
      },
      [&] { return messages.Messages(); });
}

TFileResult WriteWorkspaceCopy(const TDeidWorkspace& workspace, const std::string& destination, TSystem& system) {
  return GuardedResult([&] {
    const std::string bytes = ReadWorkspaceBytes(workspace.Path, system);
    CheckValueEdits(bytes, workspace.Prolog, workspace.Edits, workspace.Path);
    WriteNewFile(destination, EditValues(bytes, workspace.Prolog, workspace.Edits, workspace.Path), kOutputBits, system);
    TFileResult result = SavedResult();
    result.WrittenTo = destination;
    return result;
  });
}

// ---- the run's own files

// Per file and workspace its new name and what changed; never a value, never an original
// name (a folder may be named after a patient).
std::string ReportText(const TDeidPlan& plan, const std::vector<TFileResult>& files,
                       const std::vector<TFileResult>& workspaces) {
  std::string text;
  const auto add = [&](const std::string& kind, const std::string& name, const std::vector<std::string>& lines,
                       const TFileResult& result) {
    text += kind + " " + name + (result.IsSaved() ? "" : ": not written") + "\n";
    if (!result.IsSaved()) return;
    if (lines.empty()) text += "  nothing changed\n";
    for (const std::string& line : lines) text += "  " + line + "\n";
  };
  for (size_t i = 0; i < files.size(); ++i) add("file", plan.Files[i].NewName, plan.Files[i].Report, files[i]);
  for (size_t i = 0; i < workspaces.size(); ++i) {
    add("workspace", plan.Workspaces[i].NewName, plan.Workspaces[i].Report, workspaces[i]);
  }
  return text;
}

// The secrets, and which original each copy is: with neutral names nothing else tells.
std::string KeyText(const TDeidPlan& plan) {
  std::string text = std::string(kUtf8Bom) + CsvLine({"kind", "original", "replacement"}) +
                     CsvLine({"date_offset_days", "", std::to_string(plan.Secrets.DateOffsetDays())});
  for (const auto& [value, pseudonym] : plan.Secrets.Map()) text += CsvLine({"pseudonym", value, pseudonym});
  for (const TDeidFile& file : plan.Files) text += CsvLine({"file", AbsolutePath(file.Path), file.NewName});
  for (const TDeidWorkspace& workspace : plan.Workspaces) {
    text += CsvLine({"workspace", AbsolutePath(workspace.Path), workspace.NewName});
  }
  return text;
}

// ---- the final check

// The removed values as the written bytes can hold them: as they are, and escaped as a
// workspace's attribute or text writes them. A TEXT's doubled delimiters are undone in the
// bytes instead (TextHolds), whatever the delimiter.
std::vector<std::string> SearchedValues(const std::vector<std::string>& removed) {
  std::set<std::string> values;
  for (const std::string& value : removed) {
    if (value.size() < kShortestValueSearched) continue;
    values.insert(value);
    for (const char quote : {'"', '\''}) values.insert(EscapeAttribute(value, quote));
  }
  return {values.begin(), values.end()};
}

std::string Undoubled(std::string_view bytes, char delimiter) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    out += bytes[i];
    if (bytes[i] == delimiter && i + 1 < bytes.size() && bytes[i + 1] == delimiter) ++i;
  }
  return out;
}

// Where a removed value is looked for; the one search, so that how it searches is said once.
bool Holds(const TValueFinder& finder, std::string_view bytes) { return finder.FindAny(bytes) >= 0; }

// A TEXT or supplemental TEXT: its bytes, and its bytes with the doubled delimiters read as one.
bool TextHolds(const TValueFinder& finder, std::string_view bytes) {
  return Holds(finder, bytes) || (!bytes.empty() && Holds(finder, Undoubled(bytes, bytes.front())));
}

std::string ReadExtent(const TFile& file, int64_t start, int64_t stop) {
  stop = std::min(stop, file.Size() - 1);
  if (start < 0 || stop < start) return {};
  std::string bytes(static_cast<size_t>(stop - start + 1), '\0');
  bytes.resize(static_cast<size_t>(file.ReadAt(start, std::as_writable_bytes(std::span(bytes)))));
  return bytes;
}

// The copy's HEADERs, TEXTs and supplemental TEXTs; not its DATA, copied from the source.
bool CopyHolds(const TValueFinder& finder, const std::string& path, TSystem& system) {
  const TFCStream stream(path, 0, false, {}, [](const std::string&) {}, system);
  if (stream.Failed || !stream.FileStream) throw EBatchError("Cannot read back " + path + " to check it");
  const TFile& file = *stream.FileStream;
  for (const std::unique_ptr<TDataSet>& dataSet : stream.DataSets) {
    if (!dataSet->Header) throw EBatchError("Cannot read back " + path + " to check it");
    const int64_t base = dataSet->Base;
    if (Holds(finder, ReadExtent(file, base, base + THeader::kLength - 1))) return true;
    const TStartStop& text = dataSet->Header->Items[THeader::kText];
    if (TextHolds(finder, ReadExtent(file, base + text.Start, base + text.Stop))) return true;
    if (!dataSet->Text) continue;
    const TPairReading sText = ReadPair(*dataSet->Text, "$BEGINSTEXT", "$ENDSTEXT");
    if (sText.State == TPairState::Valid &&
        TextHolds(finder, ReadExtent(file, base + sText.Extent.Start, base + sText.Extent.Stop))) {
      return true;
    }
  }
  return false;
}

// The whole file, in pieces that overlap by a value's length less one byte.
bool FileHolds(const TValueFinder& finder, const std::string& path, TSystem& system) {
  const std::unique_ptr<TFile> file = TFile::OpenRead(path, system);
  if (!file) throw EBatchError("Cannot read back " + path + " to check it");
  const auto overlap = static_cast<int64_t>(finder.LongestValue()) - 1;
  std::string piece(static_cast<size_t>(kCheckPiece + overlap), '\0');
  for (int64_t offset = 0;;) {
    const int64_t got = file->ReadAt(offset, std::as_writable_bytes(std::span(piece)));
    if (Holds(finder, std::string_view(piece).substr(0, static_cast<size_t>(got)))) return true;
    if (got < static_cast<int64_t>(piece.size())) return false;
    offset += kCheckPiece;
  }
}

// ---- the run

class TDeidWriter {
public:
  TDeidWriter(const TDeidPlan& plan, const TDeidWriteOptions& options)
      : plan_(plan), options_(options), system_(*options.System), written_(system_) {}

  TDeidWriteResult Run() {
    if (!plan_.Stops.empty()) {
      for (const std::string& stop : plan_.Stops) result_.Error += (result_.Error.empty() ? "" : "\n") + stop;
      return result_;
    }
    try {
      Prepare();
    } catch (const std::exception& error) {
      result_.Error = error.what();
      return result_;
    }
    try {
      written_.MakeFolder(PathFromUtf8(options_.OutFolder));
    } catch (const std::exception& error) {
      return Undone(error.what());
    }
    if (!WriteFiles() || !WriteWorkspaces()) {
      result_.Stopped = true;
      result_.Error = written_.RemoveAll();
      if (!result_.Error.empty()) result_.Error = "Stopped" + result_.Error;
      return result_;
    }
    try {
      WriteRunFiles();
    } catch (const std::exception& error) {
      return Undone(error.what());
    }
    FinalCheck();
    return result_;
  }

private:
  bool StopRequested() const { return options_.StopRequested && options_.StopRequested(); }

  // The names checked and the key file's place, before anything is written.
  void Prepare() {
    const std::string& out = options_.OutFolder;
    if (out.empty()) throw EBatchError("No output folder given");
    const TSystemResult<TFileInfo> folder = system_.InfoAt(out, true);
    if (folder.Ok() && folder.Value.Kind != TFileKind::Folder) {
      throw EBatchError("Cannot write the copies under " + out + ": it is not a folder");
    }
    std::set<std::string> taken;
    const auto name = [&](const std::string& newName) {
      std::string path = Below(out, newName);
      if (!taken.insert(GenericUtf8FromPath(PathFromUtf8(newName).lexically_normal())).second) {
        throw EBatchError("Cannot write two files as " + newName + " under " + out);
      }
      if (SomethingStandsAt(path, system_)) throw EBatchError(AlreadyStandsText(path));
      return path;
    };
    manifest_ = name(kDeidManifestName);
    report_ = name(kDeidReportName);
    for (const TDeidFile& file : plan_.Files) files_.push_back(name(file.NewName));
    for (const TDeidWorkspace& workspace : plan_.Workspaces) workspaces_.push_back(name(workspace.NewName));
    if (!options_.KeyFile.empty()) CheckKeyFile(options_.KeyFile, out, system_);
  }

  // False when stopped.
  bool WriteFiles() {
    for (size_t i = 0; i < plan_.Files.size(); ++i) {
      if (StopRequested()) return false;
      TFilePrint print;
      TFileResult result = GuardedResult([&] {
        written_.MakeFolder(PathFromUtf8(files_[i]).parent_path());
        return WriteCopy(plan_.Files[i], files_[i], system_, print);
      });
      if (result.IsSaved()) {
        written_.Add(files_[i]);
        prints_.push_back(std::move(print));
      }
      result_.Files.push_back(std::move(result));
      if (options_.OnFile) options_.OnFile(i, result_.Files.back());
    }
    return true;
  }

  bool WriteWorkspaces() {
    for (size_t i = 0; i < plan_.Workspaces.size(); ++i) {
      if (StopRequested()) return false;
      TFileResult result = GuardedResult([&] {
        written_.MakeFolder(PathFromUtf8(workspaces_[i]).parent_path());
        return WriteWorkspaceCopy(plan_.Workspaces[i], workspaces_[i], system_);
      });
      if (result.IsSaved()) written_.Add(workspaces_[i]);
      result_.Workspaces.push_back(std::move(result));
    }
    return true;
  }

  // The manifest, the report and the key file; each writer leaves nothing when it fails.
  void WriteRunFiles() {
    WriteNewFile(manifest_, ManifestText(prints_, options_.OutFolder), kOutputBits, system_);
    written_.Add(manifest_);
    WriteNewFile(report_, ReportText(plan_, result_.Files, result_.Workspaces), kOutputBits, system_);
    written_.Add(report_);
    if (options_.KeyFile.empty()) return;
    WriteOwnerOnlyFile(options_.KeyFile, KeyText(plan_), system_);
    written_.Add(options_.KeyFile);
  }

  void FinalCheck() {
    const TValueFinder finder(SearchedValues(plan_.Removed));
    if (finder.Empty()) return;
    for (const std::string& path : written_.Files()) {
      if (path == options_.KeyFile) continue;  // outside the folder, and made to hold them
      bool holds = false;
      try {
        holds = IsCopy(path) ? CopyHolds(finder, path, system_) : FileHolds(finder, path, system_);
      } catch (const std::exception& error) {
        Undone(error.what());
        return;
      }
      if (holds) {
        Undone(NameUnder(path) + " still holds a value the profile removes (a plan that missed it); nothing is kept");
        return;
      }
    }
  }

  bool IsCopy(const std::string& path) const { return std::find(files_.begin(), files_.end(), path) != files_.end(); }

  std::string NameUnder(const std::string& path) const {
    return GenericUtf8FromPath(PathFromUtf8(path).lexically_relative(PathFromUtf8(options_.OutFolder)));
  }

  // Everything written taken back, and why.
  TDeidWriteResult Undone(const std::string& why) {
    result_.Error = why + written_.RemoveAll();
    return result_;
  }

  const TDeidPlan& plan_;
  const TDeidWriteOptions& options_;
  TSystem& system_;
  TWritten written_;
  TDeidWriteResult result_;
  std::string manifest_;
  std::string report_;
  std::vector<std::string> files_;       // per plan file, its copy
  std::vector<std::string> workspaces_;  // per plan workspace, its copy
  std::vector<TFilePrint> prints_;       // of the copies written
};

// ---- supplemental TEXT

// One keyword or value as stored: [Begin, End), End at the delimiter that closes it or at
// the end of the bytes; a doubled delimiter is one escaped, as the TEXT reader takes it.
struct TSTextItem {
  size_t Begin = 0;
  size_t End = 0;
};

std::vector<TSTextItem> STextItems(std::string_view bytes, char delimiter) {
  std::vector<TSTextItem> items;
  size_t position = !bytes.empty() && bytes.front() == delimiter ? 1 : 0;
  while (position < bytes.size()) {
    size_t end = position;
    while (end < bytes.size()) {
      if (bytes[end] != delimiter) {
        ++end;
      } else if (end + 1 < bytes.size() && bytes[end + 1] == delimiter) {
        end += 2;
      } else {
        break;
      }
    }
    items.push_back({position, end});
    position = end + 1;
  }
  return items;
}

std::string Doubled(std::string_view value, char delimiter) {
  std::string out;
  for (const char c : value) {
    out += c;
    if (c == delimiter) out += c;
  }
  return out;
}

}  // namespace

bool TDeidWriteResult::Complete(size_t files, size_t workspaces) const {
  const auto written = [](const std::vector<TFileResult>& results, size_t count) {
    return results.size() == count &&
           std::all_of(results.begin(), results.end(), [](const TFileResult& result) { return result.IsComplete(); });
  };
  return Error.empty() && !Stopped && written(Files, files) && written(Workspaces, workspaces);
}

std::string RebuildSText(std::string_view original, const TDeidDataSet& dataSet, const std::string& where) {
  const char delimiter = dataSet.Delimiter;
  const std::vector<TSTextItem> items = STextItems(original, delimiter);
  struct TSplice {
    size_t Begin = 0;
    size_t End = 0;
    std::string Bytes;
  };
  std::vector<TSplice> splices;
  const std::string fail = "Cannot de-identify " + where + ": ";
  for (const TDeidSTextEdit& edit : dataSet.SText) {
    const int64_t begin = edit.ValueOffset - dataSet.STextOffset;
    size_t value = 1;
    while (value < items.size() && !(static_cast<int64_t>(items[value].Begin) == begin &&
                                     static_cast<int64_t>(items[value].End - items[value].Begin) == edit.ValueLength)) {
      value += 2;
    }
    const std::string at = "byte " + std::to_string(edit.ValueOffset);
    if (value >= items.size()) throw EBatchError(fail + "its supplemental TEXT holds no value at " + at);
    const TSTextItem& key = items[value - 1];
    if (Undoubled(original.substr(key.Begin, key.End - key.Begin), delimiter) != edit.Keyword) {
      throw EBatchError(fail + "the value at " + at + " of its supplemental TEXT is not that of keyword " + edit.Keyword);
    }
    if (edit.Remove) {
      // The keyword, its value and the delimiter after it; the one before closes the pair before.
      const size_t end = std::min(items[value].End + 1, original.size());
      splices.push_back({key.Begin, end, ""});
    } else {
      if (edit.NewValue.empty() || edit.NewValue.front() == delimiter) {
        throw EBatchError(fail + "the new value of supplemental TEXT keyword " + edit.Keyword +
                          " is empty or begins with the delimiter, and would not read back as it is");
      }
      splices.push_back({items[value].Begin, items[value].End, Doubled(edit.NewValue, delimiter)});
    }
  }
  std::sort(splices.begin(), splices.end(), [](const TSplice& a, const TSplice& b) { return a.Begin < b.Begin; });
  std::string rebuilt;
  size_t copied = 0;
  for (const TSplice& splice : splices) {
    if (splice.Begin < copied) throw EBatchError(fail + "its plan edits one value of its supplemental TEXT twice");
    rebuilt.append(original.substr(copied, splice.Begin - copied));
    rebuilt += splice.Bytes;
    copied = splice.End;
  }
  rebuilt.append(original.substr(copied));
  // A last value the original left unclosed is closed before the blanks, which would
  // otherwise become part of it.
  const std::vector<TSTextItem> rebuiltItems = STextItems(rebuilt, delimiter);
  if (rebuilt.size() < original.size() && rebuiltItems.size() % 2 == 0 && !rebuiltItems.empty() &&
      rebuiltItems.back().End == rebuilt.size()) {
    rebuilt += delimiter;
  }
  if (rebuilt.size() > original.size()) {
    throw EBatchError(fail + "its supplemental TEXT would grow from " + std::to_string(original.size()) + " to " +
                      std::to_string(rebuilt.size()) + " bytes with its new values, and it cannot move");
  }
  rebuilt.append(original.size() - rebuilt.size(), ' ');
  return rebuilt;
}

TDeidWriteResult WriteDeidentified(const TDeidPlan& plan, const TDeidWriteOptions& options) {
  return TDeidWriter(plan, options).Run();
}
