// Writing FCS files: SaveAs writes every dataset of an opened stream into a new file, each
// dataset through TDataSetWriter (fcs/save/datasetwriter.h). The read model knows nothing of
// this; the writer reads the stream's datasets and copies from its open file.
//
// The layout of one written dataset, relative to where it begins in the new file:
// - HEADER bytes 0-17 (magic, version, TEXT start field) as in the source; the five other
//   offset fields say where the segments now lie, left-aligned, or 0 for an offset the
//   8-character field cannot hold (the keywords hold it then). THeader (fcs/model/header.h)
//   reads and writes those 58 bytes.
// - TEXT at its source start, rebuilt from the keyword store. Unedited, it is the source
//   TEXT byte for byte.
// - DATA, ANALYSIS and supplemental TEXT copied byte for byte from the source. Each keeps
//   its source offset unless the new TEXT (or a segment before it) reaches it; then it and
//   every segment after it move forward together, by as little as makes room. Where a
//   HEADER and its keywords name different bytes, both are carried and both still name them.
//   DATA is also every byte the reader decodes as events (from the DATA start, $TOT events),
//   whatever end the HEADER or the keywords give.
// - Bytes no segment names (an extended HEADER before the TEXT, vendor blocks, gaps
//   between datasets) copied too, moving with the segments around them; only the TEXT's
//   own padding up to the next segment is not carried (a longer TEXT grows into it), and
//   reads as zero bytes. The next dataset begins right after the last byte.
// $BEGINDATA, $ENDDATA, $BEGINANALYSIS, $ENDANALYSIS, $BEGINSTEXT, $ENDSTEXT and $NEXTDATA
// are rewritten only where the layout moved what they name (or where the HEADER can no
// longer hold an offset), in every copy a TEXT holds; a new value keeps the old one's width
// where it fits, with leading zeros, and the blanks around it.
// The save is refused (EFCSError, saying why) rather than written unfaithfully: a keyword
// or value that would not read back as it is (empty, or beginning with the delimiter), and
// an offset past 99,999,999 in a version whose readers take offsets from the HEADER alone
// (FCS 1.0, 2.0, ACS).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fcs/save/fingerprint.h"

class TFCStream;
class TFile;

// Bytes a save writes in place of the source's bytes [Offset, Offset + size): wherever a
// dataset copies those source bytes, the copy gets these instead, and the source's own never
// reach the new file. Lies outside every DATA and ANALYSIS (the save transaction checks it),
// so a fingerprint, which covers only those, is that of the source.
struct TSourceOverlay {
  int64_t Offset = 0;
  std::string Bytes;
};

// Where one save stands: the next free offset of the new file, and the bytes copied from
// the source so far (which a damaged file, whose datasets all name the same segments,
// must not drive far past the size of the source). With Fingerprints, each dataset written
// adds the fingerprint of the bytes it copied (fcs/save/fingerprint.h), computed on their way.
struct TSaveCursor {
  int64_t Position = 0;
  int64_t CopiedBytes = 0;
  std::vector<TDataFingerprint>* Fingerprints = nullptr;
  // Sorted by Offset, not overlapping; null or empty: every byte is copied as the source has it.
  const std::vector<TSourceOverlay>* Overlays = nullptr;
};

// Writes every dataset of stream to a new file fileName, with the source file's owner, group,
// permission bits and extended attributes, and flushes it to disk. Does nothing for a
// Failed stream. Whatever stands at fileName already is left alone and the save fails
// (see TFile::CreateLike). Throws EFCSError when fileName is the source
// file itself, when the file was closed after loadData, when a dataset of the chain could
// not be read (saving would drop it), and on any read or write failure; the partly
// written file is then removed.
void SaveAs(const TFCStream& stream, const std::string& fileName);
// SaveAs without the flush: the new file, written and still open, for a caller that
// flushes and closes it itself (the save transaction). With fingerprints, each dataset's
// fingerprint is added as its bytes are copied; overlays (sorted by offset, not
// overlapping) are written in place of the source bytes they cover. Throws as SaveAs does,
// also for a Failed stream; no file is left then.
std::unique_ptr<TFile> WriteDataSets(const TFCStream& stream, const std::string& fileName,
                                     std::vector<TDataFingerprint>* fingerprints,
                                     const std::vector<TSourceOverlay>& overlays = {});
// WriteDataSets without creating fileName or copying a byte: throws what it would throw
// before it writes (the stream, the chain, something standing at fileName or a folder that
// takes no new file, and every dataset's layout), else returns. What only the writing
// shows (a full disk, an owner that cannot be kept, a read error) it cannot foresee.
void CheckWriteDataSets(const TFCStream& stream, const std::string& fileName);
