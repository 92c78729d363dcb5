#include "tests/support/streamcheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <stdexcept>

#include "fcs/fcs.h"
#include "tests/support/fcsbuilder.h"

namespace testsupport {

// Floats compared bit for bit, so that NaN payloads and signed zeros count too.
std::vector<std::vector<uint32_t>> Bits(const TSingleMatrix& matrix) {
  std::vector<std::vector<uint32_t>> bits;
  for (const TRawDataRow& row : matrix) {
    bits.emplace_back();
    for (const float value : row) bits.back().push_back(std::bit_cast<uint32_t>(value));
  }
  return bits;
}

namespace {

const std::string kBadFile = "Bad FCS File";

struct TLoad {
  std::unique_ptr<TFCStream> Stream;
  std::optional<std::string> Error;  // what building the stream threw
  std::vector<std::string> OtherMessages;  // all but "Bad FCS File"
};

TLoad LoadAll(const std::string& path, int32_t selection) {
  const TNoticeCollector notices;
  TLoad load;
  try {
    load.Stream = std::make_unique<TFCStream>(path, selection, true);
  } catch (const std::runtime_error& error) {
    load.Error = error.what();
  }
  for (const std::string& message : notices.Messages()) {
    if (message != kBadFile) load.OtherMessages.push_back(message);
  }
  return load;
}

// Every event a reader gives, block after block; checks the shape of each block on the way.
TSingleMatrix ReadInBlocks(TEventReader& reader) {
  TSingleMatrix events(reader.RowCount());
  for (;;) {
    const size_t count = reader.ReadBlock();
    EXPECT_LE(count, reader.BlockEvents());
    EXPECT_EQ(reader.Block().size(), reader.RowCount());
    for (size_t row = 0; row < reader.Block().size(); ++row) {
      EXPECT_EQ(reader.Block()[row].size(), count);
      events[row].insert(events[row].end(), reader.Block()[row].begin(), reader.Block()[row].end());
    }
    if (count == 0) break;
  }
  EXPECT_EQ(reader.EventsRead(), reader.EventCount());
  return events;
}

}  // namespace

const std::vector<size_t>& SmallBlocks() {
  static const std::vector<size_t> sizes = {1, 2, 3, 7, 64};
  return sizes;
}

void ExpectReaderMatchesLoad(const std::string& path, int32_t selection, const std::vector<size_t>& blockSizes) {
  const TLoad load = LoadAll(path, selection);
  for (const size_t blockEvents : blockSizes) {
    SCOPED_TRACE("blocks of " + std::to_string(blockEvents) + " events");
    const TNoticeCollector notices;
    std::unique_ptr<TFCStream> opened;
    try {
      opened = std::make_unique<TFCStream>(path, selection);
    } catch (const std::runtime_error& error) {
      // The TEXT itself is refused, with events or without.
      EXPECT_EQ(std::optional<std::string>(error.what()), load.Error);
      continue;
    }
    TFCStream& stream = *opened;
    if (stream.Failed) {
      ASSERT_TRUE(load.Stream && load.Stream->Failed);
      continue;
    }
    const int32_t loaded = load.Stream ? load.Stream->Count() : 0;
    ASSERT_GE(stream.Count(), loaded);
    for (int32_t k = 0; k < stream.Count(); ++k) {
      SCOPED_TRACE("dataset " + std::to_string(k));
      TDataSet& dataSet = *stream.DataSets[static_cast<size_t>(k)];
      if (k == loaded) {
        // The load stopped here: dataset 0's error left the constructor, a later one's
        // ended the chain.
        try {
          TEventReader reader(dataSet, blockEvents);
          ADD_FAILURE() << "the reader starts where the load failed";
        } catch (const std::runtime_error& error) {
          if (load.Error) {
            EXPECT_EQ(error.what(), *load.Error);
          }
        }
        break;
      }
      const TDataSet& expected = *load.Stream->DataSets[static_cast<size_t>(k)];
      const size_t before = notices.Messages().size();
      TEventReader reader(dataSet, blockEvents);
      const TSingleMatrix events = ReadInBlocks(reader);
      ASSERT_EQ(Bits(events), Bits(expected.RawData));
      EXPECT_EQ(reader.CutShort(), expected.EventsCutShort);
      EXPECT_EQ(dataSet.EventsCutShort, expected.EventsCutShort);
      const std::vector<std::string> reported(notices.Messages().begin() + static_cast<std::ptrdiff_t>(before),
                                              notices.Messages().end());
      // Decoding says why it stopped, if it says more than "Bad FCS File", just before that.
      if (expected.EventsCutShort) {
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), kBadFile);
        EXPECT_EQ(std::count(reported.begin(), reported.end(), kBadFile), 1);
      } else {
        EXPECT_TRUE(reported.empty()) << reported.front();
      }
      EXPECT_EQ(reader.ReadBlock(), 0U) << "a reader at its end stays there";
    }
    // A load that dropped datasets never read what followed them.
    if (loaded == stream.Count()) {
      std::vector<std::string> others;
      for (const std::string& message : notices.Messages()) {
        if (message != kBadFile) others.push_back(message);
      }
      EXPECT_EQ(others, load.OtherMessages);
    }
  }
}

}  // namespace testsupport
