#include "tests/support/faultsystem.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

TFaultSystem::TFaultSystem(TSystem& inner) : TForwardingSystem(inner) {}

void TFaultSystem::FailCall(size_t callNumber, std::errc error, bool persistent) {
  const std::lock_guard lock(mutex_);
  failAt_ = callNumber;
  failWith_ = error;
  persistent_ = persistent;
}

void TFaultSystem::FailWhen(std::function<std::error_code(const TSystemCall&)> rule) {
  const std::lock_guard lock(mutex_);
  rule_ = std::move(rule);
}

void TFaultSystem::SetFreeSpace(int64_t bytes) {
  const std::lock_guard lock(mutex_);
  freeSpace_ = bytes;
}

int64_t TFaultSystem::FreeSpace() const {
  const std::lock_guard lock(mutex_);
  return freeSpace_.value_or(0);
}

void TFaultSystem::SetRunsHelpersInline(bool runsInline) {
  const std::lock_guard lock(mutex_);
  inline_ = runsInline;
}

bool TFaultSystem::RunsHelpersInline() const {
  const std::lock_guard lock(mutex_);
  return inline_;
}

std::vector<TSystemCall> TFaultSystem::Calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<TSystemCall> TFaultSystem::FailedCalls() const {
  const std::lock_guard lock(mutex_);
  return failed_;
}

std::vector<size_t> TFaultSystem::FailedCallPlaces() const {
  const std::lock_guard lock(mutex_);
  return failedPlaces_;
}

std::error_code TFaultSystem::Enter(const std::string& name, const std::string& path) {
  std::function<std::error_code(const TSystemCall&)> rule;
  std::error_code error;
  size_t number = 0;
  {
    const std::lock_guard lock(mutex_);
    calls_.push_back({name, path});
    number = calls_.size();
    if (failAt_ > 0 && (number == failAt_ || (persistent_ && number > failAt_))) {
      error = std::make_error_code(failWith_);
    }
    rule = rule_;
  }
  if (!error && rule) error = rule({name, path});
  if (error) {
    const std::lock_guard lock(mutex_);
    failed_.push_back({name, path});
    failedPlaces_.push_back(number - 1);
  }
  return error;
}

std::string TFaultSystem::PathOf(TFileHandle handle) const {
  const std::lock_guard lock(mutex_);
  const auto found = open_.find(handle.Value);
  return found == open_.end() ? std::string() : found->second.Path;
}

std::error_code TFaultSystem::Reserve(const std::string& name, TFileHandle handle, int64_t offset, int64_t length) {
  {
    const std::lock_guard lock(mutex_);
    if (!freeSpace_) return {};
  }
  const TSystemResult<TFileInfo> info = inner_.Info(handle);
  const int64_t size = info.Ok() ? info.Value.Size : 0;
  const int64_t growth = std::max<int64_t>(0, offset + length - size);
  const std::lock_guard lock(mutex_);
  if (growth > *freeSpace_) {
    failed_.push_back({name, open_.contains(handle.Value) ? open_[handle.Value].Path : std::string()});
    failedPlaces_.push_back(calls_.size() - 1);
    return std::make_error_code(std::errc::no_space_on_device);
  }
  *freeSpace_ -= growth;
  return {};
}

std::optional<uint64_t> TFaultSystem::WillDropName(const std::string& path) {
  const TSystemResult<TFileInfo> info = inner_.InfoAt(path, false);
  if (!info.Ok() || info.Value.Kind != TFileKind::Regular) return std::nullopt;
  const std::lock_guard lock(mutex_);
  dropped_[info.Value.Inode] = info.Value.Size;
  return info.Value.Inode;
}

// Called with mutex_ held.
void TFaultSystem::Kept(std::optional<uint64_t> inode) {
  if (inode) dropped_.erase(*inode);
}

// Called with mutex_ held: the bytes of dropped files no handle holds any more.
void TFaultSystem::FreeDropped() {
  for (auto it = dropped_.begin(); it != dropped_.end();) {
    const bool held = std::any_of(open_.begin(), open_.end(),
                                  [&](const auto& file) { return file.second.Inode == it->first; });
    if (held) {
      ++it;
      continue;
    }
    if (freeSpace_) *freeSpace_ += it->second;
    it = dropped_.erase(it);
  }
}

TSystemResult<TFileHandle> TFaultSystem::Open(const std::string& path, TOpenMode mode) {
  const bool create = mode == TOpenMode::CreateExclusive || mode == TOpenMode::CreateOwnerOnly;
  if (create) {
    if (const std::error_code error = Enter("Create", path)) return {{}, error};
  }
  TSystemResult<TFileHandle> opened = inner_.Open(path, mode);
  if (!opened.Ok()) return opened;
  const TSystemResult<TFileInfo> info = inner_.Info(opened.Value);
  const std::lock_guard lock(mutex_);
  open_[opened.Value.Value] = {path, info.Ok() ? info.Value.Inode : 0, create};
  return opened;
}

void TFaultSystem::FailReads(const std::string& path, int64_t fromOffset, std::errc error) {
  const std::lock_guard lock(mutex_);
  readFaults_.push_back({path, fromOffset, error});
}

TSystemResult<int64_t> TFaultSystem::ReadAt(TFileHandle handle, int64_t offset, std::span<std::byte> destination) {
  const std::string path = PathOf(handle);
  {
    const std::lock_guard lock(mutex_);
    for (const TReadFault& fault : readFaults_) {
      if (fault.Path == path && offset >= fault.FromOffset) return {0, std::make_error_code(fault.Error)};
    }
  }
  return inner_.ReadAt(handle, offset, destination);
}

std::error_code TFaultSystem::Close(TFileHandle handle) {
  bool written = false;
  std::string path;
  {
    const std::lock_guard lock(mutex_);
    if (const auto found = open_.find(handle.Value); found != open_.end()) {
      written = found->second.Written;
      path = found->second.Path;
    }
  }
  // A close that fails has closed all the same, as on POSIX systems.
  const std::error_code injected = written ? Enter("Close", path) : std::error_code{};
  const std::error_code error = inner_.Close(handle);
  const std::lock_guard lock(mutex_);
  open_.erase(handle.Value);
  FreeDropped();
  return injected ? injected : error;
}

std::error_code TFaultSystem::WriteAt(TFileHandle handle, int64_t offset, std::span<const std::byte> bytes) {
  if (const std::error_code error = Enter("WriteAt", PathOf(handle))) return error;
  if (const std::error_code error = Reserve("WriteAt", handle, offset, static_cast<int64_t>(bytes.size()))) {
    return error;
  }
  return inner_.WriteAt(handle, offset, bytes);
}

std::error_code TFaultSystem::Truncate(TFileHandle handle, int64_t size) {
  if (const std::error_code error = Enter("Truncate", PathOf(handle))) return error;
  return inner_.Truncate(handle, size);
}

std::error_code TFaultSystem::Flush(TFileHandle handle) {
  if (const std::error_code error = Enter("Flush", PathOf(handle))) return error;
  return inner_.Flush(handle);
}

std::error_code TFaultSystem::FlushFolder(TFileHandle handle) {
  if (const std::error_code error = Enter("FlushFolder", PathOf(handle))) return error;
  return inner_.FlushFolder(handle);
}

std::error_code TFaultSystem::Lock(TFileHandle handle) {
  if (const std::error_code error = Enter("Lock", PathOf(handle))) return error;
  return inner_.Lock(handle);
}

std::error_code TFaultSystem::SetOwner(TFileHandle handle, uint32_t owner, uint32_t group) {
  if (const std::error_code error = Enter("SetOwner", PathOf(handle))) return error;
  return inner_.SetOwner(handle, owner, group);
}

std::error_code TFaultSystem::SetPermissions(TFileHandle handle, uint32_t permissionBits) {
  if (const std::error_code error = Enter("SetPermissions", PathOf(handle))) return error;
  return inner_.SetPermissions(handle, permissionBits);
}

std::error_code TFaultSystem::SetAttribute(TFileHandle handle, const std::string& name, const std::string& value) {
  if (const std::error_code error = Enter("SetAttribute", PathOf(handle))) return error;
  return inner_.SetAttribute(handle, name, value);
}

std::error_code TFaultSystem::Replace(const std::string& from, const std::string& to) {
  if (const std::error_code error = Enter("Replace", from)) return error;
  const std::optional<uint64_t> dropped = WillDropName(to);
  const std::error_code error = inner_.Replace(from, to);
  const std::lock_guard lock(mutex_);
  if (error) Kept(dropped);
  FreeDropped();
  return error;
}

std::error_code TFaultSystem::Exchange(const std::string& first, const std::string& second) {
  if (const std::error_code error = Enter("Exchange", first)) return error;
  return inner_.Exchange(first, second);
}

std::error_code TFaultSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (const std::error_code error = Enter("RenameNoReplace", from)) return error;
  return inner_.RenameNoReplace(from, to);
}

std::error_code TFaultSystem::Link(const std::string& from, const std::string& to) {
  if (const std::error_code error = Enter("Link", from)) return error;
  return inner_.Link(from, to);
}

std::error_code TFaultSystem::Remove(const std::string& path) {
  if (const std::error_code error = Enter("Remove", path)) return error;
  const std::optional<uint64_t> dropped = WillDropName(path);
  const std::error_code error = inner_.Remove(path);
  const std::lock_guard lock(mutex_);
  if (error) Kept(dropped);
  FreeDropped();
  return error;
}

std::error_code TFaultSystem::RemoveFolder(const std::string& path) {
  if (const std::error_code error = Enter("RemoveFolder", path)) return error;
  return inner_.RemoveFolder(path);
}

std::error_code TFaultSystem::MakeFolders(const std::string& path) {
  if (const std::error_code error = Enter("MakeFolders", path)) return error;
  return inner_.MakeFolders(path);
}

std::error_code TFaultSystem::MakeSymbolicLink(const std::string& target, const std::string& link) {
  if (const std::error_code error = Enter("MakeSymbolicLink", link)) return error;
  return inner_.MakeSymbolicLink(target, link);
}

bool FailedToRemove(const TFaultSystem& system, const std::string& path) {
  const std::vector<TSystemCall> failed = system.FailedCalls();
  // As paths, not strings: on Windows the run may join with \ where the test joined with /.
  return std::any_of(failed.begin(), failed.end(), [&](const TSystemCall& call) {
    return call.Name == "Remove" && std::filesystem::path(call.Path) == std::filesystem::path(path);
  });
}

std::vector<TSystemCall> CallsUnder(const TFaultSystem& system, const std::string& folder) {
  std::vector<TSystemCall> calls = system.Calls();
  for (TSystemCall& call : calls) {
    if (call.Path.starts_with(folder)) call.Path = "<folder>" + call.Path.substr(folder.size());
  }
  return calls;
}

size_t SweepFaults(std::errc error, bool persistent, const std::function<void(TFaultSystem&, size_t callNumber)>& run,
                   size_t mostRuns) {
  for (size_t callNumber = 1; callNumber <= mostRuns; ++callNumber) {
    TFaultSystem system;
    system.FailCall(callNumber, error, persistent);
    run(system, callNumber);
    if (system.FailedCalls().empty()) return callNumber;
  }
  throw std::runtime_error("the sweep still injected faults after " + std::to_string(mostRuns) + " runs");
}

}  // namespace testsupport
