#include "batch/panel/findfiles.h"

// Finding the experiment's files: FindFcsFiles and SaveLeftover.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <system_error>
#include <utility>

#include "batch/panel/findfiles.h"
#include "fcs/model/header.h"
#include "fcs/os/file.h"
#include "fcs/os/utf8path.h"

namespace fs = std::filesystem;

namespace {

// What a search finds in a file: one the library opens (its HEADER magic), something else,
// or a file it cannot open.
enum class TFound { Fcs, Other, Unreadable };

TFound Look(const fs::path& path, std::string& error, TSystem& system) {
  // Never waits: a FIFO that slipped in must not make the search wait for a writer.
  const std::string name = Utf8FromPath(path);
  const TSystemResult<TFileHandle> opened = system.Open(name, TOpenMode::ReadNonBlocking);
  if (!opened.Ok()) {
    error = SystemMessage("Cannot open", name, opened.Error);
    return TFound::Unreadable;
  }
  std::array<char, THeader::kMagicLength> magic{};
  const TSystemResult<int64_t> got = system.ReadAt(opened.Value, 0, std::as_writable_bytes(std::span(magic)));
  (void)system.Close(opened.Value);
  if (!got.Ok()) {
    error = SystemMessage("Cannot read", name, got.Error);
    return TFound::Unreadable;
  }
  return THeader::HasMagic(std::string_view(magic.data(), static_cast<size_t>(got.Value))) ? TFound::Fcs
                                                                                            : TFound::Other;
}

// Searches folder and the folders below it (not those behind links, which could lead
// back up); what cannot be listed or opened is found as failed. A path found is the folder
// as given joined with the names below it by the system's own separator: one spelling for
// the path and the messages that name it. The relative name is joined with "/" on every
// system, so that mapping rows and the names of copies are the same on Windows as on Linux.
void AddFolder(const fs::path& folder, const fs::path& root, std::vector<TFoundFile>& found, TSystem& system) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  const auto failed = [&](const fs::path& path, const std::string& why) {
    found.push_back({Utf8FromPath(path), GenericUtf8FromPath(path.lexically_relative(root)), why, {}});
  };
  if (error) {
    failed(folder, "Cannot list the folder " + Utf8FromPath(folder) + ": " + error.message());
    return;
  }
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    std::error_code typeError;
    if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
      AddFolder(path, root, found, system);
      continue;
    }
    // A save's temporary file is a save in progress or one that was killed, never an
    // experiment file of its own.
    if (!it->is_regular_file(typeError) || IsTempFileName(Utf8FromPath(path.filename()))) continue;
    std::string why;
    const TFound kind = Look(path, why, system);
    if (kind == TFound::Fcs) {
      found.push_back({Utf8FromPath(path), GenericUtf8FromPath(path.lexically_relative(root)), {}, {}});
    }
    if (kind == TFound::Unreadable) failed(path, why);
  }
  if (error) failed(folder, "Cannot list the folder " + Utf8FromPath(folder) + ": " + error.message());
}

}  // namespace

std::vector<TFoundFile> FindFcsFiles(const std::vector<std::string>& paths, TSystem& system) {
  std::vector<TFoundFile> found;
  for (const std::string& path : paths) {
    std::error_code error;
    const fs::path given = PathFromUtf8(path);
    if (fs::is_directory(given, error)) {
      std::vector<TFoundFile> inFolder;
      AddFolder(given, given, inFolder, system);
      // By the names below the folder, joined with "/": one order on every system.
      std::sort(inFolder.begin(), inFolder.end(),
                [](const TFoundFile& a, const TFoundFile& b) { return a.Relative < b.Relative; });
      found.insert(found.end(), inFolder.begin(), inFolder.end());
    } else {
      found.push_back({path, Utf8FromPath(given.filename()), {}, {}});
    }
  }
  // One file, one plan: a second path to a file already found would save it twice.
  std::map<std::pair<uint64_t, uint64_t>, size_t> first;
  std::vector<TFoundFile> unique;
  for (TFoundFile& file : found) {
    const TSystemResult<TFileInfo> info = file.Error.empty() ? system.InfoAt(file.Path, true) : TSystemResult<TFileInfo>{};
    if (file.Error.empty() && info.Ok()) {
      const auto [hit, added] = first.try_emplace({info.Value.Device, info.Value.Inode}, unique.size());
      if (!added) {
        unique[hit->second].AlsoAt.push_back(file.Path);
        continue;
      }
    }
    unique.push_back(std::move(file));
  }
  return unique;
}

std::string CopyPath(const std::string& outFolder, const std::string& relative) {
  return Utf8FromPath((PathFromUtf8(outFolder) / PathFromUtf8(relative)).make_preferred());
}

std::string SaveLeftover(const std::string& path, TSystem& system) {
  const TSystemResult<std::string> target = system.Canonical(path);
  if (!target.Ok()) return {};
  const std::string temp = TempFileName(target.Value);
  return SomethingStandsAt(temp, system) ? temp : std::string();
}
