#include "fcs/os/windowssystem.h"

#include <windows.h>

#include <sddl.h>
#include <winioctl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "fcs/os/widetext.h"

namespace {

// Errors Windows names that have a POSIX kind become that kind in the generic category, so
// callers branch as on POSIX and print the same reasons; the rest keep Windows' own text.
class TWindowsCategory : public std::error_category {
public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int code) const override {
    if (code == ERROR_SHARING_VIOLATION) return "another program has the file open; close it there and try again";
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
    return wide.empty() ? "Windows error " + std::to_string(code) : Utf8Of(wide);
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    if (code == ERROR_SHARING_VIOLATION) return std::errc::device_or_resource_busy;
    return {code, *this};
  }
};

const TWindowsCategory& WindowsCategory() {
  static const TWindowsCategory category;
  return category;
}

// The POSIX kind of a Windows error, or 0 where there is none.
int PosixKindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_LOCK_VIOLATION:
      return EWOULDBLOCK;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return EIO;
    default:
      return 0;
  }
}

std::error_code LastError() { return WindowsError(GetLastError()); }

std::error_code ErrorOf(BOOL succeeded) { return succeeded ? std::error_code{} : LastError(); }

// Every open shares everything: a file we read can be replaced, and another save's open
// is told apart by the lock, not by a sharing violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The lock's byte: far past the end of any file, so it never stands in a reader's way.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0;

// Windows counts 100-nanosecond ticks from 1601; POSIX nanoseconds from 1970.
constexpr int64_t kTicksFrom1601To1970 = 116444736000000000;

int64_t Nanoseconds(LARGE_INTEGER ticks) { return (ticks.QuadPart - kTicksFrom1601To1970) * 100; }

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

// ReadFile and WriteFile take at most 4 GiB - 1 bytes a call; a round 1 GiB keeps each call
// aligned.
constexpr size_t kLargestCall = size_t{1} << 30;

// The longest name Windows' wide calls take, in UTF-16 units.
constexpr size_t kLongestPath = 32767;

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// A folder's name without the \\?\ prefix, as the user would write it.
std::string Plain(std::wstring path) {
  if (StartsWith(path, L"\\\\?\\UNC\\")) {
    path = L"\\\\" + path.substr(8);
  } else if (StartsWith(path, L"\\\\?\\")) {
    path = path.substr(4);
  }
  return Utf8Of(path);
}

HANDLE OpenNative(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  return CreateFileW(WindowsPath(path).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

// The SID of the user this process runs as, as SDDL writes it ("S-1-5-21-..."); empty, with
// the last error set, when the token cannot be read.
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user(size);
  std::wstring text;
  wchar_t* sid = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  const DWORD error = GetLastError();
  CloseHandle(token);
  SetLastError(error);
  return text;
}

// CREATE_NEW with an access list of its own from the first moment the name exists (a change
// of the list after the create would leave a moment in which others may open it): protected,
// so that nothing the folder grants (others, SYSTEM, the Administrators) is passed on, and
// one entry, everything for the user who makes it. The user's own SID rather than "OW" (the
// owner's rights): the owner may be the Administrators' group for a user of that group, and
// Wine, which keeps access as Unix permission bits, gives "OW" none, so that its owner could
// not read the file there.
HANDLE CreateOwnerOnly(const std::string& path, DWORD flags) {
  const std::wstring user = UserSid();
  if (user.empty()) return INVALID_HANDLE_VALUE;
  const std::wstring access = L"D:P(A;;FA;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(access.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  const HANDLE native = CreateFileW(WindowsPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, &attributes,
                                    CREATE_NEW, flags, nullptr);
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  SetLastError(error);
  return native;
}

struct TIdentity {
  DWORD Volume = 0;
  DWORD IndexHigh = 0;
  DWORD IndexLow = 0;
  bool operator==(const TIdentity&) const = default;
};

std::optional<TIdentity> IdentityOf(HANDLE native) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(native, &info)) return std::nullopt;
  return TIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// True when a program holds path open without sharing its deletion, which is what keeps a
// rename from replacing it.
bool HeldOpenElsewhere(const std::wstring& path) {
  const HANDLE probe = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

std::error_code WindowsError(unsigned long code) {
  if (const int kind = PosixKindOf(code); kind != 0) return {kind, std::generic_category()};
  return {static_cast<int>(code), WindowsCategory()};
}

std::wstring WindowsPath(const std::string& path) {
  std::wstring wide = WideOf(path);
  if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (written == 0 || written >= needed) return wide;
  full.resize(written);
  // A device (NUL, CON) keeps its own form.
  if (StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

void* TWindowsSystem::NativeOf(TFileHandle handle) const {
  const std::lock_guard lock(mutex_);
  const auto hit = handles_.find(handle.Value);
  return hit == handles_.end() ? INVALID_HANDLE_VALUE : hit->second;
}

TFileHandle TWindowsSystem::Keep(void* native) {
  const std::lock_guard lock(mutex_);
  const int64_t handle = nextHandle_++;
  handles_.emplace(handle, native);
  return {handle};
}

void TWindowsSystem::CloseHandlesOn(const std::string& path) {
  const HANDLE target = OpenNative(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (target == INVALID_HANDLE_VALUE) return;
  const std::optional<TIdentity> replaced = IdentityOf(target);
  CloseHandle(target);
  if (!replaced) return;
  const std::lock_guard lock(mutex_);
  for (auto& [handle, native] : handles_) {
    if (native == INVALID_HANDLE_VALUE || IdentityOf(native) != replaced) continue;
    CloseHandle(native);
    native = INVALID_HANDLE_VALUE;
  }
}

TSystemResult<TFileHandle> TWindowsSystem::Open(const std::string& path, TOpenMode mode) {
  const auto opened = [this](HANDLE native) -> TSystemResult<TFileHandle> {
    if (native == INVALID_HANDLE_VALUE) return {{}, LastError()};
    return {Keep(native), {}};
  };
  switch (mode) {
    case TOpenMode::ReadNonBlocking:
      // Backup semantics open a folder too, as a POSIX read-only open does; the caller
      // then finds it is one.
      return opened(OpenNative(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    case TOpenMode::CreateExclusive:
      // CREATE_NEW fails on whatever stands at the name, a link included, so our bytes go
      // nowhere else and nothing there is destroyed.
      return opened(OpenNative(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    case TOpenMode::CreateOwnerOnly:
      return opened(CreateOwnerOnly(path, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    case TOpenMode::Folder: {
      const HANDLE native = OpenNative(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
      if (native == INVALID_HANDLE_VALUE) return {{}, LastError()};
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(native, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(native);
        return {{}, std::make_error_code(std::errc::not_a_directory)};
      }
      return opened(native);
    }
  }
  return {{}, std::make_error_code(std::errc::invalid_argument)};
}

std::error_code TWindowsSystem::Close(TFileHandle handle) {
  HANDLE native = INVALID_HANDLE_VALUE;
  {
    const std::lock_guard lock(mutex_);
    const auto hit = handles_.find(handle.Value);
    if (hit == handles_.end()) return std::make_error_code(std::errc::bad_file_descriptor);
    native = hit->second;
    handles_.erase(hit);
  }
  // Closed already by the replace of its file.
  if (native == INVALID_HANDLE_VALUE) return {};
  return ErrorOf(CloseHandle(native));
}

TSystemResult<int64_t> TWindowsSystem::ReadAt(TFileHandle handle, int64_t offset, std::span<std::byte> destination) {
  size_t done = 0;
  while (done < destination.size()) {
    const size_t want = std::min(destination.size() - done, kLargestCall);
    OVERLAPPED at = At(offset + static_cast<int64_t>(done));
    DWORD got = 0;
    if (!ReadFile(NativeOf(handle), destination.data() + done, static_cast<DWORD>(want), &got, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      return {static_cast<int64_t>(done), WindowsError(error)};
    }
    if (got == 0) break;
    done += got;
  }
  return {static_cast<int64_t>(done), {}};
}

std::error_code TWindowsSystem::WriteAt(TFileHandle handle, int64_t offset, std::span<const std::byte> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t want = std::min(bytes.size() - done, kLargestCall);
    OVERLAPPED at = At(offset + static_cast<int64_t>(done));
    DWORD put = 0;
    if (!WriteFile(NativeOf(handle), bytes.data() + done, static_cast<DWORD>(want), &put, &at)) return LastError();
    if (put == 0) return std::make_error_code(std::errc::no_space_on_device);
    done += put;
  }
  return {};
}

std::error_code TWindowsSystem::Truncate(TFileHandle handle, int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  return ErrorOf(SetFileInformationByHandle(NativeOf(handle), FileEndOfFileInfo, &end, sizeof end));
}

std::error_code TWindowsSystem::Flush(TFileHandle handle) { return ErrorOf(FlushFileBuffers(NativeOf(handle))); }

std::error_code TWindowsSystem::FlushFolder(TFileHandle) { return std::make_error_code(std::errc::not_supported); }

void TWindowsSystem::StartWriteback(TFileHandle, int64_t, int64_t) noexcept {}

TSystemResult<int64_t> TWindowsSystem::NextDataOrHole(TFileHandle, int64_t, bool) {
  return {0, std::make_error_code(std::errc::not_supported)};
}

TSystemResult<TFileInfo> TWindowsSystem::Info(TFileHandle handle) {
  // A device (NUL, CON) or a pipe lies outside every file system, so Windows tells nothing
  // of it but its type, and a caller that asks what it is must learn that it is no file. Its
  // identity is the handle's own: never the same as another file's, as no volume holds it.
  if (const DWORD type = GetFileType(NativeOf(handle)); type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    TFileInfo device;
    device.Device = ~uint64_t{0};
    device.Inode = static_cast<uint64_t>(handle.Value);
    device.Kind = TFileKind::Other;
    return {device, {}};
  }
  BY_HANDLE_FILE_INFORMATION identity{};
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandle(NativeOf(handle), &identity) ||
      !GetFileInformationByHandleEx(NativeOf(handle), FileBasicInfo, &basic, sizeof basic)) {
    return {{}, LastError()};
  }
  TFileInfo info;
  info.Device = identity.dwVolumeSerialNumber;
  info.Inode = (static_cast<uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
  const DWORD attributes = identity.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    info.Kind = TFileKind::Link;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.Kind = TFileKind::Folder;
  } else if (GetFileType(NativeOf(handle)) == FILE_TYPE_DISK) {
    info.Kind = TFileKind::Regular;
  }
  info.Size = static_cast<int64_t>((static_cast<uint64_t>(identity.nFileSizeHigh) << 32) | identity.nFileSizeLow);
  info.ModifiedNanoseconds = Nanoseconds(basic.LastWriteTime);
  info.ChangedNanoseconds = Nanoseconds(basic.ChangeTime);
  // The read-only attribute is the only permission a file carries outside its ACL.
  info.PermissionBits = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (info.Kind == TFileKind::Folder) info.PermissionBits |= 0111;
  return {info, {}};
}

TSystemResult<TFileInfo> TWindowsSystem::InfoAt(const std::string& path, bool followLinks) {
  // No access asked: the attributes of a file that another program holds can still be read.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE native = OpenNative(path, 0, OPEN_EXISTING, flags);
  if (native == INVALID_HANDLE_VALUE) return {{}, LastError()};
  const TFileHandle kept = Keep(native);
  TSystemResult<TFileInfo> info = Info(kept);
  (void)Close(kept);
  return info;
}

TSystemResult<std::string> TWindowsSystem::Canonical(const std::string& path) {
  const HANDLE native = OpenNative(path, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (native == INVALID_HANDLE_VALUE) return {{}, LastError()};
  // Grown until the name fits: Windows tells the length it needs, Wine only that it needs more.
  std::wstring final(MAX_PATH, L'\0');
  DWORD length = 0;
  std::error_code error;
  for (;;) {
    length = GetFinalPathNameByHandleW(native, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    const DWORD reason = length == 0 ? GetLastError() : ERROR_SUCCESS;
    if (length != 0 && length < final.size()) break;
    const bool tooSmall = length != 0 || reason == ERROR_MORE_DATA || reason == ERROR_INSUFFICIENT_BUFFER;
    if (!tooSmall || final.size() > kLongestPath) {
      error = WindowsError(length == 0 ? reason : ERROR_FILENAME_EXCED_RANGE);
      break;
    }
    final.resize(std::max<size_t>(final.size() * 2, size_t{length} + 1));
  }
  CloseHandle(native);
  // Wine's GetFinalPathNameByHandleW never fits a name past MAX_PATH; the full name, with
  // "." and ".." resolved, then stands for it (the file exists: it was just opened).
  if (error == std::errc::filename_too_long || error.value() == ERROR_MORE_DATA) return {Plain(WindowsPath(path)), {}};
  if (error) return {{}, error};
  final.resize(length);
  return {Plain(final), {}};
}

std::error_code TWindowsSystem::CheckWritable(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(WindowsPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  // A folder's read-only attribute means nothing to Windows (Explorer uses it for its own
  // settings); whether its ACL lets us in shows when the save creates its file.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return std::make_error_code(std::errc::permission_denied);
  }
  return {};
}

std::error_code TWindowsSystem::Lock(TFileHandle handle) {
  OVERLAPPED at{};
  at.Offset = kLockOffsetLow;
  at.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(NativeOf(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return {};
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
    return std::make_error_code(std::errc::operation_would_block);
  }
  return WindowsError(error);
}

std::error_code TWindowsSystem::SetOwner(TFileHandle, uint32_t, uint32_t) {
  // Windows gives a new file its folder's permissions and its creator as owner; taking
  // another's owner needs a privilege a user does not hold.
  return {};
}

std::error_code TWindowsSystem::SetPermissions(TFileHandle handle, uint32_t permissionBits) {
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(NativeOf(handle), FileBasicInfo, &basic, sizeof basic)) return LastError();
  const bool readOnly = (permissionBits & 0200) == 0;
  DWORD attributes = basic.FileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL);
  if (readOnly) attributes |= FILE_ATTRIBUTE_READONLY;
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (attributes == basic.FileAttributes) return {};
  FILE_BASIC_INFO change{};
  change.FileAttributes = attributes;
  return ErrorOf(SetFileInformationByHandle(NativeOf(handle), FileBasicInfo, &change, sizeof change));
}

TSystemResult<std::string> TWindowsSystem::AttributeNames(TFileHandle) { return {}; }

TSystemResult<std::string> TWindowsSystem::Attribute(TFileHandle, const std::string&) {
  return {{}, std::make_error_code(std::errc::not_supported)};
}

std::error_code TWindowsSystem::SetAttribute(TFileHandle, const std::string&, const std::string&) {
  return std::make_error_code(std::errc::not_supported);
}

std::error_code TWindowsSystem::Replace(const std::string& from, const std::string& to) {
  CloseHandlesOn(to);
  const std::wstring target = WindowsPath(to);
  if (MoveFileExW(WindowsPath(from).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ACCESS_DENIED && HeldOpenElsewhere(target)) return WindowsError(ERROR_SHARING_VIOLATION);
  return WindowsError(error);
}

std::error_code TWindowsSystem::Exchange(const std::string&, const std::string&) {
  return std::make_error_code(std::errc::function_not_supported);
}

std::error_code TWindowsSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  return ErrorOf(MoveFileExW(WindowsPath(from).c_str(), WindowsPath(to).c_str(), MOVEFILE_WRITE_THROUGH));
}

std::error_code TWindowsSystem::Link(const std::string& from, const std::string& to) {
  return ErrorOf(CreateHardLinkW(WindowsPath(to).c_str(), WindowsPath(from).c_str(), nullptr));
}

std::error_code TWindowsSystem::Remove(const std::string& path) {
  const std::wstring wide = WindowsPath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  // A link to a folder is a folder entry to Windows, but a name to remove, as on POSIX.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ErrorOf(RemoveDirectoryW(wide.c_str()));
    return std::make_error_code(std::errc::is_a_directory);
  }
  return ErrorOf(DeleteFileW(wide.c_str()));
}

std::error_code TWindowsSystem::RemoveFolder(const std::string& path) {
  return ErrorOf(RemoveDirectoryW(WindowsPath(path).c_str()));
}

std::error_code TWindowsSystem::MakeFolders(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(WindowsPath(path)), error);
  return error;
}

std::error_code TWindowsSystem::MakeSymbolicLink(const std::string& target, const std::string& link) {
  // The link is to a folder or a file, which Windows must be told; a missing target makes a
  // file's link, as most are.
  const std::wstring wideTarget = WideOf(target);
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const std::filesystem::path linkFolder = std::filesystem::path(WindowsPath(link)).parent_path();
  const std::filesystem::path resolved = std::filesystem::path(wideTarget).is_absolute()
                                             ? std::filesystem::path(wideTarget)
                                             : linkFolder / std::filesystem::path(wideTarget);
  const DWORD attributes = GetFileAttributesW(resolved.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  return ErrorOf(CreateSymbolicLinkW(WindowsPath(link).c_str(), wideTarget.c_str(), flags) != 0);
}

TSystem& DefaultSystem() {
  // Never destroyed: a helper thread may still close a replaced file through it while the
  // process ends.
  static auto* system = new TWindowsSystem;
  return *system;
}
