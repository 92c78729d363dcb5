#include "batch/journal/journalfolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <tuple>
#include <vector>

#include "batch/text/csv.h"
#include "batch/text/errors.h"
#include "fcs/base/errors.h"
#include "fcs/os/file.h"
#include "fcs/os/places.h"
#include "fcs/os/utf8path.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".journal-";
constexpr std::string_view kJournalSuffix = ".csv";
constexpr std::string_view kUndoneSuffix = ".undone.csv";
// A record of a journal that lies elsewhere, where no symbolic link to it can be had: a
// text of one line, the journal's absolute path. Not ".csv", so that an older build sharing
// the folder, which knows only links, passes it over rather than read it as a journal.
constexpr std::string_view kRecordSuffix = ".path.txt";
constexpr std::string_view kUndoneRecordSuffix = ".undone.path.txt";
// A path of Windows' longest (32767 UTF-16 units) in UTF-8, and its line break.
constexpr int64_t kLargestRecord = 3 * 32767 + 2;

// Windows makes a symbolic link only for a user given the privilege (or in developer
// mode), and Wine says it made one and makes nothing: there every journal is recorded by a
// record file. Elsewhere by a link, as older builds read them.
#ifdef _WIN32
constexpr bool kRecordsByLink = false;
#else
constexpr bool kRecordsByLink = true;
#endif

// An entry of the folder that names a journal not yet undone: the journal itself (or a
// link to it), or a record file holding its path.
struct TListed {
  std::string Stamp;  // YYYYMMDD-HHMMSS
  int Number = 1;
  std::string Name;
  bool IsRecord = false;

  auto Order() const { return std::tie(Stamp, Number, Name); }
};

// The start time and number of a journal's or a record's name:
// "x.journal-20261216-051209-2.csv" -> ("20261216-051209", 2); nullopt for a name that is
// neither or an undone one.
std::optional<TListed> Listed(const std::string& name) {
  if (name.ends_with(kUndoneSuffix) || name.ends_with(kUndoneRecordSuffix)) return std::nullopt;
  const bool isRecord = name.ends_with(kRecordSuffix);
  if (!isRecord && !name.ends_with(kJournalSuffix)) return std::nullopt;
  const size_t suffixLength = isRecord ? kRecordSuffix.size() : kJournalSuffix.size();
  const size_t marker = name.rfind(kMarker);
  if (marker == std::string::npos || marker + kMarker.size() + suffixLength > name.size()) return std::nullopt;
  const std::string rest = name.substr(marker + kMarker.size(), name.size() - marker - kMarker.size() - suffixLength);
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
  return TListed{rest.substr(0, kStampLength), number, name, isRecord};
}

// The name an entry takes once its journal is undone: "x.csv" -> "x.undone.csv",
// "x.path.txt" -> "x.undone.path.txt".
std::string UndoneName(const TListed& listed) {
  const std::string_view suffix = listed.IsRecord ? kRecordSuffix : kJournalSuffix;
  const std::string_view undone = listed.IsRecord ? kUndoneRecordSuffix : kUndoneSuffix;
  return listed.Name.substr(0, listed.Name.size() - suffix.size()) + std::string(undone);
}

// The journal a record file names. Throws EBatchError when the file cannot be read or
// holds anything but one line of an absolute path: it was written whole, in one step, so
// anything else was made by hand or damaged, and is not guessed at.
std::string RecordedPath(const std::string& record, TSystem& system) {
  std::string text = ReadTextFile(record, kLargestRecord, system);
  if (text.ends_with('\n')) text.pop_back();
  if (text.ends_with('\r')) text.pop_back();
  if (text.empty() || text.find_first_of("\r\n") != std::string::npos || !PathFromUtf8(text).is_absolute()) {
    throw EBatchError("Cannot read the journal record " + record +
                      ": it should hold one line, the absolute path of a journal");
  }
  return text;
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

// The n-th name (counted from 1) for a record of a run started at unixSeconds, without its
// suffix: "<folder>/run.journal-20261216-051209", then "...-051209-2".
std::string RecordStem(const std::string& folder, int64_t unixSeconds, int n) {
  const std::string stem =
      Utf8FromPath(PathFromUtf8(folder) / PathFromUtf8("run" + std::string(kMarker) + Stamp(unixSeconds)));
  return n == 1 ? stem : stem + "-" + std::to_string(n);
}

// True when link leads to the file target names: a link that the system says it made may
// lead nowhere.
bool LeadsTo(const std::string& link, const std::string& target, TSystem& system) {
  const TSystemResult<TFileInfo> reached = system.InfoAt(link, true);
  const TSystemResult<TFileInfo> journal = system.InfoAt(target, true);
  return reached.Ok() && journal.Ok() && reached.Value.IsSameFileAs(journal.Value);
}

// Writes a record naming target at record, whole or not at all: as a new file beside it,
// durable, then given the name in one step, never over anything. False when the name (or
// its temporary one) is taken, so that the next is tried. Throws EBatchError on failure.
bool WriteRecord(const std::string& record, const std::string& target, TSystem& system) {
  const std::string temp = TempFileName(record);
  if (SomethingStandsAt(record, system) || SomethingStandsAt(temp, system)) return false;
  try {
    WriteNewFile(temp, target + "\n", 0600, system);
  } catch (const EFCSError& error) {
    throw EBatchError(error.what());
  }
  try {
    MoveToFreeName(temp, record, system);
  } catch (const EFCSNotDurable& error) {
    throw EBatchError(error.what());
  } catch (const EFCSError& error) {
    RemoveFileQuietly(temp, system);
    if (SomethingStandsAt(record, system)) return false;
    throw EBatchError(error.what());
  }
  return true;
}

// Records target by a symbolic link at link. False when that cannot be had: the name is
// taken (taken true), or the system makes no link or one that leads elsewhere (nothing is
// then left at link).
bool LinkRecord(const std::string& link, const std::string& target, bool& taken, TSystem& system) {
  const std::error_code error = system.MakeSymbolicLink(target, link);
  taken = error == std::errc::file_exists;
  if (error) return false;
  if (LeadsTo(link, target, system)) return true;
  RemoveFileQuietly(link, system);
  return false;
}

// The entries of folder that list a journal, newest first.
std::vector<TListed> ListedNewestFirst(const std::string& folder) {
  std::vector<TListed> listed;
  std::error_code error;
  for (fs::directory_iterator it(PathFromUtf8(folder), error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    if (auto entry = Listed(Utf8FromPath(it->path().filename()))) listed.push_back(std::move(*entry));
  }
  std::sort(listed.begin(), listed.end(),
            [](const TListed& a, const TListed& b) { return a.Order() > b.Order(); });
  return listed;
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
  const std::string target = Utf8FromPath(fs::absolute(PathFromUtf8(journalPath), error));
  constexpr int kMostTries = 1000;
  for (int n = 1; n <= kMostTries; ++n) {
    const std::string stem = RecordStem(folder, unixSeconds, n);
    const std::string link = stem + std::string(kJournalSuffix);
    bool taken = false;
    if (kRecordsByLink && LinkRecord(link, target, taken, system)) {
      try {
        FlushFolderOf(link, system);
      } catch (const EFCSError& flushError) {
        throw EBatchError(flushError.what());
      }
      return;
    }
    // A journal of the folder's own may hold the link's name.
    if (taken || SomethingStandsAt(link, system)) continue;
    if (WriteRecord(stem + std::string(kRecordSuffix), target, system)) return;
  }
  throw EBatchError("Cannot record the journal " + journalPath + " in " + folder +
                    ": every name for its start time is taken");
}

std::string NewestJournal(const std::string& folder, TSystem& system) {
  for (const TListed& listed : ListedNewestFirst(folder)) {
    const fs::path entry = PathFromUtf8(folder) / PathFromUtf8(listed.Name);
    const fs::path journal = listed.IsRecord ? PathFromUtf8(RecordedPath(Utf8FromPath(entry), system)) : entry;
    std::error_code error;
    // A journal that was moved or deleted since (behind a link or a record) is passed over.
    if (!fs::is_regular_file(journal, error)) continue;
    const fs::path resolved = fs::canonical(journal, error);
    return Utf8FromPath(error ? journal : resolved);
  }
  return {};
}

void RetireJournal(const std::string& folder, const std::string& journalPath, TSystem& system) {
  std::error_code error;
  const fs::path journal = fs::canonical(PathFromUtf8(journalPath), error);
  for (const TListed& listed : ListedNewestFirst(folder)) {
    const std::string entry = Utf8FromPath(PathFromUtf8(folder) / PathFromUtf8(listed.Name));
    fs::path named = PathFromUtf8(entry);
    if (listed.IsRecord) {
      try {
        named = PathFromUtf8(RecordedPath(entry, system));
      } catch (const EBatchError&) {
        continue;  // a record that names nothing is not this journal's
      }
    }
    std::error_code same;
    if (!fs::equivalent(named, journal, same)) continue;
    same = system.Replace(entry, Utf8FromPath(PathFromUtf8(folder) / PathFromUtf8(UndoneName(listed))));
    if (same) throw EBatchError("Cannot mark " + entry + " as undone: " + same.message());
    return;
  }
}
