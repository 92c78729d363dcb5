#include "batch/deid/workspacefields.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool AllXmlSpace(std::string_view text) { return std::all_of(text.begin(), text.end(), IsXmlSpace); }

// Streams the workspace's bytes once more and makes a field of every value, sorted by what
// the workspace reader (batch/workspace/workspace.h) found: its samples and the keywords
// they cache are matched by their elements, so that what a sample or a cached keyword is
// stays decided in one place.
class TFieldReader : public TXmlHandler {
public:
  TFieldReader(const TWorkspace& workspace, std::vector<TWorkspaceField>& fields)
      : w_(workspace), fields_(fields) {}

  void Start(int32_t index, const TXmlElement& element) override {
    lastStarted_ = index;
    lastStartedName_ = element.QName;
    TOpen open;
    open.Index = index;
    open.QName = element.QName;
    open.LocalName = element.LocalName;
    open.Line = element.Line;
    if (!open_.empty()) {
      open_.back().HadChild = true;
      open.Sample = open_.back().Sample;
    }
    if (nextSample_ < w_.Samples.size() && w_.Samples[nextSample_].Element == index) {
      open.Sample = static_cast<int32_t>(nextSample_++);
    }
    const TCachedKeyword* cached = CachedAt(index);
    for (size_t a = 0; a < element.Attributes.size(); ++a) {
      const TXmlAttribute& attribute = element.Attributes[a];
      if (attribute.Value.empty()) continue;
      TWorkspaceField field;
      field.Sample = open.Sample;
      field.Value = attribute.Value;
      field.Element = index;
      field.Attribute = static_cast<int32_t>(a);
      field.Begin = attribute.ValueBegin;
      field.End = attribute.ValueEnd;
      field.Quote = attribute.Quote;
      field.Line = element.Line;
      Classify(field, element, attribute, cached);
      fields_.push_back(std::move(field));
    }
    open_.push_back(std::move(open));
  }

  void Text(int32_t, std::string_view text, int64_t begin, int64_t end) override {
    TOpen& open = open_.back();
    if (open.Text.empty() && open.TextBegin < 0) {
      open.TextBegin = begin;
    } else if (begin != open.TextEnd) {
      open.Broken = true;  // a comment or a processing instruction came between
    }
    open.TextEnd = end;
    open.Broken = open.Broken || InSection(begin, end);
    open.Text.append(text);
  }

  void End(int32_t) override {
    TOpen& open = open_.back();
    // Blanks between elements are layout; no one is named by them.
    if (!AllXmlSpace(open.Text)) AddText(open);
    open_.pop_back();
  }

  void Comment(int32_t, std::string_view text, int64_t begin, int64_t end) override {
    if (AllXmlSpace(text)) return;
    TWorkspaceField field;
    field.Kind = TFieldKind::Comment;
    field.Sample = open_.empty() ? -1 : open_.back().Sample;
    field.Value = std::string(text);
    field.Element = lastStarted_;
    field.Attribute = -1;
    field.Begin = begin;
    field.End = end;
    field.Line = LineOf(begin);
    // Named by the tag before it: a comment has no name of its own, and its parent may
    // hold many.
    field.Where = (lastStarted_ < 0 ? std::string("comment before the root element")
                                    : "comment after " + lastStartedName_) +
                  ", line " + std::to_string(field.Line);
    fields_.push_back(std::move(field));
  }

private:
  struct TOpen {
    int32_t Index = 0;
    std::string QName;
    std::string LocalName;
    int64_t Line = 0;
    int32_t Sample = -1;
    bool HadChild = false;
    std::string Text;
    int64_t TextBegin = -1;
    int64_t TextEnd = -1;
    bool Broken = false;
  };

  // The cached keyword whose value is an attribute of element index, or null. The workspace
  // keeps them in document order, sample by sample, so one cursor finds them all.
  const TCachedKeyword* CachedAt(int32_t index) {
    while (keywordSample_ < w_.Samples.size()) {
      const std::vector<TCachedKeyword>& keywords = w_.Samples[keywordSample_].Keywords;
      if (nextKeyword_ >= keywords.size()) {
        ++keywordSample_;
        nextKeyword_ = 0;
        continue;
      }
      const TCachedKeyword& keyword = keywords[nextKeyword_];
      if (keyword.At.Element > index) return nullptr;
      ++nextKeyword_;
      if (keyword.At.Element == index) return &keyword;
    }
    return nullptr;
  }

  // Samples are told by their number in document order, from 1: a message never quotes a
  // value, and a sample's name may be the very value being removed.
  static std::string OfSample(int32_t sample) {
    return sample < 0 ? std::string() : " of sample " + std::to_string(int64_t{sample} + 1);
  }

  void Classify(TWorkspaceField& field, const TXmlElement& element, const TXmlAttribute& attribute,
                const TCachedKeyword* cached) const {
    const std::string line = ", line " + std::to_string(element.Line);
    if (cached && cached->At.Attribute == field.Attribute) {
      field.Kind = TFieldKind::CachedKeyword;
      field.Keyword = cached->Name;
      field.Where = "keyword " + cached->Name + OfSample(field.Sample) + line;
    } else if (element.LocalName == "SampleNode" && (attribute.LocalName == "name" || attribute.LocalName == "nodeName")) {
      // FlowJo 9.7 for the Mac names its sample nodes by nodeName.
      field.Kind = TFieldKind::SampleName;
      field.Where = "sample name" + OfSample(field.Sample) + line;
    } else if (element.LocalName == "DataSet" && attribute.LocalName == "uri") {
      field.Kind = TFieldKind::DataSetPath;
      field.Where = "DataSet uri" + OfSample(field.Sample) + line;
    } else {
      field.Where = "attribute " + attribute.QName + " of " + element.QName + line;
    }
  }

  // True when the character data of [begin, end) is not written as itself: it comes from a
  // CDATA section, which an edit escaping its new value as text would misplace.
  bool InSection(int64_t begin, int64_t end) const {
    const std::string_view bytes = w_.Bytes;
    constexpr std::string_view kOpen = "<![CDATA[";
    constexpr std::string_view kClose = "]]>";
    if (begin < 0 || end < begin || static_cast<size_t>(end) > bytes.size()) return true;
    const std::string_view run = bytes.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
    if (run.find('<') != std::string_view::npos) return true;
    const auto before = static_cast<size_t>(begin);
    if (before >= kOpen.size() && bytes.substr(before - kOpen.size(), kOpen.size()) == kOpen) return true;
    return bytes.substr(static_cast<size_t>(end)).starts_with(kClose);
  }

  void AddText(TOpen& open) {
    TWorkspaceField field;
    field.Sample = open.Sample;
    field.Value = std::move(open.Text);
    field.Element = open.Index;
    field.Attribute = -1;
    field.Line = open.Line;
    // Text around child elements is many runs: no one edit replaces it.
    field.Broken = open.Broken || open.HadChild;
    field.Begin = field.Broken ? -1 : open.TextBegin;
    field.End = field.Broken ? -1 : open.TextEnd;
    const std::string line = ", line " + std::to_string(open.Line);
    if (open.LocalName == "DataSet") {
      // FlowJo for the Mac locates a sample's file by an alias written as the DataSet's text.
      field.Kind = TFieldKind::DataSetPath;
      field.Where = "DataSet alias" + OfSample(field.Sample) + line;
    } else {
      field.Where = "text of " + open.QName + line;
    }
    fields_.push_back(std::move(field));
  }

  // The line of the byte at offset, counted as XML counts lines (LF, CR LF or CR ends one);
  // comments come in document order, so the count goes on from the last one.
  int64_t LineOf(int64_t offset) {
    const std::string_view bytes = w_.Bytes;
    const auto until = static_cast<size_t>(std::clamp<int64_t>(offset, 0, static_cast<int64_t>(bytes.size())));
    for (; lineCursor_ < until; ++lineCursor_) {
      const char c = bytes[lineCursor_];
      if (c == '\n' || (c == '\r' && (lineCursor_ + 1 >= bytes.size() || bytes[lineCursor_ + 1] != '\n'))) ++line_;
    }
    return line_;
  }

  const TWorkspace& w_;
  std::vector<TWorkspaceField>& fields_;
  std::vector<TOpen> open_;
  int32_t lastStarted_ = -1;
  std::string lastStartedName_;
  size_t lineCursor_ = 0;
  int64_t line_ = 1;
  size_t nextSample_ = 0;
  size_t keywordSample_ = 0;
  size_t nextKeyword_ = 0;
};

}  // namespace

std::vector<TWorkspaceField> ReadWorkspaceFields(const TWorkspace& workspace) {
  std::vector<TWorkspaceField> fields;
  TFieldReader reader(workspace, fields);
  ScanXmlEvents(workspace.Bytes, workspace.Path, reader);
  // An element's text is whole only at its end tag, after its children's fields.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const TWorkspaceField& a, const TWorkspaceField& b) { return a.Element < b.Element; });
  return fields;
}
