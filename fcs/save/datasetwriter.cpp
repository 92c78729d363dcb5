// The layout and writing of one dataset (fcs/save/datasetwriter.h).
#include "fcs/save/datasetwriter.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "fcs/base/errors.h"
#include "fcs/model/dataset.h"
#include "fcs/model/header.h"
#include "fcs/model/startstop.h"
#include "fcs/model/text.h"
#include "fcs/os/file.h"
#include "fcs/save/fingerprint.h"
#include "numeric/common.h"

namespace {

constexpr int64_t kHeaderLength = THeader::kLength;
constexpr int64_t kLargestHeaderOffset = THeader::kLargestOffset;
// Readers of earlier versions (FCS 1.0, 2.0, ACS) know no $BEGINDATA and friends: for them
// the HEADER must hold every offset.
constexpr int32_t kFirstVersionWithKeywordOffsets = 3;
// New offset values can lengthen the TEXT, which can move the segments again; widths only
// grow, so a few rounds settle it. The cap turns a bug into an error instead of a hang.
constexpr int kMaxLayoutRounds = 64;
// Slack over twice the source size for the bytes one save copies.
constexpr int64_t kCopySlack = int64_t{1} << 20;

struct TKeywordPair {
  TSegmentReference Reference;
  std::string_view BeginKey;
  std::string_view EndKey;
  std::string_view Segment;
};

constexpr std::array<TKeywordPair, 3> kKeywordPairs = {{
    {kKeywordData, "$BEGINDATA", "$ENDDATA", "DATA"},
    {kKeywordAnalysis, "$BEGINANALYSIS", "$ENDANALYSIS", "ANALYSIS"},
    {kKeywordSText, "$BEGINSTEXT", "$ENDSTEXT", "supplemental TEXT"},
}};

constexpr std::string_view kNextDataKey = "$NEXTDATA";

// A value of the store, or nothing for a keyword that is missing or has no value slot.
std::optional<std::string> ValueOf(const TPreText& store, std::string_view key) {
  const int32_t position = store.KeyIndex(key);
  if (position < 0 || static_cast<size_t>(position) >= store.Values().size()) return std::nullopt;
  return store.Values()[static_cast<size_t>(position)];
}

// value written in the place of old: padded with leading zeros to the width of old's
// number, keeping the blanks around it (some instruments pad offsets with spaces) but
// giving up as many of them as a longer number needs. Never shorter than old, so the TEXT
// only grows from round to round and the rounds end.
std::string Reformat(std::string_view old, int64_t value) {
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  size_t lead = 0;
  while (lead < old.size() && isBlank(old[lead])) ++lead;
  size_t trail = 0;
  while (trail < old.size() - lead && isBlank(old[old.size() - 1 - trail])) ++trail;
  const size_t width = old.size() - lead - trail;
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  size_t extra = digits.size() - width;
  const size_t fromTrail = std::min(extra, trail);
  trail -= fromTrail;
  extra -= fromTrail;
  lead -= std::min(extra, lead);
  return std::string(old.substr(0, lead)) + digits + std::string(old.substr(old.size() - trail));
}

using TOverride = TTextWriter::TOverride;

}  // namespace

TPairReading ReadPair(const TPreText& store, std::string_view beginKey, std::string_view endKey) {
  const std::string beginText(Trim(ValueOf(store, beginKey).value_or("")));
  const std::string endText(Trim(ValueOf(store, endKey).value_or("")));
  if (beginText.empty() && endText.empty()) return {};
  if (beginText.empty() || endText.empty()) return {TPairState::Unreadable, {}};
  try {
    const TStartStop extent{StrToInt64(beginText), StrToInt64(endText)};
    if (extent.Start == 0 && extent.Stop == 0) return {};
    if (extent.Start > 0 && extent.Stop >= extent.Start - 1 && extent.Stop <= kLargestFileOffset) {
      return {TPairState::Valid, extent};
    }
  } catch (const EConvertError&) {
  }
  return {TPairState::Unreadable, {}};
}

TDataSetWriter::TDataSetWriter(const TDataSet& dataSet, const TFile& source, bool lastDataSet)
    : dataSet_(dataSet),
      source_(source),
      store_(*dataSet.Text),
      lastDataSet_(lastDataSet),
      oldTextStop_(dataSet.Header->Items[THeader::kText].Stop),
      // The size when the file was opened: a file that shrinks while it is saved makes the
      // copy fail instead of quietly cutting the DATA short.
      lastByte_(dataSet.FileSize - 1 - dataSet.Base) {
  layout_.TextStart = dataSet.Header->Items[THeader::kText].Start;
  if (layout_.TextStart < kHeaderLength) {
    throw EFCSError("Cannot save " + Where() + ": its TEXT segment starts at offset " + std::to_string(layout_.TextStart) +
                    ", inside its HEADER");
  }
  // A TEXT that ends before it starts, or lies past the end of the file, held no keywords;
  // writing one there would stretch the file over segments that were never in it, and a
  // reader would take the zero bytes in between for events.
  if (oldTextStop_ < layout_.TextStart || layout_.TextStart > lastByte_) {
    throw EFCSError("Cannot save " + Where() + ": its TEXT segment (" + std::to_string(layout_.TextStart) + "-" +
                    std::to_string(oldTextStop_) + ") is not in the file");
  }
  textWriter_.emplace(store_, Where());
  ReadReferences();
  MergeBlocks();
  Settle();
}

void TDataSetWriter::ReadReferences() {
  const THeader& header = *dataSet_.Header;
  for (const auto& [reference, item] : {std::pair{kHeaderData, THeader::kData}, std::pair{kHeaderAnalysis, THeader::kAnalysis}}) {
    const TStartStop& extent = header.Items[static_cast<size_t>(item)];
    if (extent.Start > 0) references_[reference] = TStartStop{extent.Start, extent.Stop};
  }
  for (const TKeywordPair& pair : kKeywordPairs) {
    const TPairReading reading = ReadPair(store_, pair.BeginKey, pair.EndKey);
    if (reading.State == TPairState::Valid) references_[pair.Reference] = reading.Extent;
    const bool headerNamesIt = (pair.Reference == kKeywordData && references_[kHeaderData]) ||
                               (pair.Reference == kKeywordAnalysis && references_[kHeaderAnalysis]);
    // Offset 0 in the HEADER: the offsets didn't fit its 8-character fields, so the
    // keywords are all there is. Writing on without them would lose the segment (for
    // DATA, the dataset's events).
    if (reading.State == TPairState::Unreadable && pair.Reference != kKeywordSText && !headerNamesIt) {
      throw EFCSError("Cannot save " + Where() + ": its " + std::string(pair.Segment) +
                      " segment cannot be found (HEADER offset 0, " + std::string(pair.BeginKey) + " \"" +
                      ValueOf(store_, pair.BeginKey).value_or("") + "\", " + std::string(pair.EndKey) + " \"" +
                      ValueOf(store_, pair.EndKey).value_or("") + "\")");
    }
  }
  // Some instruments point $BEGINSTEXT/$ENDSTEXT at the primary TEXT itself; they must
  // then name the new TEXT, not a copy of the old one.
  const std::optional<TStartStop>& sText = references_[kKeywordSText];
  sTextIsText_ = sText && sText->Start == layout_.TextStart && sText->Stop == oldTextStop_;
  ReadDecodedData();
}

// The reader decodes the events from the DATA start on, as many as $TOT says, whatever the
// HEADER gives as the DATA end (real files have an end of 0, or one that disagrees with
// $BEGINDATA); every byte it decodes is carried, so the events read the same after a save.
void TDataSetWriter::ReadDecodedData() { references_[kDecodedData] = dataSet_.DecodedDataExtent(); }

void TDataSetWriter::MergeBlocks() {
  struct TPresent {
    TStartStop Extent;
    TSegmentReference Reference;
  };
  std::vector<TPresent> present;
  for (size_t r = 0; r < kReferenceCount; ++r) {
    const auto reference = static_cast<TSegmentReference>(r);
    if (!references_[r] || (reference == kKeywordSText && sTextIsText_)) continue;
    // Only the bytes the source holds are carried: an end past the end of the file is
    // clamped to its last byte.
    const TStartStop extent{references_[r]->Start, std::min(references_[r]->Stop, lastByte_)};
    if (extent.Start <= extent.Stop) present.push_back({extent, reference});
  }
  // Bytes that no segment names (an extended HEADER before the TEXT, vendor blocks after
  // DATA, whatever lies between datasets) are the user's too: they are carried, moving with
  // the segments around them. Only the gap right after the TEXT is left out: it is the
  // TEXT's own padding, the room a longer TEXT grows into before anything has to move.
  const int64_t datasetStop =
      lastDataSet_ ? lastByte_ : std::min(lastByte_, dataSet_.OffsetToNextDataset() - 1);
  int64_t afterText = datasetStop + 1;
  for (const TPresent& segment : present) {
    if (segment.Extent.Start > oldTextStop_) afterText = std::min(afterText, segment.Extent.Start);
  }
  if (afterText > datasetStop) afterText = oldTextStop_ + 1;
  for (const TStartStop& unnamed : {TStartStop{kHeaderLength, std::min(layout_.TextStart - 1, lastByte_)},
                                 TStartStop{std::max(afterText, layout_.TextStart), datasetStop}}) {
    if (unnamed.Start <= unnamed.Stop) present.push_back({unnamed, kReferenceCount});
  }
  std::sort(present.begin(), present.end(),
            [](const TPresent& a, const TPresent& b) { return a.Extent.Start < b.Extent.Start; });
  for (const TPresent& segment : present) {
    if (layout_.Blocks.empty() || segment.Extent.Start > layout_.Blocks.back().SourceStop) {
      layout_.Blocks.push_back({segment.Extent.Start, segment.Extent.Stop, 0});
    } else {
      layout_.Blocks.back().SourceStop = std::max(layout_.Blocks.back().SourceStop, segment.Extent.Stop);
    }
  }
  // A reference moves with the block that holds its first byte, also one whose extent is
  // empty or ends before it starts (a HEADER DATA end of 0 when $TOT places the events).
  for (size_t r = 0; r < kReferenceCount; ++r) {
    if (!references_[r] || (r == kKeywordSText && sTextIsText_)) continue;
    const int64_t start = references_[r]->Start;
    for (size_t b = 0; b < layout_.Blocks.size(); ++b) {
      if (layout_.Blocks[b].SourceStart <= start && start <= layout_.Blocks[b].SourceStop) blockOf_[r] = b;
    }
  }
}

// Blocks keep their source order and the gaps between them. A block stays where it was
// unless something written before it reaches it; then it and all later blocks move by the
// same amount. A block that would touch the TEXT goes after it: the TEXT start is fixed.
void TDataSetWriter::Place(int64_t textStop) {
  int64_t cursor = kHeaderLength;
  int64_t shift = 0;
  bool pastText = false;
  for (TBlock& block : layout_.Blocks) {
    int64_t position = std::max(block.SourceStart + shift, cursor);
    if (!pastText && position + block.Length() - 1 >= layout_.TextStart) {
      pastText = true;
      cursor = std::max(cursor, textStop + 1);
      position = std::max(position, cursor);
    }
    block.OutputStart = position;
    shift = position - block.SourceStart;
    cursor = position + block.Length();
  }
}

TMapped TDataSetWriter::Map(TSegmentReference reference) const {
  const std::optional<TStartStop>& source = references_[reference];
  if (!source) return {};
  if (reference == kKeywordSText && sTextIsText_) return {{layout_.TextStart, layout_.TextStop}, layout_.TextStop - oldTextStop_};
  int64_t shift = 0;
  if (const std::optional<size_t>& block = blockOf_[reference]) {
    shift = layout_.Blocks[*block].Shift();
    // An end past the end of the file is kept as read, moved with the rest: readers size the
    // DATA from it when $TOT is missing, and tell byte-aligned from bit-packed values by it.
    return {{source->Start + shift, source->Stop > 0 ? source->Stop + shift : 0}, shift};
  }
  // Nothing of the segment is in the file (it starts past the end, or is empty): it moves
  // with the block before it and keeps its extent as read, so that saving again gives the
  // same offsets.
  for (const TBlock& block : layout_.Blocks) {
    if (block.SourceStart <= source->Start) shift = block.Shift();
  }
  int64_t start = source->Start + shift;
  if (start >= layout_.TextStart && start <= layout_.TextStop) {
    shift += layout_.TextStop + 1 - start;
    start = layout_.TextStop + 1;
  }
  return {{start, source->Stop > 0 ? source->Stop + shift : 0}, shift};
}

// Builds the TEXT, places the blocks behind it and brings the offset keywords into line,
// until the TEXT stops changing length.
void TDataSetWriter::Settle() {
  for (int round = 0; round < kMaxLayoutRounds; ++round) {
    LayOutBlocks();
    std::vector<TWanted> wanted = FillHeader();
    AddOffsetKeywords(wanted);
    if (!ApplyOverrides(wanted)) return;
  }
  throw EFCSError("Cannot save " + Where() + ": its offsets do not settle");
}

// The TEXT with the offset keywords of the last round, and the blocks placed behind it.
void TDataSetWriter::LayOutBlocks() {
  layout_.Text = textWriter_->Write(layout_.Overrides);
  layout_.TextStop = layout_.TextStart + static_cast<int64_t>(layout_.Text.size()) - 1;
  if (layout_.TextStop > kLargestHeaderOffset) {
    throw EFCSError("Cannot save " + Where() + ": its TEXT segment would end at offset " +
                    std::to_string(layout_.TextStop) + ", past the largest offset a HEADER holds (" +
                    std::to_string(kLargestHeaderOffset) + ")");
  }
  Place(layout_.TextStop);
  layout_.Length = layout_.TextStop + 1;
  for (const TBlock& block : layout_.Blocks) layout_.Length = std::max(layout_.Length, block.OutputStart + block.Length());
}

// The HEADER's DATA and ANALYSIS fields: what they named, moved, or what the keywords named
// when they said 0. An offset a field cannot hold leaves it 0 and wants the keywords
// written instead, where the version has them.
std::vector<TDataSetWriter::TWanted> TDataSetWriter::FillHeader() {
  std::vector<TWanted> wanted;
  std::array<TStartStop*, 2> described = {&layout_.Data, &layout_.Analysis};
  for (size_t s = 0; s < described.size(); ++s) {
    const TKeywordPair& pair = kKeywordPairs[s];
    const TSegmentReference headerReference = s == 0 ? kHeaderData : kHeaderAnalysis;
    const TStartStop& read = dataSet_.Header->Items[s == 0 ? THeader::kData : THeader::kAnalysis];
    if (read.Start < 0) {
      // A negative start names no byte, and readers look for nothing there; written as
      // read, it leaves them doing the same, where a 0 would send them to the keywords.
      *described[s] = read;
      continue;
    }
    *described[s] = (references_[headerReference] ? Map(headerReference) : Map(pair.Reference)).Extent;
    if (described[s]->Start > kLargestHeaderOffset || described[s]->Stop > kLargestHeaderOffset) {
      if (references_[headerReference] && dataSet_.Version < kFirstVersionWithKeywordOffsets) {
        throw EFCSError("Cannot save " + Where() + ": its " + std::string(pair.Segment) + " segment would end at offset " +
                        std::to_string(std::max(described[s]->Start, described[s]->Stop)) +
                        ", past the largest offset a HEADER holds (" + std::to_string(kLargestHeaderOffset) +
                        "), and readers of " + VersionText() + " files take the offsets from the HEADER alone");
      }
      if (!references_[pair.Reference]) {
        wanted.push_back({pair.BeginKey, described[s]->Start, true});
        wanted.push_back({pair.EndKey, described[s]->Stop, true});
      }
      *described[s] = {};
    }
  }
  return wanted;
}

// The keyword pairs the TEXT holds, at their segments' new places, and $NEXTDATA at the
// end of this dataset.
void TDataSetWriter::AddOffsetKeywords(std::vector<TWanted>& wanted) const {
  for (const TKeywordPair& pair : kKeywordPairs) {
    if (!references_[pair.Reference]) continue;
    const TMapped mapped = Map(pair.Reference);
    wanted.push_back({pair.BeginKey, mapped.Extent.Start, mapped.Shift != 0});
    wanted.push_back({pair.EndKey, mapped.Extent.Stop, mapped.Shift != 0});
  }
  if (!lastDataSet_) {
    wanted.push_back({kNextDataKey, layout_.Length, layout_.Length != dataSet_.OffsetToNextDataset()});
  }
}

// The new values into the overrides, each in its old value's width; true when any changed,
// which lengthens the TEXT and takes another round. A keyword once overridden stays so.
bool TDataSetWriter::ApplyOverrides(const std::vector<TWanted>& wanted) {
  std::vector<TOverride>& overrides = layout_.Overrides;
  bool changed = false;
  for (const TWanted& item : wanted) {
    auto existing = std::find_if(overrides.begin(), overrides.end(),
                                 [&](const TOverride& o) { return o.Key == item.Key; });
    if (existing == overrides.end() && !item.Changed) continue;
    const std::string old = existing != overrides.end() ? existing->Value : ValueOf(store_, item.Key).value_or("");
    std::string value = Reformat(old, item.Value);
    if (existing == overrides.end()) {
      overrides.push_back({std::string(item.Key), std::move(value)});
      changed = true;
    } else if (existing->Value != value) {
      existing->Value = std::move(value);
      changed = true;
    }
  }
  return changed;
}

std::string TDataSetWriter::Where() const { return "the dataset at offset " + std::to_string(dataSet_.Base); }

// The magic and version of the HEADER as the source has them, e.g. "FCS2.0".
std::string TDataSetWriter::VersionText() const {
  std::string version(6, '\0');
  version.resize(static_cast<size_t>(source_.ReadAt(dataSet_.Base, std::as_writable_bytes(std::span(version)))));
  return std::string(Trim(version));
}

std::string TDataSetWriter::BuildHeader() const {
  std::string copied(static_cast<size_t>(THeader::kCopiedLength), '\0');
  // The reader saw bytes past the end of the file as zero bytes; so does the copy.
  source_.ReadAt(dataSet_.Base, std::as_writable_bytes(std::span(copied)));
  THeader header;
  header.Add(layout_.TextStart, layout_.TextStop);
  header.Add(layout_.Data.Start, layout_.Data.Stop);
  header.Add(layout_.Analysis.Start, layout_.Analysis.Stop);
  return header.Format(copied);
}

// The observer never sees an overlay's bytes: overlays lie outside DATA and ANALYSIS, the
// only bytes a fingerprint covers.
void TDataSetWriter::CopyWithOverlays(TFile& dest, int64_t sourceOffset, int64_t offset, int64_t length,
                                      const TCopyObserver& observer, const std::vector<TSourceOverlay>* overlays) const {
  int64_t position = sourceOffset;
  const int64_t end = sourceOffset + length;
  if (overlays) {
    for (const TSourceOverlay& overlay : *overlays) {
      const int64_t overlayEnd = overlay.Offset + static_cast<int64_t>(overlay.Bytes.size());
      if (overlayEnd <= position || overlay.Offset >= end) continue;
      const int64_t from = std::max(overlay.Offset, position);
      const int64_t to = std::min(overlayEnd, end);
      if (from > position) dest.CopyFrom(source_, position, offset + (position - sourceOffset), from - position, observer);
      const auto bytes = std::as_bytes(std::span(overlay.Bytes))
                             .subspan(static_cast<size_t>(from - overlay.Offset), static_cast<size_t>(to - from));
      dest.WriteAt(offset + (from - sourceOffset), bytes);
      position = to;
    }
  }
  if (position < end) dest.CopyFrom(source_, position, offset + (position - sourceOffset), end - position, observer);
}

std::vector<TDataSetWriter::TPiece> TDataSetWriter::Pieces(const std::string& header, TSaveCursor& cursor) const {
  const int64_t sourceSize = lastByte_ + 1 + dataSet_.Base;
  for (const TBlock& block : layout_.Blocks) cursor.CopiedBytes += block.Length();
  if (cursor.CopiedBytes > 2 * sourceSize + kCopySlack) {
    throw EFCSError("Cannot save " + source_.Path() + ": its datasets share their segments (" +
                    std::to_string(cursor.CopiedBytes) + " bytes to copy from a file of " +
                    std::to_string(sourceSize) + " bytes)");
  }
  std::vector<TPiece> pieces = {{0, kHeaderLength, &header, 0},
                                {layout_.TextStart, static_cast<int64_t>(layout_.Text.size()), &layout_.Text, 0}};
  for (const TBlock& block : layout_.Blocks) pieces.push_back({block.OutputStart, block.Length(), nullptr, block.SourceStart});
  std::sort(pieces.begin(), pieces.end(), [](const TPiece& a, const TPiece& b) { return a.Start < b.Start; });
  int64_t end = 0;
  for (const TPiece& piece : pieces) {
    if (piece.Start < end) throw EFCSError("Cannot save " + Where() + ": its segments overlap in the new layout");
    end = piece.Start + piece.Length;
  }
  return pieces;
}

void TDataSetWriter::Check(TSaveCursor& cursor) {
  Pieces(BuildHeader(), cursor);
  cursor.Position += layout_.Length;
}

void TDataSetWriter::Write(TFile& dest, TSaveCursor& cursor) {
  const std::string header = BuildHeader();
  const std::vector<TPiece> pieces = Pieces(header, cursor);

  // The new file is written front to back from empty, so the bytes between pieces, which
  // nothing writes, read as zero bytes.
  const int64_t base = cursor.Position;
  std::optional<TExtentHasher> hasher;
  TCopyObserver observer;
  if (cursor.Fingerprints) {
    hasher.emplace(FingerprintExtents(dataSet_));
    observer = [&hasher](int64_t sourceOffset, std::span<const std::byte> bytes) { hasher->Add(sourceOffset, bytes); };
  }
  for (const TPiece& piece : pieces) {
    if (piece.Bytes) {
      dest.WriteAt(base + piece.Start, std::as_bytes(std::span(*piece.Bytes)));
    } else {
      CopyWithOverlays(dest, dataSet_.Base + piece.SourceStart, base + piece.Start, piece.Length, observer,
                       cursor.Overlays);
    }
  }
  if (hasher) {
    TDataFingerprint print = hasher->Finish();
    print.Layout = LayoutFingerprint(dataSet_);
    cursor.Fingerprints->push_back(std::move(print));
  }
  cursor.Position = base + layout_.Length;
}
