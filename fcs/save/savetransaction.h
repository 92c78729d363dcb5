// One save of a file as one change that happens whole or not at all.
//
// The transaction locks the file and opens it again from scratch, holds dataset 0 for the
// caller to edit, writes every dataset to a temporary file beside it (computing the data
// fingerprints on the way), and on Commit flushes that file and puts it in place of the
// original in one step. Destroyed without a commit, it removes its temporary file and the
// original is exactly as it was. Callers read as the steps they take:
//
//   TSaveTransaction save(path);
//   if (!save.Opened()) ...;               // NotOpened / NotFcs
//   check and edit save.DataSet();
//   save.Write();                           // the new file, not yet in place (or
//                                           // save.Check(), a dry run, and no more)
//   journal save.Changes() and save.Fingerprints();
//   save.Commit();
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "fcs/base/errors.h"
#include "fcs/base/reporter.h"
#include "fcs/os/file.h"
#include "fcs/save/fingerprint.h"
#include "fcs/save/provenance.h"
#include "fcs/save/writer.h"

class TDataSet;
class TFCStream;
class TFile;
class TFileLock;
class TSpillReferences;
class TPreText;

enum class TSaveOutcome {
  Saved,
  NotOpened,  // the file could not be opened; nothing was written
  NotFcs,     // the file is no FCS file (the library has said so); nothing was written
};

// One copy of one keyword that a save changes, adds or removes. Keywords are compared
// byte for byte, so a keyword held twice ($P1N twice in some mass-cytometry files) gives
// one change per copy, and a padded keyword (" $P1N") is another keyword than "$P1N".
struct TKeywordCopyChange {
  std::string Keyword;   // as stored
  int32_t Copy = 0;      // which copy, from 0, among the keywords stored exactly so
  int32_t Position = 0;  // its place among the pairs: before the save if it was there, else after
  bool OldPresent = false;
  std::string OldValue;
  bool NewPresent = false;
  std::string NewValue;

  bool operator==(const TKeywordCopyChange&) const = default;
};

// The keyword copies store holds otherwise than the pairs oldKeys/oldValues, in the order
// of the old pairs, additions last: what a save of an edited store changes.
std::vector<TKeywordCopyChange> KeywordCopyChanges(const std::vector<std::string>& oldKeys,
                                                   const std::vector<std::string>& oldValues, const TPreText& store);

// One piece of a file as it was before a save: bytes kept as they were (the HEADERs, the
// TEXTs, whatever else the save rewrote), or a run of bytes the save copied unchanged,
// found in the saved file at SavedOffset.
struct TRestorePiece {
  int64_t Offset = 0;  // in the file before the save
  std::string Bytes;   // the bytes there; empty for a copied piece
  bool Copied = false;
  int64_t SavedOffset = 0;  // a copied piece: where the saved file holds it
  int64_t Length = 0;       // a copied piece: how many bytes

  bool operator==(const TRestorePiece&) const = default;
};

// What puts a saved file back exactly as it was, byte for byte.
struct TRestoration {
  std::vector<TRestorePiece> Pieces;  // in Offset order, together covering the old file
  // SHA-256 hex of the HEADER and TEXT bytes of every dataset of the saved file, in chain
  // order: an edit after the save changes it.
  std::string SavedDigest;

  int64_t OriginalSize() const;
  bool operator==(const TRestoration&) const = default;
};

// SavedDigest of the stream's file as it stands: its datasets' HEADER and TEXT bytes.
std::string HeaderAndTextDigest(const TFCStream& stream);

struct TSaveOptions {
  // Replace a file that nobody may write (mode 0444, say) all the same; the new file
  // keeps its permission bits, so it stays read-only.
  bool ReplaceReadOnly = false;
  // Where the re-opened file's messages go; empty: CurrentReporter() of this thread.
  TReporter Reporter;
  // Makes the "$SPILLOVER"/"SPILL" references follow renamed parameters when the file
  // is written. Off for a caller that sets those keywords itself (an undo).
  bool FollowSpillReferences = true;
  // Computes each dataset's fingerprint while it is copied (Fingerprints()), from the bytes
  // the copy reads, on a helper beside it: on for a save that is journalled or checked.
  bool Fingerprint = false;
  // Records the modification in dataset 0 ($LAST_MODIFIED, $ORIGINALITY, $LAST_MODIFIER)
  // when its version has those keywords; Changes() then lists them with the names.
  TProvenanceOptions Provenance;
  // Keeps, at Write, what puts the original back byte for byte (Restoration()): a save
  // whose undo restores the bytes, not the keywords.
  bool KeepOriginal = false;
  // Every call the save makes to the file system goes here; it must outlive the save.
  TSystem* System = &DefaultSystem();
};

// Commit's flush of the file it was asked to flush alongside failed; the original is untouched.
class EFlushAlongsideFailed : public EFCSError {
public:
  using EFCSError::EFCSError;
};

class TSaveTransaction {
public:
  using TOptions = TSaveOptions;

  // A save of path in place: path with links resolved (so a link keeps pointing at the
  // renamed file) is locked, so a second save of it at the same time fails at once, and
  // opened again (event selection 0, no events). Throws EFCSError when the file is
  // read-only and options do not say to replace it, when another save holds it, and when
  // it cannot be locked; Opened() is false when it cannot be opened or is no FCS file.
  explicit TSaveTransaction(const std::string& path, const TOptions& options = {});
  // A renamed copy of source at destination; source is only read. The copy is written as
  // TempFileName(destination) and given its name on Commit, never over anything standing there.
  TSaveTransaction(const std::string& source, const std::string& destination, const TOptions& options);
  ~TSaveTransaction();
  TSaveTransaction(const TSaveTransaction&) = delete;
  TSaveTransaction& operator=(const TSaveTransaction&) = delete;

  bool Opened() const { return outcome_ == TSaveOutcome::Saved; }
  // Saved when the file was opened; otherwise why not.
  TSaveOutcome OpenOutcome() const { return outcome_; }
  // The file the transaction writes: the original with links resolved, or the destination.
  const std::string& Target() const { return target_; }

  // Dataset 0, to check and edit until Write. Opened() must be true.
  TDataSet& DataSet() { return DataSet(0); }
  // Any dataset of the chain, from 0, to check and edit until Write; its HEADER and keyword
  // store are written as they stand then. Opened() must be true; throws EFCSError for an
  // index outside the chain.
  TDataSet& DataSet(int32_t dataSetIndex);
  int32_t DataSetCount() const;

  // Before Write: the bytes Write copies from the source at [offset, offset + bytes.size())
  // are written as bytes instead, in every dataset that copies them (a supplemental TEXT
  // rewritten to its own length, so that no offset moves); the source's own bytes there
  // never reach the new file. Opened() must be true. Throws EFCSError unless the range lies
  // inside the supplemental TEXT of a dataset (its $BEGINSTEXT/$ENDSTEXT, within the file)
  // that lies apart from every HEADER, primary TEXT, DATA and ANALYSIS of the chain; for a
  // range that overlaps one given before; after Write or Check; and for a save that keeps
  // the original (KeepOriginal), whose restoration takes the copied bytes for the source's.
  void OverlaySource(int64_t offset, std::string bytes);

  // Makes the spillover references follow the renames (when the options say so), records
  // the modification (when they ask for it and the version has its keywords) and writes
  // every dataset to the temporary file, computing the fingerprints when the options ask
  // for them. Throws
  // EFCSError for anything that cannot be written (a name a TEXT cannot hold, a layout the
  // file cannot take, a full disk, something standing at the temporary name); the original
  // is untouched and the temporary file removed.
  void Write();
  // Write's dry run, in its place: the same edits (the spillover references, the
  // modification) and every check and layout of every dataset that Write makes, the
  // temporary name and its folder included, but nothing is created or copied. Throws what
  // Write would throw, except what only writing shows (a full disk, a read error, an owner
  // that cannot be kept); the transaction is then done, to be dropped.
  void Check();
  // After Write: every keyword copy the new file holds otherwise than the original, in the
  // order of the original's pairs, additions last.
  std::vector<TKeywordCopyChange> Changes() const { return Changes(0); }
  // The same for any dataset of the chain.
  std::vector<TKeywordCopyChange> Changes(int32_t dataSetIndex) const;
  // After Write with KeepOriginal: what puts the original back (WriteRestored).
  const TRestoration& Restoration() const { return restoration_; }
  // In place of edits and Write: writes the temporary file as restoration gives it, the
  // kept bytes as they are and the copied pieces from the file opened, to be committed as
  // Write's. Throws EFCSError when a copied piece is not inside the file opened, and for
  // anything that cannot be written; the temporary file is removed then.
  void WriteRestored(const TRestoration& restoration);
  // The stream opened, to read (its datasets' places and bytes). Opened() must be true.
  const TFCStream& Stream() const;
  // After Write: the fingerprint of each dataset, in chain order; empty unless the options
  // asked for them.
  const std::vector<TDataFingerprint>& Fingerprints() const { return fingerprints_; }
  // After Write: whether the modification was recorded, or why not.
  TProvenanceOutcome Provenance() const { return provenance_; }
  // After Write: the bytes read from the source file, by the open and the write
  // (TFile::BytesRead).
  int64_t SourceBytesRead() const { return sourceBytesRead_; }

  // Flushes the new file (and flushAlongside, at the same time, when given: a journal whose
  // rows must be durable before the file changes), then puts it in place, in place of the
  // very file that was locked and read and nothing else (TFileLock::ReplaceWith). Throws
  // EFCSError when a flush or the replace fails (the original is then untouched;
  // EFlushAlongsideFailed when it was flushAlongside's flush that failed),
  // EFCSChangedMeanwhile when another file was moved or saved to the path, or the file was
  // written to, since it was read (that file is left as it stands, the new one removed),
  // and EFCSNotDurable when the new file is in place but its folder could not be flushed.
  // A copy is never put over a file that appeared at its destination meanwhile either
  // (EFCSError, as at Write). A failure that leaves the original untouched removes the
  // temporary file; where that fails too, the error names it (RemoveLeftover), as Write's do.
  void Commit(TFile* flushAlongside = nullptr);
  // After Commit: where the file it replaced is left because it could not be removed
  // (TFileLock::LeftBehind); "" when nothing is.
  const std::string& LeftBehind() const { return leftBehind_; }
  // After Write, for a save that is dropped instead of committed (its journal could not
  // take it, say): the temporary file closed and removed now; "" when it is gone, else what
  // RemoveLeftover says is left, for the caller's message. The save is then done.
  std::string Abandon();

private:
  void Open(const std::string& path, const TOptions& options);
  // What Write and Check do before the datasets: the edits, and a copy's destination.
  void PrepareWrite();
  void KeepRestoration();
  // Commit's failure before the original was touched: the temporary file closed and
  // removed, and failure thrown again, naming the temporary file when it could not be
  // removed (RemoveLeftover).
  [[noreturn]] void FailBeforeReplace(std::exception_ptr failure);

  TSystem* system_ = &DefaultSystem();
  std::string target_;
  std::string temp_;
  bool inPlace_ = true;
  bool followSpill_ = true;
  TSaveOutcome outcome_ = TSaveOutcome::NotOpened;
  std::unique_ptr<TFileLock> lock_;
  std::unique_ptr<TFCStream> stream_;
  std::unique_ptr<TSpillReferences> spillReferences_;
  std::vector<std::vector<std::string>> readKeys_;
  std::vector<std::vector<std::string>> readValues_;
  bool keepOriginal_ = false;
  TRestoration restoration_;
  std::unique_ptr<TFile> written_;
  std::vector<TDataFingerprint> fingerprints_;
  std::vector<TSourceOverlay> overlays_;  // sorted by offset
  bool fingerprint_ = false;
  TProvenanceOptions provenanceOptions_;
  bool versionHasProvenance_ = false;
  TProvenanceOutcome provenance_ = TProvenanceOutcome::NotAsked;
  int64_t sourceBytesRead_ = 0;
  bool committed_ = false;
  bool tempRemoved_ = false;
  std::string leftBehind_;
  bool checked_ = false;
};

// What a saved file's result says when the file it replaced is left at leftAt
// (TSaveTransaction::LeftBehind), so that the user moves it away before the next save.
std::string LeftBehindText(const std::string& leftAt);

// True when path names a file that the user may not write, or that nobody may write
// (a file the lab made read-only to protect it, which root could otherwise replace).
bool IsReadOnlyFile(const std::string& path, TSystem& system = DefaultSystem());
