// DATA segment decoding: the value-by-value reads (GetNextValue, GetNextIntValue,
// GetNextCell) and TEventReader (under GetRawData), which walks every selected event and
// hands the runs of events that the read buffer holds whole to TEventLayout.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fcs/byteswap.h"
#include "fcs/dataset.h"
#include "fcs/errors.h"
#include "fcs/eventlayout.h"
#include "fcs/eventreader.h"
#include "fcs/reporter.h"

namespace {

constexpr const char* kShortFileMessage = "File size is smaller then it is supposed to be";
constexpr int32_t kValueBytes = 8;

// Events decoded from the buffer in one go: bounds the offsets kept for them, and keeps the
// bytes of a run in the first-level cache while the layout passes over them once a value.
constexpr size_t kBlockEvents = 512;

// RawData up to this size is always given every event that $TOT asks for, as a file cut
// short expects (zero columns for the missing events). Beyond it RawData holds no more
// events than the bytes after the DATA start could hold, plus one.
constexpr int64_t kSmallRawDataBytes = int64_t{16} << 20;

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : 0;
  return sum;
}

int64_t SaturatingMultiply(int64_t a, int64_t b) {
  int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<int64_t>::max();
  return product;
}

int32_t NarrowRecord(int64_t bytes) {
  return static_cast<int32_t>(std::clamp<int64_t>(bytes, 0, std::numeric_limits<int32_t>::max()));
}

uint64_t LittleEndianValue(const std::array<std::byte, 8>& bytes) {
  uint64_t value = 0;
  for (size_t j = 0; j < bytes.size(); ++j) value |= uint64_t{std::to_integer<uint8_t>(bytes[j])} << (8 * j);
  return value;
}

// The first half of decoding one binary value: read it (whole bytes, or bits of the bit
// stream) and reorder its bytes by $BYTEORD into one number, first byte least significant.
uint64_t ReadOrderedValue(TFCStream& stream, const TText& text, const TPar& par, bool bitStream, bool integer) {
  const int32_t width = ValueWidth(par);
  std::array<std::byte, 8> read{};
  if (bitStream) {
    // The stream reads at most 32 bits at a time: a wider field is its high part, then its
    // last 32 bits.
    uint64_t bits = 0;
    if (par.Bits > 32) bits = uint64_t{stream.ReadUB(par.Bits - 32)} << 32;
    bits |= stream.ReadUB(std::min(par.Bits, 32));
    for (size_t i = 0; i < read.size(); ++i) read[i] = static_cast<std::byte>((bits >> (8 * i)) & 0xFF);
  } else if (stream.Read(std::span(read).first(static_cast<size_t>(width))) < width) {
    throw EFCSBadFile(kShortFileMessage);
  }
  std::array<std::byte, 8> ordered = read;
  if (par.Bytes == 2) {
    if (par.BigEndian) Swap(ordered[0], ordered[1]);
  } else if (integer && width == 3) {
    // No byte-order table places three bytes; big-endian files write them most
    // significant first.
    if (par.BigEndian) Swap(ordered[0], ordered[2]);
  } else if (integer && width > 4 && !ByteOrdPlacesWideIntegers(text)) {
    if (par.BigEndian) std::reverse(ordered.begin(), ordered.begin() + width);
  } else if (par.DataType == 'D' && text.DataType != 'D' && width == kValueBytes) {
    // A double among values of 4 bytes or fewer ($PnDATATYPE): the dataset's byte order
    // names 4 bytes; a double is all 8 in that order's direction.
    if (par.BigEndian) std::reverse(ordered.begin(), ordered.end());
  } else if (text.ByteOrdCount >= width && width > 1) {
    for (int32_t i = 0; i < width; ++i) {
      const int32_t position = text.ByteOrd[static_cast<size_t>(i)];
      // An order entry outside the 8-byte value places nothing; the byte stays put.
      if (position >= 1 && position <= kValueBytes) {
        ordered[static_cast<size_t>(position - 1)] = read[static_cast<size_t>(i)];
      }
    }
  }
  return LittleEndianValue(ordered);
}

uint64_t IntegerOf(uint64_t ordered, const TText& text, const TPar& par) {
  uint64_t value = ordered & IntegerWidthMask(ValueWidth(par));
  if (text.Mode == 'L') value &= ListModeMask(par.Range);
  return value;
}

// A text value: the field with bytes of code 0 to 32 trimmed from both ends must be a
// decimal integer with an optional sign, else it reads as 0. The field is scanned as it
// streams past, so a huge $PnB costs no memory.
class TTextNumber {
public:
  void Feed(std::span<const std::byte> bytes) {
    for (const std::byte b : bytes) Feed(std::to_integer<unsigned char>(b));
  }
  float Value() const {
    if (state_ != TState::Digits && state_ != TState::Trailing) return 0.0F;
    return static_cast<float>(negative_ ? -static_cast<int64_t>(magnitude_) : static_cast<int64_t>(magnitude_));
  }

private:
  enum class TState { Leading, Sign, Digits, Trailing, Invalid };

  void Feed(unsigned char c) {
    const bool blank = c <= 32;
    const bool digit = c >= '0' && c <= '9';
    switch (state_) {
      case TState::Leading:
        if (blank) return;
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          state_ = TState::Sign;
          return;
        }
        return Digit(c, digit);
      case TState::Sign: return Digit(c, digit);
      case TState::Digits:
        if (blank) {
          state_ = TState::Trailing;
          return;
        }
        return Digit(c, digit);
      case TState::Trailing:
        if (!blank) state_ = TState::Invalid;
        return;
      case TState::Invalid: return;
    }
  }

  void Digit(unsigned char c, bool digit) {
    // The magnitude stays within a 64-bit signed integer (one more when negative).
    const uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative_ ? 1 : 0);
    const uint64_t add = static_cast<uint64_t>(c - '0');
    if (!digit || magnitude_ > (limit - add) / 10) {
      state_ = TState::Invalid;
      return;
    }
    magnitude_ = magnitude_ * 10 + add;
    state_ = TState::Digits;
  }

  TState state_ = TState::Leading;
  bool negative_ = false;
  uint64_t magnitude_ = 0;
};

float ReadTextValue(TFCStream& stream, int32_t characters) {
  TTextNumber number;
  std::array<std::byte, 256> chunk{};
  int64_t remaining = characters;
  while (remaining > 0) {
    const auto wanted = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(chunk.size())));
    const int64_t got = stream.Read(std::span(chunk).first(wanted));
    // A field the file ends inside is a value that is not there, as for binary data.
    if (got < static_cast<int64_t>(wanted)) throw EFCSBadFile(kShortFileMessage);
    number.Feed(std::span(chunk).first(wanted));
    remaining -= got;
  }
  return number.Value();
}

// A delimited value that is not a number: the events after it cannot be told apart, so
// decoding stops there as at the end of the file, and the message says where.
class EUndecodableValue : public EFCSBadFile {
public:
  using EFCSBadFile::EFCSBadFile;
};

// Delimited text values, read one by one from the stream's position through its buffer.
// A value longer than kLongestValue characters is no number; only that many of it are
// kept, whatever the file holds.
class TDelimitedValues {
public:
  static constexpr size_t kLongestValue = 64;

  explicit TDelimitedValues(TFCStream& stream) : stream_(stream) {}

  // The next value, or nothing at the end of the file. Leaves the stream after its last
  // character.
  bool Next() {
    length_ = 0;
    tooLong_ = false;
    std::optional<unsigned char> c = Peek();
    while (c && Separator(*c)) c = Advance();
    start_ = stream_.Position;
    if (!c) return false;
    while (c && !Separator(*c)) {
      if (length_ < characters_.size()) {
        characters_[length_++] = static_cast<char>(*c);
      } else {
        tooLong_ = true;
      }
      c = Advance();
    }
    return true;
  }

  // The value Next found as a number: an optional sign, then a decimal number (digits with
  // an optional fraction and exponent). Nothing for anything else.
  std::optional<float> Number() const {
    if (tooLong_) return std::nullopt;
    std::string_view text(characters_.data(), length_);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    // from_chars also reads "inf" and "nan", which no instrument writes as a value.
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
      return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return static_cast<float>(value);
  }

  // The value as the message shows it: what was kept, bytes that are not printable as '?'.
  std::string Shown() const {
    std::string shown(characters_.data(), length_);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '?';
    }
    return tooLong_ ? shown + "..." : shown;
  }
  int64_t Start() const { return start_; }

private:
  static bool Separator(unsigned char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; }

  std::optional<unsigned char> Peek() {
    stream_.FillBuf();
    const int64_t at = stream_.Position - stream_.BufferedStart();
    const std::span<const std::byte> buffered = stream_.Buffered();
    if (at < 0 || at >= static_cast<int64_t>(buffered.size())) return std::nullopt;
    return std::to_integer<unsigned char>(buffered[static_cast<size_t>(at)]);
  }
  std::optional<unsigned char> Advance() {
    ++stream_.Position;
    return Peek();
  }

  TFCStream& stream_;
  std::array<char, kLongestValue> characters_{};
  size_t length_ = 0;
  bool tooLong_ = false;
  int64_t start_ = 0;
};

// The next delimited value of parameter parNumber (from 1) of event eventNumber (from 1,
// counted in the file; nothing when unknown). Throws EFCSBadFile("File size is smaller then
// it is supposed to be") at the end of the file, EUndecodableValue for a value that is not
// a number.
float ReadDelimitedValue(TFCStream& stream, std::optional<int64_t> eventNumber, int32_t parNumber) {
  stream.BitPos = 0;
  TDelimitedValues values(stream);
  if (!values.Next()) throw EFCSBadFile(kShortFileMessage);
  const std::optional<float> number = values.Number();
  if (!number) {
    const std::string event = eventNumber ? " of event " + std::to_string(*eventNumber) : "";
    throw EUndecodableValue("Cannot decode the events: the value of parameter " + std::to_string(parNumber) + event +
                            " at byte " + std::to_string(values.Start()) + " is \"" + values.Shown() +
                            "\", not a number");
  }
  return *number;
}

// Steps over count delimited values, or to the end of the file when it holds fewer.
void SkipDelimitedValues(TFCStream& stream, int64_t count) {
  TDelimitedValues values(stream);
  for (int64_t k = 0; k < count && values.Next(); ++k) {
  }
}

void ReportProgress(const TOnProgress2& onProgress, int64_t position, int64_t fileSize) {
  if (!onProgress) return;
  try {
    onProgress(static_cast<float>(static_cast<double>(position) / static_cast<double>(fileSize)));
  } catch (...) {
    // A failing progress display must not stop decoding.
  }
}

// Which events event selection keeps: after each decoded event, how many to step over.
class TSelection {
public:
  struct TSkip {
    int64_t Events = 0;
    bool SetsPosition = false;  // the position is set even when it does not move
  };

  TSelection(int32_t selection, int32_t totEvents) {
    if (selection > 0) {
      every_ = selection;
    } else if (selection < 0 && -int64_t{selection} < totEvents) {
      // Keep -selection events spread evenly over the segment's totEvents.
      kept_ = -int64_t{selection};
      total_ = totEvents;
    }
  }

  TSkip Next() {
    if (every_ > 0) return {every_, true};
    if (kept_ == 0) return {};
    accumulator_ += kept_;
    int64_t skipped = 0;
    if (accumulator_ < total_) {
      skipped = (total_ - accumulator_ + kept_ - 1) / kept_;
      accumulator_ += skipped * kept_;
    }
    accumulator_ -= total_;
    return {skipped, skipped > 0};
  }

private:
  int64_t every_ = 0;
  int64_t kept_ = 0;
  int64_t total_ = 0;
  int64_t accumulator_ = 0;
};

// Walks the selected events of one dataset from the stream's position into a matrix: runs
// of events that the read buffer holds whole are decoded by the layout straight from the
// buffer; any other event (one that straddles the buffer's end, text data) goes through
// GetNextCell. Both leave the stream, RecordBytes and the progress calls as GetNextCell
// alone would.
class TEventWalker {
public:
  TEventWalker(TDataSet& dataSet, const TEventLayout& layout, TSelection selection, size_t rowCount)
      : dataSet_(dataSet), stream_(*dataSet.Stream), layout_(layout), selection_(selection) {
    delimited_ = !dataSet.BadData && DelimitedText(*dataSet.Text);
    fromBuffer_ = layout.FromBuffer() && layout.RowCount() == rowCount;
    if (fromBuffer_) {
      offsets_.resize(kBlockEvents);
      ends_.resize(kBlockEvents);
    }
  }

  // Decodes the next count events into columns firstColumn on of every row of target,
  // writing each of their elements. When decoding throws, ColumnsDone says how many of them
  // were decoded, in every row.
  void Run(TSingleMatrix& target, size_t firstColumn, size_t count) {
    done_ = 0;
    while (done_ < count) {
      const size_t decoded = fromBuffer_ ? DecodeFromBuffer(target, firstColumn + done_, count - done_) : 0;
      if (decoded > 0) {
        done_ += decoded;
      } else {
        DecodeOne(target, firstColumn + done_);
        ++done_;
      }
    }
  }

  size_t ColumnsDone() const { return done_; }

private:
  void DecodeOne(TSingleMatrix& target, size_t column) {
    if (delimited_) return DecodeDelimited(target, column);
    const TSingleVector cell = dataSet_.GetNextCell();
    for (size_t row = 0; row < target.size(); ++row) target[row][column] = row < cell.size() ? cell[row] : 0.0F;
    const TSelection::TSkip skip = selection_.Next();
    if (skip.SetsPosition) {
      stream_.SetPosition(SaturatingAdd(stream_.Position, skip.Events * int64_t{dataSet_.RecordBytes}));
    }
  }

  // Delimited values have no fixed size: an event is its $PAR values, read in turn, and a
  // skip of event selection reads past the values it skips.
  void DecodeDelimited(TSingleMatrix& target, size_t column) {
    const TText& text = *dataSet_.Text;
    const int64_t start = stream_.Position;
    for (int32_t i = 0; i < text.NPar; ++i) {
      float value = ReadDelimitedValue(stream_, eventNumber_, i + 1);
      if (i == text.PrismPar) value = PrismValue(value);
      if (static_cast<size_t>(i) < target.size()) target[static_cast<size_t>(i)][column] = value;
    }
    for (size_t row = static_cast<size_t>(std::max(text.NPar, 0)); row < target.size(); ++row) target[row][column] = 0.0F;
    dataSet_.RecordBytes = NarrowRecord(stream_.Position - start);
    ReportProgress(dataSet_.OnProgress, stream_.Position, dataSet_.FileSize);
    const TSelection::TSkip skip = selection_.Next();
    SkipDelimitedValues(stream_, SaturatingMultiply(skip.Events, text.NPar));
    eventNumber_ = SaturatingAdd(eventNumber_, SaturatingAdd(skip.Events, 1));
  }

  size_t DecodeFromBuffer(TSingleMatrix& target, size_t column, size_t wanted) {
    stream_.FillBuf();
    const size_t count = layout_.Unit() == TEventLayout::TUnit::Byte ? PlanByteEvents(std::min(wanted, kBlockEvents))
                                                                     : PlanBitEvents(std::min(wanted, kBlockEvents));
    if (count == 0) return 0;
    layout_.Decode(stream_.Buffered().data(), std::span(offsets_).first(count), target, column);
    if (dataSet_.OnProgress) {
      for (size_t e = 0; e < count; ++e) ReportProgress(dataSet_.OnProgress, ends_[e], dataSet_.FileSize);
    }
    return count;
  }

  // Events of whole bytes that lie in the buffer, from the stream's position on; moves the
  // stream past them (and past the events that selection skips after each).
  size_t PlanByteEvents(size_t limit) {
    const int64_t bufferStart = stream_.BufferedStart();
    const int64_t bufferEnd = bufferStart + static_cast<int64_t>(stream_.Buffered().size());
    const int64_t size = layout_.EventSize();
    int64_t position = stream_.Position;
    size_t count = 0;
    while (count < limit && position >= bufferStart && position <= bufferEnd - size) {
      offsets_[count] = static_cast<uint32_t>(position - bufferStart);
      position += size;
      ends_[count++] = position;
      const TSelection::TSkip skip = selection_.Next();
      if (skip.SetsPosition) position = SaturatingAdd(position, skip.Events * size);
    }
    if (count > 0) {
      stream_.Position = position;
      stream_.BitPos = 0;
      dataSet_.RecordBytes = NarrowRecord(size);
    }
    return count;
  }

  // The same for a bit stream: events start at any bit, and a skip lands on a byte boundary.
  size_t PlanBitEvents(size_t limit) {
    const int64_t bufferStart = stream_.BufferedStart();
    const int64_t readableBits = (static_cast<int64_t>(stream_.Buffered().size()) - TEventLayout::kBitReadAhead) * 8;
    const int64_t size = layout_.EventSize();
    int64_t position = stream_.Position;
    int32_t bitPos = stream_.BitPos;
    int64_t recordBytes = 0;
    size_t count = 0;
    while (count < limit && position >= bufferStart && bitPos >= 0 && bitPos < 8) {
      const int64_t startBit = (position - bufferStart) * 8 + bitPos;
      const int64_t endBit = startBit + size;
      if (endBit > readableBits) break;
      offsets_[count] = static_cast<uint32_t>(startBit);
      const int64_t end = bufferStart + endBit / 8;
      recordBytes = end - position;
      position = end;
      bitPos = static_cast<int32_t>(endBit % 8);
      ends_[count++] = position;
      const TSelection::TSkip skip = selection_.Next();
      if (skip.SetsPosition) {
        position = SaturatingAdd(position, skip.Events * recordBytes);
        bitPos = 0;
      }
    }
    if (count > 0) {
      stream_.Position = position;
      stream_.BitPos = bitPos;
      dataSet_.RecordBytes = NarrowRecord(recordBytes);
    }
    return count;
  }

  TDataSet& dataSet_;
  TFCStream& stream_;
  const TEventLayout& layout_;
  TSelection selection_;
  bool fromBuffer_ = false;
  bool delimited_ = false;
  int64_t eventNumber_ = 1;  // in the file, of the next event decoded
  size_t done_ = 0;
  std::vector<uint32_t> offsets_;
  std::vector<int64_t> ends_;
};

// The columns RawData gets: every event asked for, unless the file could not possibly hold
// them and that many would make RawData large (a damaged or hostile $TOT).
size_t ColumnsToHold(int64_t wanted, size_t rows, int64_t bytesAfterStart, int64_t minimumEventBits) {
  if (wanted <= 0) return 0;
  if (minimumEventBits <= 0) return static_cast<size_t>(wanted);
  const int64_t bits = std::min(bytesAfterStart, std::numeric_limits<int64_t>::max() / 8) * 8;
  const int64_t bound = bits / minimumEventBits + 1;
  if (wanted <= bound) return static_cast<size_t>(wanted);
  const int64_t rowBytes = static_cast<int64_t>(std::max<size_t>(rows, 1)) * int64_t{sizeof(float)};
  if (wanted <= kSmallRawDataBytes / rowBytes) return static_cast<size_t>(wanted);
  return static_cast<size_t>(bound);
}

}  // namespace

struct TEventReader::TState {
  TState(TDataSet& dataSet, const TText& text, const TDataFlags& flags, int32_t eventSelection, size_t rowCount)
      : Layout(text, flags), Walker(dataSet, Layout, TSelection(eventSelection, text.TotEvents), rowCount) {}
  TEventLayout Layout;
  TEventWalker Walker;
};

size_t TEventReader::DefaultBlockEvents(size_t rowCount) {
  const auto rowBytes = static_cast<int64_t>(std::max<size_t>(rowCount, 1) * sizeof(float));
  return static_cast<size_t>(std::max<int64_t>(kDefaultBlockBytes / rowBytes, 1));
}

TEventReader::TEventReader(TDataSet& dataSet, size_t blockEvents) : dataSet_(dataSet) {
  if (!dataSet.Text || !dataSet.Header) throw EFCSError("Cannot decode the events of a dataset that is not FCS");
  const TText& text = *dataSet.Text;
  TFCStream& stream = *dataSet.Stream;
  // A closed file fails here, before anything is decoded.
  const int64_t fileSize = stream.GetSize();
  const int64_t dataStart = dataSet.DataStart();
  rowCount_ = static_cast<size_t>(std::max(text.CellParCount, 0));
  state_ = std::make_unique<TState>(dataSet, text, dataSet, dataSet.EventSelection(), rowCount_);
  wanted_ = std::max(text.EventCount, 0);
  const int64_t bytesAfterStart = dataStart >= 0 && dataStart < fileSize ? fileSize - dataStart : 0;
  columns_ = ColumnsToHold(wanted_, rowCount_, bytesAfterStart, state_->Layout.MinimumEventBits());
  blockEvents_ = blockEvents > 0 ? blockEvents : DefaultBlockEvents(rowCount_);
  streamBufferSize_ = stream.BufferSize();
  const int64_t readBytes = std::min(kReadBytes, bytesAfterStart);
  if (readBytes > streamBufferSize_) stream.ResizeBuffer(readBytes);
  stream.SetPosition(dataStart);
  FinishIfDone();
}

TEventReader::~TEventReader() {
  try {
    dataSet_.Stream->ResizeBuffer(streamBufferSize_);
  } catch (...) {
    // Only the larger buffer stays: the stream reads as it did, in larger pieces.
  }
}

size_t TEventReader::ReadBlock() {
  const size_t count = std::min(blockEvents_, columns_ - done_);
  if (block_.size() != rowCount_) block_ = TSingleMatrix(rowCount_);
  // Only the last block is shorter; no row grows beyond its first size.
  for (TRawDataRow& row : block_) row.resize(count);
  ReadInto(block_, 0, count);
  return count;
}

void TEventReader::ReadInto(TSingleMatrix& target, size_t firstColumn, size_t count) {
  count = std::min(count, columns_ - done_);
  if (cutShort_) {
    CutAt(target, firstColumn, firstColumn + count);
  } else {
    try {
      state_->Walker.Run(target, firstColumn, count);
    } catch (const std::exception& error) {
      CutAt(target, firstColumn + state_->Walker.ColumnsDone(), firstColumn + count);
      // The end of the file needs no words of its own; a value that is not one does.
      if (dynamic_cast<const EUndecodableValue*>(&error) != nullptr) dataSet_.Stream->Report(error.what());
      dataSet_.ReportEventsCutShort();
      cutShort_ = true;
    }
  }
  done_ += count;
  FinishIfDone();
}

// Events after a cut are not read: their columns hold 0, as RawData's do.
void TEventReader::CutAt(TSingleMatrix& target, size_t column, size_t lastColumn) {
  for (TRawDataRow& row : target) {
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(column), row.begin() + static_cast<std::ptrdiff_t>(lastColumn),
              0.0F);
  }
}

void TEventReader::FinishIfDone() {
  if (done_ < columns_ || cutShort_ || static_cast<int64_t>(columns_) >= wanted_) return;
  // The file could not hold what $TOT asks for: the events it lacks are not given at all.
  dataSet_.ReportEventsCutShort();
  cutShort_ = true;
}

TMatrix TDataSet::GetRawData() {
  TEventReader reader(*this);
  const size_t columns = reader.EventCount();
  // Row by row, so that no temporary row is ever held beside RawData. The elements stay
  // unset until decoded: the reader writes each one.
  RawData = TSingleMatrix(reader.RowCount());
  try {
    for (TRawDataRow& row : RawData) row.resize(columns);
  } catch (...) {
    RawData.clear();
    throw;
  }
  reader.ReadInto(RawData, 0, columns);
  return {};
}

int64_t TDataSet::EventBytes() const {
  if (!Text || !Header || BadData) return 0;
  const TEventLayout layout(*Text, *this);
  const char dataType = Text->DataType;
  int64_t eventSize = layout.EventSize();
  if (dataType != 'I' && dataType != 'F' && dataType != 'D') {
    // Text values: each reads $PnB characters.
    eventSize = 0;
    for (const TPar& par : Text->Pars) eventSize = SaturatingAdd(eventSize, std::max<int64_t>(par.Bits, 0));
  }
  int64_t total = 0;
  if (__builtin_mul_overflow(eventSize, int64_t{std::max(Text->EventCount, 0)}, &total)) {
    return std::numeric_limits<int64_t>::max();
  }
  // A bit stream counts bits; its last event may end inside a byte.
  return layout.Unit() == TEventLayout::TUnit::Bit ? total / 8 + (total % 8 != 0 ? 1 : 0) : total;
}

std::optional<TStartStop> TDataSet::DecodedDataExtent() const {
  const int64_t length = EventBytes();
  if (length <= 0) return std::nullopt;
  int64_t start = 0;
  try {
    start = DataStart() - Base;
  } catch (const EFCSError&) {
    return std::nullopt;  // no DATA start: the reader decodes nothing either
  }
  if (start <= 0) return std::nullopt;
  return TStartStop{start, length > kLargestFileOffset - start ? kLargestFileOffset : start + length - 1};
}

namespace {

const TPar& ParameterAt(const std::unique_ptr<TText>& text, int32_t parIndex) {
  if (!text) throw EFCSError("Cannot decode the events of a dataset that is not FCS");
  if (parIndex < 0 || static_cast<size_t>(parIndex) >= text->Pars.size()) {
    throw EFCSError("Parameter index " + std::to_string(parIndex) + " is out of range: the dataset has " +
                    std::to_string(text->Pars.size()) + " parameters");
  }
  return text->Pars[static_cast<size_t>(parIndex)];
}

// The next integer value of the parameter, as wide as its width allows: GetNextIntValue
// gives its low 32 bits.
uint64_t NextInteger(TDataSet& dataSet, int32_t parIndex) {
  const TPar& par = ParameterAt(dataSet.Text, parIndex);
  if (dataSet.BadData) return 0;
  const TText& text = *dataSet.Text;
  uint64_t result = IntegerOf(ReadOrderedValue(*dataSet.Stream, text, par, dataSet.BitPacked, true), text, par);
  if (parIndex == text.PrismPar) result &= 63U;
  return result;
}

}  // namespace

TSingleVector TDataSet::GetNextCell() {
  if (!Text) throw EFCSError("Cannot decode the events of a dataset that is not FCS");
  const TText& text = *Text;
  const int64_t start = Stream->Position;
  TSingleVector cell;
  if (text.DataType == 'I') {
    // Parameters of a floating-point type of their own ($PnDATATYPE) keep the bits of the
    // value read, so one vector holds the event.
    std::vector<uint64_t> raw(static_cast<size_t>(text.NPar));
    const auto integer = [&](int32_t i) {
      return static_cast<size_t>(i) >= text.Pars.size() || text.Pars[static_cast<size_t>(i)].DataType == 'I';
    };
    for (int32_t i = 0; i < text.NPar; ++i) {
      raw[static_cast<size_t>(i)] = integer(i) ? NextInteger(*this, i) : std::bit_cast<uint32_t>(GetNextValue(i));
    }
    cell.reserve(static_cast<size_t>(std::max(text.CellParCount, 0)));
    for (int32_t number = 1; number <= text.NPar; ++number) {
      if (number == text.EventCountPar || number == text.MSWPar) continue;
      const uint64_t value = raw[static_cast<size_t>(number - 1)];
      float decoded =
          integer(number - 1) ? static_cast<float>(value) : std::bit_cast<float>(static_cast<uint32_t>(value));
      if (number == text.LSWPar && integer(number - 1)) {
        const bool hasHigh = text.MSWPar >= 1 && text.MSWPar <= text.NPar;
        const uint64_t high = hasHigh ? raw[static_cast<size_t>(text.MSWPar - 1)] : 0;
        const int32_t shift = text.TimeBits;
        decoded = static_cast<float>(((shift >= 0 && shift < 64) ? high << shift : 0) | value);
      }
      if ((number == text.LSWPar || number == text.TimePar) && text.TimeStep != 0.0) {
        decoded = static_cast<float>(static_cast<double>(decoded) * text.TimeStep);
      }
      cell.push_back(decoded);
    }
  } else {
    cell.resize(static_cast<size_t>(text.NPar));
    for (int32_t i = 0; i < text.NPar; ++i) cell[static_cast<size_t>(i)] = GetNextValue(i);
  }
  RecordBytes = NarrowRecord(Stream->Position - start);
  ReportProgress(OnProgress, Stream->Position, FileSize);
  return cell;
}


float TDataSet::GetNextValue(int32_t parIndex) {
  const TPar& par = ParameterAt(Text, parIndex);
  if (BadData) return 0.0F;
  const TText& text = *Text;
  float result = 0.0F;
  switch (par.DataType) {
    case 'I':
      result = static_cast<float>(IntegerOf(ReadOrderedValue(*Stream, text, par, BitPacked, true), text, par));
      break;
    case 'F':
      result = std::bit_cast<float>(static_cast<uint32_t>(ReadOrderedValue(*Stream, text, par, false, false)));
      break;
    case 'D':
      result = static_cast<float>(std::bit_cast<double>(ReadOrderedValue(*Stream, text, par, false, false)));
      break;
    default:
      result = DelimitedText(text) ? ReadDelimitedValue(*Stream, std::nullopt, parIndex + 1)
                                   : ReadTextValue(*Stream, par.Bits);
  }
  if (parIndex == text.PrismPar) result = PrismValue(result);
  return result;
}

uint32_t TDataSet::GetNextIntValue(int32_t parIndex) { return static_cast<uint32_t>(NextInteger(*this, parIndex)); }
