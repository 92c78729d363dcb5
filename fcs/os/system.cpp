#include "fcs/os/system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

namespace {

std::error_code LastError() { return {errno, std::generic_category()}; }

std::error_code ErrorOf(int result) { return result == 0 ? std::error_code{} : LastError(); }

int Fd(TFileHandle handle) { return static_cast<int>(handle.Value); }

int64_t Nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

TFileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return TFileKind::Regular;
  if (S_ISDIR(mode)) return TFileKind::Folder;
  if (S_ISLNK(mode)) return TFileKind::Link;
  return TFileKind::Other;
}

TFileInfo InfoOf(const struct stat& info) {
  TFileInfo result;
  result.Device = static_cast<uint64_t>(info.st_dev);
  result.Inode = static_cast<uint64_t>(info.st_ino);
  result.Kind = KindOf(info.st_mode);
  result.Size = static_cast<int64_t>(info.st_size);
  result.ModifiedNanoseconds = Nanoseconds(info.st_mtim);
  result.ChangedNanoseconds = Nanoseconds(info.st_ctim);
  result.Owner = static_cast<uint32_t>(info.st_uid);
  result.Group = static_cast<uint32_t>(info.st_gid);
  result.PermissionBits = static_cast<uint32_t>(info.st_mode & 07777);
  return result;
}

// An attribute read or listed into a buffer sized by a first call; ERANGE means it grew
// in between, so measure again.
template <typename TRead>
TSystemResult<std::string> ReadGrowing(const TRead& read) {
  for (;;) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) return {{}, LastError()};
    std::string value(static_cast<size_t>(size), '\0');
    const ssize_t got = read(value.data(), value.size());
    if (got >= 0) return {value.substr(0, static_cast<size_t>(got)), {}};
    if (errno != ERANGE) return {{}, LastError()};
  }
}

}  // namespace

TSystemResult<TFileHandle> TPosixSystem::Open(const std::string& path, TOpenMode mode) {
  int fd = -1;
  switch (mode) {
    case TOpenMode::ReadNonBlocking:
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      break;
    case TOpenMode::CreateExclusive:
    case TOpenMode::CreateOwnerOnly:
      // O_EXCL with O_NOFOLLOW: a file or link at path makes the create fail instead of
      // sending our bytes somewhere else or destroying what is there.
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      break;
    case TOpenMode::Folder:
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      break;
  }
  if (fd < 0) return {{}, LastError()};
  return {{fd}, {}};
}

std::error_code TPosixSystem::Close(TFileHandle handle) { return ErrorOf(::close(Fd(handle))); }

TSystemResult<int64_t> TPosixSystem::ReadAt(TFileHandle handle, int64_t offset, std::span<std::byte> destination) {
  size_t done = 0;
  while (done < destination.size()) {
    const ssize_t got = ::pread(Fd(handle), destination.data() + done, destination.size() - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      // A regular file opened without waiting reads as any other; EAGAIN is no error of it.
      return {static_cast<int64_t>(done), LastError()};
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return {static_cast<int64_t>(done), {}};
}

std::error_code TPosixSystem::WriteAt(TFileHandle handle, int64_t offset, std::span<const std::byte> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(Fd(handle), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return LastError();
    // A write that takes nothing and names no error: the disk is full.
    if (put == 0) return std::make_error_code(std::errc::no_space_on_device);
    done += static_cast<size_t>(put);
  }
  return {};
}

std::error_code TPosixSystem::Truncate(TFileHandle handle, int64_t size) {
  for (;;) {
    if (::ftruncate(Fd(handle), static_cast<off_t>(size)) == 0) return {};
    if (errno != EINTR) return LastError();
  }
}

std::error_code TPosixSystem::Flush(TFileHandle handle) { return ErrorOf(::fsync(Fd(handle))); }

std::error_code TPosixSystem::FlushFolder(TFileHandle handle) { return ErrorOf(::fsync(Fd(handle))); }

void TPosixSystem::StartWriteback(TFileHandle handle, int64_t offset, int64_t length) noexcept {
#ifdef __linux__
  ::sync_file_range(Fd(handle), static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)handle;
  (void)offset;
  (void)length;
#endif
}

TSystemResult<int64_t> TPosixSystem::NextDataOrHole(TFileHandle handle, int64_t offset, bool data) {
  const off_t found = ::lseek(Fd(handle), static_cast<off_t>(offset), data ? SEEK_DATA : SEEK_HOLE);
  if (found < 0) return {0, LastError()};
  return {static_cast<int64_t>(found), {}};
}

TSystemResult<TFileInfo> TPosixSystem::Info(TFileHandle handle) {
  struct stat info {};
  if (::fstat(Fd(handle), &info) != 0) return {{}, LastError()};
  return {InfoOf(info), {}};
}

TSystemResult<TFileInfo> TPosixSystem::InfoAt(const std::string& path, bool followLinks) {
  struct stat info {};
  if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) return {{}, LastError()};
  return {InfoOf(info), {}};
}

TSystemResult<std::string> TPosixSystem::Canonical(const std::string& path) {
  std::error_code error;
  std::string canonical = std::filesystem::canonical(path, error).string();
  if (error) return {{}, error};
  return {std::move(canonical), {}};
}

std::error_code TPosixSystem::CheckWritable(const std::string& path) {
  return ErrorOf(::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS));
}

std::error_code TPosixSystem::Lock(TFileHandle handle) {
  for (;;) {
    if (::flock(Fd(handle), LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EINTR) return LastError();
  }
}

std::error_code TPosixSystem::SetOwner(TFileHandle handle, uint32_t owner, uint32_t group) {
  return ErrorOf(::fchown(Fd(handle), static_cast<uid_t>(owner), static_cast<gid_t>(group)));
}

std::error_code TPosixSystem::SetPermissions(TFileHandle handle, uint32_t permissionBits) {
  return ErrorOf(::fchmod(Fd(handle), static_cast<mode_t>(permissionBits & 07777)));
}

TSystemResult<std::string> TPosixSystem::AttributeNames(TFileHandle handle) {
  TSystemResult<std::string> names =
      ReadGrowing([&](char* into, size_t size) { return ::flistxattr(Fd(handle), into, size); });
  if (names.Error == std::errc::not_supported || names.Error == std::errc::function_not_supported) return {};
  return names;
}

TSystemResult<std::string> TPosixSystem::Attribute(TFileHandle handle, const std::string& name) {
  return ReadGrowing([&](char* into, size_t size) { return ::fgetxattr(Fd(handle), name.c_str(), into, size); });
}

std::error_code TPosixSystem::SetAttribute(TFileHandle handle, const std::string& name, const std::string& value) {
  return ErrorOf(::fsetxattr(Fd(handle), name.c_str(), value.data(), value.size(), 0));
}

std::error_code TPosixSystem::Replace(const std::string& from, const std::string& to) {
  return ErrorOf(::rename(from.c_str(), to.c_str()));
}

std::error_code TPosixSystem::Exchange(const std::string& first, const std::string& second) {
  return ErrorOf(::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE));
}

std::error_code TPosixSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  return ErrorOf(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

std::error_code TPosixSystem::Link(const std::string& from, const std::string& to) {
  return ErrorOf(::link(from.c_str(), to.c_str()));
}

std::error_code TPosixSystem::Remove(const std::string& path) { return ErrorOf(::unlink(path.c_str())); }

std::error_code TPosixSystem::RemoveFolder(const std::string& path) { return ErrorOf(::rmdir(path.c_str())); }

std::error_code TPosixSystem::MakeFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return error;
}

std::error_code TPosixSystem::MakeSymbolicLink(const std::string& target, const std::string& link) {
  return ErrorOf(::symlink(target.c_str(), link.c_str()));
}

TSystem& DefaultSystem() {
  // Never destroyed: a helper thread may still close a replaced file through it while the
  // process ends.
  static auto* system = new TPosixSystem;
  return *system;
}
