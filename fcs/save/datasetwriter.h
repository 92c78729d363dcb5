// Lays out and writes one dataset of a save, as fcs/save/writer.h describes. The layout is
// settled when the writer is made and can be looked at before anything is written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fcs/model/startstop.h"
#include "fcs/model/text.h"
#include "fcs/os/file.h"
#include "fcs/save/writer.h"

class TDataSet;
class TFile;
class TPreText;

// The places a dataset names its segments. kDecodedData is the DATA as the reader decodes
// it: the events' bytes from the DATA start, wherever the HEADER or the keywords say they end.
enum TSegmentReference : size_t {
  kHeaderData,
  kHeaderAnalysis,
  kKeywordData,
  kKeywordAnalysis,
  kKeywordSText,
  kDecodedData,
  kReferenceCount
};

enum class TPairState { Absent, Valid, Unreadable };

struct TPairReading {
  TPairState State = TPairState::Absent;
  TStartStop Extent;
};

// A begin/end keyword pair: absent when both are blank or 0; valid when the start is
// positive and the end at least start - 1 (an empty segment); unreadable otherwise.
TPairReading ReadPair(const TPreText& store, std::string_view beginKey, std::string_view endKey);

// Where a segment lands: its new extent and how far it moved.
struct TMapped {
  TStartStop Extent;
  int64_t Shift = 0;
};

// One run of source bytes copied as a whole: the union of the segments that overlap.
struct TBlock {
  int64_t SourceStart = 0;
  int64_t SourceStop = 0;
  int64_t OutputStart = 0;
  int64_t Length() const { return SourceStop - SourceStart + 1; }
  int64_t Shift() const { return OutputStart - SourceStart; }
};

// Where everything of one dataset goes, relative to where it begins in the new file.
struct TDataSetLayout {
  std::string Text;  // the new TEXT, offset keywords included
  int64_t TextStart = 0;
  int64_t TextStop = 0;
  int64_t Length = 0;  // of the whole dataset: where the next one begins
  // What the HEADER's DATA and ANALYSIS fields say; {0, 0} where the field cannot hold it.
  TStartStop Data;
  TStartStop Analysis;
  std::vector<TBlock> Blocks;  // in source order, each with its new place
  // The offset keywords written anew, with their new values.
  std::vector<TTextWriter::TOverride> Overrides;
};

class TDataSetWriter {
public:
  // Settles the layout. Throws EFCSError, saying why, for a dataset that cannot be written
  // faithfully (see fcs/save/writer.h). dataSet and source must outlive the writer.
  TDataSetWriter(const TDataSet& dataSet, const TFile& source, bool lastDataSet);

  const TDataSetLayout& Layout() const { return layout_; }
  // The 58 HEADER bytes Write writes.
  std::string BuildHeader() const;

  // Writes the dataset at cursor.Position and moves the cursor past it.
  void Write(TFile& dest, TSaveCursor& cursor);
  // Write without writing: the refusals Write makes before its first byte (datasets that
  // share their segments past the save's budget, pieces that overlap), and the cursor moved
  // as Write moves it.
  void Check(TSaveCursor& cursor);

private:
  // A piece of the written dataset: bytes of the layout, or a block copied from the source.
  struct TPiece {
    int64_t Start;
    int64_t Length;
    const std::string* Bytes;  // null: copied from the source at SourceStart
    int64_t SourceStart;
  };

  // An offset keyword the layout needs, and whether its value must be written anew (the
  // layout moved what it names, or the HEADER can no longer hold it).
  struct TWanted {
    std::string_view Key;
    int64_t Value;
    bool Changed;
  };

  // Copies length source bytes from sourceOffset (in the file) to offset of dest, each
  // overlay's bytes written in place of those it covers.
  void CopyWithOverlays(TFile& dest, int64_t sourceOffset, int64_t offset, int64_t length,
                        const TCopyObserver& observer, const std::vector<TSourceOverlay>* overlays) const;
  std::string Where() const;
  std::string VersionText() const;
  void ReadReferences();
  void ReadDecodedData();
  void MergeBlocks();
  void Place(int64_t textStop);
  TMapped Map(TSegmentReference reference) const;
  // Rounds of the four steps below until the TEXT stops changing.
  void Settle();
  void LayOutBlocks();
  std::vector<TWanted> FillHeader();
  void AddOffsetKeywords(std::vector<TWanted>& wanted) const;
  bool ApplyOverrides(const std::vector<TWanted>& wanted);
  // The pieces in the order they are written, header the HEADER's bytes; counts the copy
  // against cursor's budget. Throws for a budget exceeded and for pieces that overlap.
  std::vector<TPiece> Pieces(const std::string& header, TSaveCursor& cursor) const;

  const TDataSet& dataSet_;
  const TFile& source_;
  const TPreText& store_;
  std::optional<TTextWriter> textWriter_;
  bool lastDataSet_;
  int64_t oldTextStop_;
  int64_t lastByte_;  // the source file's last byte, relative to the base
  std::array<std::optional<TStartStop>, kReferenceCount> references_;
  std::array<std::optional<size_t>, kReferenceCount> blockOf_;
  bool sTextIsText_ = false;
  TDataSetLayout layout_;
};
