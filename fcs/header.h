// The segment extents of one dataset's HEADER: TEXT, DATA and ANALYSIS, in that order.
// Offsets are relative to the dataset's base, both ends inclusive.
#pragma once

#include <cstdint>
#include <vector>

struct TStartStop {
  int64_t Start = 0;
  int64_t Stop = 0;
};

class THeader {
public:
  static constexpr int32_t kText = 0;
  static constexpr int32_t kData = 1;
  static constexpr int32_t kAnalysis = 2;

  // The 58 bytes as read (TDataSet) and written (the writer): "FCS" or "ACS", a version
  // of 7 characters, then start and stop of TEXT, DATA and ANALYSIS in fields of 8.
  static constexpr int32_t kMagicLength = 3;
  static constexpr int32_t kVersionLength = 7;
  static constexpr int32_t kOffsetFieldLength = 8;
  static constexpr int64_t kLength = kMagicLength + kVersionLength + 6 * kOffsetFieldLength;
  // Magic, version and TEXT start field: what a save copies from the source as it is.
  static constexpr int64_t kCopiedLength = kMagicLength + kVersionLength + kOffsetFieldLength;
  // The largest offset a field holds. Past it the field gets 0 and the keywords carry the
  // offset, as FCS 3.x readers expect.
  static constexpr int64_t kLargestOffset = 99'999'999;

  std::vector<TStartStop> Items;

  void Add(int64_t start, int64_t stop) { Items.push_back({start, stop}); }
  int32_t Count() const { return static_cast<int32_t>(Items.size()); }

  // Stop - Start + 1 of entry i, 0 for an index out of range. An absent segment
  // (start and end 0) therefore has length 1.
  int64_t Len(int32_t i) const {
    if (i < 0 || i >= Count()) return 0;
    const TStartStop& item = Items[static_cast<size_t>(i)];
    return item.Stop - item.Start + 1;
  }
};
