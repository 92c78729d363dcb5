#include "fcs/dataset.h"

#include <limits>

#include "fcs/errors.h"
#include "fcs/reporter.h"
#include "fcs/spillover.h"
#include "numeric/common.h"

namespace {

// Inside a name the delimiter is written doubled and reads back; at either end it cannot
// be: a leading one is read together with the delimiter before the value, and a trailing
// one leaves three delimiters in a row, which strict readers reject.
void CheckNameIsWritable(int32_t parIndex, std::string_view name, char delimiter) {
  // A name with a line break, a tab or a NUL breaks every table of names a lab makes from
  // the files (and NUL ends the name for readers written in C).
  if (name.find_first_of(std::string_view("\0\t\r\n", 4)) != std::string_view::npos) {
    throw EFCSError("The name \"" + std::string(name) + "\" of parameter " + std::to_string(int64_t{parIndex} + 1) +
                    " holds a tab, a line break or a NUL byte, which a name may not hold");
  }
  if (name.empty() || (name.front() != delimiter && name.back() != delimiter)) return;
  throw EFCSError("The name \"" + std::string(name) + "\" of parameter " + std::to_string(int64_t{parIndex} + 1) + " " +
                  (name.front() == delimiter ? "begins" : "ends") + " with " + DelimiterText(delimiter) +
                  ", the delimiter of the file's TEXT, so it cannot be written unambiguously; the delimiter may "
                  "stand only inside a name");
}

}  // namespace

TDataSet::TDataSet(TFCStream& stream, int32_t eventSelection, bool loadData, TOnProgress2 onProgress)
    : Stream(&stream), OnProgress(std::move(onProgress)), eventSelection_(eventSelection) {
  Base = stream.Position;
  FileSize = stream.GetSize();
  const std::string header = stream.ReadStr(static_cast<int32_t>(THeader::kLength));
  if (!THeader::HasMagic(header)) {
    stream.MarkNotFcs();
    stream.Report("File " + stream.FileName + " does not look like FCS file!");
    return;
  }
  Version = THeader::ParseVersion(header);
  Header = std::make_unique<THeader>(THeader::Parse(header));
  Text = ParseSegment(THeader::kText, "TEXT");
  if (loadData) GetRawData();
  ReadSpillover();
}

TDataSet::~TDataSet() = default;

int64_t TDataSet::SegmentFileOffset(int32_t item) const {
  return Base + Header->Items[static_cast<size_t>(item)].Start;
}

std::unique_ptr<TText> TDataSet::ParseSegment(int32_t item, const std::string& segmentName) {
  Stream->SetPosition(SegmentFileOffset(item));
  const std::vector<std::byte> bytes = Stream->ReadSegment(Header->Len(item), segmentName);
  // DATA start 0: the HEADER names no DATA (its length would read as 1, the length of an
  // absent segment); the keywords say where DATA is, and so how long.
  std::optional<int64_t> dataLength;
  if (Header->Items[THeader::kData].Start != 0) dataLength = Header->Len(THeader::kData);
  return std::make_unique<TText>(bytes, dataLength, eventSelection_, *this,
                                 [this](const std::string& text) { Stream->Report(text); });
}

TReporter TDataSet::SpilloverReporter() {
  return [this](const std::string& text) {
    SpilloverUnreadable = true;
    Stream->Report(text);
  };
}

void TDataSet::ReportEventsCutShort() {
  EventsCutShort = true;
  Stream->Report("Bad FCS File");
}

void TDataSet::ReadSpillover() {
  const std::string cytometer = Text->GetValue("$CYT");
  if (StartsText("partec", cytometer)) {
    // These instruments keep their compensation table in the ANALYSIS segment, written
    // as a TEXT segment, and as a compensation (not spillover) matrix.
    const std::unique_ptr<TText> analysis = ParseSegment(THeader::kAnalysis, "ANALYSIS");
    Spillover = GetSpillover(*analysis, SpillPars, Text->ParCount(), SpilloverReporter());
    InvertCompensation(Spillover);
  } else {
    Spillover = GetSpillover(*Text, SpillPars, Text->ParCount(), SpilloverReporter());
  }
  RebuildSpillover();
}

void TDataSet::InvertCompensation(TMatrix& matrix) {
  if (!matrix.empty()) matrix = InverseOrEmpty(matrix);
}

void TDataSet::RebuildSpillover() {
  if (Spillover.empty()) {
    // No table, or a compensation table with no inverse: nothing refers to SpillPars.
    SpillPars.clear();
    Compensation.clear();
    return;
  }
  for (TVector& row : Spillover) row = NormalizeSum(row);
  Compensation = InverseOrEmpty(Spillover);
}

int64_t TDataSet::DataStart() const {
  if (!Header) throw EFCSError("BEGINDATA parameter is invalid");
  int64_t offset = Header->Items[THeader::kData].Start;
  if (offset == 0) {
    // DATA start 0: the offset did not fit the 8-character HEADER field, so it is in
    // $BEGINDATA.
    try {
      const std::string value = Text->GetValue("$BEGINDATA");
      if (value.empty()) throw EFCSError("BEGINDATA parameter is invalid");
      offset = StrToInt64(value);
    } catch (const std::runtime_error&) {
      throw EFCSError("BEGINDATA parameter is invalid");
    }
  }
  int64_t start = 0;
  // An offset past the largest file position names no byte of any file.
  if (__builtin_add_overflow(Base, offset, &start)) throw EFCSError("BEGINDATA parameter is invalid");
  return start;
}

void TDataSet::BeginData() { Stream->SetPosition(DataStart()); }

int64_t TDataSet::OffsetToNextDataset() const {
  if (!Text) return 0;
  return Int64OrZero(Text->GetValue("$NEXTDATA"));
}

int32_t TDataSet::ParCount() const { return Text ? Text->NPar : 0; }

int32_t TDataSet::GetEventCount() const { return Text ? Text->EventCount : 0; }

std::string TDataSet::GetParShortName(int32_t parIndex) const {
  return Text ? Text->ParShortName(parIndex) : std::string();
}

std::string TDataSet::GetParLongName(int32_t parIndex) const {
  return Text ? Text->ParLongName(parIndex) : std::string();
}

void TDataSet::SetParShortName(int32_t parIndex, std::string_view name) { SetParName(parIndex, "N", name); }

void TDataSet::SetParLongName(int32_t parIndex, std::string_view name) { SetParName(parIndex, "S", name); }

void TDataSet::SetParName(int32_t parIndex, std::string_view suffix, std::string_view name) {
  if (!Text) throw EFCSError("Cannot rename a parameter of a dataset that is not FCS");
  const std::string_view trimmed = Trim(name);
  const std::string key = ParKey(int64_t{parIndex} + 1, suffix);
  if (Text->KeyIndex(key) < 0) {
    // No keyword and no name: adding a blank one would only show as ' ' in other readers.
    if (trimmed.empty()) return;
  } else if (Trim(Text->GetValue(key)) == trimmed) {
    // The same name: the value stays byte for byte as read, blanks around it and all.
    return;
  }
  // $PnS is optional: a long name cleared is no $PnS at all, where a blank would show as ' '
  // in other readers. $PnN is required, and a TEXT cannot hold an empty value: a single
  // blank reads back as the empty name.
  if (trimmed.empty() && suffix == "S") {
    Text->RemoveAll(key);
    return;
  }
  CheckNameIsWritable(parIndex, trimmed, Text->Delimiter);
  Text->SetValue(key, trimmed.empty() ? std::string_view(" ") : trimmed);
}

float TDataSet::LogDecade(int32_t parIndex) const {
  if (!Text || parIndex < 0 || static_cast<size_t>(parIndex) >= Text->Pars.size()) return 0.0F;
  return static_cast<float>(Text->Pars[static_cast<size_t>(parIndex)].Decades);
}

bool TDataSet::LogScale(int32_t parIndex) const { return LogDecade(parIndex) > 0.0F; }
