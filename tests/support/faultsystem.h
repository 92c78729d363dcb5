// A system that fails on demand, for tests: it wraps another (the real one by default),
// records every call that changes the file system, and fails the Nth of them, or every one
// from the Nth on, or those a rule picks, with the error the test names. It can also hold a
// free-space budget, so that a full disk comes at a chosen moment. By default it runs the
// helpers of a save inline, so that call N is the same call on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "fcs/os/system.h"

namespace testsupport {

// One call that changes the file system: its name ("Create", "WriteAt", "Flush",
// "FlushFolder", "Close", "Replace", "Exchange", "RenameNoReplace", "Link", "Remove", "RemoveFolder",
// "Truncate", "Lock", "SetOwner", "SetPermissions", "SetAttribute",
// "MakeFolders", "MakeSymbolicLink") and the path it names (the first, for a call that names two; the file's
// path for a call on a handle).
struct TSystemCall {
  std::string Name;
  std::string Path;
  bool operator==(const TSystemCall&) const = default;
};

class TFaultSystem : public TForwardingSystem {
public:
  explicit TFaultSystem(TSystem& inner = DefaultSystem());

  // Fails the callNumber-th call that changes the file system (counted from 1) with error;
  // persistent: that call and every one after it.
  void FailCall(size_t callNumber, std::errc error, bool persistent);
  // Fails every call that changes the file system for which rule gives an error.
  void FailWhen(std::function<std::error_code(const TSystemCall&)> rule);
  // From now on, bytes that grow files count against a budget of bytes; a write that would
  // pass it fails with std::errc::no_space_on_device and writes nothing. A file removed or
  // replaced gives its bytes back once its last handle of this system is closed.
  void SetFreeSpace(int64_t bytes);
  int64_t FreeSpace() const;
  void SetRunsHelpersInline(bool runsInline);
  // From now on, a read of the file opened as path that starts at fromOffset or beyond
  // fails with error, as a disk that cannot read a sector does: a stream that read the
  // file's first bytes whole still opens, and a later read of the DATA fails. Reads are not
  // calls that change the file system: they are neither counted nor recorded.
  void FailReads(const std::string& path, int64_t fromOffset, std::errc error);

  // Every call that changed the file system or was refused, in order.
  std::vector<TSystemCall> Calls() const;
  // The calls that were made to fail, in order, and where each stands in Calls().
  std::vector<TSystemCall> FailedCalls() const;
  std::vector<size_t> FailedCallPlaces() const;

  bool RunsHelpersInline() const override;

  TSystemResult<TFileHandle> Open(const std::string& path, TOpenMode mode) override;
  std::error_code Close(TFileHandle handle) override;
  TSystemResult<int64_t> ReadAt(TFileHandle handle, int64_t offset, std::span<std::byte> destination) override;
  std::error_code WriteAt(TFileHandle handle, int64_t offset, std::span<const std::byte> bytes) override;
  std::error_code Truncate(TFileHandle handle, int64_t size) override;
  std::error_code Flush(TFileHandle handle) override;
  std::error_code FlushFolder(TFileHandle handle) override;
  std::error_code Lock(TFileHandle handle) override;
  std::error_code SetOwner(TFileHandle handle, uint32_t owner, uint32_t group) override;
  std::error_code SetPermissions(TFileHandle handle, uint32_t permissionBits) override;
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
  struct TOpenFile {
    std::string Path;
    uint64_t Inode = 0;
    bool Written = false;  // opened to be written: its close is recorded
  };

  // Records the call and says whether it is to fail, and how.
  std::error_code Enter(const std::string& name, const std::string& path);
  std::string PathOf(TFileHandle handle) const;
  // The bytes a write of length at offset adds to the file; fails when the budget lacks them.
  std::error_code Reserve(const std::string& name, TFileHandle handle, int64_t offset, int64_t length);
  // Before a call that may drop the last name of the file at path: its inode, counted as
  // dropped until Kept undoes it for a call that failed.
  std::optional<uint64_t> WillDropName(const std::string& path);
  void Kept(std::optional<uint64_t> inode);
  void FreeDropped();

  mutable std::mutex mutex_;
  std::vector<TSystemCall> calls_;
  std::vector<TSystemCall> failed_;
  std::vector<size_t> failedPlaces_;
  size_t failAt_ = 0;
  std::errc failWith_ = std::errc::io_error;
  bool persistent_ = false;
  std::function<std::error_code(const TSystemCall&)> rule_;
  std::map<int64_t, TOpenFile> open_;
  std::optional<int64_t> freeSpace_;
  struct TReadFault {
    std::string Path;
    int64_t FromOffset = 0;
    std::errc Error = std::errc::io_error;
  };
  std::vector<TReadFault> readFaults_;
  std::map<uint64_t, int64_t> dropped_;  // inode -> bytes, freed once no handle holds it
  bool inline_ = true;
};

// True when a call that failed was the removal of path: what it would have removed may be left.
bool FailedToRemove(const TFaultSystem& system, const std::string& path);

// The calls, with every path that begins with folder shortened to what follows it: two runs
// in two folders then compare.
std::vector<TSystemCall> CallsUnder(const TFaultSystem& system, const std::string& folder);

// The fault sweep: run(system, callNumber) for callNumber = 1, 2, ... with a fresh system
// failing that call with error (persistent: and every later one), until a run injects no
// fault. Each run builds its own fixture and checks what it must. Returns the number of
// runs; throws std::runtime_error past mostRuns, as a sweep that never ends is a fault.
size_t SweepFaults(std::errc error, bool persistent, const std::function<void(TFaultSystem&, size_t callNumber)>& run,
                   size_t mostRuns = 1000);

}  // namespace testsupport
