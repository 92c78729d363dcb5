#include "batch/deid/fileplaces.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <span>

#include "batch/panel/reading.h"
#include "fcs/base/errors.h"
#include "fcs/model/dataset.h"
#include "fcs/model/fcstream.h"
#include "fcs/model/header.h"
#include "fcs/os/file.h"
#include "fcs/save/datasetwriter.h"
#include "fcs/save/fingerprint.h"

namespace {

// A supplemental TEXT is read whole to be parsed; real ones hold a few hundred KiB at most,
// and a damaged $ENDSTEXT must not make a scan of many files hold gigabytes.
constexpr int64_t kLargestSText = int64_t{64} << 20;
constexpr int64_t kPieceBytes = int64_t{1} << 20;

std::string RangeText(const TStartStop& range) { return std::to_string(range.Start) + "-" + std::to_string(range.Stop); }

// An extent counted from base, as file offsets and cut to the bytes the file holds;
// nothing when none of it is in the file.
std::optional<TStartStop> InFile(int64_t base, const TStartStop& extent, int64_t fileSize) {
  if (extent.Start < 0 || extent.Stop < extent.Start || extent.Start > kLargestFileOffset) return std::nullopt;
  const TStartStop absolute{base + extent.Start, std::min(base + std::min(extent.Stop, kLargestFileOffset), fileSize - 1)};
  if (absolute.Start > absolute.Stop) return std::nullopt;
  return absolute;
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// One item of a supplemental TEXT: its text with escaped delimiters made single, and its
// stored bytes, counted from the segment's first byte.
struct TSTextItem {
  std::string Text;
  int64_t Offset = 0;
  int64_t Length = 0;
  bool Closed = true;  // ended by a delimiter, not by the segment's end
};

// The items of a supplemental TEXT, read as the standard writes a TEXT: the delimiter first,
// then items each ended by the delimiter, a doubled delimiter an escaped one inside an item.
// TText (fcs/model/text.h) reads a primary TEXT more leniently (doubled delimiters as empty
// values where that reads better) and keeps no offsets; here every value must be located to
// be cleaned in place, so the one reading that locates every byte is taken.
std::vector<TSTextItem> SplitSTextItems(std::string_view bytes) {
  const char delimiter = bytes[0];
  std::vector<TSTextItem> items;
  TSTextItem item;
  item.Offset = 1;
  size_t p = 1;
  while (p < bytes.size()) {
    if (bytes[p] != delimiter) {
      item.Text += bytes[p++];
    } else if (p + 1 < bytes.size() && bytes[p + 1] == delimiter) {
      item.Text += delimiter;
      p += 2;
    } else {
      item.Length = static_cast<int64_t>(p) - item.Offset;
      items.push_back(std::move(item));
      item = TSTextItem{};
      item.Offset = static_cast<int64_t>(++p);
    }
  }
  if (item.Offset < static_cast<int64_t>(bytes.size())) {
    item.Length = static_cast<int64_t>(bytes.size()) - item.Offset;
    item.Closed = false;
    items.push_back(std::move(item));
  }
  return items;
}

// Why key cannot be a keyword of a supplemental TEXT; "" when it can. Binary bytes pointed
// at as a supplemental TEXT (a ZIP archive, say) would otherwise split into "keywords" of
// control bytes, and what they hide would pass unseen.
std::string WhyNoKeyword(std::string_view key, char delimiter) {
  if (key.find(delimiter) != std::string_view::npos) return "a keyword that holds the delimiter";
  for (const char c : key) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127) return "a keyword that holds the control byte " + std::to_string(code);
  }
  return "";
}

// The keywords of a supplemental TEXT of bytes that lie at fileOffset. where names the
// segment for the messages of the EFCSError thrown when it does not read as keywords.
std::vector<TSTextKeyword> ParseSText(std::string_view bytes, int64_t fileOffset, char delimiter,
                                      const std::string& where) {
  std::vector<TSTextKeyword> keywords;
  if (bytes.empty()) return keywords;
  const auto fail = [&](const std::string& why, int64_t offset) {
    throw EFCSError(where + " does not read as keywords: " + why + " at byte " + std::to_string(fileOffset + offset));
  };
  if (bytes[0] != delimiter) fail("it does not begin with the delimiter " + DelimiterText(delimiter), 0);
  std::vector<TSTextItem> items = SplitSTextItems(bytes);
  // Blanks after the last delimiter pad the segment, as instruments pad a TEXT.
  if (items.size() % 2 == 1 && !items.back().Closed &&
      std::all_of(items.back().Text.begin(), items.back().Text.end(), IsBlank)) {
    items.pop_back();
  }
  if (items.size() % 2 == 1) fail("a keyword has no value", items.back().Offset);
  keywords.reserve(items.size() / 2);
  for (size_t k = 0; k < items.size(); k += 2) {
    if (const std::string why = WhyNoKeyword(items[k].Text, delimiter); !why.empty()) fail(why, items[k].Offset);
    TSTextKeyword keyword;
    keyword.Keyword = std::move(items[k].Text);
    keyword.Value = std::move(items[k + 1].Text);
    keyword.ValueOffset = fileOffset + items[k + 1].Offset;
    keyword.ValueLength = items[k + 1].Length;
    keyword.KeywordOffset = fileOffset + items[k].Offset;
    keywords.push_back(std::move(keyword));
  }
  return keywords;
}

// Fills bytes from offset, all of them: the caller has checked that the file holds them (a
// file cut short meanwhile is an error, not a short segment).
void ReadExactly(const TFile& file, int64_t offset, std::span<char> bytes, const std::string& what) {
  const auto length = static_cast<int64_t>(bytes.size());
  int64_t done = 0;
  while (done < length) {
    const int64_t got = file.ReadAt(offset + done, std::as_writable_bytes(bytes.subspan(static_cast<size_t>(done))));
    if (got <= 0) {
      throw EFCSError("Cannot read " + file.Path() + ": it ends at byte " + std::to_string(offset + done) +
                      ", inside " + what + " (bytes " + std::to_string(offset) + "-" +
                      std::to_string(offset + length - 1) + ")");
    }
    done += got;
  }
}

// Every byte range of the chain that a segment holds, as file offsets.
class TCovered {
public:
  void Add(const std::optional<TStartStop>& range) {
    if (range) ranges_.push_back(*range);
  }
  // The bytes of a file of size bytes that no range holds, in file order.
  std::vector<TByteRange> Gaps(int64_t size) {
    std::sort(ranges_.begin(), ranges_.end(), [](const TStartStop& a, const TStartStop& b) { return a.Start < b.Start; });
    std::vector<TByteRange> gaps;
    int64_t next = 0;  // the first byte not yet held
    for (const TStartStop& range : ranges_) {
      if (range.Start > next) gaps.push_back({next, range.Start - next, "bytes between segments"});
      next = std::max(next, range.Stop + 1);
    }
    if (next < size) gaps.push_back({next, size - next, "bytes after the last segment"});
    return gaps;
  }

private:
  std::vector<TStartStop> ranges_;
};

class TPlacesReader {
public:
  TPlacesReader(const TFCStream& stream, TFilePlaces& places) : stream_(stream), places_(places) {}

  void Read() {
    for (size_t k = 0; k < stream_.DataSets.size(); ++k) {
      const TDataSet& dataSet = *stream_.DataSets[k];
      if (!dataSet.Header || !dataSet.Text) continue;
      places_.DataSets.push_back(ReadDataSet(dataSet, static_cast<int32_t>(k)));
    }
    places_.Unnamed = covered_.Gaps(places_.Size);
    for (const TDataSetPlaces& dataSet : places_.DataSets) {
      if (dataSet.Analysis.Length > 0) places_.Unnamed.push_back(dataSet.Analysis);
    }
    std::stable_sort(places_.Unnamed.begin(), places_.Unnamed.end(),
                     [](const TByteRange& a, const TByteRange& b) { return a.Offset < b.Offset; });
  }

private:
  TDataSetPlaces ReadDataSet(const TDataSet& dataSet, int32_t index) {
    TDataSetPlaces result;
    result.Index = index;
    result.Keys = dataSet.Text->Keys();
    result.Values = dataSet.Text->Values();
    result.Delimiter = dataSet.Text->Delimiter;
    const int64_t base = dataSet.Base;
    const int64_t size = places_.Size;
    const THeader& header = *dataSet.Header;
    covered_.Add(InFile(base, {0, THeader::kLength - 1}, size));
    covered_.Add(InFile(base, header.Items[THeader::kText], size));
    // DATA bytes are events, never text; where the decoder and the two names disagree, all
    // three are DATA.
    if (const std::optional<TStartStop> decoded = dataSet.DecodedDataExtent()) covered_.Add(InFile(base, *decoded, size));
    if (header.Items[THeader::kData].Start > 0) covered_.Add(InFile(base, header.Items[THeader::kData], size));
    if (const TPairReading named = ReadPair(*dataSet.Text, "$BEGINDATA", "$ENDDATA"); named.State == TPairState::Valid) {
      covered_.Add(InFile(base, named.Extent, size));
    }
    if (const std::optional<TStartStop> analysis = FingerprintExtents(dataSet).Analysis) {
      covered_.Add(analysis);
      result.Analysis = {analysis->Start, analysis->Stop - analysis->Start + 1,
                         "ANALYSIS of dataset " + std::to_string(index)};
    }
    ReadSText(dataSet, result);
    return result;
  }

  // A pair that does not read names no bytes: they are left to the gaps, searched as bytes.
  void ReadSText(const TDataSet& dataSet, TDataSetPlaces& result) {
    const TPairReading named = ReadPair(*dataSet.Text, "$BEGINSTEXT", "$ENDSTEXT");
    if (named.State != TPairState::Valid) return;
    const int64_t base = dataSet.Base;
    const TStartStop sText{base + named.Extent.Start, base + named.Extent.Stop};
    const TStartStop& textItem = dataSet.Header->Items[THeader::kText];
    const TStartStop text{base + textItem.Start, base + textItem.Stop};
    result.STextOffset = sText.Start;
    result.STextLength = sText.Stop - sText.Start + 1;
    if (result.STextLength == 0) return;
    const std::string where = "Cannot read " + places_.Path + ": the supplemental TEXT of dataset " +
                              std::to_string(result.Index) + " (bytes " + RangeText(sText) + ")";
    if (sText.Start >= text.Start && sText.Stop <= text.Stop) {
      result.STextInsidePrimary = true;
      return;
    }
    if (sText.Start <= text.Stop && sText.Stop >= text.Start) {
      throw EFCSError(where + " overlaps the TEXT (bytes " + RangeText(text) +
                      ") without lying inside it: neither can be cleaned without the other");
    }
    if (sText.Stop >= places_.Size) {
      throw EFCSError(where + " reaches past the end of the file (" + std::to_string(places_.Size) + " bytes)");
    }
    if (result.STextLength > kLargestSText) {
      throw EFCSError(where + " holds " + std::to_string(result.STextLength) + " bytes, more than the " +
                      std::to_string(kLargestSText) + " a supplemental TEXT is read with");
    }
    covered_.Add(sText);
    std::string bytes(static_cast<size_t>(result.STextLength), '\0');
    ReadExactly(stream_.OpenFile(), sText.Start, bytes, "the supplemental TEXT");
    result.SText = ParseSText(bytes, sText.Start, result.Delimiter, where);
  }

  const TFCStream& stream_;
  TFilePlaces& places_;
  TCovered covered_;
};

}  // namespace

TFilePlaces ReadFilePlaces(const std::string& path, TSystem& system) {
  TFilePlaces places;
  places.Path = path;
  // The library's notices about the file (an unreadable spillover table) say nothing about
  // where its text is; kept here, they reach no terminal.
  const TMessageScope messages;
  try {
    const TFCStream stream(path, 0, false, {}, messages.Reporter(), system);
    if (stream.Failed) throw EFCSError(OpenFailureText(!stream.FileName.empty(), path, messages.Messages()));
    places.Size = stream.GetSize();
    TPlacesReader(stream, places).Read();
  } catch (const EFCSError&) {
    throw;
  } catch (const EConvertError&) {
    // Its text quotes the value that is no number, and no message of a scan may hold a value.
    throw EFCSError("Cannot read " + path + ": a keyword of its TEXT that must hold a number holds none");
  } catch (const std::runtime_error& error) {
    throw EFCSError("Cannot read " + path + ": " + error.what());
  }
  return places;
}

void ForEachRangePiece(const std::string& path, const TByteRange& range, size_t overlap,
                       const std::function<void(int64_t offset, std::string_view bytes)>& sink, TSystem& system) {
  if (range.Length <= 0) return;
  if (range.Offset < 0 || range.Offset > kLargestFileOffset || range.Length > kLargestFileOffset - range.Offset ||
      static_cast<int64_t>(overlap) >= kPieceBytes) {
    throw EFCSError("Cannot read " + path + ": bytes from " + std::to_string(range.Offset) + " in pieces of " +
                    std::to_string(kPieceBytes) + " overlapping by " + std::to_string(overlap));
  }
  const std::unique_ptr<TFile> file = TFile::OpenRead(path, system);
  if (!file) throw EFCSError("Cannot open " + path);
  const int64_t end = range.Offset + range.Length;
  const auto step = kPieceBytes - static_cast<int64_t>(overlap);
  std::string buffer(static_cast<size_t>(std::min(kPieceBytes, range.Length)), '\0');
  for (int64_t offset = range.Offset;; offset += step) {
    const auto length = static_cast<size_t>(std::min(kPieceBytes, end - offset));
    const std::span<char> piece = std::span(buffer).first(length);
    ReadExactly(*file, offset, piece, range.What);
    sink(offset, std::string_view(piece.data(), piece.size()));
    if (offset + static_cast<int64_t>(length) >= end) break;
  }
}
