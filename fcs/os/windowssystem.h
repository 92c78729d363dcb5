// The system this process runs on, on Windows: the same contract as TPosixSystem (see
// fcs/os/system.h), through Windows' own calls on UTF-16 names. What Windows does otherwise:
//   - Names are UTF-8 in and out; each is made absolute and given the \\?\ prefix, so paths
//     longer than MAX_PATH work.
//   - Files are opened sharing reading, writing and deletion, so a file we hold open can be
//     replaced, as on POSIX. A file another program holds open without sharing fails with
//     std::errc::device_or_resource_busy and a message that says so.
//   - Replace and RenameNoReplace write the rename through to the disk before they return
//     (MOVEFILE_WRITE_THROUGH), which is what flushing the folder does on POSIX; FlushFolder
//     is therefore not_supported.
//   - Lock takes a byte-range lock far past any file's end: Windows' locks are mandatory for
//     the range they cover, and the lock must keep out other saves, not readers.
//   - Identity is the volume's serial number and the file index; owner and group are kept
//     by Windows itself (a new file takes the folder's permissions, but for one created
//     CreateOwnerOnly, whose protected access list grants its creator alone), the permission
//     bits map to the read-only attribute, and extended attributes are none.
//   - Windows cannot rename over a file that is open, even shared for deletion (POSIX
//     semantics are not everywhere: not on FAT, not under Wine). Replace therefore first
//     closes this system's own handles on the file it replaces, as POSIX would leave them
//     pointing at the old file: later calls on such a handle fail with
//     std::errc::bad_file_descriptor and its Close succeeds. A handle of another program
//     makes the replace fail, with the message that another program has the file open.
//   - Exchange and NextDataOrHole are not supported; callers fall back.
#pragma once

#include <mutex>
#include <unordered_map>

#include "fcs/os/system.h"

class TWindowsSystem : public TSystem {
public:
  TSystemResult<TFileHandle> Open(const std::string& path, TOpenMode mode) override;
  std::error_code Close(TFileHandle handle) override;
  TSystemResult<int64_t> ReadAt(TFileHandle handle, int64_t offset, std::span<std::byte> destination) override;
  std::error_code WriteAt(TFileHandle handle, int64_t offset, std::span<const std::byte> bytes) override;
  std::error_code Truncate(TFileHandle handle, int64_t size) override;
  std::error_code Flush(TFileHandle handle) override;
  std::error_code FlushFolder(TFileHandle handle) override;
  void StartWriteback(TFileHandle handle, int64_t offset, int64_t length) noexcept override;
  TSystemResult<int64_t> NextDataOrHole(TFileHandle handle, int64_t offset, bool data) override;
  TSystemResult<TFileInfo> Info(TFileHandle handle) override;
  TSystemResult<TFileInfo> InfoAt(const std::string& path, bool followLinks) override;
  TSystemResult<std::string> Canonical(const std::string& path) override;
  std::error_code CheckWritable(const std::string& path) override;
  std::error_code Lock(TFileHandle handle) override;
  std::error_code SetOwner(TFileHandle handle, uint32_t owner, uint32_t group) override;
  std::error_code SetPermissions(TFileHandle handle, uint32_t permissionBits) override;
  TSystemResult<std::string> AttributeNames(TFileHandle handle) override;
  TSystemResult<std::string> Attribute(TFileHandle handle, const std::string& name) override;
  std::error_code SetAttribute(TFileHandle handle, const std::string& name, const std::string& value) override;
  std::error_code Replace(const std::string& from, const std::string& to) override;
  std::error_code Exchange(const std::string& first, const std::string& second) override;
  std::error_code RenameNoReplace(const std::string& from, const std::string& to) override;
  std::error_code Link(const std::string& from, const std::string& to) override;
  std::error_code Remove(const std::string& path) override;
  std::error_code RemoveFolder(const std::string& path) override;
  std::error_code MakeFolders(const std::string& path) override;
  std::error_code MakeSymbolicLink(const std::string& target, const std::string& link) override;

private:
  // Windows' handle behind handle; INVALID_HANDLE_VALUE for one a replace has closed.
  void* NativeOf(TFileHandle handle) const;
  TFileHandle Keep(void* native);
  // Closes the handles of this system on the file path names, before a rename replaces it.
  void CloseHandlesOn(const std::string& path);

  mutable std::mutex mutex_;
  std::unordered_map<int64_t, void*> handles_;
  int64_t nextHandle_ = 1;
};

// path as Windows' wide calls take it: absolute, with the \\?\ prefix that lifts MAX_PATH.
std::wstring WindowsPath(const std::string& path);
// A Windows error code as a std::error_code that compares equal to its std::errc kind.
std::error_code WindowsError(unsigned long code);
