/*
 * Turns the bytes of a workspace or Gating-ML file into a TWorkspace, and works out which channel
 * a value found there names. Reading is one pass: ReadWorkspaceBytes loads the file,
 * ParseWorkspace runs ScanXmlEvents over it, and TWorkspaceReader keeps a stack of the open
 * elements that tells it the path, sample and matrix around a value. It writes locations and
 * interned text indexes into the workspace and counts their memory as it goes. Finish must follow
 * the scan, since it needs samples and matrices found anywhere in the document. ResolveName,
 * SplitLabel and UriFileName work on single strings and need no workspace.
 */
#include "batch/workspace/workspace.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <functional>
#include <new>
#include <optional>

#include "batch/text/errors.h"
#include "fcs/base/errors.h"
#include "fcs/os/file.h"
#include "fcs/save/fingerprint.h"
#include "numeric/common.h"

namespace {

// The value of a hex digit of either case, or -1, which PercentDecoded uses to leave a malformed
// escape as it is.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsMatrix(std::string_view localName) {
  return localName == "spilloverMatrix" || localName == "spectrumMatrix" || localName == "CompensationMatrix";
}

// Reads the workspace from the scan's events, keeping per open element only what its
// children need.
class TWorkspaceReader : public TXmlHandler {
public:
  // Both arguments are held by reference and must outlive the reader. The workspace must already
  // hold its Path and Bytes, which the error messages and the budget in Spend read during the
  // scan.
  TWorkspaceReader(TWorkspace& workspace, const TReferencePlaces& places) : w_(workspace), places_(places) {}

  void Start(int32_t index, const TXmlElement& element) override {
    TOpen open;
    open.Index = index;
    open.LocalName = element.LocalName;
    open.QName = element.QName;
    open.Line = element.Line;
    if (!open_.empty()) {
      TOpen& parent = open_.back();
      parent.HadChild = true;
      // A child starts with its parent's sample, fluorochromes flag and matrix, so a value at any
      // depth knows them without a search up the stack.
      open.Sample = parent.Sample;
      open.InFluorochromes = parent.InFluorochromes;
      open.Matrix = parent.Matrix;
    } else {
      w_.HasSamples = element.LocalName == "Workspace";
    }
    if (element.LocalName == "fluorochromes") open.InFluorochromes = true;
    if (element.LocalName == "Sample") {
      open.Sample = static_cast<int32_t>(w_.Samples.size());
      w_.Samples.push_back({index, element.Line, {}, {}, {}});
      w_.HasSamples = true;
    }
    if (IsMatrix(element.LocalName)) {
      ReadForm(element);
      // A matrix without an id keeps what it inherited, 0 at the outermost. Since 0 is the index
      // of "", the test for Matrix > 0 below also passes over a matrix whose id is empty.
      if (const TXmlAttribute* id = element.Attribute("id")) open.Matrix = w_.Intern(id->Value);
    }
    open_.push_back(std::move(open));
    // Rebuilt from scratch because the views point into the strings of open_: growing that vector
    // moves them, and a short string's characters move with it. The path is therefore good only
    // until this call returns.
    path_.clear();
    for (const TOpen& up : open_) path_.push_back(up.LocalName);
    if (open_.back().Sample >= 0) ReadSamplePart(w_.Samples[static_cast<size_t>(open_.back().Sample)], element, index);
    // Names defined here are collected for Finish and are not references themselves. The early
    // return also leaves TextPlace null, so Text ignores what these elements contain.
    if (open_.back().InFluorochromes) {
      if (const TXmlAttribute* name = element.Attribute("name"); name && open_.back().Matrix > 0) {
        fluorochromes_.emplace_back(open_.back().Matrix, w_.Intern(name->Value));
      }
      return;
    }
    open_.back().TextPlace = places_.Find(path_, "");
    // ReadSamplePart has already dealt with a Keyword's attributes; they are cached keywords of
    // the sample, not channel references.
    if (element.LocalName == "Keyword") return;
    for (size_t a = 0; a < element.Attributes.size(); ++a) ReadAttribute(element, static_cast<int32_t>(a));
    // Kept on the stack for the fcs-dimension child, which looks one level up for it when its own
    // attributes are read.
    if (element.LocalName == "fcs-dimension" || element.LocalName == "dimension") {
      if (const TXmlAttribute* ref = element.Attribute("compensation-ref")) open_.back().CompensationRef = w_.Intern(ref->Value);
    }
  }

  void Text(int32_t, std::string_view text, int64_t begin, int64_t end) override {
    TOpen& open = open_.back();
    if (!open.TextPlace) return;
    // Equal offsets with no text yet mean this is the first piece. A later piece must begin where
    // the last one ended: after "FITC" at bytes 100 to 104, text starting at 120 has markup
    // between, so the run is Broken.
    if (open.Text.empty() && open.TextBegin == open.TextEnd) {
      open.TextBegin = begin;
    } else if (begin != open.TextEnd || open.HadChild) {
      open.Broken = true;
    }
    open.TextEnd = end;
    open.Text.append(text);
    Spend(static_cast<int64_t>(text.size()));
  }

  void End(int32_t) override {
    TOpen& open = open_.back();
    // The reference is made before the pop because Location takes the names and line from the top
    // of the stack. Only now is the text known to be complete.
    if (open.TextPlace && !open.Text.empty() && open.TextPlace->Reading != TPlaceReading::Quotes) AddTextReference(open);
    open_.pop_back();
  }

  // Settles what depends on the whole document, so it is called once, after the scan has ended.
  void Finish() {
    for (TWorkspaceSample& sample : w_.Samples) {
      // FlowJo 9 for the Mac locates the file by an alias and no uri: the file's own $FIL
      // names it.
      if (const TCachedKeyword* fil = sample.Keyword("$FIL"); sample.FileName.empty() && fil) {
        sample.FileName = std::string(Trim(fil->Value));
      }
      // The order matters: name and file name first stand in for each other, and only then does a
      // sample with neither get a descriptive name. Its FileName stays empty, so the made-up text
      // is never taken for a file.
      if (sample.Name.empty()) sample.Name = sample.FileName;
      if (sample.FileName.empty()) sample.FileName = sample.Name;
      if (sample.Name.empty()) sample.Name = "the sample on line " + std::to_string(sample.Line);
    }
    // Gating-ML gates may be drawn on the fluorochromes a spectrum matrix defines ("FITC"),
    // named by the matrix and not by the files: they are no channels.
    std::sort(fluorochromes_.begin(), fluorochromes_.end());
    // Both halves of the pair are indexes from the same Intern table, so comparing integers
    // compares texts. It has to wait until here because a matrix may come after the gates that use
    // it. The sort above is what binary_search relies on.
    std::erase_if(w_.References, [&](const TChannelReference& reference) {
      return std::binary_search(fluorochromes_.begin(), fluorochromes_.end(),
                                std::make_pair(reference.CompensationRef, reference.Value));
    });
  }

private:
  // What is remembered of an element between its start and end tags; memory therefore follows the
  // nesting depth, plus the text gathered at listed places.
  struct TOpen {
    int32_t Index = 0;
    std::string LocalName;
    std::string QName;
    int64_t Line = 0;
    int32_t Sample = -1;
    bool InFluorochromes = false;
    int32_t Matrix = 0;           // the id of the matrix it is in
    int32_t CompensationRef = 0;  // of a dimension, for the fcs-dimension inside it
    // Null when text here is not wanted, and then Text gathers nothing for the element.
    const TReferencePlace* TextPlace = nullptr;
    std::string Text;
    int64_t TextBegin = 0;
    int64_t TextEnd = 0;
    bool HadChild = false;
    bool Broken = false;
  };

  void ReadForm(const TXmlElement& element) {
    const TXmlAttribute* prefix = element.Attribute("prefix");
    const TXmlAttribute* suffix = element.Attribute("suffix");
    TCompensationForm form{prefix ? prefix->Value : "", suffix ? suffix->Value : ""};
    // A form with neither prefix nor suffix is left out, since it would match any value and make a
    // raw name read as compensated. The rest keep their document order, which decides between
    // forms that both fit.
    if ((!form.Prefix.empty() || !form.Suffix.empty()) &&
        std::find(w_.Forms.begin(), w_.Forms.end(), form) == w_.Forms.end()) {
      w_.Forms.push_back(std::move(form));
    }
  }

  // The texts naming where the element's attribute (or text, attribute -1) is.
  TValueLocation Location(int32_t index, const TXmlElement* element, int32_t attribute, int64_t begin, int64_t end,
                          char quote) {
    std::string path = open_.back().QName;
    // Adds at most two ancestors to the element's own name, enough to recognise the place while
    // keeping the number of distinct places to intern small.
    for (size_t up = open_.size() - 1, depth = 0; up > 0 && depth < 2; --up, ++depth) {
      path = open_[up - 1].QName + "/" + path;
    }
    const std::string attributeName =
        attribute >= 0 ? element->Attributes[static_cast<size_t>(attribute)].QName : std::string();
    TValueLocation at;
    at.Element = index;
    at.Attribute = attribute;
    at.Begin = begin;
    at.Quote = quote;
    at.Line = static_cast<int32_t>(std::min<int64_t>(open_.back().Line, INT32_MAX));
    // Length is an int32_t to keep locations small, so a longer value is refused rather than cut
    // short by the cast below.
    if (end - begin > INT32_MAX) {
      throw EBatchError("Cannot read " + w_.Path + ": the value on line " + std::to_string(open_.back().Line) +
                        " holds " + std::to_string(end - begin) + " bytes, more than a value of ours may");
    }
    at.Length = static_cast<int32_t>(end - begin);
    at.Place = w_.InternPlace({attribute >= 0 ? attributeName + " of " + path : "the text of " + path,
                               open_.back().QName, attributeName});
    return at;
  }

  TValueLocation AttributeLocation(int32_t index, const TXmlElement& element, int32_t attribute) {
    const TXmlAttribute& at = element.Attributes[static_cast<size_t>(attribute)];
    return Location(index, &element, attribute, at.ValueBegin, at.ValueEnd, at.Quote);
  }

  // Adds a reference for a non-empty attribute at a listed place. It relies on path_ and the top
  // of the stack describing this element, so it may only run inside Start, after the push.
  void ReadAttribute(const TXmlElement& element, int32_t a) {
    const TXmlAttribute& attribute = element.Attributes[static_cast<size_t>(a)];
    if (attribute.Value.empty()) return;
    const TReferencePlace* place = places_.Find(path_, attribute.LocalName);
    if (!place || place->Reading == TPlaceReading::Quotes || place->Reading == TPlaceReading::Keywords) return;
    TChannelReference reference;
    reference.At = AttributeLocation(open_.back().Index, element, a);
    reference.Sample = open_.back().Sample;
    reference.Reading = place->Reading;
    reference.Value = w_.Intern(attribute.Value);
    if (open_.size() >= 2 && element.LocalName == "fcs-dimension") {
      reference.CompensationRef = open_[open_.size() - 2].CompensationRef;
    }
    // A stain means something only together with its channel, so without a non-empty channel
    // attribute on the same element no reference is made.
    if (place->Reading == TPlaceReading::Stain) {
      const TXmlAttribute* channel = element.Attribute(place->StainOf);
      if (!channel || channel->Value.empty()) return;
      reference.StainChannel = w_.Intern(channel->Value);
    }
    Add(std::move(reference));
  }

  void AddTextReference(const TOpen& open) {
    TChannelReference reference;
    reference.At = Location(open.Index, nullptr, -1, open.TextBegin, open.TextEnd, '"');
    reference.Sample = open.Sample;
    reference.Reading = open.TextPlace->Reading;
    reference.Value = w_.Intern(open.Text);
    reference.Broken = open.Broken;
    Add(std::move(reference));
  }

  void Add(TChannelReference reference) {
    // Counted before it is stored, so the budget stops the reading before the list grows past it.
    Spend(static_cast<int64_t>(sizeof(TChannelReference)));
    w_.References.push_back(std::move(reference));
  }

  // Sees each element inside a sample, the Sample itself included. The first non-empty SampleNode
  // name is kept, while a later DataSet uri replaces an earlier one.
  void ReadSamplePart(TWorkspaceSample& sample, const TXmlElement& element, int32_t index) {
    if (element.LocalName == "DataSet") {
      if (const TXmlAttribute* uri = element.Attribute("uri")) sample.FileName = UriFileName(uri->Value);
    } else if (element.LocalName == "SampleNode" && sample.Name.empty()) {
      if (const TXmlAttribute* name = element.Attribute("name")) sample.Name = name->Value;
    } else if (element.LocalName == "Keyword") {
      const TReferencePlace* place = places_.Find(path_, "value");
      if (!place || place->Reading != TPlaceReading::Keywords) return;
      const TXmlAttribute* name = element.Attribute("name");
      const int32_t value = element.AttributeIndex("value");
      if (!name || value < 0) return;
      TCachedKeyword keyword{AttributeLocation(index, element, value), name->Value,
                             element.Attributes[static_cast<size_t>(value)].Value};
      Spend(static_cast<int64_t>(sizeof(TCachedKeyword) + keyword.Name.size() + keyword.Value.size()));
      sample.Keywords.push_back(std::move(keyword));
    }
  }

  // Counts what the reader keeps, so that a workspace whose references would take more
  // memory than its size allows is refused with a reason instead of running out of it.
  void Spend(int64_t bytes) {
    w_.ModelBytes += bytes;
    // For a workspace of 800 MiB the budget is 700 + 40 = 740 MiB. The count only rises:
    // references that Finish removes are not given back.
    const int64_t budget = WorkspaceMemoryBudget(static_cast<int64_t>(w_.Bytes.size()));
    if (w_.ModelBytes > budget) {
      throw EBatchError("Cannot read " + w_.Path + ": its references and keywords would take more than the " +
                        std::to_string(budget) + " bytes of memory a workspace of " +
                        std::to_string(w_.Bytes.size()) + " bytes may use");
    }
  }

  TWorkspace& w_;
  const TReferencePlaces& places_;
  std::vector<TOpen> open_;
  std::vector<std::string_view> path_;
  std::vector<std::pair<int32_t, int32_t>> fluorochromes_;  // matrix id, fluorochrome name
};

}  // namespace

// Blanks around the stored name are ignored, and of keywords with the same name the first in the
// document wins.
const TCachedKeyword* TWorkspaceSample::Keyword(std::string_view name) const {
  for (const TCachedKeyword& keyword : Keywords) {
    if (SameText(Trim(keyword.Name), name)) return &keyword;
  }
  return nullptr;
}

// Equal texts get equal indexes, so callers compare integers instead of strings. Index 0 is ""
// from the start, which lets a zero field mean none. Adding a text may move the others, so a
// reference got from Text must not be held across a call.
int32_t TWorkspace::Intern(std::string_view text) {
  const auto hit = textIndex_.find(text);
  if (hit != textIndex_.end()) return hit->second;
  const auto index = static_cast<int32_t>(texts_.size());
  texts_.emplace_back(text);
  textIndex_.emplace(std::string(text), index);
  return index;
}

int32_t TWorkspace::InternPlace(TPlaceNames names) {
  const auto hit = placeIndex_.find(names);
  if (hit != placeIndex_.end()) return hit->second;
  const auto index = static_cast<int32_t>(places_.size());
  // Copied here and moved only in the next line; the other way round would store an emptied entry.
  places_.push_back(names);
  placeIndex_.emplace(std::move(names), index);
  return index;
}

std::string TWorkspace::Where(const TValueLocation& at) const {
  return PlaceOf(at).Where + ", line " + std::to_string(at.Line);
}

std::string ReadWorkspaceBytes(const std::string& path, TSystem& system) {
  const std::unique_ptr<TFile> file = TFile::OpenRead(path, system);
  if (!file) throw EBatchError("Cannot open " + path + ": it is missing, unreadable or no regular file");
  const int64_t size = file->Size();
  // Checked before the allocation, so an oversized file costs no memory.
  if (size > kLargestWorkspace) {
    throw EBatchError("Cannot read " + path + ": it holds " + std::to_string(size) + " bytes, more than the " +
                      std::to_string(kLargestWorkspace) + " a workspace of ours may");
  }
  std::string bytes;
  try {
    bytes.assign(static_cast<size_t>(size), '\0');
  } catch (const std::bad_alloc&) {
    throw EBatchError("Cannot read " + path + ": the memory for its " + std::to_string(size) +
                      " bytes cannot be had");
  }
  try {
    const int64_t got = file->ReadAt(0, std::as_writable_bytes(std::span(bytes)));
    // The read may return less than the size asked for; cutting to what came keeps filler zeros
    // out of the text to be parsed.
    bytes.resize(static_cast<size_t>(got));
  } catch (const EFCSError& error) {
    throw EBatchError(error.what());
  }
  return bytes;
}

// Bytes is set before the reader exists because the scan views it and Spend takes the budget from
// its size. A table passed as places is kept by pointer in the result, so it must outlive the
// workspace.
TWorkspace ParseWorkspace(std::string bytes, const std::string& path, const TReferencePlaces* places) {
  TWorkspace workspace;
  workspace.Path = path;
  workspace.Bytes = std::move(bytes);
  workspace.Places = places ? places : &DefaultReferencePlaces();
  workspace.UsedForms = workspace.Places->Forms();
  workspace.Fingerprint = Sha256Hex(workspace.Bytes);
  TWorkspaceReader reader(workspace, *workspace.Places);
  try {
    workspace.Prolog = ScanXmlEvents(workspace.Bytes, path, reader);
  } catch (const std::bad_alloc&) {
    throw EBatchError("Cannot read " + path + ": the memory to read its " + std::to_string(workspace.Bytes.size()) +
                      " bytes cannot be had");
  }
  reader.Finish();
  return workspace;
}

TWorkspace ReadWorkspace(const std::string& path, TSystem& system) {
  return ParseWorkspace(ReadWorkspaceBytes(path, system), path);
}

// The reverse of ResolveName, used to rename a channel and keep its form: with prefix "Comp-" and
// no suffix, "PE-A" gives "Comp-PE-A".
std::string TResolvedName::Named(const std::string& channel) const {
  switch (Form) {
    case TReferenceForm::Raw: return channel;
    case TReferenceForm::Compensated: return Affixes.Prefix + channel + Affixes.Suffix;
    case TReferenceForm::Bracketed: return "<" + channel + ">";
  }
  return channel;
}

namespace {

std::optional<TResolvedName> CompensatedReading(const std::string& value, const std::vector<TCompensationForm>& forms,
                                                const std::function<bool(const std::string&)>& isChannel) {
  for (const TCompensationForm& form : forms) {
    // The size must be strictly greater, so that prefix and suffix cannot overlap and the channel
    // is not empty. With prefix "Comp-", "Comp-FITC-A" has 11 characters and leaves 11 - 5 = 6,
    // "FITC-A"; "Comp-" alone does not match.
    if (value.size() > form.Prefix.size() + form.Suffix.size() && value.starts_with(form.Prefix) &&
        value.ends_with(form.Suffix)) {
      std::string base = value.substr(form.Prefix.size(), value.size() - form.Prefix.size() - form.Suffix.size());
      if (isChannel(base)) return TResolvedName{std::move(base), TReferenceForm::Compensated, form};
    }
  }
  return std::nullopt;
}

}  // namespace

TResolvedName ResolveName(const std::string& value, const std::vector<TCompensationForm>& forms,
                          const std::vector<std::string>& channels, const std::vector<TCompensationForm>& usedForms) {
  const std::function<bool(const std::string&)> isChannel = [&](const std::string& name) {
    // With no channels to check against, any name counts as one, so the first form that fits the
    // spelling decides.
    return channels.empty() || std::find(channels.begin(), channels.end(), name) != channels.end();
  };
  // The declared compensated reading first: an analysis program lists its compensated
  // copies ("Comp-FITC-A") among the sample's parameters too, yet they stand for the channel.
  if (auto compensated = CompensatedReading(value, forms, isChannel)) return std::move(*compensated);
  if (!channels.empty() && isChannel(value)) return {value, TReferenceForm::Raw, {}};
  // "<FITC-A>" gives "FITC-A"; "<>" is too short and stays a raw value.
  if (value.size() > 2 && value.front() == '<' && value.back() == '>') {
    std::string base = value.substr(1, value.size() - 2);
    if (isChannel(base)) return {std::move(base), TReferenceForm::Bracketed, {}};
  }
  // A form no matrix declares only after the value itself: a file FlowJo exported
  // compensated names its channels "FJComp-FITC-A" in its own right.
  if (!channels.empty()) {
    if (auto used = CompensatedReading(value, usedForms, isChannel)) return std::move(*used);
  }
  // Naming no channel: read by its declared forms alone, so that a broken reference says
  // which channel it misses.
  if (!channels.empty()) return ResolveName(value, forms, {});
  return {value, TReferenceForm::Raw, {}};
}

// Splits at the first "::" only, so "A::B::C" has the stain "B::C". The three parts joined give
// the value back: "Cy5PE :: CD4" becomes "Cy5PE", " :: " and "CD4", so a name can be replaced with
// the spacing kept.
TLabel SplitLabel(std::string_view value) {
  const size_t colons = value.find("::");
  if (colons == std::string_view::npos) return {std::string(value), {}, {}};
  size_t nameEnd = colons;
  while (nameEnd > 0 && value[nameEnd - 1] == ' ') --nameEnd;
  size_t stainBegin = colons + 2;
  while (stainBegin < value.size() && value[stainBegin] == ' ') ++stainBegin;
  return {std::string(value.substr(0, nameEnd)), std::string(value.substr(nameEnd, stainBegin - nameEnd)),
          std::string(value.substr(stainBegin))};
}

namespace {

// Decodes once, from left to right: "%20" is 2 * 16 + 0 = 32, a blank, and "%2520" becomes "%20"
// and no further. An escape cut short or with other characters stays as written.
std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

}  // namespace

std::string UriFileName(std::string_view uri) {
  // The split comes before the decoding, so an escaped slash, "%2F", stays part of the name. A uri
  // ending in a slash gives "", which Finish then fills from $FIL or the sample's name.
  const size_t slash = uri.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
  // Still there only when no slash followed the scheme, as in "file:a.fcs".
  if (last.starts_with("file:")) last.remove_prefix(5);
  return PercentDecoded(last);
}
