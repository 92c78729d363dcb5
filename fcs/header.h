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
