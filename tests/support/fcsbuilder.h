// Builds small FCS files in memory for tests, and the temporary files and message
// collectors that tests of the file system need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/panel/panel.h"
#include "batch/panel/reading.h"
#include "fcs/base/reporter.h"

class TPreText;

namespace testsupport {

// One dataset. By default: "FCS3.0" HEADER, TEXT at 58 right after the HEADER, DATA right
// after the TEXT, no ANALYSIS, offsets left-aligned in the HEADER. Keywords are written in
// the order given, delimiters inside them doubled.
class TFcsBuilder {
public:
  TFcsBuilder& Version(std::string magicAndVersion);  // the first 6 HEADER bytes, e.g. "FCS2.0"
  TFcsBuilder& Delimiter(char delimiter);
  TFcsBuilder& Key(std::string key, std::string value);
  // Replaces the value of a keyword given earlier, or adds it.
  TFcsBuilder& Set(const std::string& key, std::string value);
  // The TEXT segment bytes exactly as given, in place of the keywords.
  TFcsBuilder& RawText(std::string text);
  TFcsBuilder& Data(std::string bytes);
  TFcsBuilder& Analysis(std::string bytes);
  // Where TEXT starts (default 58); the gap after the HEADER is filled with spaces.
  TFcsBuilder& TextStart(int64_t offset);
  // Puts ANALYSIS between TEXT and DATA instead of after DATA.
  TFcsBuilder& AnalysisBeforeData();
  // Writes HEADER offsets right-aligned, as many instruments do.
  TFcsBuilder& RightAligned();
  // Overrides one of the six HEADER offset fields (0 TEXT start ... 5 ANALYSIS end) with
  // exactly these 8 characters.
  TFcsBuilder& HeaderField(int field, std::string eightCharacters);
  // Adds $BEGINDATA/$ENDDATA (zero-padded to a fixed width) holding the real offsets.
  TFcsBuilder& DataKeywords();
  // A supplemental TEXT of exactly these bytes after DATA and ANALYSIS, named by
  // $BEGINSTEXT/$ENDSTEXT (zero-padded to a fixed width) after the other keywords.
  TFcsBuilder& SText(std::string bytes);

  // The dataset's bytes; nextData is written as $NEXTDATA (8 digits) when given.
  std::string Build(std::optional<int64_t> nextData = std::nullopt) const;

private:
  std::string magic_ = "FCS3.0";
  char delimiter_ = '/';
  std::vector<std::pair<std::string, std::string>> keys_;
  std::optional<std::string> rawText_;
  std::string data_;
  std::string analysis_;
  int64_t textStart_ = 58;
  bool analysisFirst_ = false;
  bool rightAligned_ = false;
  bool dataKeywords_ = false;
  std::optional<std::string> sText_;
  std::vector<std::pair<int, std::string>> fieldOverrides_;
};

// The datasets one after another, each but the last with $NEXTDATA pointing at the next.
std::string BuildChain(const std::vector<TFcsBuilder>& datasets);

// The keywords every parseable dataset needs, for count parameters of width bits:
// $DATATYPE, $MODE L, $BYTEORD 1,2,3,4, $PAR, $TOT and $PnB, $PnN (P1.. Pn), $PnR.
TFcsBuilder MinimalDataset(int parameterCount, int64_t events, char dataType = 'I', int bits = 16);

// A dataset that breaks no rule of FCS 3.0: every required keyword, DATA of exactly $TOT
// events of two 16-bit parameters, and DATA the last bytes of the file.
TFcsBuilder CleanDataset();

// A MinimalDataset whose $PnN are these short names and whose $PnS are these long names
// ("" leaves $PnS out; the $PnS follow the minimal keywords, in parameter order), with
// events rows of Pattern bytes as DATA. Callers may add keywords or replace the DATA.
TFcsBuilder NamedDataset(const std::vector<TPanelParameter>& names, int64_t events);

// Fields of the given widths (value, bits) written back to back, most significant bit first,
// as bit-packed DATA holds them.
std::string PackBits(const std::vector<std::pair<uint64_t, int>>& fields);
// Values of one width written back to back, as PackBits writes them.
std::string PackBits(const std::vector<uint32_t>& values, int width);

// A dataset of parameters P1, P2, ... with these $PnB and no $PnR, in list mode unless
// mode says otherwise; $BYTEORD ("" leaves it out) and $TOT (when given) as given. DATA is
// the caller's to add.
TFcsBuilder LayoutDataset(char dataType, const std::vector<std::string>& bits, std::optional<int64_t> events,
                          const std::string& byteOrder = "1,2,3,4", char mode = 'L');

// A folder of its own under the system's temporary folder, removed with everything in it.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Writes bytes to a file of that name (UTF-8) in the folder and returns its path (UTF-8).
  std::string Write(const std::string& name, const std::string& bytes) const;

private:
  std::filesystem::path path_;
};

// The bytes of the file at path (UTF-8).
std::string ReadFileBytes(const std::string& path);

// Writes a file of size bytes at path holding pieces (offset, bytes) and zero bytes
// elsewhere, which the file system may leave out as holes: a file of 100 MB that takes
// a few blocks. Returns the bytes the file system gave it. Throws when it cannot write.
int64_t WriteSparseFile(const std::string& path, const std::vector<std::pair<int64_t, std::string>>& pieces,
                        int64_t size);

// Collects the messages of the streams this thread creates while it lives, instead of
// printing them: the scope the batch code keeps each file's messages in.
using TNoticeCollector = TMessageScope;

// Where the real instrument files are ($TOLVINK_CORPUS_DIR, else the folder the build was
// configured with), and a file there. Tests that read them start with TOLVINK_NEEDS_CORPUS()
// (tests/support/corpus.h).
std::string CorpusDir();
std::string CorpusFile(const std::string& name);
// True when the dataset's keywords hold a $SPILLOVER or SPILL table whose count names more
// parameters than the dataset has: such a table is unreadable whatever it holds.
bool SpilloverLargerThanDataset(const TPreText& text);

// length bytes that differ from their neighbours, so a shifted, cut or mixed copy shows.
std::string Pattern(size_t length, int seed = 0);

// Bytes from integers, for DATA segments.
std::string Bytes(std::initializer_list<int> values);
// Each value as its four IEEE 754 single-precision bytes, least significant first.
std::string FloatBytes(const std::vector<float>& values);

}  // namespace testsupport
