// XML read for a lossless edit: every element with its attributes, each attribute's value
// decoded and also located as the bytes between its quotes, so that a value can be
// replaced without writing the rest of the document again.
//
// Parsed by expat; namespaces are resolved here, not by expat, because FlowJo 7.5 writes
// "gating:" and "data-type:" prefixes it never declares and reads them back: a prefix with
// no declaration in scope is accepted, with no namespace URI, and matched by its text as
// written. A document type declaration is refused (with it come entity declarations,
// external entities and entity expansion, none of which a workspace needs), but for the
// bare "<!DOCTYPE Workspace>" FlowJo writes, which only names the root; expat's own byte positions give where each tag starts, and the tag's bytes are split into
// attributes here. Only encodings whose markup bytes are ASCII are scanned: UTF-8, US-ASCII
// and ISO-8859-1.
//
// The scan streams: ScanXmlEvents hands each element to a handler as it is met and keeps
// only the open elements, so a reader keeps what it needs and no more; ScanXml builds the
// whole document from the same events, for the small documents that want it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct TXmlAttribute {
  std::string QName;      // as written, e.g. "data-type:name"
  std::string Namespace;  // its namespace URI; "" for an unprefixed attribute or an undeclared prefix
  std::string LocalName;  // e.g. "name"
  std::string Value;      // decoded, in UTF-8
  int64_t ValueBegin = 0;  // the value's bytes in the document, between its quotes
  int64_t ValueEnd = 0;
  char Quote = '"';
};

struct TXmlElement {
  std::string QName;
  std::string Namespace;
  std::string LocalName;
  int32_t Parent = -1;  // index into TXmlDocument::Elements; -1 for the root
  int64_t Begin = 0;    // the byte of its '<'
  int64_t Line = 0;     // from 1
  std::vector<TXmlAttribute> Attributes;
  std::string Text;  // the character data directly inside it, in UTF-8 (ScanXml only)
  // The bytes Text was read from, when it is one run with no element, comment or section
  // inside it; -1 otherwise (ScanXml only).
  int64_t TextBegin = -1;
  int64_t TextEnd = -1;

  // The attribute of that local name (of any namespace), or null.
  const TXmlAttribute* Attribute(std::string_view localName) const;
  int32_t AttributeIndex(std::string_view localName) const;  // -1 when absent
};

enum class TXmlEncoding { Utf8, Ascii, Latin1 };

struct TXmlDocument {
  TXmlEncoding Encoding = TXmlEncoding::Utf8;
  std::string EncodingName;  // as declared; "" when none is
  std::vector<TXmlElement> Elements;  // in document order
};

struct TXmlProlog {
  TXmlEncoding Encoding = TXmlEncoding::Utf8;
  std::string EncodingName;  // as declared; "" when none is
};

// What a scan meets, in document order; elements are numbered from 0 in the order their
// start tags come.
class TXmlHandler {
public:
  virtual ~TXmlHandler() = default;
  // A start tag: element holds its names, parent, position and attributes (its Text stays
  // empty) and lives for the call only. A handler may throw; the scan ends with its error.
  virtual void Start(int32_t index, const TXmlElement& element) = 0;
  // Character data directly inside element index, decoded to UTF-8; [begin, end) are the
  // bytes it was read from, references included. One run of text may come in several calls.
  virtual void Text(int32_t index, std::string_view text, int64_t begin, int64_t end) {
    static_cast<void>(index), static_cast<void>(text), static_cast<void>(begin), static_cast<void>(end);
  }
  virtual void End(int32_t index) { static_cast<void>(index); }
  // A comment, inside element parentIndex (-1: before or after the root), decoded to UTF-8
  // with its line ends made line feeds; [begin, end) are the bytes of its text, between
  // "<!--" and "-->".
  virtual void Comment(int32_t parentIndex, std::string_view text, int64_t begin, int64_t end) {
    static_cast<void>(parentIndex), static_cast<void>(text), static_cast<void>(begin), static_cast<void>(end);
  }
};

// Scans the document, telling handler each element as it comes; memory stays that of the
// open elements. Throws as ScanXml does.
TXmlProlog ScanXmlEvents(std::string_view bytes, const std::string& source, TXmlHandler& handler);

// Reads the document. Throws EBatchError("<source> line N: ...") for malformed XML, a
// document type declaration, an encoding other than those above, a tag whose bytes do
// not split into the attributes expat reported, elements nested more than 10,000 deep and
// an element of more than 10,000 attributes.
TXmlDocument ScanXml(std::string_view bytes, const std::string& source);

// Some elements of a document, by their index, as ScanXml would read them (text and its
// bytes included), found by a scan that keeps no other element.
struct TXmlSomeElements {
  TXmlProlog Prolog;
  int32_t Count = 0;  // every element of the document
  std::map<int32_t, TXmlElement> Elements;
};
TXmlSomeElements ScanXmlElements(std::string_view bytes, const std::string& source, const std::set<int32_t>& wanted);

// value as an attribute value between quote characters: &, <, >, the quote, tab, line
// feed and carriage return as references, so that it reads back exactly.
std::string EscapeAttribute(std::string_view value, char quote);

// value (UTF-8) in the document's encoding; nullopt-like empty result with ok false when
// the encoding cannot hold it.
struct TEncoded {
  bool Ok = false;
  std::string Bytes;
};
TEncoded EncodeFor(TXmlEncoding encoding, std::string_view utf8);

// One attribute value to replace: element and attribute index into a TXmlDocument.
struct TAttributeEdit {
  int32_t Element = 0;
  int32_t Attribute = 0;
  std::string NewValue;  // decoded, UTF-8
};

// The document's bytes with each edit's value bytes replaced by the new value, escaped and
// encoded; every other byte as it was. Throws EBatchError("<source>: ...") for a value the
// encoding cannot hold, an edit naming no attribute, and two edits of one attribute.
std::string EditAttributes(std::string_view bytes, const TXmlDocument& document, const std::vector<TAttributeEdit>& edits,
                           const std::string& source);

// One value to replace, located in the document's bytes: an attribute's value between its
// quotes, the text of an element (Attribute -1) that is one run of character data, or the
// text of a comment (InComment).
struct TValueEdit {
  int32_t Element = 0;
  int32_t Attribute = 0;  // into the element's attributes; -1 for its text
  int64_t Begin = 0;      // the bytes replaced
  int64_t End = 0;
  char Quote = '"';       // of an attribute
  int64_t Line = 0;       // of the element, for messages
  std::string NewValue;   // decoded, UTF-8
  // Written as they are in place of NewValue escaped and encoded (an undo putting a value
  // back as it was written); what they read as must be NewValue.
  std::optional<std::string> Bytes;
  // The text of a comment, between "<!--" and "-->": written as it is, only encoded, since a
  // comment reads no reference; Element and Attribute are then not used, the comment is the
  // one whose text begins at Begin. A new value holding "--" or ending in "-" would end the
  // comment or break it, and is refused.
  bool InComment = false;
};

// True when text can be a comment's text as it is: XML ends a comment at its first "--",
// which must be that of "-->", and no reference stands for a '-'.
bool CommentCanHold(std::string_view text);

// value as character data: &, < and > as references, carriage returns too, so that it
// reads back exactly.
std::string EscapeText(std::string_view value);

// The bytes with each edit's range replaced by its new value, escaped (a comment's text is
// not) and encoded; every other byte as it was. Throws EBatchError("<source> line N: ...")
// for a value the encoding cannot hold, a comment's text a comment cannot hold, and for two
// edits of one range or ranges that overlap.
std::string EditValues(std::string_view bytes, const TXmlProlog& prolog, const std::vector<TValueEdit>& edits,
                       const std::string& source);

// The bytes EditValues returns, handed to sink in order as pieces of at most about 1 MiB,
// never whole: a save writes them as they come. Throws as EditValues does, before the first
// piece.
void ForEachEditedPiece(std::string_view bytes, const TXmlProlog& prolog, const std::vector<TValueEdit>& edits,
                        const std::string& source, const std::function<void(std::string_view)>& sink);

// Checks, without making them, that the edits turn bytes into a document with exactly the
// edits made: the same elements, names, attributes, text and comments, every value as
// before but the edited ones, which hold their new values. Both documents are scanned as streams, and
// the edited one is fed in pieces, so memory stays that of the open elements. Throws
// EBatchError("<source>: ...") otherwise, naming the first difference.
void CheckValueEdits(std::string_view bytes, const TXmlProlog& prolog, const std::vector<TValueEdit>& edits,
                     const std::string& source);

// Parses edited again and checks that it is document with exactly the edits made: the same
// elements, names, attributes and text, every value as before but the edited ones, which
// hold their new values. Throws EBatchError("<source>: ...") otherwise.
void CheckEdited(std::string_view edited, const TXmlDocument& document, const std::vector<TAttributeEdit>& edits,
                 const std::string& source);
