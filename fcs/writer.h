// Writing FCS files. TFCStream::SaveAs writes every dataset of an opened stream into a new
// file; each dataset writes itself with TDataSet::WriteTo (both declared with their
// classes). This header holds what they share.
//
// The layout of one written dataset, relative to where it begins in the new file:
// - HEADER bytes 0-17 (magic, version, TEXT start field) as in the source; the five other
//   offset fields say where the segments now lie, left-aligned, or 0 for an offset the
//   8-character field cannot hold (the keywords hold it then). THeader (fcs/header.h)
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
#include <vector>

#include "fcs/fingerprint.h"

// Where one save stands: the next free offset of the new file, and the bytes copied from
// the source so far (which a damaged file, whose datasets all name the same segments,
// must not drive far past the size of the source). With Fingerprints, each dataset written
// adds the fingerprint of the bytes it copied (fcs/fingerprint.h), computed on their way.
struct TSaveCursor {
  int64_t Position = 0;
  int64_t CopiedBytes = 0;
  std::vector<TDataFingerprint>* Fingerprints = nullptr;
};
