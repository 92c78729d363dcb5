#include "fcs/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "fcs/errors.h"
#include "fcs/helperthread.h"

namespace {

std::string SystemMessage(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

EFCSError AlreadyStands(const std::string& path) { return EFCSError(AlreadyStandsText(path)); }

int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

EFCSError KeepFailure(const std::string& path, const std::string& what) {
  return EFCSError("Cannot create " + path + " with the " + what + " of the file it replaces: " +
                   std::strerror(errno));
}

// Owner and group first: changing them clears the set-user and set-group bits, which the
// permission bits then restore.
void KeepOwnerAndPermissions(int fd, const std::string& path, const struct stat& source) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) throw KeepFailure(path, "owner and group");
  if ((mine.st_uid != source.st_uid || mine.st_gid != source.st_gid) &&
      ::fchown(fd, source.st_uid, source.st_gid) != 0) {
    throw KeepFailure(path, "owner (" + std::to_string(source.st_uid) + ") and group (" +
                                std::to_string(source.st_gid) + ")");
  }
  if (::fchmod(fd, source.st_mode & 07777) != 0) throw KeepFailure(path, "permission bits");
}

// The names of the extended attributes of source, each ended by a zero byte; none where
// the file system keeps none.
std::string AttributeNames(const TFile& source) {
  for (;;) {
    const ssize_t size = ::flistxattr(source.Descriptor(), nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return {};
    if (size < 0) throw EFCSError(SystemMessage("Cannot read the extended attributes of", source.Path()));
    std::string names(static_cast<size_t>(size), '\0');
    const ssize_t got = ::flistxattr(source.Descriptor(), names.data(), names.size());
    if (got >= 0) return names.substr(0, static_cast<size_t>(got));
    // ERANGE: the list grew since it was measured; measure again.
    if (errno != ERANGE) throw EFCSError(SystemMessage("Cannot read the extended attributes of", source.Path()));
  }
}

std::optional<std::string> AttributeValue(int fd, const char* name) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) return value.substr(0, static_cast<size_t>(got));
    if (errno != ERANGE) return std::nullopt;
  }
}

// Extended attributes carry ACLs (system.posix_acl_access), labels and users' own tags; a
// file that lost them could be readable by others than before, or by no one.
void KeepAttributes(int fd, const std::string& path, const TFile& source) {
  const int sourceFd = source.Descriptor();
  const std::string names = AttributeNames(source);
  for (size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    const std::optional<std::string> value = AttributeValue(sourceFd, name);
    if (!value) continue;  // removed since it was listed
    if (::fsetxattr(fd, name, value->data(), value->size(), 0) == 0) continue;
    // The system may have given the new file the same attribute already (a security label).
    if (AttributeValue(fd, name) == value) continue;
    throw KeepFailure(path, std::string("extended attribute ") + name);
  }
}

}  // namespace

TFile::TFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

TFile::~TFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TFile> TFile::OpenRead(const std::string& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that may never come.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Only a regular file holds bytes to read at offsets: a folder opens read-only on POSIX
  // systems, and a FIFO or a device has no end to read to.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<TFile>(fd, path);
}

namespace {

// O_EXCL with O_NOFOLLOW: a file or link at path makes the create fail instead of sending
// our bytes somewhere else or destroying what is there.
std::unique_ptr<TFile> CreateNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return std::make_unique<TFile>(fd, path);
  if (errno == EEXIST) throw AlreadyStands(path);
  throw EFCSError(SystemMessage("Cannot create", path));
}

// Runs setUp on a newly created file; removes the file when it throws.
template <typename TSetUp>
std::unique_ptr<TFile> SetUpOrRemove(std::unique_ptr<TFile> file, const TSetUp& setUp) {
  try {
    setUp(file->Descriptor());
  } catch (...) {
    const std::string path = file->Path();
    file.reset();
    ::unlink(path.c_str());
    throw;
  }
  return file;
}

}  // namespace

void CheckCreatable(const std::string& path) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) throw AlreadyStands(path);
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0) return;
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) throw EFCSError(SystemMessage("Cannot create", path));
}

std::unique_ptr<TFile> TFile::CreateExclusive(const std::string& path, uint32_t permissionBits) {
  return SetUpOrRemove(CreateNew(path), [&](int fd) {
    if (::fchmod(fd, static_cast<mode_t>(permissionBits & 07777)) != 0) {
      throw EFCSError(SystemMessage("Cannot create", path));
    }
  });
}

std::unique_ptr<TFile> TFile::CreateLike(const std::string& path, const TFile& source) {
  struct stat info {};
  if (::fstat(source.fd_, &info) != 0) throw EFCSError(SystemMessage("Cannot read the owner of", source.path_));
  return SetUpOrRemove(CreateNew(path), [&](int fd) {
    KeepOwnerAndPermissions(fd, path, info);
    KeepAttributes(fd, path, source);
  });
}

int64_t TFile::Size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw EFCSError(SystemMessage("Cannot read the size of", path_));
  return static_cast<int64_t>(info.st_size);
}

int64_t TFile::ReadAt(int64_t offset, std::span<std::byte> destination) const {
  size_t done = 0;
  while (done < destination.size()) {
    const ssize_t got = ::pread(fd_, destination.data() + done, destination.size() - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EFCSError(SystemMessage("Cannot read", path_));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  CountRead(static_cast<int64_t>(done));
  return static_cast<int64_t>(done);
}

bool TFile::IsSameFileAs(const std::string& path) const {
  struct stat mine {};
  struct stat other {};
  if (::fstat(fd_, &mine) != 0 || ::stat(path.c_str(), &other) != 0) return false;
  return mine.st_dev == other.st_dev && mine.st_ino == other.st_ino;
}

void TFile::WriteAt(int64_t offset, std::span<const std::byte> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = SystemCalls().Pwrite(fd_, bytes.data() + done, bytes.size() - done,
                                             static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that takes nothing and names no error: the disk is full.
      if (put == 0) errno = ENOSPC;
      throw EFCSError(SystemMessage("Cannot write", path_));
    }
    done += static_cast<size_t>(put);
  }
}

void TFile::Sync() {
  if (SystemCalls().Fsync(fd_) != 0) throw EFCSError(SystemMessage("Cannot flush to disk", path_));
}

void TFile::StartWriteback(int64_t offset, int64_t length) noexcept {
#ifdef __linux__
  ::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)length;
#endif
}

void TFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw EFCSError(SystemMessage("Cannot close", path_));
}

void FlushFolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Some file systems cannot flush a folder at all; a name made in one is then as durable
  // as they make it.
  const bool flushed = fd >= 0 && (SystemCalls().FsyncFolder(fd) == 0 || errno == EINVAL || errno == ENOTSUP);
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (!flushed) throw EFCSError("Cannot flush the folder of " + path + ": " + std::strerror(error));
}

namespace {

// The folder flush after a rename that has put a new file in place: what failed then is
// only the durability, which the message must not hide behind "file left as it was".
void FlushFolderAfterReplace(const std::string& path) {
  try {
    FlushFolderOf(path);
  } catch (const EFCSError&) {
    throw EFCSNotDurable("Saved " + path + ", but cannot flush its folder to disk: " + std::strerror(errno) +
                         ". The new file is in place; a crash before the system flushes the folder could bring "
                         "the old one back");
  }
}

}  // namespace

void ReplaceFile(const std::string& from, const std::string& to) {
  if (SystemCalls().Rename(from.c_str(), to.c_str()) != 0) throw EFCSError(SystemMessage("Cannot replace", to));
  FlushFolderAfterReplace(to);
}

void MoveToFreeName(const std::string& from, const std::string& to) {
  int result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // File systems without the no-replace rename: a hard link fails on a taken name just as well.
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    result = ::link(from.c_str(), to.c_str());
    if (result == 0) ::unlink(from.c_str());
  }
  if (result != 0) {
    if (errno == EEXIST) throw AlreadyStands(to);
    throw EFCSError(SystemMessage("Cannot create", to));
  }
  FlushFolderAfterReplace(to);
}

std::string AlreadyStandsText(const std::string& path) {
  return "Cannot create " + path +
         ": something already stands at that name (a file of yours, or one left by a save that was stopped); move "
         "it away and save again";
}

void WriteNewFile(const std::string& path, std::string_view bytes, uint32_t permissionBits) {
  std::unique_ptr<TFile> file;
  try {
    file = TFile::CreateExclusive(path, permissionBits);
  } catch (const EFCSError&) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) throw EFCSError(path + " exists already; name another file");
    throw;
  }
  try {
    file->WriteAt(0, std::as_bytes(std::span(bytes)));
    file->Sync();
    file->Close();
    FlushFolderOf(path);
  } catch (...) {
    file.reset();
    RemoveFileQuietly(path);
    throw;
  }
}

void RemoveFileQuietly(const std::string& path) noexcept { ::unlink(path.c_str()); }

void ReplaceWithNewFile(const std::string& path, std::string_view bytes) {
  const std::string temp = TempFileName(path);
  WriteNewFile(temp, bytes);
  try {
    ReplaceFile(temp, path);
  } catch (const EFCSNotDurable&) {
    throw;
  } catch (...) {
    RemoveFileQuietly(temp);
    throw;
  }
}

namespace {

int ExchangeNames(const char* first, const char* second) {
  return ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
}

TSystemCalls& CallsInForce() {
  static TSystemCalls calls{::fsync, ::fsync, ::pwrite, ::rename, ExchangeNames};
  return calls;
}

}  // namespace

const TSystemCalls& SystemCalls() { return CallsInForce(); }

TSystemCallsOverride::TSystemCallsOverride(const TSystemCalls& replacement) : saved_(CallsInForce()) {
  CallsInForce() = replacement;
}

TSystemCallsOverride::~TSystemCallsOverride() { CallsInForce() = saved_; }

// O_NONBLOCK: a FIFO at path would otherwise hold the save until some writer opened it.
TFileLock::TFileLock(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), path_(path) {
  if (fd_ < 0) throw EFCSError(SystemMessage("Cannot open", path));
  struct stat opened {};
  if (::fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd_);
    throw EFCSError("Cannot open " + path + ": it is not a regular file");
  }
  const EFCSError busy("Cannot save " + path +
                       ": another save of this file is running; save again when it has finished");
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd_);
    if (error == EWOULDBLOCK) throw busy;
    errno = error;
    throw EFCSError(SystemMessage("Cannot lock", path));
  }
  // The lock is on the file opened; a save that finished in between has put another file
  // at path, which this lock does not guard.
  struct stat locked {};
  struct stat named {};
  if (::fstat(fd_, &locked) != 0 || ::stat(path.c_str(), &named) != 0 || locked.st_dev != named.st_dev ||
      locked.st_ino != named.st_ino) {
    ::close(fd_);
    throw busy;
  }
  identity_ = {locked.st_dev, locked.st_ino, static_cast<int64_t>(locked.st_size), Nanoseconds(locked.st_mtim),
               Nanoseconds(locked.st_ctim)};
}

TFileLock::~TFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

}  // namespace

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
  struct stat named {};
  if (::lstat(name.c_str(), &named) != 0) return errno == ENOENT ? TChange::Removed : TChange::AnotherFile;
  if (named.st_dev != identity_.Device || named.st_ino != identity_.Inode) return TChange::AnotherFile;
  struct stat now {};
  if (::fstat(fd_, &now) != 0 || static_cast<int64_t>(now.st_size) != identity_.Size ||
      Nanoseconds(now.st_mtim) != identity_.ModifiedNanoseconds ||
      (checkChangeTime && Nanoseconds(now.st_ctim) != identity_.ChangedNanoseconds)) {
    return TChange::Written;
  }
  return TChange::None;
}

void TFileLock::PutBack(const std::string& from, TChange change) const {
  if (SystemCalls().Exchange(from.c_str(), path_.c_str()) == 0) return;
  // A plain rename puts the other file back as well, over the new one.
  if (SystemCalls().Rename(from.c_str(), path_.c_str()) == 0) return;
  const std::string reason = std::strerror(errno);
  throw EFCSChangedMeanwhile("Cannot save " + path_ + ": " + ChangeText(change) + ", and that file could not be put "
                             "back (" + reason + "): it is now at " + from + ", and the new file at " + path_ +
                             "; move them by hand");
}

void TFileLock::ReplaceWith(const std::string& from) {
  // Before the replace: a file moved to the path, or the locked file written to, since it
  // was read.
  TChange change = ChangeAt(path_, true);
  if (change == TChange::None) {
    if (SystemCalls().Exchange(from.c_str(), path_.c_str()) != 0) {
      if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) throw EFCSError(SystemMessage("Cannot replace", path_));
      // No exchange here: the check above is as close to the rename as it can come.
      ReplaceFile(from, path_);
      return;
    }
    // The exchange leaves no moment between check and replace: what it displaced to from
    // is what stood at the path, and must be the locked file still.
    change = ChangeAt(from, false);
    if (change == TChange::None) {
      RemoveFileQuietly(from);
      FlushFolderAfterReplace(path_);
      return;
    }
    PutBack(from, change);
  }
  RemoveFileQuietly(from);
  const std::string left = change == TChange::AnotherFile ? "that file is left as it is and "
                           : change == TChange::Written   ? "it is left as it is and "
                                                          : "";
  throw EFCSChangedMeanwhile("Cannot save " + path_ + ": " + ChangeText(change) + "; " + left + "nothing was saved");
}

void TFileLock::ReleaseReplaced() {
  CloseInBackground(fd_);
  fd_ = -1;
}
