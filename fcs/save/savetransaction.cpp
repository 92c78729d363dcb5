#include "fcs/save/savetransaction.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "fcs/base/errors.h"
#include "fcs/model/dataset.h"
#include "fcs/model/fcstream.h"
#include "fcs/model/header.h"
#include "fcs/model/spillrefs.h"
#include "fcs/save/datasetwriter.h"
#include "fcs/os/file.h"
#include "fcs/os/helperthread.h"
#include "fcs/save/writer.h"

namespace {

// The version that dataset 0's HEADER names, not the number the reader truncates it to:
// 3.0 and 3.1 differ in the keywords they define.
bool HeaderHasProvenance(const TFCStream& stream) {
  std::string start(static_cast<size_t>(THeader::kMagicLength + THeader::kVersionLength), '\0');
  const int64_t got = stream.FileStream->ReadAt(stream.DataSets[0]->Base, std::as_writable_bytes(std::span(start)));
  start.resize(static_cast<size_t>(got));
  return VersionHasProvenance(start);
}

// Every extent of the file (absolute, inclusive) that dataSet's HEADER, primary TEXT, DATA
// or ANALYSIS may name: the HEADER's fields, the keywords' and the events the reader decodes.
std::vector<TStartStop> NamedExtents(const TDataSet& dataSet) {
  std::vector<TStartStop> extents = {{0, THeader::kLength - 1}};
  for (const int32_t item : {THeader::kText, THeader::kData, THeader::kAnalysis}) {
    const TStartStop& extent = dataSet.Header->Items[static_cast<size_t>(item)];
    if (extent.Start > 0 || item == THeader::kText) extents.push_back(extent);
  }
  for (const auto& [begin, end] : {std::pair{"$BEGINDATA", "$ENDDATA"}, std::pair{"$BEGINANALYSIS", "$ENDANALYSIS"}}) {
    const TPairReading reading = ReadPair(*dataSet.Text, begin, end);
    if (reading.State == TPairState::Valid) extents.push_back(reading.Extent);
  }
  if (const std::optional<TStartStop> decoded = dataSet.DecodedDataExtent()) extents.push_back(*decoded);
  for (TStartStop& extent : extents) extent = {dataSet.Base + extent.Start, dataSet.Base + extent.Stop};
  return extents;
}

bool Overlaps(const TStartStop& a, const TStartStop& b) { return a.Start <= b.Stop && b.Start <= a.Stop; }

}  // namespace

std::string LeftBehindText(const std::string& leftAt) {
  return "the file it replaced could not be removed and is left at " + leftAt +
         "; remove it before this file is saved again";
}

bool IsReadOnlyFile(const std::string& path, TSystem& system) {
  const TSystemResult<TFileInfo> info = system.InfoAt(path, true);
  if (!info.Ok()) return false;
  constexpr uint32_t kAnyWrite = 0222;
  return (info.Value.PermissionBits & kAnyWrite) == 0 || static_cast<bool>(system.CheckWritable(path));
}

TSaveTransaction::TSaveTransaction(const std::string& path, const TOptions& options) : system_(options.System) {
  // The file that path names: the target of a link, so that saving replaces the file the
  // link points at instead of turning the link into a copy.
  TSystemResult<std::string> canonical = system_->Canonical(path);
  if (!canonical.Ok()) return;
  target_ = std::move(canonical.Value);
  lock_ = std::make_unique<TFileLock>(target_, *system_);
  if (!options.ReplaceReadOnly && IsReadOnlyFile(target_, *system_)) {
    throw EFCSError("Cannot save " + path + ": it is read-only");
  }
  temp_ = TempFileName(target_);
  Open(path, options);
}

TSaveTransaction::TSaveTransaction(const std::string& source, const std::string& destination,
                                   const TOptions& options)
    : system_(options.System), target_(destination), temp_(TempFileName(destination)), inPlace_(false) {
  Open(source, options);
}

void TSaveTransaction::Open(const std::string& path, const TOptions& options) {
  followSpill_ = options.FollowSpillReferences;
  fingerprint_ = options.Fingerprint;
  provenanceOptions_ = options.Provenance;
  stream_ = std::make_unique<TFCStream>(path, 0, false, TOnProgress2{}, options.Reporter, *system_);
  if (stream_->Failed) {
    outcome_ = stream_->FileName.empty() ? TSaveOutcome::NotOpened : TSaveOutcome::NotFcs;
    return;
  }
  outcome_ = TSaveOutcome::Saved;
  for (const std::unique_ptr<TDataSet>& dataSet : stream_->DataSets) {
    readKeys_.push_back(dataSet->Text->Keys());
    readValues_.push_back(dataSet->Text->Values());
  }
  keepOriginal_ = options.KeepOriginal;
  const TPreText& store = *stream_->DataSets[0]->Text;
  spillReferences_ = std::make_unique<TSpillReferences>(store);
  if (provenanceOptions_.Record) versionHasProvenance_ = HeaderHasProvenance(*stream_);
}

TSaveTransaction::~TSaveTransaction() {
  if (!written_ || committed_ || tempRemoved_) return;
  written_.reset();
  RemoveFileQuietly(temp_, *system_);
}

TDataSet& TSaveTransaction::DataSet(int32_t dataSetIndex) {
  if (!Opened() || !stream_) throw EFCSError("Cannot edit " + target_ + ": it is not open");
  if (dataSetIndex < 0 || dataSetIndex >= stream_->Count()) {
    throw EFCSError("Cannot edit dataset " + std::to_string(dataSetIndex) + " of " + target_ + ": it has " +
                    std::to_string(stream_->Count()));
  }
  return *stream_->DataSets[static_cast<size_t>(dataSetIndex)];
}

int32_t TSaveTransaction::DataSetCount() const { return Opened() && stream_ ? stream_->Count() : 0; }

const TFCStream& TSaveTransaction::Stream() const {
  if (!Opened() || !stream_) throw EFCSError("Cannot read " + target_ + ": it is not open");
  return *stream_;
}

void TSaveTransaction::PrepareWrite() {
  if (written_ || checked_) throw EFCSError("Cannot write " + target_ + " twice in one save");
  TDataSet& dataSet = DataSet();
  if (followSpill_) spillReferences_->Follow(*dataSet.Text);
  if (provenanceOptions_.Record) {
    if (versionHasProvenance_) RecordProvenance(*dataSet.Text, provenanceOptions_);
    provenance_ = versionHasProvenance_ ? TProvenanceOutcome::Recorded : TProvenanceOutcome::OlderVersion;
  }
  if (!inPlace_ && SomethingStandsAt(target_, *system_)) {
    throw EFCSError(AlreadyStandsText(target_));
  }
}

void TSaveTransaction::OverlaySource(int64_t offset, std::string bytes) {
  const TFCStream& stream = Stream();
  const int64_t length = static_cast<int64_t>(bytes.size());
  const std::string range = "the bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
  if (written_ || checked_) throw EFCSError("Cannot overlay " + range + " of " + stream.FileName + ": the new file is written already");
  if (keepOriginal_) {
    throw EFCSError("Cannot overlay " + range + " of " + stream.FileName + " in a save that keeps the original to put back");
  }
  if (length == 0) return;
  const TStartStop wanted{offset, offset + length - 1};
  const int64_t fileSize = stream.FileStream->Size();
  const auto namedElsewhere = [&](const TStartStop& sText) {
    for (const std::unique_ptr<TDataSet>& other : stream.DataSets) {
      for (const TStartStop& extent : NamedExtents(*other)) {
        if (Overlaps(extent, sText)) return true;
      }
    }
    return false;
  };
  bool inSText = false;
  for (const std::unique_ptr<TDataSet>& dataSet : stream.DataSets) {
    const TPairReading reading = ReadPair(*dataSet->Text, "$BEGINSTEXT", "$ENDSTEXT");
    if (reading.State != TPairState::Valid) continue;
    const TStartStop sText{dataSet->Base + reading.Extent.Start, dataSet->Base + reading.Extent.Stop};
    if (offset < sText.Start || wanted.Stop > sText.Stop || wanted.Stop >= fileSize) continue;
    // Bytes another segment names too would change it as well: the events, or a TEXT.
    if (namedElsewhere(sText)) continue;
    inSText = true;
    break;
  }
  if (offset < 0 || !inSText) {
    throw EFCSError("Cannot overlay " + range + " of " + stream.FileName +
                    ": they lie in no supplemental TEXT apart from the HEADERs, TEXTs, DATA and ANALYSIS of its datasets");
  }
  const auto after = std::find_if(overlays_.begin(), overlays_.end(),
                                  [&](const TSourceOverlay& overlay) { return overlay.Offset > offset; });
  const auto touches = [&](const TSourceOverlay& overlay) {
    return Overlaps(wanted, {overlay.Offset, overlay.Offset + static_cast<int64_t>(overlay.Bytes.size()) - 1});
  };
  if ((after != overlays_.end() && touches(*after)) || (after != overlays_.begin() && touches(*std::prev(after)))) {
    throw EFCSError("Cannot overlay " + range + " of " + stream.FileName + ": they overlap bytes overlaid already");
  }
  overlays_.insert(after, TSourceOverlay{offset, std::move(bytes)});
}

void TSaveTransaction::Write() {
  PrepareWrite();
  fingerprints_.clear();
  if (keepOriginal_) KeepRestoration();
  written_ = WriteDataSets(*stream_, temp_, fingerprint_ ? &fingerprints_ : nullptr, overlays_);
  sourceBytesRead_ = stream_->FileStream->BytesRead();
}

// The layouts the write is about to use give where each copied run of the source lands;
// every byte of the source outside them is kept as it is.
void TSaveTransaction::KeepRestoration() {
  const TFile& source = *stream_->FileStream;
  std::vector<TRestorePiece> copied;
  TSha256 saved;
  int64_t savedBase = 0;
  for (size_t k = 0; k < stream_->DataSets.size(); ++k) {
    const TDataSet& dataSet = *stream_->DataSets[k];
    const TDataSetWriter writer(dataSet, source, k + 1 == stream_->DataSets.size());
    const TDataSetLayout& layout = writer.Layout();
    for (const TBlock& block : layout.Blocks) {
      copied.push_back({dataSet.Base + block.SourceStart, {}, true, savedBase + block.OutputStart, block.Length()});
    }
    const std::string header = writer.BuildHeader();
    saved.Add(std::as_bytes(std::span(header)));
    saved.Add(std::as_bytes(std::span(layout.Text)));
    savedBase += layout.Length;
  }
  std::sort(copied.begin(), copied.end(),
            [](const TRestorePiece& a, const TRestorePiece& b) { return a.Offset < b.Offset; });
  restoration_ = {};
  restoration_.SavedDigest = saved.HexDigest();
  const int64_t size = source.Size();
  int64_t covered = 0;
  const auto keep = [&](int64_t from, int64_t to) {
    if (from >= to) return;
    TRestorePiece piece;
    piece.Offset = from;
    piece.Bytes.resize(static_cast<size_t>(to - from));
    const int64_t got = source.ReadAt(from, std::as_writable_bytes(std::span(piece.Bytes)));
    if (got != to - from) throw EFCSError("Cannot read " + target_ + " at offset " + std::to_string(from));
    restoration_.Pieces.push_back(std::move(piece));
  };
  for (TRestorePiece& piece : copied) {
    // Segments that overlap (an ANALYSIS that runs on into the next dataset) are copied
    // once per dataset that names them; any one copy gives the bytes back, and the pieces
    // must follow each other without overlapping.
    const int64_t end = piece.Offset + piece.Length;
    if (end <= covered) continue;
    if (piece.Offset < covered) {
      const int64_t before = covered - piece.Offset;
      piece.Offset += before;
      piece.SavedOffset += before;
      piece.Length -= before;
    }
    keep(covered, std::min(piece.Offset, size));
    covered = end;
    restoration_.Pieces.push_back(std::move(piece));
  }
  keep(covered, size);
}

void TSaveTransaction::WriteRestored(const TRestoration& restoration) {
  if (written_ || checked_) throw EFCSError("Cannot write " + target_ + " twice in one save");
  const TFile& source = *Stream().FileStream;
  const int64_t sourceSize = source.Size();
  // A journal is input: its pieces may copy the file's bytes, not make a file many times
  // its size.
  constexpr int64_t kCopySlack = int64_t{1} << 20;
  int64_t copied = 0;
  int64_t end = 0;
  for (const TRestorePiece& piece : restoration.Pieces) {
    if (piece.Offset != end) {
      throw EFCSError("Cannot restore " + target_ + ": a piece begins at " + std::to_string(piece.Offset) +
                      ", where the pieces before end at " + std::to_string(end));
    }
    end = piece.Offset + (piece.Copied ? std::max<int64_t>(piece.Length, 0) : static_cast<int64_t>(piece.Bytes.size()));
    if (piece.Copied) copied += std::clamp<int64_t>(piece.Length, 0, sourceSize + 1);
    if (copied > 2 * sourceSize + kCopySlack) {
      throw EFCSError("Cannot restore " + target_ + ": its pieces copy more bytes than twice the file's " +
                      std::to_string(sourceSize));
    }
    if (piece.Copied && (piece.SavedOffset < 0 || piece.Length < 0 || piece.SavedOffset > sourceSize ||
                         piece.Length > sourceSize - piece.SavedOffset)) {
      throw EFCSError("Cannot restore " + target_ + ": the bytes " + std::to_string(piece.SavedOffset) + "+" +
                      std::to_string(piece.Length) + " are not in the file of " + std::to_string(sourceSize) + " bytes");
    }
  }
  std::unique_ptr<TFile> out = TFile::CreateLike(temp_, source);
  try {
    for (const TRestorePiece& piece : restoration.Pieces) {
      if (piece.Copied) {
        out->CopyFrom(source, piece.SavedOffset, piece.Offset, piece.Length, {});
      } else {
        out->WriteAt(piece.Offset, std::as_bytes(std::span(piece.Bytes)));
      }
    }
  } catch (...) {
    out.reset();
    RemoveLeftoverAndRethrow(temp_, *system_);
  }
  written_ = std::move(out);
  sourceBytesRead_ = source.BytesRead();
}

int64_t TRestoration::OriginalSize() const {
  int64_t size = 0;
  for (const TRestorePiece& piece : Pieces) {
    size = std::max(size, piece.Offset + (piece.Copied ? piece.Length : static_cast<int64_t>(piece.Bytes.size())));
  }
  return size;
}

std::string HeaderAndTextDigest(const TFCStream& stream) {
  TSha256 digest;
  for (const std::unique_ptr<TDataSet>& dataSet : stream.DataSets) {
    const TStartStop& text = dataSet->Header->Items[THeader::kText];
    for (const TStartStop& extent : {TStartStop{0, THeader::kLength - 1}, text}) {
      std::string bytes(static_cast<size_t>(std::max<int64_t>(extent.Stop - extent.Start + 1, 0)), '\0');
      const int64_t got = stream.FileStream->ReadAt(dataSet->Base + extent.Start, std::as_writable_bytes(std::span(bytes)));
      bytes.resize(static_cast<size_t>(got));
      digest.Add(std::as_bytes(std::span(bytes)));
    }
  }
  return digest.HexDigest();
}

void TSaveTransaction::Check() {
  PrepareWrite();
  checked_ = true;
  CheckWriteDataSets(*stream_, temp_);
}

namespace {

// Each keyword's values by copy: keyword as stored -> (position, value) in stored order.
// A last keyword without a value slot holds no value and is left out.
using TCopies = std::map<std::string, std::vector<std::pair<int32_t, const std::string*>>>;

TCopies CopiesOf(const std::vector<std::string>& keys, const std::vector<std::string>& values) {
  TCopies copies;
  const size_t pairs = std::min(keys.size(), values.size());
  for (size_t i = 0; i < pairs; ++i) copies[keys[i]].emplace_back(static_cast<int32_t>(i), &values[i]);
  return copies;
}

}  // namespace

std::vector<TKeywordCopyChange> TSaveTransaction::Changes(int32_t dataSetIndex) const {
  if (!written_ || !stream_) throw EFCSError("The changes of a save of " + target_ + " are known once it is written");
  if (dataSetIndex < 0 || static_cast<size_t>(dataSetIndex) >= readKeys_.size()) {
    throw EFCSError("No dataset " + std::to_string(dataSetIndex) + " in " + target_);
  }
  const auto k = static_cast<size_t>(dataSetIndex);
  return KeywordCopyChanges(readKeys_[k], readValues_[k], *stream_->DataSets[k]->Text);
}

std::vector<TKeywordCopyChange> KeywordCopyChanges(const std::vector<std::string>& oldKeys,
                                                   const std::vector<std::string>& oldValues, const TPreText& store) {
  const TCopies before = CopiesOf(oldKeys, oldValues);
  const TCopies after = CopiesOf(store.Keys(), store.Values());
  std::vector<TKeywordCopyChange> changed;
  std::vector<TKeywordCopyChange> added;
  const auto compare = [&](const std::string& keyword, const TCopies::mapped_type* old, const TCopies::mapped_type* now) {
    const size_t oldCount = old ? old->size() : 0;
    const size_t newCount = now ? now->size() : 0;
    for (size_t copy = 0; copy < std::max(oldCount, newCount); ++copy) {
      TKeywordCopyChange change;
      change.Keyword = keyword;
      change.Copy = static_cast<int32_t>(copy);
      if (copy < oldCount) {
        change.Position = (*old)[copy].first;
        change.OldPresent = true;
        change.OldValue = *(*old)[copy].second;
      }
      if (copy < newCount) {
        change.NewPresent = true;
        change.NewValue = *(*now)[copy].second;
        if (!change.OldPresent) change.Position = (*now)[copy].first;
      }
      if (change.OldPresent == change.NewPresent && change.OldValue == change.NewValue) continue;
      (change.OldPresent ? changed : added).push_back(std::move(change));
    }
  };
  for (const auto& [keyword, old] : before) {
    const auto now = after.find(keyword);
    compare(keyword, &old, now == after.end() ? nullptr : &now->second);
  }
  for (const auto& [keyword, now] : after) {
    if (!before.contains(keyword)) compare(keyword, nullptr, &now);
  }
  const auto byPosition = [](const TKeywordCopyChange& a, const TKeywordCopyChange& b) { return a.Position < b.Position; };
  std::sort(changed.begin(), changed.end(), byPosition);
  std::sort(added.begin(), added.end(), byPosition);
  changed.insert(changed.end(), added.begin(), added.end());
  return changed;
}

std::string TSaveTransaction::Abandon() {
  if (!written_ || committed_ || tempRemoved_) return {};
  written_.reset();
  tempRemoved_ = true;
  return RemoveLeftover(temp_, *system_);
}

void TSaveTransaction::FailBeforeReplace(std::exception_ptr failure) {
  written_.reset();
  const std::string leftover = RemoveLeftover(temp_, *system_);
  tempRemoved_ = true;
  if (leftover.empty()) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const EFlushAlongsideFailed& error) {
    throw EFlushAlongsideFailed(error.what() + leftover);
  } catch (...) {
    RethrowWithNote(std::current_exception(), leftover);
  }
}

void TSaveTransaction::Commit(TFile* flushAlongside) {
  if (!written_) throw EFCSError("Cannot commit a save of " + target_ + " that wrote nothing");
  if (committed_) return;
  // Two flushes at once cost about one: the journal's rows and the new file reach the
  // disk together, and both before the file is replaced.
  std::exception_ptr alongsideFailure;
  std::optional<THelperThread> alongside;
  if (flushAlongside) {
    alongside.emplace(*system_);
    alongside->Start([&] {
      try {
        flushAlongside->Sync();
      } catch (const std::exception& error) {
        alongsideFailure = std::make_exception_ptr(EFlushAlongsideFailed(error.what()));
      }
    });
  }
  std::exception_ptr ownFailure;
  try {
    written_->Sync();
    written_->Close();
  } catch (...) {
    ownFailure = std::current_exception();
  }
  if (alongside) alongside->Wait();
  if (ownFailure || alongsideFailure) FailBeforeReplace(ownFailure ? ownFailure : alongsideFailure);
  // The source is closed before it is replaced.
  stream_.reset();
  try {
    if (inPlace_) {
      lock_->ReplaceWith(temp_);
      leftBehind_ = lock_->LeftBehind();
    } else {
      MoveToFreeName(temp_, target_, *system_);
    }
  } catch (const EFCSNotDurable&) {
    // The temporary file is the file now; its old name may already be someone else's.
    committed_ = true;
    leftBehind_ = inPlace_ ? lock_->LeftBehind() : std::string();
    throw;
  } catch (const EFCSChangedMeanwhile&) {
    // The lock has removed the temporary file, or left there the other file it could not
    // put back: either way it is no longer ours to remove.
    tempRemoved_ = true;
    throw;
  } catch (...) {
    FailBeforeReplace(std::current_exception());
  }
  committed_ = true;
  // The path names the new file now, so no save waits on this lock; freeing the old file's
  // blocks goes on beside the next save.
  if (lock_) lock_->ReleaseReplaced();
}
