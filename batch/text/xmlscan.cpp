#include "batch/text/xmlscan.h"

#include <expat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "batch/text/errors.h"
#include <tuple>

namespace {

// Separates a namespace URI from the local name in the names expat reports; no URI that
// a workspace uses holds it, and the split is made at the last one.
constexpr char kNamespaceSeparator = '|';

std::pair<std::string, std::string> SplitName(std::string_view expatName) {
  const size_t bar = expatName.rfind(kNamespaceSeparator);
  if (bar == std::string_view::npos) return {std::string(), std::string(expatName)};
  return {std::string(expatName.substr(0, bar)), std::string(expatName.substr(bar + 1))};
}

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

struct TRawAttribute {
  std::string QName;
  int64_t ValueBegin = 0;
  int64_t ValueEnd = 0;
  char Quote = '"';
};

// The attributes of a start tag, split from its bytes (which expat accepted already).
std::optional<std::vector<TRawAttribute>> SplitTag(std::string_view tag, int64_t tagBegin) {
  if (tag.empty() || tag[0] != '<') return std::nullopt;
  size_t i = 1;
  while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
  std::vector<TRawAttribute> attributes;
  for (;;) {
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i >= tag.size()) return std::nullopt;
    if (tag[i] == '/' || tag[i] == '>') return attributes;
    const size_t nameBegin = i;
    while (i < tag.size() && !IsBlank(tag[i]) && tag[i] != '=') ++i;
    TRawAttribute attribute;
    attribute.QName = std::string(tag.substr(nameBegin, i - nameBegin));
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return std::nullopt;
    ++i;
    while (i < tag.size() && IsBlank(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
    attribute.Quote = tag[i];
    const size_t close = tag.find(attribute.Quote, i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    attribute.ValueBegin = tagBegin + static_cast<int64_t>(i + 1);
    attribute.ValueEnd = tagBegin + static_cast<int64_t>(close);
    attributes.push_back(std::move(attribute));
    i = close + 1;
  }
}

bool IsNamespaceDeclaration(std::string_view qname) { return qname == "xmlns" || qname.starts_with("xmlns:"); }

std::string_view LocalPart(std::string_view qname) {
  const size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

class TScanner {
public:
  TScanner(std::string_view bytes, std::string source) : bytes_(bytes), source_(std::move(source)) {}

  TXmlDocument Scan() {
    document_.EncodingName = DeclaredEncoding(bytes_.starts_with("\xEF\xBB\xBF") ? bytes_.substr(3) : bytes_);
    document_.Encoding = EncodingOf(bytes_, document_.EncodingName, source_);
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, kNamespaceSeparator), &XML_ParserFree);
    if (!parser) throw EBatchError("Cannot read " + source_ + ": out of memory");
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser_, &TScanner::OnStart, &TScanner::OnEnd);
    XML_SetCharacterDataHandler(parser_, &TScanner::OnText);
    XML_SetStartDoctypeDeclHandler(parser_, &TScanner::OnDoctype);
    XML_SetEntityDeclHandler(parser_, &TScanner::OnEntity);
    // Fed in pieces that an int can count; positions stay those of the whole document.
    constexpr size_t kPiece = size_t{1} << 30;
    size_t done = 0;
    do {
      const size_t length = std::min(kPiece, bytes_.size() - done);
      const bool last = done + length == bytes_.size();
      if (XML_Parse(parser_, bytes_.data() + done, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        if (!error_.empty()) throw EBatchError(error_);
        Fail(XML_ErrorString(XML_GetErrorCode(parser_)));
        throw EBatchError(error_);
      }
      done += length;
    } while (done < bytes_.size());
    return std::move(document_);
  }

private:
  void Fail(const std::string& what) {
    if (error_.empty()) {
      error_ = source_ + " line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ": " + what;
    }
  }

  void Stop(const std::string& what) {
    Fail(what);
    XML_StopParser(parser_, XML_FALSE);
  }

  static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    static_cast<TScanner*>(self)->Start(name, attributes);
  }
  static void OnEnd(void* self, const XML_Char*) { static_cast<TScanner*>(self)->open_.pop_back(); }
  static void OnText(void* self, const XML_Char* text, int length) {
    TScanner& scanner = *static_cast<TScanner*>(self);
    if (!scanner.open_.empty() && length > 0) {
      scanner.document_.Elements[static_cast<size_t>(scanner.open_.back())].Text.append(text, static_cast<size_t>(length));
    }
  }
  static void OnDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<TScanner*>(self)->Stop("the document declares a document type (DTD); a workspace with a DTD or "
                                       "entity declarations is refused");
  }
  static void OnEntity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
    static_cast<TScanner*>(self)->Stop("the document declares an entity; a workspace with entity declarations is "
                                       "refused");
  }

  void Start(const XML_Char* name, const XML_Char** attributes) {
    TXmlElement element;
    std::tie(element.Namespace, element.LocalName) = SplitName(name);
    element.Parent = open_.empty() ? -1 : open_.back();
    element.Begin = XML_GetCurrentByteIndex(parser_);
    element.Line = static_cast<int64_t>(XML_GetCurrentLineNumber(parser_));
    const int count = XML_GetCurrentByteCount(parser_);
    if (element.Begin < 0 || count <= 0 || static_cast<size_t>(element.Begin) + static_cast<size_t>(count) > bytes_.size()) {
      Stop("cannot locate the tag of " + element.LocalName);
      return;
    }
    const std::string_view tag = bytes_.substr(static_cast<size_t>(element.Begin), static_cast<size_t>(count));
    std::optional<std::vector<TRawAttribute>> raw = SplitTag(tag, element.Begin);
    size_t nameEnd = 1;
    while (nameEnd < tag.size() && !IsBlank(tag[nameEnd]) && tag[nameEnd] != '/' && tag[nameEnd] != '>') ++nameEnd;
    element.QName = std::string(tag.substr(1, nameEnd - 1));
    if (raw) {
      std::erase_if(*raw, [](const TRawAttribute& attribute) { return IsNamespaceDeclaration(attribute.QName); });
    }
    size_t reported = 0;
    while (attributes[reported * 2] != nullptr) ++reported;
    if (!raw || raw->size() != reported) {
      Stop("the attributes of " + element.QName + " could not be located in its tag");
      return;
    }
    for (size_t a = 0; a < reported; ++a) {
      TXmlAttribute attribute;
      std::tie(attribute.Namespace, attribute.LocalName) = SplitName(attributes[a * 2]);
      attribute.Value = attributes[a * 2 + 1];
      TRawAttribute& at = (*raw)[a];
      if (LocalPart(at.QName) != attribute.LocalName) {
        Stop("the attributes of " + element.QName + " could not be located in its tag");
        return;
      }
      attribute.QName = std::move(at.QName);
      attribute.ValueBegin = at.ValueBegin;
      attribute.ValueEnd = at.ValueEnd;
      attribute.Quote = at.Quote;
      element.Attributes.push_back(std::move(attribute));
    }
    open_.push_back(static_cast<int32_t>(document_.Elements.size()));
    document_.Elements.push_back(std::move(element));
  }

  std::string_view bytes_;
  std::string source_;
  XML_Parser parser_ = nullptr;
  TXmlDocument document_;
  std::vector<int32_t> open_;
  std::string error_;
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

TXmlDocument ScanXml(std::string_view bytes, const std::string& source) { return TScanner(bytes, source).Scan(); }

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

std::string EditAttributes(std::string_view bytes, const TXmlDocument& document, const std::vector<TAttributeEdit>& edits,
                           const std::string& source) {
  std::map<int64_t, std::pair<int64_t, std::string>> replacements;  // value begin -> (end, new bytes)
  for (const TAttributeEdit& edit : edits) {
    if (edit.Element < 0 || static_cast<size_t>(edit.Element) >= document.Elements.size() || edit.Attribute < 0 ||
        static_cast<size_t>(edit.Attribute) >= document.Elements[static_cast<size_t>(edit.Element)].Attributes.size()) {
      throw EBatchError(source + ": an edit names an attribute the document does not have");
    }
    const TXmlElement& element = document.Elements[static_cast<size_t>(edit.Element)];
    const TXmlAttribute& attribute = element.Attributes[static_cast<size_t>(edit.Attribute)];
    const std::string escaped = EscapeAttribute(edit.NewValue, attribute.Quote);
    const TEncoded encoded = EncodeFor(document.Encoding, escaped);
    if (!encoded.Ok) {
      throw EBatchError(source + " line " + std::to_string(element.Line) + ": \"" + edit.NewValue + "\" cannot be written " +
                        "in the workspace's encoding " +
                        (document.EncodingName.empty() ? std::string("UTF-8") : document.EncodingName));
    }
    if (!replacements.emplace(attribute.ValueBegin, std::make_pair(attribute.ValueEnd, encoded.Bytes)).second) {
      throw EBatchError(source + " line " + std::to_string(element.Line) + ": two edits of the " + attribute.QName +
                        " of " + element.QName);
    }
  }
  std::string edited;
  edited.reserve(bytes.size());
  size_t done = 0;
  for (const auto& [begin, replacement] : replacements) {
    edited.append(bytes.substr(done, static_cast<size_t>(begin) - done));
    edited += replacement.second;
    done = static_cast<size_t>(replacement.first);
  }
  edited.append(bytes.substr(done));
  return edited;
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
