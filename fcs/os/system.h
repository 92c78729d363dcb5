// The operating system as a save sees it: every open, read, write, flush, rename, link,
// lock and copy that a save, an apply, an undo, a workspace save, a journal or a
// fingerprint makes goes through a TSystem handed to it through its options, so that a
// test can make any one of them fail and a port to another system implements one class.
//
// Calls report failure through a std::error_code in the generic category (std::errc), so
// callers branch on the kind (a name taken, a call the file system lacks) the same way on
// every system, and its message() is the system's own reason. A TSystem outlives every
// file opened through it. Its methods may be called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>

// An open file or folder of one TSystem; meaningless to any other.
struct TFileHandle {
  int64_t Value = -1;
  bool Valid() const { return Value >= 0; }
};

// A result or the reason there is none.
template <typename T>
struct TSystemResult {
  T Value{};
  std::error_code Error;
  bool Ok() const { return !Error; }
};

enum class TFileKind { Regular, Folder, Link, Other };

// What the system tells of a file: enough to know it again (Device and Inode), to notice
// that it changed (Size and the times) and to make another like it (owner and mode).
struct TFileInfo {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  TFileKind Kind = TFileKind::Other;
  int64_t Size = 0;
  int64_t ModifiedNanoseconds = 0;
  int64_t ChangedNanoseconds = 0;
  uint32_t Owner = 0;
  uint32_t Group = 0;
  uint32_t PermissionBits = 0;

  bool IsSameFileAs(const TFileInfo& other) const { return Device == other.Device && Inode == other.Inode; }
};

enum class TOpenMode {
  // Read-only; never waits (a FIFO would otherwise wait for a writer that may never come).
  ReadNonBlocking,
  // Write-only, a new file of our own with permission bits 0600: fails with
  // std::errc::file_exists when anything stands at the path, a link included.
  CreateExclusive,
  // CreateExclusive, for a file of secrets that nobody but its owner may ever open, not
  // even for the moment between its creation and a change of its permissions: on POSIX
  // the bits 0600 of CreateExclusive, on Windows an access list of its own that grants the
  // user who creates it alone and takes nothing from the folder's.
  CreateOwnerOnly,
  // A folder, to flush its entries.
  Folder,
};

class TSystem {
public:
  virtual ~TSystem() = default;

  virtual TSystemResult<TFileHandle> Open(const std::string& path, TOpenMode mode) = 0;
  // Closes handle, which is then invalid whatever the result.
  virtual std::error_code Close(TFileHandle handle) = 0;

  // Reads up to destination.size() bytes at offset, fewer only at the end of the file.
  virtual TSystemResult<int64_t> ReadAt(TFileHandle handle, int64_t offset, std::span<std::byte> destination) = 0;
  // Writes all of bytes at offset; a write the system takes nothing of is
  // std::errc::no_space_on_device.
  virtual std::error_code WriteAt(TFileHandle handle, int64_t offset, std::span<const std::byte> bytes) = 0;
  virtual std::error_code Truncate(TFileHandle handle, int64_t size) = 0;
  // Flushes the file's bytes to the disk.
  virtual std::error_code Flush(TFileHandle handle) = 0;
  // Flushes a folder opened with TOpenMode::Folder, so that its names survive a crash.
  // std::errc::invalid_argument or not_supported where the file system cannot.
  virtual std::error_code FlushFolder(TFileHandle handle) = 0;
  // Starts writing the range to the disk without waiting; only a hint.
  virtual void StartWriteback(TFileHandle handle, int64_t offset, int64_t length) noexcept = 0;
  // The first offset at or after offset that holds data (dataStart true) or starts a hole;
  // std::errc::no_such_device_or_address when there is none before the end;
  // std::errc::invalid_argument or not_supported where the file system cannot tell.
  virtual TSystemResult<int64_t> NextDataOrHole(TFileHandle handle, int64_t offset, bool data) = 0;

  virtual TSystemResult<TFileInfo> Info(TFileHandle handle) = 0;
  // Of the file path names, links followed or (followLinks false) the link itself.
  virtual TSystemResult<TFileInfo> InfoAt(const std::string& path, bool followLinks) = 0;
  // path with every link and "." or ".." resolved.
  virtual TSystemResult<std::string> Canonical(const std::string& path) = 0;
  // No error when this process may write the file path names (or, for a folder, make
  // files in it).
  virtual std::error_code CheckWritable(const std::string& path) = 0;

  // An exclusive advisory lock that fails with std::errc::operation_would_block at once
  // when another holds it; released by Close.
  virtual std::error_code Lock(TFileHandle handle) = 0;
  virtual std::error_code SetOwner(TFileHandle handle, uint32_t owner, uint32_t group) = 0;
  virtual std::error_code SetPermissions(TFileHandle handle, uint32_t permissionBits) = 0;
  // The names of the file's extended attributes, each ended by a zero byte; empty where
  // the file system keeps none.
  virtual TSystemResult<std::string> AttributeNames(TFileHandle handle) = 0;
  virtual TSystemResult<std::string> Attribute(TFileHandle handle, const std::string& name) = 0;
  virtual std::error_code SetAttribute(TFileHandle handle, const std::string& name, const std::string& value) = 0;

  // Renames from to to, over whatever stands at to.
  virtual std::error_code Replace(const std::string& from, const std::string& to) = 0;
  // Exchanges the two names in one step; std::errc::invalid_argument,
  // function_not_supported or not_supported where the file system cannot.
  virtual std::error_code Exchange(const std::string& first, const std::string& second) = 0;
  // Renames from to to only when nothing stands at to (std::errc::file_exists);
  // std::errc::invalid_argument or function_not_supported where the file system cannot.
  virtual std::error_code RenameNoReplace(const std::string& from, const std::string& to) = 0;
  // A second name to for the file from; std::errc::file_exists when to is taken.
  virtual std::error_code Link(const std::string& from, const std::string& to) = 0;
  virtual std::error_code Remove(const std::string& path) = 0;
  // Removes the folder path, which must be empty (std::errc::directory_not_empty otherwise):
  // a run that made a folder takes back that folder and nothing a user put in it since.
  virtual std::error_code RemoveFolder(const std::string& path) = 0;
  virtual std::error_code MakeFolders(const std::string& path) = 0;
  // A symbolic link at link to target; std::errc::file_exists when link is taken.
  virtual std::error_code MakeSymbolicLink(const std::string& target, const std::string& link) = 0;

  // True when work a save hands to helper threads (an overlapped commit, a hash beside a
  // copy, a close in the background) must run on the calling thread instead, so that the
  // calls reach the system in the same order on every run.
  virtual bool RunsHelpersInline() const { return false; }
};

// The system this process runs on.
class TPosixSystem : public TSystem {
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
};

// The process's TPosixSystem; lives as long as the process.
TSystem& DefaultSystem();

// Forwards every call to another system: a base for systems that change a few calls.
class TForwardingSystem : public TSystem {
public:
  explicit TForwardingSystem(TSystem& inner) : inner_(inner) {}

  TSystemResult<TFileHandle> Open(const std::string& path, TOpenMode mode) override { return inner_.Open(path, mode); }
  std::error_code Close(TFileHandle handle) override { return inner_.Close(handle); }
  TSystemResult<int64_t> ReadAt(TFileHandle handle, int64_t offset, std::span<std::byte> destination) override {
    return inner_.ReadAt(handle, offset, destination);
  }
  std::error_code WriteAt(TFileHandle handle, int64_t offset, std::span<const std::byte> bytes) override {
    return inner_.WriteAt(handle, offset, bytes);
  }
  std::error_code Truncate(TFileHandle handle, int64_t size) override { return inner_.Truncate(handle, size); }
  std::error_code Flush(TFileHandle handle) override { return inner_.Flush(handle); }
  std::error_code FlushFolder(TFileHandle handle) override { return inner_.FlushFolder(handle); }
  void StartWriteback(TFileHandle handle, int64_t offset, int64_t length) noexcept override {
    inner_.StartWriteback(handle, offset, length);
  }
  TSystemResult<int64_t> NextDataOrHole(TFileHandle handle, int64_t offset, bool data) override {
    return inner_.NextDataOrHole(handle, offset, data);
  }
  TSystemResult<TFileInfo> Info(TFileHandle handle) override { return inner_.Info(handle); }
  TSystemResult<TFileInfo> InfoAt(const std::string& path, bool followLinks) override {
    return inner_.InfoAt(path, followLinks);
  }
  TSystemResult<std::string> Canonical(const std::string& path) override { return inner_.Canonical(path); }
  std::error_code CheckWritable(const std::string& path) override { return inner_.CheckWritable(path); }
  std::error_code Lock(TFileHandle handle) override { return inner_.Lock(handle); }
  std::error_code SetOwner(TFileHandle handle, uint32_t owner, uint32_t group) override {
    return inner_.SetOwner(handle, owner, group);
  }
  std::error_code SetPermissions(TFileHandle handle, uint32_t permissionBits) override {
    return inner_.SetPermissions(handle, permissionBits);
  }
  TSystemResult<std::string> AttributeNames(TFileHandle handle) override { return inner_.AttributeNames(handle); }
  TSystemResult<std::string> Attribute(TFileHandle handle, const std::string& name) override {
    return inner_.Attribute(handle, name);
  }
  std::error_code SetAttribute(TFileHandle handle, const std::string& name, const std::string& value) override {
    return inner_.SetAttribute(handle, name, value);
  }
  std::error_code Replace(const std::string& from, const std::string& to) override { return inner_.Replace(from, to); }
  std::error_code Exchange(const std::string& first, const std::string& second) override {
    return inner_.Exchange(first, second);
  }
  std::error_code RenameNoReplace(const std::string& from, const std::string& to) override {
    return inner_.RenameNoReplace(from, to);
  }
  std::error_code Link(const std::string& from, const std::string& to) override { return inner_.Link(from, to); }
  std::error_code Remove(const std::string& path) override { return inner_.Remove(path); }
  std::error_code RemoveFolder(const std::string& path) override { return inner_.RemoveFolder(path); }
  std::error_code MakeFolders(const std::string& path) override { return inner_.MakeFolders(path); }
  std::error_code MakeSymbolicLink(const std::string& target, const std::string& link) override {
    return inner_.MakeSymbolicLink(target, link);
  }
  bool RunsHelpersInline() const override { return inner_.RunsHelpersInline(); }

protected:
  TSystem& inner_;
};

// "<what> <path>: <the system's reason>".
std::string SystemMessage(const std::string& what, const std::string& path, std::error_code error);
