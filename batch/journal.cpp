#include "batch/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "batch/csv.h"
#include "batch/errors.h"

namespace {

const std::vector<std::string> kColumns = {"file", "parameter", "keyword", "old", "new", "old_present"};

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// Makes the journal's new name durable too: a flushed file whose folder entry is lost is no journal.
void SyncFolder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EBatchError(SystemError("Cannot open the folder of", path));
  const int result = ::fsync(fd);
  ::close(fd);
  if (result != 0) throw EBatchError(SystemError("Cannot flush the folder of", path));
}

}  // namespace

TJournalWriter::TJournalWriter(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw EBatchError(errno == EEXIST ? "The journal " + path + " exists already; name another"
                                      : SystemError("Cannot create the journal", path));
  }
  WriteAll(CsvLine(kColumns));
  Flush();
  SyncFolder(path);
}

TJournalWriter::~TJournalWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void TJournalWriter::WriteAll(const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t result = ::write(fd_, bytes.data() + written, bytes.size() - written);
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) throw EBatchError(SystemError("Cannot write the journal", path_));
    written += static_cast<size_t>(result);
  }
}

void TJournalWriter::Flush() {
  if (::fsync(fd_) != 0) throw EBatchError(SystemError("Cannot flush the journal", path_));
}

void TJournalWriter::Add(const TJournalEntry& entry) {
  Write(entry);
  Flush();
}

void TJournalWriter::Write(const TJournalEntry& entry) {
  std::string rows;
  for (const TKeywordChange& change : entry.Changes) {
    rows += CsvLine({entry.Path, change.ParNumber > 0 ? std::to_string(change.ParNumber) : "", change.Keyword,
                     change.OldValue, change.NewValue, change.OldPresent ? "yes" : "no"});
  }
  WriteAll(rows);
}

std::vector<TJournalEntry> ReadJournal(const std::string& path) {
  const std::vector<TCsvRow> rows = ReadCsvFile(path);
  const auto fail = [&](int64_t line, const std::string& what) {
    throw EBatchError(path + " line " + std::to_string(line) + ": " + what);
  };
  if (rows.empty() || rows.front().Fields != kColumns) {
    throw EBatchError(path + " is no journal: it does not begin with the row file,parameter,keyword,old,new,old_present");
  }
  std::vector<TJournalEntry> entries;
  for (size_t i = 1; i < rows.size(); ++i) {
    const TCsvRow& row = rows[i];
    if (row.Fields.size() != kColumns.size()) fail(row.LineNumber, "a journal row has 6 cells");
    const std::vector<std::string>& f = row.Fields;
    TKeywordChange change;
    if (!f[1].empty()) {
      const auto parsed = std::from_chars(f[1].data(), f[1].data() + f[1].size(), change.ParNumber);
      if (parsed.ec != std::errc() || parsed.ptr != f[1].data() + f[1].size() || change.ParNumber < 1) {
        fail(row.LineNumber, "the parameter \"" + f[1] + "\" is not a parameter number");
      }
    }
    if (f[0].empty() || f[2].empty()) fail(row.LineNumber, "the file or the keyword is empty");
    if (f[5] != "yes" && f[5] != "no") fail(row.LineNumber, "old_present is \"" + f[5] + "\", not yes or no");
    change.Keyword = f[2];
    change.OldValue = f[3];
    change.NewValue = f[4];
    change.OldPresent = f[5] == "yes";
    if (entries.empty() || entries.back().Path != f[0]) entries.push_back({f[0], {}});
    entries.back().Changes.push_back(std::move(change));
  }
  return entries;
}

std::string DefaultJournalName(const std::string& mappingPath, int64_t unixSeconds) {
  const std::filesystem::path mapping(mappingPath);
  const auto seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  return (mapping.parent_path() / (mapping.stem().string() + ".journal-" + stamp + ".csv")).string();
}
