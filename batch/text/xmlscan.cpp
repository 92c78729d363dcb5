#include "batch/text/xmlscan.h"

#include <expat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include <exception>
#include <string>

#include "batch/text/errors.h"
#include "fcs/save/fingerprint.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// The encoding the document declares in its XML declaration, or "" when it declares none.
std::string DeclaredEncoding(std::string_view bytes) {
  if (!bytes.starts_with("<?xml")) return {};
  const std::string_view declaration = bytes.substr(0, bytes.find("?>"));
  const size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  size_t i = key + 8;
  while (i < declaration.size() && (IsBlank(declaration[i]) || declaration[i] == '=')) ++i;
  if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) return {};
  const size_t close = declaration.find(declaration[i], i + 1);
  if (close == std::string_view::npos) return {};
  return std::string(declaration.substr(i + 1, close - i - 1));
}

TXmlEncoding EncodingOf(std::string_view bytes, const std::string& name, const std::string& source) {
  const std::string_view start = bytes.substr(0, std::min<size_t>(bytes.size(), 2));
  if (start == "\xFF\xFE" || start == "\xFE\xFF" || (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0'))) {
    throw EBatchError(source + " is in UTF-16; only UTF-8, US-ASCII and ISO-8859-1 workspaces are edited");
  }
  const std::string upper = Upper(name);
  if (upper.empty() || upper == "UTF-8" || upper == "UTF8") return TXmlEncoding::Utf8;
  if (upper == "US-ASCII" || upper == "ASCII") return TXmlEncoding::Ascii;
  if (upper == "ISO-8859-1" || upper == "ISO_8859-1" || upper == "LATIN1" || upper == "LATIN-1") {
    return TXmlEncoding::Latin1;
  }
  throw EBatchError(source + " declares the encoding \"" + name +
                    "\"; only UTF-8, US-ASCII and ISO-8859-1 workspaces are edited");
}

TXmlProlog PrologOf(std::string_view bytes, const std::string& source) {
  TXmlProlog prolog;
  prolog.EncodingName = DeclaredEncoding(bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes);
  prolog.Encoding = EncodingOf(bytes, prolog.EncodingName, source);
  return prolog;
}

struct TRawAttribute {
  std::string_view QName;
  int64_t ValueBegin = 0;
  int64_t ValueEnd = 0;
  char Quote = '"';
};

// The attributes of a start tag, split from its bytes (which expat accepted already).
bool SplitTag(std::string_view tag, int64_t tagBegin, std::vector<TRawAttribute>& attributes) {
  attributes.clear();
  if (tag.empty() || tag[0] != '<') return false;
  size_t i = 1;
  while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
  for (;;) {
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i >= tag.size()) return false;
    if (tag[i] == '/' || tag[i] == '>') return true;
    const size_t nameBegin = i;
    while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '=') ++i;
    TRawAttribute attribute;
    attribute.QName = tag.substr(nameBegin, i - nameBegin);
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return false;
    ++i;
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return false;
    attribute.Quote = tag[i];
    const size_t close = tag.find(attribute.Quote, i + 1);
    if (close == std::string_view::npos) return false;
    attribute.ValueBegin = tagBegin + static_cast<int64_t>(i + 1);
    attribute.ValueEnd = tagBegin + static_cast<int64_t>(close);
    attributes.push_back(attribute);
    i = close + 1;
  }
}

bool IsNamespaceDeclaration(std::string_view qname) { return qname == "xmlns" || qname.starts_with("xmlns:"); }

std::pair<std::string_view, std::string_view> PrefixAndLocal(std::string_view qname) {
  const size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return {{}, qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Real workspaces nest elements some 30 deep and give one a few dozen attributes; a
// document past these is refused, so that what the scan keeps per open element or per
// attribute never grows with a hostile file.
constexpr size_t kDeepest = 10000;
constexpr size_t kMostAttributes = 10000;

// Expat copies what it is given into a buffer of its own before it parses it, so the
// document is fed in pieces: the buffer stays the size of a piece, not of the document.
constexpr size_t kPiece = size_t{1} << 20;

// One expat parse without expat's namespace processing: the names it reports are the
// qualified names as written, and the prefixes are resolved against the declarations in
// scope here. With whole, the document's bytes, every attribute is also located in them.
class TScanner {
public:
  TScanner(TXmlHandler& handler, std::string source, std::optional<std::string_view> whole)
      : handler_(handler), source_(std::move(source)), whole_(whole),
        parser_(XML_ParserCreate(nullptr), &XML_ParserFree) {
    if (!parser_) throw EBatchError("Cannot read " + source_ + ": out of memory");
    XML_SetUserData(parser_.get(), this);
    XML_SetParamEntityParsing(parser_.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser_.get(), &TScanner::OnStart, &TScanner::OnEnd);
    XML_SetCharacterDataHandler(parser_.get(), &TScanner::OnText);
    XML_SetCommentHandler(parser_.get(), &TScanner::OnComment);
    XML_SetStartDoctypeDeclHandler(parser_.get(), &TScanner::OnDoctype);
    XML_SetEntityDeclHandler(parser_.get(), &TScanner::OnEntity);
  }

  // Feeds the next bytes of the document; last with its final piece.
  void Feed(std::string_view piece, bool last) {
    size_t done = 0;
    do {
      const size_t length = std::min(kPiece, piece.size() - done);
      const bool final = last && done + length == piece.size();
      if (XML_Parse(parser_.get(), piece.data() + done, static_cast<int>(length), final ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        if (thrown_) std::rethrow_exception(thrown_);
        if (!error_.empty()) throw EBatchError(error_);
        Fail(XML_ErrorString(XML_GetErrorCode(parser_.get())));
        throw EBatchError(error_);
      }
      done += length;
    } while (done < piece.size());
  }

private:
  struct TDeclaration {
    std::string Prefix;  // "" for the default namespace
    std::string Uri;
  };

  void Fail(const std::string& what) {
    if (error_.empty()) {
      error_ = source_ + " line " + std::to_string(XML_GetCurrentLineNumber(parser_.get())) + ": " + what;
    }
  }

  void Stop(const std::string& what) {
    Fail(what);
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  // Runs a handler call; what it throws ends the parse and is thrown again by Feed, so that
  // no exception crosses expat's C frames.
  template <typename TCall>
  void Guarded(TCall&& call) {
    if (thrown_ || !error_.empty()) return;
    try {
      call();
    } catch (...) {
      thrown_ = std::current_exception();
      XML_StopParser(parser_.get(), XML_FALSE);
    }
  }

  static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto& scanner = *static_cast<TScanner*>(self);
    scanner.Guarded([&] { scanner.Start(name, attributes); });
  }
  static void OnEnd(void* self, const XML_Char*) {
    auto& scanner = *static_cast<TScanner*>(self);
    scanner.Guarded([&] { scanner.End(); });
  }
  static void OnText(void* self, const XML_Char* text, int length) {
    auto& scanner = *static_cast<TScanner*>(self);
    if (scanner.open_.empty() || length <= 0) return;
    scanner.Guarded([&] {
      const int64_t begin = XML_GetCurrentByteIndex(scanner.parser_.get());
      const int64_t end = begin + XML_GetCurrentByteCount(scanner.parser_.get());
      scanner.handler_.Text(scanner.open_.back(), std::string_view(text, static_cast<size_t>(length)), begin, end);
    });
  }
  static void OnComment(void* self, const XML_Char* text) {
    auto& scanner = *static_cast<TScanner*>(self);
    scanner.Guarded([&] {
      // The event's bytes are the whole comment; its text lies between "<!--" and "-->".
      constexpr int64_t kOpen = 4;
      constexpr int64_t kClose = 3;
      const int64_t begin = XML_GetCurrentByteIndex(scanner.parser_.get());
      const int64_t count = XML_GetCurrentByteCount(scanner.parser_.get());
      if (begin < 0 || count < kOpen + kClose) {
        scanner.Stop("cannot locate a comment");
        return;
      }
      const int32_t parent = scanner.open_.empty() ? -1 : scanner.open_.back();
      scanner.handler_.Comment(parent, text, begin + kOpen, begin + count - kClose);
    });
  }
  // FlowJo up to version 9 opens its workspaces with "<!DOCTYPE Workspace>": it names the
  // root and declares nothing, so it is read; any identifier or subset is refused.
  static void OnDoctype(void* self, const XML_Char*, const XML_Char* systemId, const XML_Char* publicId,
                        int hasInternalSubset) {
    if (systemId == nullptr && publicId == nullptr && hasInternalSubset == 0) return;
    static_cast<TScanner*>(self)->Stop("the document declares a document type (DTD); a workspace with a DTD or "
                                       "entity declarations is refused");
  }
  static void OnEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
    static_cast<TScanner*>(self)->Stop("the document declares an entity; a workspace with entity declarations is "
                                       "refused");
  }

  // The URI a prefix stands for here; "" for none declared (an undeclared prefix is read as
  // FlowJo reads it, by its text).
  std::string_view Resolve(std::string_view prefix) const {
    if (prefix == "xml") return kXmlNamespace;
    for (auto at = declarations_.rbegin(); at != declarations_.rend(); ++at) {
      if (at->Prefix == prefix) return at->Uri;
    }
    return {};
  }

  void Start(const XML_Char* name, const XML_Char** attributes) {
    if (open_.size() >= kDeepest) {
      Stop("elements nest more than " + std::to_string(kDeepest) + " deep");
      return;
    }
    size_t reported = 0;
    while (attributes[reported * 2] != nullptr) ++reported;
    if (reported > kMostAttributes) {
      Stop("an element has more than " + std::to_string(kMostAttributes) + " attributes");
      return;
    }
    scopes_.push_back(declarations_.size());
    for (size_t a = 0; attributes[a] != nullptr; a += 2) {
      const std::string_view qname = attributes[a];
      if (qname == "xmlns") declarations_.push_back({"", attributes[a + 1]});
      if (qname.starts_with("xmlns:")) declarations_.push_back({std::string(qname.substr(6)), attributes[a + 1]});
    }
    element_.QName = name;
    const auto [prefix, local] = PrefixAndLocal(element_.QName);
    element_.Namespace = Resolve(prefix);
    element_.LocalName = local;
    element_.Parent = open_.empty() ? -1 : open_.back();
    element_.Begin = XML_GetCurrentByteIndex(parser_.get());
    element_.Line = static_cast<int64_t>(XML_GetCurrentLineNumber(parser_.get()));
    element_.Attributes.clear();
    if (whole_ && !Locate(reported)) return;
    size_t located = 0;
    for (size_t a = 0; attributes[a] != nullptr; a += 2) {
      const std::string_view qname = attributes[a];
      if (IsNamespaceDeclaration(qname)) continue;
      TXmlAttribute attribute;
      attribute.QName = qname;
      const auto [attributePrefix, attributeLocal] = PrefixAndLocal(qname);
      attribute.Namespace = attributePrefix.empty() ? std::string_view() : Resolve(attributePrefix);
      attribute.LocalName = attributeLocal;
      attribute.Value = attributes[a + 1];
      if (whole_) {
        const TRawAttribute& at = raw_[located++];
        if (at.QName != qname) {
          Stop("the attributes of " + element_.QName + " could not be located in its tag");
          return;
        }
        attribute.ValueBegin = at.ValueBegin;
        attribute.ValueEnd = at.ValueEnd;
        attribute.Quote = at.Quote;
      }
      element_.Attributes.push_back(std::move(attribute));
    }
    const int32_t index = next_++;
    open_.push_back(index);
    handler_.Start(index, element_);
  }

  // Splits the tag's bytes into raw_, less the namespace declarations; false (and stopped)
  // when they do not split into the reported attributes expat read.
  bool Locate(size_t reported) {
    const int count = XML_GetCurrentByteCount(parser_.get());
    if (element_.Begin < 0 || count <= 0 ||
        static_cast<size_t>(element_.Begin) + static_cast<size_t>(count) > whole_->size()) {
      Stop("cannot locate the tag of " + element_.QName);
      return false;
    }
    const std::string_view tag = whole_->substr(static_cast<size_t>(element_.Begin), static_cast<size_t>(count));
    if (!SplitTag(tag, element_.Begin, raw_) || raw_.size() != reported) {
      Stop("the attributes of " + element_.QName + " could not be located in its tag");
      return false;
    }
    std::erase_if(raw_, [](const TRawAttribute& attribute) { return IsNamespaceDeclaration(attribute.QName); });
    return true;
  }

  void End() {
    const int32_t index = open_.back();
    open_.pop_back();
    declarations_.resize(scopes_.back());
    scopes_.pop_back();
    handler_.End(index);
  }

  TXmlHandler& handler_;
  std::string source_;
  std::optional<std::string_view> whole_;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser_;
  std::vector<int32_t> open_;
  std::vector<TDeclaration> declarations_;
  std::vector<size_t> scopes_;  // per open element: the declarations before its own
  int32_t next_ = 0;
  TXmlElement element_;             // reused for each start tag
  std::vector<TRawAttribute> raw_;  // reused too
  std::string error_;
  std::exception_ptr thrown_;
};

// The whole document as elements.
class TDocumentBuilder : public TXmlHandler {
public:
  explicit TDocumentBuilder(TXmlDocument& document) : document_(document) {}
  void Start(int32_t, const TXmlElement& element) override {
    if (element.Parent >= 0) broken_[static_cast<size_t>(element.Parent)] = true;
    document_.Elements.push_back(element);
    broken_.push_back(false);
  }
  void Text(int32_t index, std::string_view text, int64_t begin, int64_t end) override {
    TXmlElement& element = document_.Elements[static_cast<size_t>(index)];
    if (element.Text.empty() && element.TextBegin < 0) {
      element.TextBegin = begin;
    } else if (begin != element.TextEnd) {
      broken_[static_cast<size_t>(index)] = true;
    }
    element.TextEnd = end;
    element.Text.append(text);
  }
  void End(int32_t index) override {
    TXmlElement& element = document_.Elements[static_cast<size_t>(index)];
    if (broken_[static_cast<size_t>(index)] && !element.Text.empty()) element.TextBegin = element.TextEnd = -1;
  }

private:
  TXmlDocument& document_;
  std::vector<bool> broken_;  // per element: a child or a break came inside its text
};

// The code points of UTF-8 text; nullopt for bytes that are not UTF-8.
std::optional<std::vector<char32_t>> CodePoints(std::string_view utf8) {
  std::vector<char32_t> points;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07u;
    } else {
      return std::nullopt;
    }
    if (i + length > utf8.size()) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3Fu);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return std::nullopt;
    points.push_back(point);
    i += length;
  }
  return points;
}

// Characters XML 1.0 cannot hold at all, not even as a reference.
bool IsXmlCharacter(char32_t point) {
  return point == 0x9 || point == 0xA || point == 0xD || (point >= 0x20 && point <= 0xD7FF) ||
         (point >= 0xE000 && point <= 0xFFFD) || (point >= 0x10000 && point <= 0x10FFFF);
}

}  // namespace

const TXmlAttribute* TXmlElement::Attribute(std::string_view localName) const {
  const int32_t index = AttributeIndex(localName);
  return index < 0 ? nullptr : &Attributes[static_cast<size_t>(index)];
}

int32_t TXmlElement::AttributeIndex(std::string_view localName) const {
  for (size_t a = 0; a < Attributes.size(); ++a) {
    if (Attributes[a].LocalName == localName) return static_cast<int32_t>(a);
  }
  return -1;
}

TXmlProlog ScanXmlEvents(std::string_view bytes, const std::string& source, TXmlHandler& handler) {
  const TXmlProlog prolog = PrologOf(bytes, source);
  TScanner(handler, source, bytes).Feed(bytes, true);
  return prolog;
}

namespace {

class TSomeElements : public TXmlHandler {
public:
  TSomeElements(TXmlSomeElements& found, const std::set<int32_t>& wanted) : found_(found), wanted_(wanted) {}
  void Start(int32_t index, const TXmlElement& element) override {
    found_.Count = index + 1;
    if (element.Parent >= 0) {
      if (auto parent = found_.Elements.find(element.Parent); parent != found_.Elements.end()) broken_.insert(element.Parent);
    }
    if (wanted_.contains(index)) found_.Elements.emplace(index, element);
  }
  void Text(int32_t index, std::string_view text, int64_t begin, int64_t end) override {
    const auto hit = found_.Elements.find(index);
    if (hit == found_.Elements.end()) return;
    TXmlElement& element = hit->second;
    if (element.Text.empty() && element.TextBegin < 0) {
      element.TextBegin = begin;
    } else if (begin != element.TextEnd) {
      broken_.insert(index);
    }
    element.TextEnd = end;
    element.Text.append(text);
  }
  void End(int32_t index) override {
    const auto hit = found_.Elements.find(index);
    if (hit != found_.Elements.end() && broken_.contains(index) && !hit->second.Text.empty()) {
      hit->second.TextBegin = hit->second.TextEnd = -1;
    }
  }

private:
  TXmlSomeElements& found_;
  const std::set<int32_t>& wanted_;
  std::set<int32_t> broken_;
};

}  // namespace

TXmlSomeElements ScanXmlElements(std::string_view bytes, const std::string& source, const std::set<int32_t>& wanted) {
  TXmlSomeElements found;
  TSomeElements handler(found, wanted);
  found.Prolog = ScanXmlEvents(bytes, source, handler);
  return found;
}

TXmlDocument ScanXml(std::string_view bytes, const std::string& source) {
  TXmlDocument document;
  TDocumentBuilder builder(document);
  const TXmlProlog prolog = ScanXmlEvents(bytes, source, builder);
  document.Encoding = prolog.Encoding;
  document.EncodingName = prolog.EncodingName;
  return document;
}

std::string EscapeAttribute(std::string_view value, char quote) {
  std::string escaped;
  for (const char c : value) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\t': escaped += "&#9;"; break;
      case '\n': escaped += "&#10;"; break;
      case '\r': escaped += "&#13;"; break;
      case '"': escaped += quote == '"' ? "&quot;" : "\""; break;
      case '\'': escaped += quote == '\'' ? "&apos;" : "'"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

TEncoded EncodeFor(TXmlEncoding encoding, std::string_view utf8) {
  const std::optional<std::vector<char32_t>> points = CodePoints(utf8);
  if (!points || !std::all_of(points->begin(), points->end(), IsXmlCharacter)) return {};
  if (encoding == TXmlEncoding::Utf8) return {true, std::string(utf8)};
  const char32_t limit = encoding == TXmlEncoding::Ascii ? 0x80 : 0x100;
  std::string bytes;
  for (const char32_t point : *points) {
    if (point >= limit) return {};
    bytes += static_cast<char>(static_cast<unsigned char>(point));
  }
  return {true, bytes};
}

std::string EscapeText(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '\r': escaped += "&#13;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

bool CommentCanHold(std::string_view text) {
  return text.find("--") == std::string_view::npos && (text.empty() || text.back() != '-');
}

namespace {

std::string EncodingText(const TXmlProlog& prolog) {
  return prolog.EncodingName.empty() ? std::string("UTF-8") : prolog.EncodingName;
}

// One edit as the bytes that replace [Begin, End).
struct TReplacement {
  int64_t Begin = 0;
  int64_t End = 0;
  std::string Bytes;
};

// The replacements of edits, in the order of their bytes.
std::vector<TReplacement> Replacements(std::string_view bytes, const TXmlProlog& prolog,
                                       const std::vector<TValueEdit>& edits, const std::string& source) {
  std::vector<TReplacement> replacements;
  replacements.reserve(edits.size());
  for (const TValueEdit& edit : edits) {
    const std::string where = source + " line " + std::to_string(edit.Line) + ": ";
    if (edit.Begin < 0 || edit.End < edit.Begin || static_cast<uint64_t>(edit.End) > bytes.size()) {
      throw EBatchError(where + "an edit names bytes the document does not have");
    }
    if (edit.Bytes) {
      replacements.push_back({edit.Begin, edit.End, *edit.Bytes});
      continue;
    }
    if (edit.InComment && !CommentCanHold(edit.NewValue)) {
      throw EBatchError(where + "a comment's new text holds \"--\" or ends in \"-\", which no comment can hold");
    }
    const std::string escaped = edit.InComment       ? edit.NewValue
                                : edit.Attribute < 0 ? EscapeText(edit.NewValue)
                                                     : EscapeAttribute(edit.NewValue, edit.Quote);
    TEncoded encoded = EncodeFor(prolog.Encoding, escaped);
    if (!encoded.Ok) {
      throw EBatchError(where + "\"" + edit.NewValue + "\" cannot be written in the workspace's encoding " +
                        EncodingText(prolog));
    }
    replacements.push_back({edit.Begin, edit.End, std::move(encoded.Bytes)});
  }
  // Sorted in place: a large plan's edits are not copied again.
  std::sort(replacements.begin(), replacements.end(),
            [](const TReplacement& a, const TReplacement& b) { return a.Begin < b.Begin; });
  for (size_t r = 1; r < replacements.size(); ++r) {
    if (replacements[r - 1].Begin == replacements[r].Begin) {
      throw EBatchError(source + ": two edits of one value at byte " + std::to_string(replacements[r].Begin));
    }
    if (replacements[r].Begin < replacements[r - 1].End) {
      throw EBatchError(source + ": two edits overlap at byte " + std::to_string(replacements[r].Begin));
    }
  }
  return replacements;
}

// The values the edits intend, by element and attribute (-1: text), sorted.
using TIntended = std::vector<std::tuple<int32_t, int32_t, const std::string*>>;
// The texts the edits intend for comments, by the first byte of their text in the original.
using TIntendedComments = std::map<int64_t, const std::string*>;

const std::string* IntendedComment(const TIntendedComments* intended, int64_t begin) {
  if (!intended) return nullptr;
  const auto hit = intended->find(begin);
  return hit == intended->end() ? nullptr : hit->second;
}

const std::string* IntendedValue(const TIntended* intended, int32_t element, int32_t attribute) {
  if (!intended) return nullptr;
  const auto hit = std::lower_bound(intended->begin(), intended->end(),
                                    std::make_tuple(element, attribute, static_cast<const std::string*>(nullptr)));
  if (hit == intended->end() || std::get<0>(*hit) != element || std::get<1>(*hit) != attribute) return nullptr;
  return std::get<2>(*hit);
}

// What a document is, element by element, as hashes of blocks of its start and end tags:
// names, parents, attribute names and values, and each element's text (one digest of it
// whole, however the parse split it). Intended values stand in for the edited ones.
class TDocumentDigest : public TXmlHandler {
public:
  static constexpr int64_t kBlock = 4096;  // tags per block

  TDocumentDigest(const TIntended* intended, const TIntendedComments* comments)
      : intended_(intended), comments_(comments) {}

  void Start(int32_t index, const TXmlElement& element) override {
    Put("S" + std::to_string(index) + "/" + std::to_string(element.Parent) + "/");
    Put(element.QName);
    for (size_t a = 0; a < element.Attributes.size(); ++a) {
      const std::string* value = Intended(index, static_cast<int32_t>(a));
      Put("\x01" + element.Attributes[a].QName + "=");
      Put(value ? *value : element.Attributes[a].Value);
    }
    texts_.push_back(std::make_unique<TSha256>());
    if (const std::string* text = Intended(index, -1)) texts_.back()->Add(std::as_bytes(std::span(*text)));
    textEdited_.push_back(Intended(index, -1) != nullptr);
    Count();
  }
  void Text(int32_t, std::string_view text, int64_t, int64_t) override {
    if (!textEdited_.back()) texts_.back()->Add(std::as_bytes(std::span(text)));
  }
  void End(int32_t index) override {
    Put("E" + std::to_string(index) + "/" + texts_.back()->HexDigest());
    texts_.pop_back();
    textEdited_.pop_back();
    Count();
  }
  // A comment counts with the tag before it, in that tag's block.
  void Comment(int32_t parent, std::string_view text, int64_t begin, int64_t) override {
    const std::string* intended = IntendedComment(comments_, begin);
    Put("C" + std::to_string(parent) + "/");
    Put(intended ? std::string_view(*intended) : text);
  }

  std::vector<std::string> Blocks() {
    if (inBlock_ > 0) blocks_.push_back(block_->HexDigest());
    inBlock_ = 0;
    return blocks_;
  }

private:
  const std::string* Intended(int32_t element, int32_t attribute) const {
    return IntendedValue(intended_, element, attribute);
  }
  void Put(std::string_view text) {
    if (!block_) block_ = std::make_unique<TSha256>();
    const std::string length = std::to_string(text.size()) + ":";
    block_->Add(std::as_bytes(std::span(length)));
    block_->Add(std::as_bytes(std::span(text)));
  }
  void Count() {
    if (++inBlock_ < kBlock) return;
    blocks_.push_back(block_->HexDigest());
    block_.reset();
    inBlock_ = 0;
  }

  const TIntended* intended_;
  const TIntendedComments* comments_;
  std::unique_ptr<TSha256> block_;
  int64_t inBlock_ = 0;
  std::vector<std::string> blocks_;
  std::vector<std::unique_ptr<TSha256>> texts_;
  std::vector<bool> textEdited_;
};

// The tags of one block, told as the check tells a difference.
class TBlockRecorder : public TXmlHandler {
public:
  struct TTag {
    bool IsStart = true;
    int32_t Index = 0;
    TXmlElement Element;  // of a start tag
    std::string TextDigest;  // of an end tag
    bool IsComment = false;  // Index: its parent; TextDigest: its text
  };

  TBlockRecorder(const TIntended* intended, const TIntendedComments* comments, int64_t block)
      : intended_(intended), comments_(comments), first_(block * TDocumentDigest::kBlock) {}

  void Start(int32_t index, const TXmlElement& element) override {
    texts_.push_back(std::make_unique<TSha256>());
    const std::string* text = IntendedValue(intended_, index, -1);
    if (text) texts_.back()->Add(std::as_bytes(std::span(*text)));
    textEdited_.push_back(text != nullptr);
    if (InBlock()) {
      TTag tag{true, index, element, {}, false};
      for (size_t a = 0; a < tag.Element.Attributes.size(); ++a) {
        if (const std::string* value = IntendedValue(intended_, index, static_cast<int32_t>(a))) {
          tag.Element.Attributes[a].Value = *value;
        }
      }
      Tags.push_back(std::move(tag));
    }
    ++count_;
  }
  void Text(int32_t, std::string_view text, int64_t, int64_t) override {
    if (!textEdited_.back()) texts_.back()->Add(std::as_bytes(std::span(text)));
  }
  void End(int32_t index) override {
    const std::string digest = texts_.back()->HexDigest();
    texts_.pop_back();
    textEdited_.pop_back();
    if (InBlock()) Tags.push_back({false, index, {}, digest, false});
    ++count_;
  }
  void Comment(int32_t parent, std::string_view text, int64_t begin, int64_t) override {
    if (!InBlock()) return;
    const std::string* intended = IntendedComment(comments_, begin);
    TSha256 digest;
    digest.Add(std::as_bytes(std::span(intended ? std::string_view(*intended) : text)));
    Tags.push_back({false, parent, {}, digest.HexDigest(), true});
  }

  std::vector<TTag> Tags;

private:
  bool InBlock() const { return count_ >= first_ && count_ < first_ + TDocumentDigest::kBlock; }

  const TIntended* intended_;
  const TIntendedComments* comments_;
  int64_t first_;
  int64_t count_ = 0;
  std::vector<std::unique_ptr<TSha256>> texts_;
  std::vector<bool> textEdited_;
};

// Feeds the edited document to scanner piece by piece, never whole.
void FeedEdited(TScanner& scanner, std::string_view bytes, const std::vector<TReplacement>& replacements) {
  size_t done = 0;
  for (const TReplacement& replacement : replacements) {
    scanner.Feed(bytes.substr(done, static_cast<size_t>(replacement.Begin) - done), false);
    scanner.Feed(replacement.Bytes, false);
    done = static_cast<size_t>(replacement.End);
  }
  scanner.Feed(bytes.substr(done), true);
}

// The first difference between the tags the original should have and the edited has.
std::string FirstDifference(const std::vector<TBlockRecorder::TTag>& expected,
                            const std::vector<TBlockRecorder::TTag>& found) {
  for (size_t t = 0; t < expected.size() && t < found.size(); ++t) {
    const TBlockRecorder::TTag& before = expected[t];
    const TBlockRecorder::TTag& after = found[t];
    if (before.IsComment != after.IsComment) return "its comments differ";
    if (before.IsStart != after.IsStart || before.Index != after.Index) return "its elements differ";
    if (before.IsComment) {
      if (before.TextDigest != after.TextDigest) return "a comment in element " + std::to_string(before.Index) + " differs";
      continue;
    }
    if (!before.IsStart) {
      if (before.TextDigest != after.TextDigest) return "the text of element " + std::to_string(before.Index) + " differs";
      continue;
    }
    const TXmlElement& b = before.Element;
    const TXmlElement& a = after.Element;
    if (b.QName != a.QName || b.Parent != a.Parent || b.Attributes.size() != a.Attributes.size()) {
      return "the element " + b.QName + " on line " + std::to_string(b.Line) + " differs";
    }
    for (size_t i = 0; i < b.Attributes.size(); ++i) {
      if (b.Attributes[i].QName != a.Attributes[i].QName || b.Attributes[i].Value != a.Attributes[i].Value) {
        return "the " + b.Attributes[i].QName + " of " + b.QName + " on line " + std::to_string(b.Line) + " is \"" +
               a.Attributes[i].Value + "\", not \"" + b.Attributes[i].Value + "\"";
      }
    }
  }
  return "its elements differ";
}

}  // namespace

std::string EditValues(std::string_view bytes, const TXmlProlog& prolog, const std::vector<TValueEdit>& edits,
                       const std::string& source) {
  const auto replacements = Replacements(bytes, prolog, edits, source);
  std::string edited;
  int64_t size = static_cast<int64_t>(bytes.size());
  for (const TReplacement& replacement : replacements) {
    size += static_cast<int64_t>(replacement.Bytes.size()) - (replacement.End - replacement.Begin);
  }
  edited.reserve(static_cast<size_t>(size));
  size_t done = 0;
  for (const TReplacement& replacement : replacements) {
    edited.append(bytes.substr(done, static_cast<size_t>(replacement.Begin) - done));
    edited += replacement.Bytes;
    done = static_cast<size_t>(replacement.End);
  }
  edited.append(bytes.substr(done));
  return edited;
}

void ForEachEditedPiece(std::string_view bytes, const TXmlProlog& prolog, const std::vector<TValueEdit>& edits,
                        const std::string& source, const std::function<void(std::string_view)>& sink) {
  const auto replacements = Replacements(bytes, prolog, edits, source);
  std::string buffer;
  buffer.reserve(kPiece);
  const auto put = [&](std::string_view piece) {
    while (!piece.empty()) {
      if (buffer.empty() && piece.size() >= kPiece) {
        sink(piece.substr(0, kPiece));
        piece.remove_prefix(kPiece);
        continue;
      }
      const size_t take = std::min(piece.size(), kPiece - buffer.size());
      buffer.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (buffer.size() == kPiece) {
        sink(buffer);
        buffer.clear();
      }
    }
  };
  size_t done = 0;
  for (const TReplacement& replacement : replacements) {
    put(bytes.substr(done, static_cast<size_t>(replacement.Begin) - done));
    put(replacement.Bytes);
    done = static_cast<size_t>(replacement.End);
  }
  put(bytes.substr(done));
  if (!buffer.empty()) sink(buffer);
}

void CheckValueEdits(std::string_view bytes, const TXmlProlog& prolog, const std::vector<TValueEdit>& edits,
                     const std::string& source) {
  const auto replacements = Replacements(bytes, prolog, edits, source);
  TIntended intended;
  TIntendedComments comments;
  intended.reserve(edits.size());
  for (const TValueEdit& edit : edits) {
    if (edit.InComment) {
      comments.emplace(edit.Begin, &edit.NewValue);
    } else {
      intended.push_back({edit.Element, edit.Attribute, &edit.NewValue});
    }
  }
  std::sort(intended.begin(), intended.end());
  const auto fail = [&](const std::string& what) {
    throw EBatchError(source + ": the edited workspace does not read back as intended (" + what +
                      "); it was not written");
  };
  TDocumentDigest expected(&intended, &comments);
  TScanner(expected, source, std::nullopt).Feed(bytes, true);
  TDocumentDigest found(nullptr, nullptr);
  try {
    TScanner scanner(found, source, std::nullopt);
    FeedEdited(scanner, bytes, replacements);
  } catch (const EBatchError& error) {
    fail(std::string("it is no longer well-formed: ") + error.what());
  }
  const std::vector<std::string> before = expected.Blocks();
  const std::vector<std::string> after = found.Blocks();
  if (before == after) return;
  int64_t block = 0;
  while (static_cast<size_t>(block) < before.size() && static_cast<size_t>(block) < after.size() &&
         before[static_cast<size_t>(block)] == after[static_cast<size_t>(block)]) {
    ++block;
  }
  TBlockRecorder expectedTags(&intended, &comments, block);
  TScanner(expectedTags, source, std::nullopt).Feed(bytes, true);
  TBlockRecorder foundTags(nullptr, nullptr, block);
  TScanner scanner(foundTags, source, std::nullopt);
  FeedEdited(scanner, bytes, replacements);
  fail(FirstDifference(expectedTags.Tags, foundTags.Tags));
}

std::string EditAttributes(std::string_view bytes, const TXmlDocument& document, const std::vector<TAttributeEdit>& edits,
                           const std::string& source) {
  std::vector<TValueEdit> located;
  std::set<std::pair<int32_t, int32_t>> seen;
  for (const TAttributeEdit& edit : edits) {
    if (edit.Element < 0 || static_cast<size_t>(edit.Element) >= document.Elements.size() || edit.Attribute < 0 ||
        static_cast<size_t>(edit.Attribute) >= document.Elements[static_cast<size_t>(edit.Element)].Attributes.size()) {
      throw EBatchError(source + ": an edit names an attribute the document does not have");
    }
    const TXmlElement& element = document.Elements[static_cast<size_t>(edit.Element)];
    const TXmlAttribute& attribute = element.Attributes[static_cast<size_t>(edit.Attribute)];
    if (!seen.emplace(edit.Element, edit.Attribute).second) {
      throw EBatchError(source + " line " + std::to_string(element.Line) + ": two edits of the " + attribute.QName +
                        " of " + element.QName);
    }
    located.push_back({edit.Element, edit.Attribute, attribute.ValueBegin, attribute.ValueEnd, attribute.Quote,
                       element.Line, edit.NewValue, {}, false});
  }
  return EditValues(bytes, {document.Encoding, document.EncodingName}, located, source);
}

void CheckEdited(std::string_view edited, const TXmlDocument& document, const std::vector<TAttributeEdit>& edits,
                 const std::string& source) {
  const TXmlDocument again = ScanXml(edited, source);
  const auto fail = [&](const std::string& what) {
    throw EBatchError(source + ": the edited workspace does not read back as intended (" + what +
                      "); it was not written");
  };
  if (again.Elements.size() != document.Elements.size()) fail("its elements differ");
  std::map<std::pair<int32_t, int32_t>, const std::string*> intended;
  for (const TAttributeEdit& edit : edits) intended[{edit.Element, edit.Attribute}] = &edit.NewValue;
  for (size_t e = 0; e < document.Elements.size(); ++e) {
    const TXmlElement& before = document.Elements[e];
    const TXmlElement& after = again.Elements[e];
    if (before.QName != after.QName || before.Namespace != after.Namespace || before.Parent != after.Parent ||
        before.Text != after.Text || before.Attributes.size() != after.Attributes.size()) {
      fail("the element " + before.QName + " on line " + std::to_string(before.Line) + " differs");
    }
    for (size_t a = 0; a < before.Attributes.size(); ++a) {
      const auto hit = intended.find({static_cast<int32_t>(e), static_cast<int32_t>(a)});
      const std::string& expected = hit == intended.end() ? before.Attributes[a].Value : *hit->second;
      if (before.Attributes[a].QName != after.Attributes[a].QName || after.Attributes[a].Value != expected) {
        fail("the " + before.Attributes[a].QName + " of " + before.QName + " on line " + std::to_string(before.Line) +
             " is \"" + after.Attributes[a].Value + "\", not \"" + expected + "\"");
      }
    }
  }
}
