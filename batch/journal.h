// The journal of an apply: what each save changed, so that an undo can put it back.
//
// A CSV file (no byte order mark, CRLF line ends) with the header row
//   file,parameter,keyword,old,new,old_present
// and one row per keyword a save changed: file is the file's absolute path; parameter the
// parameter number (from 1) for $PnN and $PnS, empty for a spillover table that followed a
// rename; keyword as stored; old and new the values byte for byte; old_present "no" when the
// save added the keyword (a long name given to a parameter without $PnS), else "yes".
// The rows of one file are written and flushed to the disk together, before that file is
// replaced, so the journal covers every file the run may have changed even when the run is
// killed; a file whose save then failed reads as unchanged to an undo.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TKeywordChange {
  int32_t ParNumber = 0;  // from 1; 0 for a keyword of no one parameter
  std::string Keyword;
  std::string OldValue;
  std::string NewValue;
  bool OldPresent = true;

  bool operator==(const TKeywordChange&) const = default;
};

struct TJournalEntry {
  std::string Path;
  std::vector<TKeywordChange> Changes;
};

class TJournalWriter {
public:
  // Creates path, which must not exist yet, and writes the header row. Throws EBatchError
  // when it exists or cannot be written.
  explicit TJournalWriter(const std::string& path);
  ~TJournalWriter();
  TJournalWriter(const TJournalWriter&) = delete;
  TJournalWriter& operator=(const TJournalWriter&) = delete;

  const std::string& Path() const { return path_; }

  // Appends the rows of one file and flushes them to the disk before returning. Throws
  // EBatchError when they cannot be written (the caller must then not save the file).
  void Add(const TJournalEntry& entry);
  // Add in two steps, so that the flush can run while the file itself is written: Write
  // hands the rows to the system (a killed run keeps them), Flush makes them durable. One
  // thread may Flush while no other call runs.
  void Write(const TJournalEntry& entry);
  void Flush();

private:
  void WriteAll(const std::string& bytes);

  std::string path_;
  int fd_ = -1;
};

// The entries of a journal in file order, rows of one file gathered. Throws EBatchError
// ("<path> line N: ...") for a journal that is not one.
std::vector<TJournalEntry> ReadJournal(const std::string& path);

// The journal a run writes when none is named: beside the mapping, named after it and the
// time, e.g. "panel.csv" at 2026-12-16 05:12:09 UTC -> "panel.journal-20261216-051209.csv".
std::string DefaultJournalName(const std::string& mappingPath, int64_t unixSeconds);
