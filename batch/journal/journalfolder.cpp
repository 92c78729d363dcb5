#include "batch/journal/journalfolder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>

#include "batch/text/errors.h"
#include "fcs/base/errors.h"
#include "fcs/os/file.h"
#include "fcs/os/places.h"
#include "fcs/os/utf8path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".journal-";
constexpr std::string_view kUndoneSuffix = ".undone.csv";

// The start time and number of a journal's name: "x.journal-20261216-051209-2.csv" ->
// ("20261216-051209", 2); nullopt for a name that is no journal's or an undone one.
std::optional<std::pair<std::string, int>> NameOrder(const std::string& name) {
  if (!name.ends_with(".csv") || name.ends_with(kUndoneSuffix)) return std::nullopt;
  const size_t marker = name.rfind(kMarker);
  if (marker == std::string::npos) return std::nullopt;
  const std::string rest = name.substr(marker + kMarker.size(), name.size() - marker - kMarker.size() - 4);
  constexpr size_t kStampLength = 15;  // YYYYMMDD-HHMMSS
  if (rest.size() < kStampLength) return std::nullopt;
  int number = 1;
  if (rest.size() > kStampLength) {
    if (rest[kStampLength] != '-') return std::nullopt;
    try {
      number = std::stoi(rest.substr(kStampLength + 1));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::pair{rest.substr(0, kStampLength), number};
}

// UTC as YYYYMMDD-HHMMSS, from the calendar of <chrono>: the same on every system, with no
// gmtime_r (POSIX) or gmtime_s (Windows) between.
std::string Stamp(int64_t unixSeconds) {
  using namespace std::chrono;
  const sys_seconds time{seconds{unixSeconds}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char stamp[32] = {};
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return stamp;
}

}  // namespace

std::string JournalFolder() {
  const TUserFolder data = UserDataFolder();
  if (data.Path.empty()) throw EBatchError("Cannot find the journal folder: " + data.Missing);
  return Utf8FromPath(PathFromUtf8(data.Path) / "Tolvink" / "journals");
}

std::string JournalName(const std::string& folder, const std::string& stem, int64_t unixSeconds) {
  return Utf8FromPath(PathFromUtf8(folder) / PathFromUtf8(stem + std::string(kMarker) + Stamp(unixSeconds) + ".csv"));
}

std::string NewJournalPath(const std::string& named, const std::string& sourceFile, const std::string& folder,
                           int64_t unixSeconds) {
  if (!named.empty()) return named;
  if (sourceFile.empty()) return JournalName(folder, "run", unixSeconds);
  const fs::path source = PathFromUtf8(sourceFile);
  return JournalName(Utf8FromPath(source.parent_path()), Utf8FromPath(source.stem()), unixSeconds);
}

bool LiesInFolder(const std::string& journalPath, const std::string& folder) {
  std::error_code error;
  const fs::path parent = fs::absolute(PathFromUtf8(journalPath), error).parent_path();
  const bool same = fs::equivalent(parent, PathFromUtf8(folder), error);
  return !error && same;
}

void RecordJournal(const std::string& folder, const std::string& journalPath, int64_t unixSeconds,
                   TSystem& system) {
  std::error_code error = system.MakeFolders(folder);
  if (error) throw EBatchError("Cannot make the journal folder " + folder + ": " + error.message());
  const fs::path target = fs::absolute(PathFromUtf8(journalPath), error);
  const fs::path first = PathFromUtf8(JournalName(folder, "run", unixSeconds));
  constexpr int kMostTries = 1000;
  for (int n = 1; n <= kMostTries; ++n) {
    fs::path link = first;
    if (n > 1) link.replace_filename(PathFromUtf8(Utf8FromPath(first.stem()) + "-" + std::to_string(n) + ".csv"));
    error = system.MakeSymbolicLink(Utf8FromPath(target), Utf8FromPath(link));
    if (!error) {
      try {
        FlushFolderOf(Utf8FromPath(link), system);
      } catch (const EFCSError& flushError) {
        throw EBatchError(flushError.what());
      }
      return;
    }
    if (error != std::errc::file_exists) break;
  }
  throw EBatchError("Cannot record the journal " + journalPath + " in " + folder + ": " + error.message());
}

std::string NewestJournal(const std::string& folder) {
  std::error_code error;
  std::optional<std::tuple<std::string, int, std::string>> newest;
  for (fs::directory_iterator it(PathFromUtf8(folder), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::string name = Utf8FromPath(it->path().filename());
    const auto order = NameOrder(name);
    std::error_code typeError;
    // A link whose journal was moved or deleted leads nowhere: passed over.
    if (!order || !it->is_regular_file(typeError)) continue;
    const std::tuple<std::string, int, std::string> key{order->first, order->second, name};
    if (!newest || key > *newest) newest = key;
  }
  if (!newest) return {};
  const fs::path path = PathFromUtf8(folder) / PathFromUtf8(std::get<2>(*newest));
  const fs::path resolved = fs::canonical(path, error);
  return Utf8FromPath(error ? path : resolved);
}

void RetireJournal(const std::string& folder, const std::string& journalPath, TSystem& system) {
  std::error_code error;
  const fs::path journal = fs::canonical(PathFromUtf8(journalPath), error);
  for (fs::directory_iterator it(PathFromUtf8(folder), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    std::error_code same;
    if (!NameOrder(Utf8FromPath(it->path().filename())) || !fs::equivalent(it->path(), journal, same)) continue;
    const std::string entry = Utf8FromPath(it->path());
    same = system.Replace(entry, Utf8FromPath(fs::path(it->path()).replace_extension()) + std::string(kUndoneSuffix));
    if (same) throw EBatchError("Cannot mark " + entry + " as undone: " + same.message());
    return;
  }
}
