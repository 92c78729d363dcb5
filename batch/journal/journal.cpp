#include "batch/journal/journal.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <ctime>
#include <filesystem>

#include "batch/plan/sheet.h"
#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "batch/text/referenceplaces.h"
#include "batch/text/lines.h"
#include "fcs/base/errors.h"
#include "fcs/model/pretext.h"
#include "fcs/model/spillover.h"
#include "fcs/os/file.h"
#include "fcs/os/utf8path.h"
#include "fcs/save/provenance.h"
#include "numeric/common.h"

namespace {

const std::string kJournalMark = "tolvink-journal";
std::vector<std::string> VersionRow(int32_t version) { return {kJournalMark, std::to_string(version)}; }
const std::vector<std::string> kColumns = {"row",  "file", "fingerprints", "parameter", "keyword",     "copy",
                                           "position", "old", "new",      "old_present", "new_present"};
const std::vector<std::string> kFirstFormatColumns = {"file", "parameter", "keyword", "old", "new", "old_present"};

std::string YesNo(bool yes) { return yes ? "yes" : "no"; }

// The n of a name keyword ($PnN, $PnS; blanks around it and letter case as readers allow
// them), or 0 for any other keyword.
int32_t NameKeywordNumber(std::string_view keyword) {
  const std::optional<TParKeyword> parsed = ParseParKeyword(Trim(keyword));
  return parsed && parsed->IsName() ? parsed->ParNumber : 0;
}

bool IsShortNameKeyword(std::string_view keyword) {
  const std::optional<TParKeyword> parsed = ParseParKeyword(Trim(keyword));
  return parsed && parsed->IsShortName();
}

bool IsKnownVersion(int32_t journalVersion) {
  for (const int32_t known : kKnownJournalVersions) {
    if (journalVersion == known) return true;
  }
  return false;
}

// How a refusal names a file of a journal that keeps bytes.
std::string KeptFile(int32_t journalVersion) {
  return journalVersion == kRepairJournalVersion ? "a repaired file's" : "a file's";
}

// The keywords UndoMayChange allows, as a refusal lists them.
std::string UndoKeywordsText() {
  std::string text = "$PnN, $PnS";
  for (const TSpillKeyword& spill : kSpillKeywords) {
    if (spill.Form == TSpillTableForm::Named) text += ", " + std::string(spill.Keyword);
  }
  for (const std::string_view keyword : kProvenanceKeywords) text += ", " + std::string(keyword);
  return text;
}

// A whole number from 0 in a cell; fails the line otherwise.
int32_t Count(const TLineError& fail, int64_t line, const std::string& what, const std::string& cell, int32_t least) {
  int32_t value = 0;
  const auto parsed = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (cell.empty() || parsed.ec != std::errc() || parsed.ptr != cell.data() + cell.size() || value < least) {
    fail(line, "the " + what + " \"" + cell + "\" is not a whole number from " + std::to_string(least));
  }
  return value;
}

bool Presence(const TLineError& fail, int64_t line, const std::string& column, const std::string& cell) {
  if (cell != "yes" && cell != "no") fail(line, column + " is \"" + cell + "\", not yes or no");
  return cell == "yes";
}

// What an undo may put back: what UndoMayChange allows the journal's version, and never by
// removing a $PnN.
void CheckChange(const TLineError& fail, int32_t journalVersion, const TKeywordChange& change) {
  if (!UndoMayChange(journalVersion, change.Keyword)) {
    fail(change.LineNumber, "the keyword \"" + change.Keyword + "\" is none an apply changes (" + UndoKeywordsText() +
                                (journalVersion == kSheetJournalVersion ? ", and the keywords a sheet sets" : "") +
                                "); an undo will not touch it");
  }
  const int32_t number = NameKeywordNumber(change.Keyword);
  if (number != 0 && change.ParNumber != number) {
    fail(change.LineNumber, "the parameter " + std::to_string(change.ParNumber) + " is not that of " + change.Keyword);
  }
  // What undo checks of a row follows from its keyword alone, never from a parameter the
  // row claims besides.
  if (number == 0 && change.ParNumber != 0) {
    fail(change.LineNumber, "the keyword " + change.Keyword + " is of no one parameter, but the row names parameter " +
                                std::to_string(change.ParNumber));
  }
  if (IsShortNameKeyword(change.Keyword) && !change.OldPresent) {
    fail(change.LineNumber, "an undo would remove " + change.Keyword + ", and a parameter cannot be without its $PnN");
  }
  if (!change.OldPresent && !change.NewPresent) fail(change.LineNumber, "the keyword is neither old nor new");
}

bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string_view LocalPart(std::string_view qname) {
  const size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

bool IsXmlName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
  });
}

// The attributes a workspace edit of journalVersion changes: those that name a channel, and
// the values of cached keywords. From kWorkspaceBytesJournalVersion every place the list of
// reference places says a rename changes (batch/text/referenceplaces.h): plot labels and
// heat maps, the axes of older gate elements, table columns, reagents, sample parameters,
// the text of channel lists; before it, the gates, axes, matrices and statistics.
bool IsWorkspaceEditSite(int32_t journalVersion, std::string_view element, std::string_view attribute) {
  const std::string_view e = LocalPart(element);
  const std::string_view a = LocalPart(attribute);
  if (e == "Keyword") return a == "value";
  if (journalVersion >= kWorkspaceBytesJournalVersion) {
    try {
      return DefaultReferencePlaces().MayChange(e, a == kTextPlaceName ? std::string_view() : a);
    } catch (const EBatchError&) {
      return false;
    }
  }
  if (a == "parameterName") return true;
  if (e == "fcs-dimension" || e == "Axis") return a == "name";
  if (e == "parameter") return a == "name" || a == "userProvidedCompInfix";
  if (e == "Statistic") return a == "parameter" || a == "id";
  if (e == "spillover" || e == "coefficient") return a == "parameter";
  return false;
}

TWorkspaceEditRow EditRow(const TLineError& fail, int32_t journalVersion, const TCsvRow& row) {
  const std::vector<std::string>& f = row.Fields;
  const int64_t line = row.LineNumber;
  TWorkspaceEditRow edit;
  edit.LineNumber = line;
  const size_t at = f[4].find('@');
  if (at == std::string::npos) fail(line, "the attribute \"" + f[4] + "\" is not <element>@<attribute>");
  edit.ElementName = f[4].substr(0, at);
  edit.AttributeName = f[4].substr(at + 1);
  if (!IsXmlName(edit.ElementName) || (!IsXmlName(edit.AttributeName) && edit.AttributeName != kTextPlaceName)) {
    fail(line, "the attribute \"" + f[4] + "\" is not <element>@<attribute>");
  }
  if (!UndoMayEditWorkspace(journalVersion, edit.ElementName, edit.AttributeName)) {
    fail(line, "the " + edit.AttributeName + " of " + edit.ElementName +
                   " is no attribute a workspace edit changes; an undo will not touch it");
  }
  if (!f[3].empty() || !f[5].empty()) fail(line, "a workspace edit has no parameter and no copy");
  edit.Element = Count(fail, line, "element", f[6], 0);
  edit.OldValue = f[7];
  edit.NewValue = f[8];
  if (f[9] != "yes" || f[10] != "yes") fail(line, "a workspace edit changes a value; it neither adds nor removes one");
  // The bytes as written: an undo writes them back only where they read as the old value.
  if (journalVersion >= kWorkspaceBytesJournalVersion) edit.OldBytes = f[2];
  return edit;
}

TKeywordChange FirstFormatChange(const TLineError& fail, const TCsvRow& row) {
  const std::vector<std::string>& f = row.Fields;
  TKeywordChange change;
  change.LineNumber = row.LineNumber;
  change.EveryCopy = true;
  if (!f[1].empty()) change.ParNumber = Count(fail, row.LineNumber, "parameter", f[1], 1);
  if (f[0].empty() || f[2].empty()) fail(row.LineNumber, "the file or the keyword is empty");
  change.Keyword = f[2];
  change.OldValue = f[3];
  change.NewValue = f[4];
  change.OldPresent = Presence(fail, row.LineNumber, "old_present", f[5]);
  return change;
}

TJournal ReadFirstFormat(const TLineError& fail, const std::vector<TCsvRow>& rows) {
  TJournal journal;
  journal.Version = kFirstJournalVersion;
  for (size_t i = 1; i < rows.size(); ++i) {
    const TCsvRow& row = rows[i];
    if (row.Fields.size() != kFirstFormatColumns.size()) fail(row.LineNumber, "a journal row has 6 cells");
    TKeywordChange change = FirstFormatChange(fail, row);
    CheckChange(fail, journal.Version, change);
    if (journal.Entries.empty() || journal.Entries.back().Path != row.Fields[0]) {
      journal.Entries.push_back({row.Fields[0], {}, {}, row.LineNumber, std::nullopt});
    }
    journal.Entries.back().Changes.push_back(std::move(change));
  }
  return journal;
}

TKeywordChange KeywordRow(const TLineError& fail, int32_t journalVersion, const TCsvRow& row) {
  const std::vector<std::string>& f = row.Fields;
  const int64_t line = row.LineNumber;
  TKeywordChange change;
  change.LineNumber = line;
  if (!f[3].empty()) change.ParNumber = Count(fail, line, "parameter", f[3], 1);
  if (f[4].empty()) fail(line, "the keyword is empty");
  change.Keyword = f[4];
  change.Copy = Count(fail, line, "copy", f[5], 0);
  change.Position = Count(fail, line, "position", f[6], 0);
  change.OldValue = f[7];
  change.NewValue = f[8];
  change.OldPresent = Presence(fail, line, "old_present", f[9]);
  change.NewPresent = Presence(fail, line, "new_present", f[10]);
  if (!change.OldPresent && !change.OldValue.empty()) fail(line, "a keyword the save added has no old value");
  if (!change.NewPresent && !change.NewValue.empty()) fail(line, "a keyword the save removed has no new value");
  CheckChange(fail, journalVersion, change);
  return change;
}

std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::optional<std::string> BytesOfHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t k = 0; k < hex.size(); k += 2) {
    const int high = digit(hex[k]);
    const int low = digit(hex[k + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// A file offset or length in a cell: decimal digits, at most the largest offset.
int64_t Offset(const TLineError& fail, int64_t line, const std::string& what, std::string_view cell) {
  int64_t value = 0;
  const auto parsed = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (cell.empty() || parsed.ec != std::errc() || parsed.ptr != cell.data() + cell.size() || value < 0 ||
      value > kLargestFileOffset) {
    fail(line, "the " + what + " \"" + std::string(cell) + "\" is no file offset");
  }
  return value;
}

// A kept or copied row; each must begin where the pieces before it end.
TRestorePiece RestoreRow(const TLineError& fail, const TCsvRow& row, int64_t expectedOffset) {
  const std::vector<std::string>& f = row.Fields;
  const int64_t line = row.LineNumber;
  for (const size_t empty : {size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{6}, size_t{9}, size_t{10}}) {
    if (!f[empty].empty()) fail(line, "a " + f[0] + " row has only its file, old and new");
  }
  TRestorePiece piece;
  piece.Offset = Offset(fail, line, "offset", f[8]);
  if (piece.Offset != expectedOffset) {
    fail(line, "the piece begins at " + f[8] + ", where the pieces before end at " + std::to_string(expectedOffset));
  }
  if (f[0] == "kept") {
    std::optional<std::string> bytes = BytesOfHex(f[7]);
    if (!bytes || bytes->empty()) fail(line, "the kept bytes are not lower-case hex digits in pairs");
    piece.Bytes = std::move(*bytes);
    return piece;
  }
  const size_t plus = f[7].find('+');
  if (plus == std::string::npos) fail(line, "the copied piece \"" + f[7] + "\" is not <offset>+<length>");
  piece.Copied = true;
  piece.SavedOffset = Offset(fail, line, "offset", std::string_view(f[7]).substr(0, plus));
  piece.Length = Offset(fail, line, "length", std::string_view(f[7]).substr(plus + 1));
  if (piece.Length == 0) fail(line, "a copied piece holds at least one byte");
  return piece;
}

// Reads a journal of the second format and later row by row, so that a long journal's rows
// are never all held: Row for each row after the version row, then Finish.
class TSecondFormatReader {
public:
  TSecondFormatReader(const TLineError& fail, int32_t version, int64_t versionLine)
      : fail_(fail), version_(version), lastLine_(versionLine) {
    journal_.Version = version;
  }

  void Row(const TCsvRow& row) {
    lastLine_ = row.LineNumber;
    if (!columnsSeen_) {
      if (row.Fields != kColumns) Columnless(row.LineNumber);
      columnsSeen_ = true;
      return;
    }
    RowAfterColumns(row);
  }

  TJournal Finish() {
    if (!columnsSeen_) Columnless(lastLine_ + 1);
    // A file's rows cut short by a kill or a full disk: that file was never replaced.
    if (open_) journal_.IncompletePath = open_->Path;
    if (openWorkspace_) journal_.IncompletePath = openWorkspace_->Path;
    // Its edits were read one at a time; the room grown for more is given back.
    for (TWorkspaceEntry& workspace : journal_.Workspaces) workspace.Edits.shrink_to_fit();
    return std::move(journal_);
  }

private:
  [[noreturn]] void Columnless(int64_t line) const {
    fail_(line, "the columns are not row,file,fingerprints,parameter,keyword,copy,position,old,new,old_present,new_present");
  }

  void RowAfterColumns(const TCsvRow& row) {
    const TLineError& fail = fail_;
    const int32_t version = version_;
    TJournal& journal = journal_;
    std::optional<TJournalEntry>& open = open_;
    std::optional<TWorkspaceEntry>& openWorkspace = openWorkspace_;
    const std::vector<std::string>& f = row.Fields;
    if (f.size() != kColumns.size()) fail(row.LineNumber, "a journal row has 11 cells");
    if (openWorkspace && f[0] == "refers" && version >= kWorkspaceBytesJournalVersion) {
      if (!openWorkspace->Edits.empty()) fail(row.LineNumber, "the files a workspace refers to come before its edits");
      if (f[1].empty() || !PathFromUtf8(f[1]).is_absolute()) {
        fail(row.LineNumber, "the file \"" + f[1] + "\" is not an absolute path");
      }
      for (size_t cell = 2; cell < f.size(); ++cell) {
        if (!f[cell].empty()) fail(row.LineNumber, "a refers row has only its file");
      }
      openWorkspace->Files.push_back(f[1]);
      return;
    }
    if (openWorkspace && (f[0] == "edit" || f[0] == "end")) {
      if (openWorkspace->Path != f[1]) fail(row.LineNumber, "the row names " + f[1] + " outside its workspace's rows");
      if (f[0] == "end") {
        journal.Workspaces.push_back(std::move(*openWorkspace));
        openWorkspace.reset();
      } else {
        openWorkspace->Edits.push_back(EditRow(fail, version, row));
      }
      return;
    }
    if (openWorkspace) fail(row.LineNumber, "the rows of " + openWorkspace->Path + " end without their end row");
    if (f[0] == "workspace") {
      if (version < kWorkspaceJournalVersion) fail(row.LineNumber, "a journal of format 2 holds no workspaces");
      if (open) fail(row.LineNumber, "the rows of " + open->Path + " end without their end row");
      if (f[1].empty() || !PathFromUtf8(f[1]).is_absolute()) {
        fail(row.LineNumber, "the workspace \"" + f[1] + "\" is not an absolute path");
      }
      if (!IsSha256Hex(f[2]) || !IsSha256Hex(f[7])) {
        fail(row.LineNumber, "the fingerprints of a workspace are two SHA-256 digests in lower-case hex");
      }
      for (const size_t empty : {size_t{3}, size_t{4}, size_t{5}, size_t{6}, size_t{8}, size_t{9}, size_t{10}}) {
        if (!f[empty].empty()) fail(row.LineNumber, "a workspace row has only its file and fingerprints");
      }
      openWorkspace = TWorkspaceEntry{f[1], f[7], f[2], {}, row.LineNumber, {}};
      return;
    }
    if (f[0] == "file") {
      if (open) fail(row.LineNumber, "the rows of " + open->Path + " end without their end row");
      if (f[1].empty() || !PathFromUtf8(f[1]).is_absolute()) {
        fail(row.LineNumber, "the file \"" + f[1] + "\" is not an absolute path");
      }
      const auto identity = ParseFingerprints(f[2]);
      if (!identity) fail(row.LineNumber, "the fingerprints \"" + f[2] + "\" are not fingerprints of datasets");
      // Each version holds one form of identity: a layout per dataset from version 4, none before.
      const bool anyLayout = std::any_of(identity->begin(), identity->end(),
                                         [](const TDataFingerprint& print) { return !print.Layout.empty(); });
      if (version >= kLayoutJournalVersion ? !LayoutRecorded(*identity) : anyLayout) {
        fail(row.LineNumber, "the fingerprints of a file in a journal of version " + std::to_string(version) + " are " +
                                 (version >= kLayoutJournalVersion ? "data/analysis/layout" : "data/analysis") +
                                 " per dataset");
      }
      open = TJournalEntry{f[1], *identity, {}, row.LineNumber, std::nullopt};
      if (JournalKeepsBytes(version)) {
        if (!IsSha256Hex(f[8])) fail(row.LineNumber, KeptFile(version) + " row holds the SHA-256 of its HEADERs and TEXTs");
        open->Restore = TRestoration{{}, f[8]};
      }
    } else if (JournalKeepsBytes(version) && (f[0] == "kept" || f[0] == "copied")) {
      if (!open || open->Path != f[1]) fail(row.LineNumber, "the row names " + f[1] + " outside its file's rows");
      // The writer puts a file's pieces before its keywords.
      if (!open->Changes.empty()) fail(row.LineNumber, "a file's pieces come before its keyword rows");
      const std::vector<TRestorePiece>& pieces = open->Restore->Pieces;
      const int64_t end = pieces.empty() ? 0
                          : pieces.back().Offset + (pieces.back().Copied ? pieces.back().Length
                                                                         : static_cast<int64_t>(pieces.back().Bytes.size()));
      open->Restore->Pieces.push_back(RestoreRow(fail, row, end));
    } else if (f[0] == "keyword" || f[0] == "end") {
      if (!open || open->Path != f[1]) fail(row.LineNumber, "the row names " + f[1] + " outside its file's rows");
      if (f[0] == "keyword" && !JournalKeepsKeywords(version)) fail(row.LineNumber, "a repaired file's rows hold no keywords");
      if (f[0] == "end") {
        if (open->Restore && open->Restore->Pieces.empty()) fail(row.LineNumber, KeptFile(version) + " rows hold its pieces");
        journal.Entries.push_back(std::move(*open));
        open.reset();
      } else {
        open->Changes.push_back(KeywordRow(fail, version, row));
      }
    } else {
      fail(row.LineNumber, "the row kind \"" + f[0] + "\" is none of file, keyword, " +
                               (version < kWorkspaceJournalVersion         ? "end"
                                : version < kWorkspaceBytesJournalVersion ? "workspace, edit, end"
                                                                          : "workspace, refers, edit, end"));
    }
  }

  const TLineError& fail_;
  int32_t version_;
  int64_t lastLine_;
  bool columnsSeen_ = false;
  TJournal journal_;
  std::optional<TJournalEntry> open_;
  std::optional<TWorkspaceEntry> openWorkspace_;
};

}  // namespace

bool JournalKeepsBytes(int32_t journalVersion) {
  return journalVersion == kRepairJournalVersion || journalVersion == kSheetJournalVersion;
}

bool JournalKeepsKeywords(int32_t journalVersion) {
  return IsKnownVersion(journalVersion) && journalVersion != kRepairJournalVersion;
}

bool UndoMayChange(int32_t journalVersion, std::string_view keyword) {
  // A repair's journal puts back bytes, never a keyword on its own.
  if (!IsKnownVersion(journalVersion) || journalVersion == kRepairJournalVersion) return false;
  if (NameKeywordNumber(keyword) > 0 || IsNamedSpillKeyword(keyword) || IsProvenanceKeyword(keyword)) return true;
  return journalVersion == kSheetJournalVersion && SheetMaySet(keyword);
}

bool UndoMayEditWorkspace(int32_t journalVersion, std::string_view element, std::string_view attribute) {
  return IsKnownVersion(journalVersion) && journalVersion >= kWorkspaceJournalVersion &&
         journalVersion != kRepairJournalVersion && IsWorkspaceEditSite(journalVersion, element, attribute);
}

TKeywordChange JournalChange(const TKeywordCopyChange& change) {
  TKeywordChange row;
  row.ParNumber = NameKeywordNumber(change.Keyword);
  row.Keyword = change.Keyword;
  row.OldValue = change.OldValue;
  row.NewValue = change.NewValue;
  row.OldPresent = change.OldPresent;
  row.NewPresent = change.NewPresent;
  row.Copy = change.Copy;
  row.Position = change.Position;
  return row;
}

std::string TJournalWriter::IdentityText(const TJournalEntry& entry) const {
  std::vector<TDataFingerprint> identity = entry.Identity;
  if (version_ < kLayoutJournalVersion) {
    // The older versions hold the fingerprints of the bytes only.
    for (TDataFingerprint& print : identity) print.Layout.clear();
  } else if (!LayoutRecorded(identity)) {
    throw EBatchError("Cannot journal " + entry.Path +
                      ": its fingerprints hold no layout; the run stops before it is changed");
  }
  return FingerprintsText(identity);
}

TJournalWriter::TJournalWriter(const std::string& path, int32_t version, TSystem& system)
    : system_(system), path_(path), version_(version) {
  try {
    file_ = TFile::CreateExclusive(path, 0644, system_);
  } catch (const EFCSError& error) {
    if (SomethingStandsAt(path, system_)) {
      throw EBatchError("The journal " + path + " exists already; name another");
    }
    throw EBatchError(std::string("Cannot create the journal: ") + error.what());
  }
  try {
    const std::string rows = CsvLine(VersionRow(version_)) + CsvLine(kColumns);
    file_->WriteAt(0, std::as_bytes(std::span(rows)));
    size_ = static_cast<int64_t>(rows.size());
    file_->Sync();
    FlushFolderOf(path, system_);
  } catch (const EFCSError& error) {
    file_.reset();
    RemoveFileQuietly(path, system_);
    throw EBatchError(std::string("Cannot write the journal: ") + error.what());
  }
}

std::unique_ptr<TJournalWriter> TJournalWriter::CreateUnique(const std::string& path, int32_t version,
                                                             TSystem& system) {
  const std::filesystem::path first = PathFromUtf8(path);
  // Two runs in one second, by two windows or a window and the command line, each get one.
  constexpr int kMostTries = 1000;
  for (int n = 1; n <= kMostTries; ++n) {
    std::filesystem::path candidate = first;
    if (n > 1) {
      candidate.replace_filename(
          PathFromUtf8(Utf8FromPath(first.stem()) + "-" + std::to_string(n) + Utf8FromPath(first.extension())));
    }
    const std::string name = Utf8FromPath(candidate);
    if (SomethingStandsAt(name, system)) continue;
    try {
      return std::make_unique<TJournalWriter>(name, version, system);
    } catch (const EBatchError&) {
      if (!SomethingStandsAt(name, system)) throw;
    }
  }
  throw EBatchError("Cannot create a journal beside " + path + ": " + std::to_string(kMostTries) +
                    " names are taken already");
}

TJournalWriter::~TJournalWriter() {
  if (entries_ > 0 || !file_) return;
  file_.reset();
  RemoveFileQuietly(path_, system_);
}

void TJournalWriter::Write(const TJournalEntry& entry) {
  RefuseAfterCut(entry.Path);
  if (JournalKeepsBytes(version_) && !entry.Restore) {
    throw EBatchError("Cannot journal " + entry.Path + ": a " +
                      (version_ == kRepairJournalVersion ? "repair" : "sheet") + "'s journal keeps the file's bytes");
  }
  if (!JournalKeepsBytes(version_) && entry.Restore) {
    throw EBatchError("Cannot journal " + entry.Path + ": a journal of version " + std::to_string(version_) +
                      " keeps no bytes of a file");
  }
  if (!JournalKeepsKeywords(version_) && !entry.Changes.empty()) {
    throw EBatchError("Cannot journal " + entry.Path + ": a repair's journal holds no keywords");
  }
  std::string rows = CsvLine({"file", entry.Path, IdentityText(entry), "", "", "", "", "", 
                              entry.Restore ? entry.Restore->SavedDigest : "", "", ""});
  if (entry.Restore) {
    for (const TRestorePiece& piece : entry.Restore->Pieces) {
      rows += piece.Copied ? CsvLine({"copied", entry.Path, "", "", "", "", "",
                                      std::to_string(piece.SavedOffset) + "+" + std::to_string(piece.Length),
                                      std::to_string(piece.Offset), "", ""})
                           : CsvLine({"kept", entry.Path, "", "", "", "", "", HexOf(piece.Bytes),
                                      std::to_string(piece.Offset), "", ""});
    }
  }
  for (const TKeywordChange& change : entry.Changes) {
    rows += CsvLine({"keyword", entry.Path, "", change.ParNumber > 0 ? std::to_string(change.ParNumber) : "",
                     change.Keyword, std::to_string(change.Copy), std::to_string(change.Position), change.OldValue,
                     change.NewValue, YesNo(change.OldPresent), YesNo(change.NewPresent)});
  }
  rows += CsvLine({"end", entry.Path, "", "", "", "", "", "", "", "", ""});
  try {
    file_->WriteAt(size_, std::as_bytes(std::span(rows)));
  } catch (const EFCSError& error) {
    throw EBatchError(std::string("Cannot write the journal: ") + error.what() +
                      "; the run stops before " + entry.Path + " is changed");
  }
  size_ += static_cast<int64_t>(rows.size());
  ++entries_;
}

void TJournalWriter::WriteWorkspace(const TWorkspaceEntry& entry) {
  if (version_ >= kWorkspaceBytesJournalVersion) {
    for (const TWorkspaceEditRow& edit : entry.Edits) {
      if (!edit.OldBytes) {
        throw EBatchError("Cannot journal the workspace " + entry.Path + ": an edit holds no original bytes; " +
                          entry.Path + " is not changed");
      }
    }
  }
  BeginWorkspace(entry);
  for (const TWorkspaceEditRow& edit : entry.Edits) WorkspaceEdit(edit);
  EndWorkspace();
}

void TJournalWriter::BeginWorkspace(const TWorkspaceEntry& entry) {
  if (version_ < kWorkspaceJournalVersion) {
    throw EBatchError("Cannot journal the workspace " + entry.Path + " in a journal of format " +
                      std::to_string(version_));
  }
  RefuseAfterCut(entry.Path);
  if (workspacePath_) throw EBatchError("Cannot journal the workspace " + entry.Path + " inside the rows of another");
  workspacePath_ = entry.Path;
  workspaceSize_ = 0;
  pendingRows_ = CsvLine({"workspace", entry.Path, entry.After, "", "", "", "", entry.Before, "", "", ""});
  if (version_ >= kWorkspaceBytesJournalVersion) {
    for (const std::string& file : entry.Files) {
      pendingRows_ += CsvLine({"refers", file, "", "", "", "", "", "", "", "", ""});
    }
  }
}

void TJournalWriter::WorkspaceEdit(const TWorkspaceEditRow& edit) {
  if (!workspacePath_) throw EBatchError("Cannot journal a workspace edit outside a workspace's rows");
  const bool withBytes = version_ >= kWorkspaceBytesJournalVersion;
  if (withBytes && !edit.OldBytes) {
    AbandonWorkspace("Cannot journal the workspace " + *workspacePath_ + ": an edit holds no original bytes; " +
                     *workspacePath_ + " is not changed");
  }
  pendingRows_ += CsvLine({"edit", *workspacePath_, withBytes ? *edit.OldBytes : std::string(), "",
                           edit.ElementName + "@" + edit.AttributeName, "", std::to_string(edit.Element),
                           edit.OldValue, edit.NewValue, "yes", "yes"});
  if (pendingRows_.size() >= kWorkspaceRowBlock) WritePendingRows();
}

void TJournalWriter::EndWorkspace() {
  if (!workspacePath_) throw EBatchError("Cannot end a workspace's rows that were never begun");
  pendingRows_ += CsvLine({"end", *workspacePath_, "", "", "", "", "", "", "", "", ""});
  WritePendingRows();
  size_ += workspaceSize_;
  workspaceSize_ = 0;
  workspacePath_.reset();
  std::string().swap(pendingRows_);
  ++entries_;
}

void TJournalWriter::RefuseAfterCut(const std::string& path) const {
  if (cutShortAt_.empty()) return;
  throw EBatchError("Cannot journal " + path + ": the journal's rows of " + cutShortAt_ +
                    " were cut short by a failed write, and it takes no more; " + path + " is not changed");
}

void TJournalWriter::WritePendingRows() {
  try {
    file_->WriteAt(size_ + workspaceSize_, std::as_bytes(std::span(pendingRows_)));
  } catch (const EFCSError& error) {
    AbandonWorkspace(std::string("Cannot write the journal: ") + error.what() + "; " + *workspacePath_ +
                     " is not changed");
  }
  workspaceSize_ += static_cast<int64_t>(pendingRows_.size());
  pendingRows_.clear();
}

void TJournalWriter::AbandonWorkspace(const std::string& why) {
  if (workspaceSize_ > 0) cutShortAt_ = *workspacePath_;
  workspacePath_.reset();
  workspaceSize_ = 0;
  std::string().swap(pendingRows_);
  throw EBatchError(why);
}

void TJournalWriter::Add(const TJournalEntry& entry) {
  Write(entry);
  try {
    file_->Sync();
  } catch (const EFCSError& error) {
    throw EBatchError(std::string("Cannot write the journal: ") + error.what());
  }
}

namespace {

[[noreturn]] void ThrowUnknownFormat(const std::string& path, const TCsvRow* first) {
  if (first != nullptr && first->Fields.size() == 2 && first->Fields[0] == kJournalMark) {
    throw EBatchError(path + " is a journal of format " + first->Fields[1] +
                      ", which this version of Tolvink does not know; undo it with the version that wrote it");
  }
  throw EBatchError(path + " is no journal: it begins neither with the row tolvink-journal,2 nor with "
                    "file,parameter,keyword,old,new,old_present");
}

}  // namespace

TJournal ReadJournal(const std::string& path, TSystem& system) {
  const TLineError fail = LineError(path);
  const std::string text = ReadTextFile(path, kLargestTextFile, system);
  // The first row says the format; the rows of a journal of the first format (written
  // before workspaces, never long) are gathered, the others read as they come.
  std::optional<TCsvRow> first;
  std::vector<TCsvRow> firstFormatRows;
  std::optional<TSecondFormatReader> reader;
  bool cutShort = false;
  try {
    cutShort = ForEachCsvRowUpToCut(text, [&](TCsvRow&& row) {
      if (reader) return reader->Row(row);
      if (first) return firstFormatRows.push_back(std::move(row));
      first = std::move(row);
      if (first->Fields == kFirstFormatColumns) return firstFormatRows.push_back(*first);
      for (const int32_t known : kKnownJournalVersions) {
        if (first->Fields == VersionRow(known)) reader.emplace(fail, known, first->LineNumber);
      }
      if (!reader) ThrowUnknownFormat(path, &*first);
    });
  } catch (const EBatchError& error) {
    // The CSV's own errors say only their line; the journal's rows say the path already.
    if (std::string_view(error.what()).starts_with("line ") && !std::string_view(error.what()).starts_with(path)) {
      throw EBatchError(path + " " + error.what());
    }
    throw;
  }
  if (reader) return reader->Finish();
  // A first row that was cut short is no first-format row either.
  if (!first || cutShort) ThrowUnknownFormat(path, first ? &*first : nullptr);
  return ReadFirstFormat(fail, firstFormatRows);
}
