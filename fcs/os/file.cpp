#include "fcs/os/file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <vector>

#include "fcs/base/errors.h"
#include "fcs/os/helperthread.h"
#include "fcs/os/utf8path.h"

namespace {

EFCSError AlreadyStands(const std::string& path) { return EFCSError(AlreadyStandsText(path)); }

EFCSError KeepFailure(const std::string& path, const std::string& what, std::error_code error) {
  return EFCSError("Cannot create " + path + " with the " + what + " of the file it replaces: " + error.message());
}

bool CannotDoThat(std::error_code error) {
  return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
         error == std::errc::not_supported;
}

std::string FolderOf(const std::string& path) {
  std::filesystem::path folder = PathFromUtf8(path).parent_path();
  if (folder.empty()) folder = ".";
  return Utf8FromPath(folder);
}

// Owner and group first: changing them clears the set-user and set-group bits, which the
// permission bits then restore.
void KeepOwnerAndPermissions(TFile& file, const TFileInfo& source) {
  TSystem& system = file.System();
  const TSystemResult<TFileInfo> mine = system.Info(file.Handle());
  if (!mine.Ok()) throw KeepFailure(file.Path(), "owner and group", mine.Error);
  if (mine.Value.Owner != source.Owner || mine.Value.Group != source.Group) {
    if (const std::error_code error = system.SetOwner(file.Handle(), source.Owner, source.Group)) {
      throw KeepFailure(file.Path(), "owner (" + std::to_string(source.Owner) + ") and group (" +
                                         std::to_string(source.Group) + ")", error);
    }
  }
  if (const std::error_code error = system.SetPermissions(file.Handle(), source.PermissionBits)) {
    throw KeepFailure(file.Path(), "permission bits", error);
  }
}

// Extended attributes carry ACLs (system.posix_acl_access), labels and users' own tags; a
// file that lost them could be readable by others than before, or by no one.
void KeepAttributes(TFile& file, const TFile& source) {
  TSystem& system = file.System();
  const TSystemResult<std::string> names = source.System().AttributeNames(source.Handle());
  if (!names.Ok()) {
    throw EFCSError(SystemMessage("Cannot read the extended attributes of", source.Path(), names.Error));
  }
  for (size_t at = 0; at < names.Value.size(); at = names.Value.find('\0', at) + 1) {
    const std::string name = names.Value.c_str() + at;
    const TSystemResult<std::string> value = source.System().Attribute(source.Handle(), name);
    if (!value.Ok()) continue;  // removed since it was listed
    const std::error_code error = system.SetAttribute(file.Handle(), name, value.Value);
    if (!error) continue;
    // The system may have given the new file the same attribute already (a security label).
    const TSystemResult<std::string> given = system.Attribute(file.Handle(), name);
    if (given.Ok() && given.Value == value.Value) continue;
    throw KeepFailure(file.Path(), "extended attribute " + name, error);
  }
}

}  // namespace

TFile::TFile(TSystem& system, TFileHandle handle, std::string path)
    : system_(system), handle_(handle), path_(std::move(path)) {}

TFile::~TFile() {
  if (handle_.Valid()) (void)system_.Close(handle_);
}

std::unique_ptr<TFile> TFile::OpenRead(const std::string& path, TSystem& system) {
  const TSystemResult<TFileHandle> opened = system.Open(path, TOpenMode::ReadNonBlocking);
  if (!opened.Ok()) return nullptr;
  auto file = std::make_unique<TFile>(system, opened.Value, path);
  // Only a regular file holds bytes to read at offsets: a folder opens read-only on POSIX
  // systems, and a FIFO or a device has no end to read to.
  const TSystemResult<TFileInfo> info = system.Info(opened.Value);
  if (!info.Ok() || info.Value.Kind != TFileKind::Regular) return nullptr;
  return file;
}

namespace {

std::unique_ptr<TFile> CreateNew(const std::string& path, TSystem& system, TOpenMode mode = TOpenMode::CreateExclusive) {
  const TSystemResult<TFileHandle> created = system.Open(path, mode);
  if (created.Ok()) return std::make_unique<TFile>(system, created.Value, path);
  if (created.Error == std::errc::file_exists) throw AlreadyStands(path);
  throw EFCSError(SystemMessage("Cannot create", path, created.Error));
}

// Runs setUp on a newly created file; removes the file when it throws.
template <typename TSetUp>
std::unique_ptr<TFile> SetUpOrRemove(std::unique_ptr<TFile> file, const TSetUp& setUp) {
  try {
    setUp(*file);
  } catch (...) {
    const std::string path = file->Path();
    TSystem& system = file->System();
    file.reset();
    RemoveLeftoverAndRethrow(path, system);
  }
  return file;
}

}  // namespace

bool SomethingStandsAt(const std::string& path, TSystem& system) { return system.InfoAt(path, false).Ok(); }

void CheckCreatable(const std::string& path, TSystem& system) {
  if (SomethingStandsAt(path, system)) throw AlreadyStands(path);
  const std::string folder = FolderOf(path);
  if (!system.InfoAt(folder, true).Ok()) return;
  if (const std::error_code error = system.CheckWritable(folder)) {
    throw EFCSError(SystemMessage("Cannot create", path, error));
  }
}

std::unique_ptr<TFile> TFile::CreateExclusive(const std::string& path, uint32_t permissionBits, TSystem& system) {
  return SetUpOrRemove(CreateNew(path, system), [&](TFile& file) {
    if (const std::error_code error = system.SetPermissions(file.Handle(), permissionBits & 07777)) {
      throw EFCSError(SystemMessage("Cannot create", path, error));
    }
  });
}

std::unique_ptr<TFile> TFile::CreateOwnerOnly(const std::string& path, TSystem& system) {
  return SetUpOrRemove(CreateNew(path, system, TOpenMode::CreateOwnerOnly), [&](TFile& file) {
    if (const std::error_code error = system.SetPermissions(file.Handle(), 0600)) {
      throw EFCSError(SystemMessage("Cannot create", path, error));
    }
  });
}

std::unique_ptr<TFile> TFile::CreateLike(const std::string& path, const TFile& source) {
  const TSystemResult<TFileInfo> info = source.system_.Info(source.handle_);
  if (!info.Ok()) throw EFCSError(SystemMessage("Cannot read the owner of", source.path_, info.Error));
  return SetUpOrRemove(CreateNew(path, source.system_), [&](TFile& file) {
    KeepOwnerAndPermissions(file, info.Value);
    KeepAttributes(file, source);
  });
}

int64_t TFile::Size() const {
  const TSystemResult<TFileInfo> info = system_.Info(handle_);
  if (!info.Ok()) throw EFCSError(SystemMessage("Cannot read the size of", path_, info.Error));
  return info.Value.Size;
}

int64_t TFile::ReadAt(int64_t offset, std::span<std::byte> destination) const {
  const TSystemResult<int64_t> got = system_.ReadAt(handle_, offset, destination);
  CountRead(got.Value);
  if (!got.Ok()) throw EFCSError(SystemMessage("Cannot read", path_, got.Error));
  return got.Value;
}

bool TFile::IsSameFileAs(const std::string& path) const {
  const TSystemResult<TFileInfo> mine = system_.Info(handle_);
  const TSystemResult<TFileInfo> other = system_.InfoAt(path, true);
  return mine.Ok() && other.Ok() && mine.Value.IsSameFileAs(other.Value);
}

void TFile::WriteAt(int64_t offset, std::span<const std::byte> bytes) {
  if (const std::error_code error = system_.WriteAt(handle_, offset, bytes)) {
    if (error == std::errc::no_space_on_device) throw EFCSNoSpace(SystemMessage("Cannot write", path_, error));
    throw EFCSError(SystemMessage("Cannot write", path_, error));
  }
}

void TFile::Sync() {
  if (const std::error_code error = system_.Flush(handle_)) {
    throw EFCSError(SystemMessage("Cannot flush to disk", path_, error));
  }
}

void TFile::StartWriteback(int64_t offset, int64_t length) noexcept { system_.StartWriteback(handle_, offset, length); }

void TFile::Close() {
  if (!handle_.Valid()) return;
  const TFileHandle handle = handle_;
  handle_ = {};
  if (const std::error_code error = system_.Close(handle)) throw EFCSError(SystemMessage("Cannot close", path_, error));
}

namespace {

// The folder's flush, or why it failed; a file system that cannot flush a folder at all
// makes a name made in it as durable as it can.
std::error_code FolderFlushError(const std::string& path, TSystem& system) {
  const TSystemResult<TFileHandle> folder = system.Open(FolderOf(path), TOpenMode::Folder);
  if (!folder.Ok()) return folder.Error;
  std::error_code error = system.FlushFolder(folder.Value);
  if (error == std::errc::invalid_argument || error == std::errc::not_supported) error = {};
  const std::error_code closed = system.Close(folder.Value);
  return error ? error : closed;
}

// The folder flush after a rename that has put a new file in place: what failed then is
// only the durability, which the message must not hide behind "file left as it was".
void FlushFolderAfterReplace(const std::string& path, TSystem& system) {
  if (const std::error_code error = FolderFlushError(path, system)) {
    throw EFCSNotDurable("Saved " + path + ", but cannot flush its folder to disk: " + error.message() +
                         ". The new file is in place; a crash before the system flushes the folder could bring "
                         "the old one back");
  }
}

}  // namespace

void FlushFolderOf(const std::string& path, TSystem& system) {
  if (const std::error_code error = FolderFlushError(path, system)) {
    throw EFCSError("Cannot flush the folder of " + path + ": " + error.message());
  }
}

void ReplaceFile(const std::string& from, const std::string& to, TSystem& system) {
  if (const std::error_code error = system.Replace(from, to)) throw EFCSError(SystemMessage("Cannot replace", to, error));
  FlushFolderAfterReplace(to, system);
}

void MoveToFreeName(const std::string& from, const std::string& to, TSystem& system) {
  std::error_code error = system.RenameNoReplace(from, to);
  // File systems without the no-replace rename: a hard link fails on a taken name just as well.
  if (error == std::errc::invalid_argument || error == std::errc::function_not_supported) {
    error = system.Link(from, to);
    if (!error) RemoveFileQuietly(from, system);
  }
  if (error == std::errc::file_exists) throw AlreadyStands(to);
  if (error) throw EFCSError(SystemMessage("Cannot create", to, error));
  FlushFolderAfterReplace(to, system);
}

std::string AlreadyStandsText(const std::string& path) {
  return "Cannot create " + path +
         ": something already stands at that name (a file of yours, or one left by a save that was stopped); move "
         "it away and save again";
}

namespace {

// WriteNewFile with the file create makes (at path, through system).
template <typename TCreate>
void WriteNewFileMadeBy(const std::string& path, std::string_view bytes, TSystem& system, const TCreate& create) {
  std::unique_ptr<TFile> file;
  try {
    file = create();
  } catch (const EFCSError&) {
    if (SomethingStandsAt(path, system)) throw EFCSError(path + " exists already; name another file");
    throw;
  }
  try {
    file->WriteAt(0, std::as_bytes(std::span(bytes)));
    file->Sync();
    file->Close();
    FlushFolderOf(path, system);
  } catch (...) {
    file.reset();
    RemoveLeftoverAndRethrow(path, system);
  }
}

}  // namespace

void WriteNewFile(const std::string& path, std::string_view bytes, uint32_t permissionBits, TSystem& system) {
  WriteNewFileMadeBy(path, bytes, system, [&] { return TFile::CreateExclusive(path, permissionBits, system); });
}

void WriteOwnerOnlyFile(const std::string& path, std::string_view bytes, TSystem& system) {
  WriteNewFileMadeBy(path, bytes, system, [&] { return TFile::CreateOwnerOnly(path, system); });
}

void RemoveFileQuietly(const std::string& path, TSystem& system) noexcept { (void)system.Remove(path); }

std::string RemoveLeftover(const std::string& path, TSystem& system) noexcept {
  try {
    const std::error_code error = system.Remove(path);
    if (!error || error == std::errc::no_such_file_or_directory) return {};
    return "; the unfinished file " + path + " could not be removed (" + error.message() +
           ") and is left there: remove it before the file is saved again";
  } catch (...) {
    // Only the note could not be made (no memory for it); the failure itself still goes on.
    return {};
  }
}

void RethrowWithNote(std::exception_ptr failure, const std::string& note) {
  if (note.empty()) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const EFCSNoSpace& error) {
    throw EFCSNoSpace(error.what() + note);
  } catch (const EFCSBadFile& error) {
    throw EFCSBadFile(error.what() + note);
  } catch (const EFCSNotDurable& error) {
    throw EFCSNotDurable(error.what() + note);
  } catch (const EFCSChangedMeanwhile& error) {
    throw EFCSChangedMeanwhile(error.what() + note);
  } catch (const std::exception& error) {
    throw EFCSError(error.what() + note);
  }
}

void RemoveLeftoverAndRethrow(const std::string& path, TSystem& system) {
  const std::exception_ptr failure = std::current_exception();
  RethrowWithNote(failure, RemoveLeftover(path, system));
}

void ReplaceWithNewFile(const std::string& path, std::string_view bytes, TSystem& system) {
  const std::string temp = TempFileName(path);
  WriteNewFile(temp, bytes, 0644, system);
  try {
    ReplaceFile(temp, path, system);
  } catch (const EFCSNotDurable&) {
    throw;
  } catch (...) {
    RemoveLeftoverAndRethrow(temp, system);
  }
}

TFileLock::TFileLock(const std::string& path, TSystem& system) : system_(system), path_(path) {
  // Never waits: a FIFO at path would otherwise hold the save until some writer opened it.
  const TSystemResult<TFileHandle> opened = system.Open(path, TOpenMode::ReadNonBlocking);
  if (!opened.Ok()) throw EFCSError(SystemMessage("Cannot open", path, opened.Error));
  handle_ = opened.Value;
  const auto fail = [&](const EFCSError& error) {
    (void)system_.Close(handle_);
    handle_ = {};
    throw error;
  };
  const TSystemResult<TFileInfo> info = system.Info(handle_);
  if (!info.Ok() || info.Value.Kind != TFileKind::Regular) {
    fail(EFCSError("Cannot open " + path + ": it is not a regular file"));
  }
  const EFCSError busy("Cannot save " + path +
                       ": another save of this file is running; save again when it has finished");
  if (const std::error_code error = system.Lock(handle_)) {
    if (error == std::errc::operation_would_block) fail(busy);
    fail(EFCSError(SystemMessage("Cannot lock", path, error)));
  }
  // The lock is on the file opened; a save that finished in between has put another file
  // at path, which this lock does not guard.
  const TSystemResult<TFileInfo> locked = system.Info(handle_);
  const TSystemResult<TFileInfo> named = system.InfoAt(path, true);
  if (!locked.Ok() || !named.Ok() || !locked.Value.IsSameFileAs(named.Value)) fail(busy);
  identity_ = locked.Value;
}

TFileLock::~TFileLock() {
  if (handle_.Valid()) (void)system_.Close(handle_);
}

std::string TFileLock::ChangeText(TChange change) {
  switch (change) {
    case TChange::AnotherFile:
      return "another file now stands at its path (moved or saved there while this save was writing)";
    case TChange::Written:
      return "the file changed while it was being saved (another program wrote to it)";
    case TChange::Removed:
    case TChange::None:
      break;
  }
  return "the file was moved away or removed while it was being saved";
}

TFileLock::TChange TFileLock::ChangeAt(const std::string& name, bool checkChangeTime) const {
  const TSystemResult<TFileInfo> named = system_.InfoAt(name, false);
  if (!named.Ok()) return named.Error == std::errc::no_such_file_or_directory ? TChange::Removed : TChange::AnotherFile;
  if (!named.Value.IsSameFileAs(identity_)) return TChange::AnotherFile;
  const TSystemResult<TFileInfo> now = system_.Info(handle_);
  if (!now.Ok() || now.Value.Size != identity_.Size ||
      now.Value.ModifiedNanoseconds != identity_.ModifiedNanoseconds ||
      (checkChangeTime && now.Value.ChangedNanoseconds != identity_.ChangedNanoseconds)) {
    return TChange::Written;
  }
  return TChange::None;
}

void TFileLock::PutBack(const std::string& from, TChange change) const {
  if (!system_.Exchange(from, path_)) return;
  // A plain rename puts the other file back as well, over the new one.
  const std::error_code error = system_.Replace(from, path_);
  if (!error) return;
  throw EFCSChangedMeanwhile("Cannot save " + path_ + ": " + ChangeText(change) + ", and that file could not be put "
                             "back (" + error.message() + "): it is now at " + from + ", and the new file at " + path_ +
                             "; move them by hand");
}

void TFileLock::ReplaceWith(const std::string& from) {
  // Before the replace: a file moved to the path, or the locked file written to, since it
  // was read.
  TChange change = ChangeAt(path_, true);
  if (change == TChange::None) {
    if (const std::error_code error = system_.Exchange(from, path_)) {
      if (!CannotDoThat(error)) throw EFCSError(SystemMessage("Cannot replace", path_, error));
      // No exchange here: the check above is as close to the rename as it can come.
      ReplaceFile(from, path_, system_);
      return;
    }
    // The exchange leaves no moment between check and replace: what it displaced to from
    // is what stood at the path, and must be the locked file still.
    change = ChangeAt(from, false);
    if (change == TChange::None) {
      if (system_.Remove(from)) leftBehind_ = from;
      FlushFolderAfterReplace(path_, system_);
      return;
    }
    PutBack(from, change);
  }
  const std::string leftover = RemoveLeftover(from, system_);
  const std::string left = change == TChange::AnotherFile ? "that file is left as it is and "
                           : change == TChange::Written   ? "it is left as it is and "
                                                          : "";
  throw EFCSChangedMeanwhile("Cannot save " + path_ + ": " + ChangeText(change) + "; " + left + "nothing was saved" +
                             leftover);
}

void TFileLock::ReleaseReplaced() {
  CloseInBackground(system_, handle_);
  handle_ = {};
}
