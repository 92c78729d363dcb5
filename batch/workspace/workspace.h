// A workspace of an analysis program (a FlowJo .wsp) or a Gating-ML 2.0 file, read for the
// channels it refers to: gate dimensions, spillover matrices, transforms, plot axes, table
// columns and statistics, at the places batch/text/referenceplaces.h lists, each with
// the element that holds it and the sample it belongs to, and, per sample of a workspace,
// the file's TEXT keywords it caches.
//
// A workspace is input: it is read as strictly as an FCS file (batch/text/xmlscan.h) and only
// attribute values and the text of single elements are ever changed in it. It is read as a
// stream: besides its bytes, memory holds the references and keywords, their values once
// per distinct text, so a workspace costs little more than its size.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "batch/text/xmlscan.h"
#include "batch/text/referenceplaces.h"
#include "fcs/os/system.h"

enum class TReferenceForm {
  Raw,
  Compensated,  // prefix + channel + suffix
  Bracketed,    // "<FITC-A>", as older workspaces name a compensated channel
};

// Where a value is: the element (numbered in document order) and its attribute, or its text.
// Kept small, since a large workspace holds millions.
struct TValueLocation {
  int64_t Begin = 0;   // the value's bytes in the workspace: [Begin, End())
  int32_t Length = 0;
  int32_t Line = 0;    // of the element (INT32_MAX past it)
  int32_t Element = 0;
  int32_t Attribute = 0;  // into the element's attributes; -1 for its text
  int32_t Place = 0;      // TWorkspace::PlaceOf: the names of the element and attribute
  char Quote = '"';

  int64_t End() const { return Begin + Length; }
};

// The names of a place, once per workspace for all the values there.
struct TPlaceNames {
  std::string Where;          // "data-type:name of gating:PolygonGate/gating:dimension/data-type:fcs-dimension"
  std::string ElementName;    // its qualified name as written
  std::string AttributeName;  // the attribute's; "" for text

  bool operator<(const TPlaceNames& other) const {
    return std::tie(Where, ElementName, AttributeName) < std::tie(other.Where, other.ElementName, other.AttributeName);
  }
};

// A value that names a channel.
struct TChannelReference {
  TValueLocation At;
  int32_t Sample = -1;  // into TWorkspace::Samples; -1: it applies to every sample (every file)
  int32_t Value = 0;    // TWorkspace::Text: the value, decoded
  // A gate dimension's compensation-ref: "FCS", "uncompensated" or a matrix id; "" elsewhere.
  int32_t CompensationRef = 0;  // TWorkspace::Text
  int32_t StainChannel = 0;     // TWorkspace::Text: of a Stain reading, the channel it is the stain of
  // Text broken by markup, a comment or a CDATA section: it cannot be edited in place.
  bool Broken = false;
  TPlaceReading Reading = TPlaceReading::Name;
};

// A keyword of the file's TEXT that a workspace caches for a sample.
struct TCachedKeyword {
  TValueLocation At;
  std::string Name;
  std::string Value;
};

struct TWorkspaceSample {
  int32_t Element = 0;
  int64_t Line = 0;
  std::string Name;      // for messages: the sample node's name, else the file name
  std::string FileName;  // the data file's name: from DataSet uri, else the cached $FIL, else the sample node's name
  std::vector<TCachedKeyword> Keywords;

  // The cached value of a keyword (letter case ignored), or nullptr.
  const TCachedKeyword* Keyword(std::string_view name) const;
};

struct TWorkspace {
  std::string Path;
  std::string Bytes;
  std::string Fingerprint;  // SHA-256 hex of Bytes
  TXmlProlog Prolog;
  bool HasSamples = false;  // a workspace; false for a Gating-ML file, whose references apply to every file
  std::vector<TWorkspaceSample> Samples;
  // A deque: it grows without copying, so reading costs no more than the references themselves.
  std::deque<TChannelReference> References;
  std::vector<TCompensationForm> Forms;  // every prefix and suffix its matrices declare
  std::vector<TCompensationForm> UsedForms;  // the forms writers use undeclared (TReferencePlaces::Forms)
  const TReferencePlaces* Places = nullptr;  // what it was read with; lives as long as the process
  int64_t ModelBytes = 0;  // what its references and keywords take, counted against WorkspaceMemoryBudget

  const std::string& Text(int32_t text) const { return texts_[static_cast<size_t>(text)]; }
  const std::string& Value(const TChannelReference& reference) const { return Text(reference.Value); }
  // Where a value is, for messages:
  // "data-type:name of gating:PolygonGate/gating:dimension/data-type:fcs-dimension, line 12".
  std::string Where(const TValueLocation& at) const;
  // The text's index, added when new.
  int32_t Intern(std::string_view text);
  const TPlaceNames& PlaceOf(const TValueLocation& at) const { return places_[static_cast<size_t>(at.Place)]; }
  int32_t InternPlace(TPlaceNames names);

private:
  std::vector<TPlaceNames> places_{TPlaceNames{}};
  std::map<TPlaceNames, int32_t> placeIndex_{{TPlaceNames{}, 0}};
  std::vector<std::string> texts_{std::string()};  // 0 is ""
  std::map<std::string, int32_t, std::less<>> textIndex_{{std::string(), 0}};
};

// The largest workspace read.
inline constexpr int64_t kLargestWorkspace = int64_t{2} << 30;

// What the references, keywords and planned changes of a workspace of size bytes may take
// beyond its bytes, so that reading and planning it stay within twice its size and 64 MiB:
// past it the workspace is refused with the figures, never left to run out of memory.
inline int64_t WorkspaceMemoryBudget(int64_t size) { return size / 8 * 7 + (int64_t{40} << 20); }

// Reads the bytes of a workspace file. Throws EBatchError when it cannot be read, is no
// regular file or is larger than kLargestWorkspace (naming its size and the limit), or the
// memory to hold it cannot be had.
std::string ReadWorkspaceBytes(const std::string& path, TSystem& system = DefaultSystem());

// Parses a workspace at places (DefaultReferencePlaces() when null). Throws EBatchError as
// ScanXml does, and when its references and keywords take more than WorkspaceMemoryBudget.
TWorkspace ParseWorkspace(std::string bytes, const std::string& path, const TReferencePlaces* places = nullptr);
TWorkspace ReadWorkspace(const std::string& path, TSystem& system = DefaultSystem());

// The channel a reference's value names and how, given the raw channel names it may name:
// a declared compensated form or brackets around a channel, else the channel itself, else
// a form writers use undeclared ("FJComp-FITC-A"); a value that names none (or channels
// empty) is judged by the forms alone.
struct TResolvedName {
  std::string Channel;
  TReferenceForm Form = TReferenceForm::Raw;
  TCompensationForm Affixes;  // of a Compensated form

  // The value naming channel in the same form.
  std::string Named(const std::string& channel) const;
};
TResolvedName ResolveName(const std::string& value, const std::vector<TCompensationForm>& forms,
                          const std::vector<std::string>& channels, const std::vector<TCompensationForm>& usedForms = {});

// The name of the file a DataSet uri names: "file:/data/run%201/a%20b.fcs" -> "a b.fcs".
std::string UriFileName(std::string_view uri);

// A label "Cy5PE:: CD4": the name before "::" (blanks before it kept apart) and the rest.
struct TLabel {
  std::string Name;       // "Cy5PE"
  std::string Separator;  // ":: " with the blanks around it as written; "" when there is none
  std::string Stain;      // "CD4"
};
TLabel SplitLabel(std::string_view value);
