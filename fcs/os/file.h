// The file system layer under TFCStream: an open file as an RAII object over a handle of a
// TSystem, read and written at explicit 64-bit offsets. The destructor closes without
// throwing; a write path calls Sync() and Close(), which report failures. Every function
// here reaches the file system only through the TSystem it is given (DefaultSystem() where
// none is), which must outlive the files opened through it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fcs/os/system.h"

// Sees every byte a copy moves, in order, with its offset in the source.
using TCopyObserver = std::function<void(int64_t sourceOffset, std::span<const std::byte> bytes)>;

class TFile {
public:
  // Opens an existing regular file read-only; null when it cannot be opened or is no
  // regular file (a folder, a FIFO, a device).
  static std::unique_ptr<TFile> OpenRead(const std::string& path, TSystem& system = DefaultSystem());

  // Creates path for writing, with the given permission bits, exclusively and without
  // following a link, so the bytes written go into a new file of our own. Whatever stands
  // at path already (a file of the user's, a link, a file left by a save that was killed)
  // is never removed or written through: the create fails. Throws
  // EFCSError("Cannot create <path>: <reason>").
  static std::unique_ptr<TFile> CreateExclusive(const std::string& path, uint32_t permissionBits,
                                               TSystem& system = DefaultSystem());
  // CreateExclusive for a file of secrets: made through TOpenMode::CreateOwnerOnly, so that
  // nobody but its owner can open it from the moment it exists, and given the bits 0600
  // after (a default access list of a POSIX folder can widen what the create asked for; a
  // change of the bits narrows it again). Throws as CreateExclusive does.
  static std::unique_ptr<TFile> CreateOwnerOnly(const std::string& path, TSystem& system = DefaultSystem());
  // CreateExclusive, with the owner, group, permission bits and extended attributes (ACLs
  // among them) of source, so that a replaced file still belongs to whom it belonged and
  // is readable by exactly whom it was. Where one of them cannot be kept (another user's
  // file saved without the right to give it away), throws EFCSError saying which, and no
  // file is left at path. Made through source's system.
  static std::unique_ptr<TFile> CreateLike(const std::string& path, const TFile& source);

  // Takes ownership of a handle open in system.
  TFile(TSystem& system, TFileHandle handle, std::string path);
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // The size as the file system reports it now.
  int64_t Size() const;

  // Reads up to destination.size() bytes at offset; fewer only at the end of the file.
  // Throws EFCSError when the system reports a read error.
  int64_t ReadAt(int64_t offset, std::span<std::byte> destination) const;

  // True when path names this very file (the same device and inode), links followed.
  bool IsSameFileAs(const std::string& path) const;

  // Writes all of bytes at offset. Throws EFCSError("Cannot write <path>: <reason>") for
  // anything less: a full disk is an error, never a short segment.
  void WriteAt(int64_t offset, std::span<const std::byte> bytes);
  // Copies length bytes of source, from sourceOffset, to this file at offset, through a
  // fixed buffer, never the whole range in memory. An observer sees every byte on its way
  // without a second read of the source, once and in source order; a hole of a sparse
  // source stays a hole in this file, and the observer sees its bytes as the zeros they
  // read as. The observer runs on a helper thread a few pieces behind the copy (on the
  // caller's, before each piece is written, where the system runs helpers inline) and is
  // done before CopyFrom returns or throws; what it throws stops the copy and is rethrown.
  // Throws EFCSError when source ends first ("Cannot read <path>: ...") or a read or write
  // fails.
  void CopyFrom(const TFile& source, int64_t sourceOffset, int64_t offset, int64_t length,
                const TCopyObserver& observer = {});
  // Flushes the file's bytes to the disk; throws EFCSError when the system reports a failure.
  void Sync();
  // Asks the system to start writing these bytes to the disk now, without waiting: the
  // Sync that follows then finds most of them written. Only a hint; failures are ignored.
  void StartWriteback(int64_t offset, int64_t length) noexcept;

  const std::string& Path() const { return path_; }
  TFileHandle Handle() const { return handle_; }
  TSystem& System() const { return system_; }
  // The bytes read from this file so far: by ReadAt, and by copies that took it as their
  // source. Shows what an operation costs in reads, such as
  // whether a save that fingerprints reads the events once.
  int64_t BytesRead() const { return bytesRead_.load(std::memory_order_relaxed); }

  // Closes now; throws EFCSError when the system reports a failure.
  void Close();

private:
  void CountRead(int64_t bytes) const { bytesRead_.fetch_add(bytes, std::memory_order_relaxed); }

  TSystem& system_;
  TFileHandle handle_;
  std::string path_;
  mutable std::atomic<int64_t> bytesRead_{0};
};

// Throws what CreateExclusive(path) throws for a name already taken or a folder that takes
// no new file (one the user may not write, a read-only file system), without creating
// anything. A folder that is not there yet is not looked at: a copy's save makes it.
void CheckCreatable(const std::string& path, TSystem& system = DefaultSystem());

// Puts the file from in place of the file to in one step (a reader sees the old file or
// the new one, never neither), then flushes the folder so the replacement survives a
// crash. Throws EFCSError("Cannot replace <to>: <reason>") when the replace fails (from is
// then left as it was), and EFCSNotDurable when only the flush of the folder failed.
void ReplaceFile(const std::string& from, const std::string& to, TSystem& system = DefaultSystem());

// Gives the file from the name to, which must be free: whatever stands there is never
// replaced (the move fails with EFCSError("Cannot create <to>: something already stands
// at that name ...")). Then flushes the folder, as ReplaceFile does.
void MoveToFreeName(const std::string& from, const std::string& to, TSystem& system = DefaultSystem());

// Flushes the folder that holds path, so that a name just made or changed in it survives
// a crash. A file system that cannot flush a folder at all (EINVAL, ENOTSUP) makes it as
// durable as it can. Throws EFCSError("Cannot flush the folder of <path>: <reason>").
void FlushFolderOf(const std::string& path, TSystem& system = DefaultSystem());

// Why a save cannot create path: something stands there already, a file of the user's or
// one a stopped save left. One wording for the save and for the plan that foresees it.
std::string AlreadyStandsText(const std::string& path);

// Creates path with bytes, never over anything that stands there already, and makes it
// durable (the file and its folder entry). Throws EFCSError("<path> exists already; name
// another file") when something stands there, and EFCSError for a failed write or flush,
// leaving no file behind.
void WriteNewFile(const std::string& path, std::string_view bytes, uint32_t permissionBits = 0644,
                  TSystem& system = DefaultSystem());
// WriteNewFile for a file of secrets, made by TFile::CreateOwnerOnly: nobody but its owner
// can open it, from before its first byte.
void WriteOwnerOnlyFile(const std::string& path, std::string_view bytes, TSystem& system = DefaultSystem());
// Puts a new file of bytes in place of path (or at it, when nothing is there) in one step,
// through TempFileName(path) as a save does. Throws EFCSError; path is then as it was.
void ReplaceWithNewFile(const std::string& path, std::string_view bytes, TSystem& system = DefaultSystem());

// The name every writer that replaces a file (a save, a copy, a workspace) writes first,
// beside it, and that the folder search passes over: path followed by ".tmp".
inline constexpr std::string_view kTempFileSuffix = ".tmp";
inline std::string TempFileName(const std::string& path) { return path + std::string(kTempFileSuffix); }
// True when fileName (a name without its folder) is TempFileName of another file's name.
inline bool IsTempFileName(std::string_view fileName) {
  return fileName.size() > kTempFileSuffix.size() && fileName.ends_with(kTempFileSuffix);
}

// An exclusive advisory lock (flock) on a file, held from construction to destruction, so
// that two saves of one file (two windows, a window and the command line) never run at
// once: the second fails at once rather than put its file in place of the first's.
class TFileLock {
public:
  // Locks the file path names, never waiting to open it. Throws EFCSError("Cannot open
  // <path>: <reason>") when it cannot be opened, EFCSError("Cannot open <path>: it is not a
  // regular file") for a folder, a FIFO or a device, and EFCSError("Cannot save <path>: another save of this file is
  // running; save again when it has finished") when another process holds the lock or
  // replaced the file while this one waited for it.
  explicit TFileLock(const std::string& path, TSystem& system = DefaultSystem());
  ~TFileLock();
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

  // Puts the file from in place of the locked file, in one step, only while the path still
  // names the very file locked, unchanged since the lock was taken (its size, modification
  // and change times): a file that another program moved or saved there meanwhile, or wrote
  // to in place, is never destroyed. Where the file system can, the two names are exchanged
  // and the file displaced to from is checked (and put back when it is not the locked one);
  // elsewhere the path is checked just before a plain rename. The displaced file is then
  // removed and the folder flushed. Throws EFCSChangedMeanwhile("Cannot save <path>: ...")
  // when the path names another file or none, or the file changed; from, the new file, is
  // then removed and the path left as it stands. Throws EFCSError("Cannot replace <path>:
  // <reason>") when the replace fails (from is then left as it was), and EFCSNotDurable
  // when only the flush of the folder failed.
  void ReplaceWith(const std::string& from);
  // After ReplaceWith: the name (from) at which the file it replaced is left because it
  // could not be removed; "" when it was removed. A later save of the file refuses to write
  // over it until the user moves it away.
  const std::string& LeftBehind() const { return leftBehind_; }

  // For a lock on a file that another has replaced at its path: nobody can wait for this
  // lock any more, and the handle is closed on a helper thread.
  void ReleaseReplaced();

private:
  enum class TChange { None, AnotherFile, Written, Removed };
  static std::string ChangeText(TChange change);
  // How name differs from the locked file as it was locked (a link put there is another
  // file). checkChangeTime is false after an exchange of names, which sets the change time
  // itself.
  TChange ChangeAt(const std::string& name, bool checkChangeTime) const;
  // After an exchange that displaced a file that must not be replaced to from: that file
  // back at the path, and the new file at from. Throws EFCSChangedMeanwhile, saying where
  // both files are, when it cannot.
  void PutBack(const std::string& from, TChange change) const;

  TSystem& system_;
  TFileHandle handle_;
  std::string path_;
  // What the locked file was when the lock was taken.
  TFileInfo identity_;
  std::string leftBehind_;
};

// True when anything stands at path, a link that leads nowhere included.
bool SomethingStandsAt(const std::string& path, TSystem& system = DefaultSystem());

// Removes path if it is there; reports nothing (a cleanup after a failure).
void RemoveFileQuietly(const std::string& path, TSystem& system = DefaultSystem()) noexcept;

// The cleanup after a write that failed: removes path, the new file it left (a ".tmp" of a
// save), and says what is left. "" when path is gone (or was never there); otherwise "; the
// unfinished file <path> could not be removed (<the system's reason>) and is left there:
// remove it before the file is saved again", to follow the failure's own reason, since a
// file left there stops the next save of the same file.
std::string RemoveLeftover(const std::string& path, TSystem& system = DefaultSystem()) noexcept;
// Throws failure again, with note after its message: of the same class for the library's
// errors (EFCSNoSpace stays EFCSNoSpace), an EFCSError for any other std::exception. An
// empty note rethrows failure itself.
[[noreturn]] void RethrowWithNote(std::exception_ptr failure, const std::string& note);
// Inside a catch: RemoveLeftover(path), then the exception being handled again with what
// is left named.
[[noreturn]] void RemoveLeftoverAndRethrow(const std::string& path, TSystem& system);
