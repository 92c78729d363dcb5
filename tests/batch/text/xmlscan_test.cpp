// The lossless XML edit: values found as the bytes between their quotes, replaced escaped
// and encoded, every other byte kept, and the result read back before it is trusted.
#include "batch/text/xmlscan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "batch/text/errors.h"

namespace {

using testing::HasSubstr;
using testing::StrEq;
using testing::ThrowsMessage;

const std::string kDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- kept -->\n"
    "<root xmlns:d=\"urn:d\">\n"
    "  <d:dim d:name = 'FITC-A'   other=\"x &amp; y\"/>\n"
    "  <Axis name=\"&lt;FITC-A&gt;\"\n        dimension=\"x\" >text &amp; more</Axis>\n"
    "</root>\n";

std::string RawValue(const std::string& bytes, const TXmlAttribute& attribute) {
  return bytes.substr(static_cast<size_t>(attribute.ValueBegin),
                      static_cast<size_t>(attribute.ValueEnd - attribute.ValueBegin));
}

TEST(TXmlScanTest, LocatesEveryAttributeValueAsWrittenAndDecoded) {
  const TXmlDocument document = ScanXml(kDocument, "w.xml");
  ASSERT_EQ(document.Elements.size(), 3u);
  const TXmlElement& dim = document.Elements[1];
  EXPECT_EQ(dim.QName, "d:dim");
  EXPECT_EQ(dim.Namespace, "urn:d");
  EXPECT_EQ(dim.LocalName, "dim");
  EXPECT_EQ(dim.Parent, 0);
  EXPECT_EQ(dim.Line, 4);
  ASSERT_EQ(dim.Attributes.size(), 2u);
  EXPECT_EQ(dim.Attributes[0].QName, "d:name");
  EXPECT_EQ(dim.Attributes[0].Namespace, "urn:d");
  EXPECT_EQ(dim.Attributes[0].Value, "FITC-A");
  EXPECT_EQ(dim.Attributes[0].Quote, '\'');
  EXPECT_EQ(RawValue(kDocument, dim.Attributes[0]), "FITC-A");
  EXPECT_EQ(dim.Attributes[1].Value, "x & y");
  EXPECT_EQ(RawValue(kDocument, dim.Attributes[1]), "x &amp; y");
  const TXmlElement& axis = document.Elements[2];
  EXPECT_EQ(axis.Attribute("name")->Value, "<FITC-A>");
  EXPECT_EQ(RawValue(kDocument, *axis.Attribute("name")), "&lt;FITC-A&gt;");
  EXPECT_EQ(axis.Attribute("dimension")->Value, "x");
  EXPECT_EQ(axis.Text, "text & more");
}

TEST(TXmlScanTest, AnEditChangesOnlyTheValuesItNames) {
  const TXmlDocument document = ScanXml(kDocument, "w.xml");
  const std::vector<TAttributeEdit> edits = {{1, 0, "it's \"CD3\""}, {2, 0, "<CD3-A>"}};
  const std::string edited = EditAttributes(kDocument, document, edits, "w.xml");
  std::string expected = kDocument;
  expected.replace(expected.find("&lt;FITC-A&gt;"), 14, "&lt;CD3-A&gt;");
  expected.replace(expected.find("'FITC-A'"), 8, "'it&apos;s \"CD3\"'");
  EXPECT_EQ(edited, expected);
  EXPECT_NO_THROW(CheckEdited(edited, document, edits, "w.xml"));
  EXPECT_EQ(ScanXml(edited, "w.xml").Elements[1].Attributes[0].Value, "it's \"CD3\"");
}

TEST(TXmlScanTest, AReadBackThatDiffersFromTheEditsIsRefused) {
  const TXmlDocument document = ScanXml(kDocument, "w.xml");
  const std::vector<TAttributeEdit> edits = {{1, 0, "CD3"}};
  std::string edited = EditAttributes(kDocument, document, edits, "w.xml");
  edited.replace(edited.find("x &amp; y"), 9, "z");
  EXPECT_THAT([&] { CheckEdited(edited, document, edits, "w.xml"); },
              ThrowsMessage<EBatchError>(StrEq("w.xml: the edited workspace does not read back as intended (the "
                                               "other of d:dim on line 4 is \"z\", not \"x & y\"); it was not "
                                               "written")));
}

TEST(TXmlScanTest, DocumentTypesEntitiesAndOtherEncodingsAreRefused) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"internal entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"FITC-A\">]>\n<r a=\"&e;\"/>",
       "w.xml line 2: the document declares a document type (DTD); a workspace with a DTD or entity declarations "
       "is refused"},
      {"external entity", "<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\">\n<r/>",
       "w.xml line 1: the document declares a document type (DTD); a workspace with a DTD or entity declarations "
       "is refused"},
      {"UTF-16", std::string("\xFF\xFE<\0r\0/\0>\0", 10),
       "w.xml is in UTF-16; only UTF-8, US-ASCII and ISO-8859-1 workspaces are edited"},
      {"other encoding", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r/>",
       "w.xml declares the encoding \"windows-1252\"; only UTF-8, US-ASCII and ISO-8859-1 workspaces are edited"},
      {"malformed", "<r>\n<a></r>", "w.xml line 2: mismatched tag"},
      {"undefined entity", "<r a=\"&e;\"/>", "w.xml line 1: undefined entity"},
      {"public identifier", "<!DOCTYPE Workspace PUBLIC \"-//x//y\" \"y.dtd\">\n<Workspace/>",
       "w.xml line 1: the document declares a document type (DTD); a workspace with a DTD or entity declarations "
       "is refused"},
      {"nested too deep", [] {
         std::string deep;
         for (int i = 0; i < 10001; ++i) deep += "<a>";
         return deep;
       }(),
       "w.xml line 1: elements nest more than 10000 deep"},
      {"too many attributes", [] {
         std::string tag = "<r";
         for (int i = 0; i < 10001; ++i) tag += " a" + std::to_string(i) + "=\"\"";
         return tag + "/>";
       }(),
       "w.xml line 1: an element has more than 10000 attributes"},
      {"empty internal subset", "<!DOCTYPE Workspace []>\n<Workspace/>",
       "w.xml line 1: the document declares a document type (DTD); a workspace with a DTD or entity declarations "
       "is refused"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT([&] { ScanXml(c.Bytes, "w.xml"); }, ThrowsMessage<EBatchError>(StrEq(c.Message)));
  }
}

// FlowJo 7.5 writes prefixes it never declares, and FlowJo up to 9 a document type that only
// names the root; both read as FlowJo reads them, the prefixes matched by their text.
TEST(TXmlScanTest, UndeclaredPrefixesAndABareDocumentTypeAreRead) {
  const std::string bytes =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Workspace>\n"
      "<Workspace xmlns:d=\"urn:d\">\n"
      "  <gating:Gate><data-type:dim data-type:name=\"FITC-A\" d:x=\"1\" xml:lang=\"en\"/></gating:Gate>\n"
      "  <d:dim xmlns:d=\"urn:other\" d:name=\"PE-A\"/>\n"
      "</Workspace>\n";
  const TXmlDocument document = ScanXml(bytes, "w.xml");
  ASSERT_EQ(document.Elements.size(), 4u);
  const TXmlElement& gate = document.Elements[1];
  EXPECT_EQ(gate.QName, "gating:Gate");
  EXPECT_EQ(gate.Namespace, "");
  EXPECT_EQ(gate.LocalName, "Gate");
  const TXmlElement& dim = document.Elements[2];
  EXPECT_EQ(dim.LocalName, "dim");
  ASSERT_EQ(dim.Attributes.size(), 3u);
  EXPECT_EQ(dim.Attributes[0].QName, "data-type:name");
  EXPECT_EQ(dim.Attributes[0].Namespace, "");
  EXPECT_EQ(dim.Attributes[0].LocalName, "name");
  EXPECT_EQ(dim.Attribute("name")->Value, "FITC-A");
  EXPECT_EQ(RawValue(bytes, dim.Attributes[0]), "FITC-A");
  EXPECT_EQ(dim.Attributes[1].Namespace, "urn:d");
  EXPECT_EQ(dim.Attributes[2].Namespace, "http://www.w3.org/XML/1998/namespace");
  // A declaration holds for its element and what is inside it, then the outer one again.
  EXPECT_EQ(document.Elements[3].Namespace, "urn:other");
  EXPECT_EQ(document.Elements[3].Attributes.size(), 1u);
  EXPECT_EQ(document.Elements[3].Attributes[0].Namespace, "urn:other");
}

TEST(TXmlScanTest, TheTextOfAnElementIsLocatedWhenItIsOneRun) {
  const std::string bytes = "<r><String>FITC-A</String><String>a &amp; b</String><S>x<!-- c -->y</S><T>1<u/>2</T></r>";
  const TXmlDocument document = ScanXml(bytes, "w.xml");
  ASSERT_EQ(document.Elements.size(), 6u);
  const TXmlElement& plain = document.Elements[1];
  EXPECT_EQ(bytes.substr(static_cast<size_t>(plain.TextBegin), static_cast<size_t>(plain.TextEnd - plain.TextBegin)),
            "FITC-A");
  const TXmlElement& escaped = document.Elements[2];
  EXPECT_EQ(escaped.Text, "a & b");
  EXPECT_EQ(bytes.substr(static_cast<size_t>(escaped.TextBegin),
                         static_cast<size_t>(escaped.TextEnd - escaped.TextBegin)),
            "a &amp; b");
  EXPECT_EQ(document.Elements[3].TextBegin, -1) << "a comment breaks the text";
  EXPECT_EQ(document.Elements[4].TextBegin, -1) << "an element breaks the text";
  const std::vector<TValueEdit> edits = {
      {1, -1, plain.TextBegin, plain.TextEnd, '"', 1, "CD3 <x> & \"y\"", {}}};
  const std::string edited = EditValues(bytes, {}, edits, "w.xml");
  EXPECT_EQ(edited, "<r><String>CD3 &lt;x&gt; &amp; \"y\"</String><String>a &amp; b</String><S>x<!-- c -->y</S>"
                    "<T>1<u/>2</T></r>");
  EXPECT_NO_THROW(CheckValueEdits(bytes, {}, edits, "w.xml"));
}

struct TComment {
  int32_t Parent = 0;
  std::string Text;
  std::string Written;  // the bytes [begin, end) it was told with
  int64_t Begin = 0;
  int64_t End = 0;
};

struct TCommentRecorder : TXmlHandler {
  explicit TCommentRecorder(const std::string& bytes) : Bytes(bytes) {}
  void Start(int32_t, const TXmlElement&) override {}
  void Comment(int32_t parent, std::string_view text, int64_t begin, int64_t end) override {
    Comments.push_back({parent, std::string(text),
                        Bytes.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)), begin, end});
  }
  const std::string& Bytes;
  std::vector<TComment> Comments;
};

TEST(TXmlScanTest, CommentsAreToldWithTheirParentAndTheBytesOfTheirText) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    std::vector<std::pair<int32_t, std::pair<std::string, std::string>>> Expected;  // parent, text, written
  };
  const std::vector<TCase> cases = {
      {"before, inside and after the root",
       "<!--before-->\n<r>\n<a/><!-- in r --><b><!--in b--></b></r><!-- after -->",
       {{-1, {"before", "before"}}, {0, {" in r ", " in r "}}, {2, {"in b", "in b"}}, {-1, {" after ", " after "}}}},
      {"line ends made line feeds", "<r><!-- one\r\ntwo\rthree --></r>",
       {{0, {" one\ntwo\nthree ", " one\r\ntwo\rthree "}}}},
      {"markup characters as they are", "<r><!-- a & b <c> 'd' --></r>", {{0, {" a & b <c> 'd' ", " a & b <c> 'd' "}}}},
      {"ISO-8859-1 decoded", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><!-- caf\xE9 --></r>",
       {{0, {" caf\xC3\xA9 ", " caf\xE9 "}}}},
      {"empty", "<r><!----></r>", {{0, {"", ""}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCommentRecorder recorder(c.Bytes);
    ScanXmlEvents(c.Bytes, "w.xml", recorder);
    ASSERT_EQ(recorder.Comments.size(), c.Expected.size());
    for (size_t k = 0; k < c.Expected.size(); ++k) {
      EXPECT_EQ(recorder.Comments[k].Parent, c.Expected[k].first);
      EXPECT_EQ(recorder.Comments[k].Text, c.Expected[k].second.first);
      EXPECT_EQ(recorder.Comments[k].Written, c.Expected[k].second.second);
      EXPECT_EQ(c.Bytes.substr(static_cast<size_t>(recorder.Comments[k].Begin) - 4, 4), "<!--");
      EXPECT_EQ(c.Bytes.substr(static_cast<size_t>(recorder.Comments[k].End), 3), "-->");
    }
  }
}

// A comment reads no reference, so its new text is written as it is; the check reads the
// comments back too, and an edit that lands elsewhere than it says is refused.
TEST(TXmlScanTest, ACommentsTextIsWrittenAsItIsAndChecked) {
  const std::string bytes = "<r a=\"1\"><!-- by jane & co <x> --><s>t</s><!-- kept --></r>";
  TCommentRecorder recorder(bytes);
  ScanXmlEvents(bytes, "w.xml", recorder);
  ASSERT_EQ(recorder.Comments.size(), 2u);
  const TComment& first = recorder.Comments[0];
  const auto commentEdit = [&](std::string newValue) {
    TValueEdit edit;
    edit.Begin = first.Begin;
    edit.End = first.End;
    edit.Line = 1;
    edit.NewValue = std::move(newValue);
    edit.InComment = true;
    return edit;
  };
  const std::vector<TValueEdit> edits = {commentEdit(" by ID-ABC & co <x> ")};
  EXPECT_EQ(EditValues(bytes, {}, edits, "w.xml"), "<r a=\"1\"><!-- by ID-ABC & co <x> --><s>t</s><!-- kept --></r>");
  EXPECT_NO_THROW(CheckValueEdits(bytes, {}, edits, "w.xml"));
  EXPECT_NO_THROW(CheckValueEdits(bytes, {}, {commentEdit("")}, "w.xml"));

  for (const char* unwritable : {" a--b ", " ends-", "-"}) {
    SCOPED_TRACE(unwritable);
    const std::string message =
        "w.xml line 1: a comment's new text holds \"--\" or ends in \"-\", which no comment can hold";
    EXPECT_THAT([&] { EditValues(bytes, {}, {commentEdit(unwritable)}, "w.xml"); },
                ThrowsMessage<EBatchError>(StrEq(message)));
    EXPECT_THAT([&] { CheckValueEdits(bytes, {}, {commentEdit(unwritable)}, "w.xml"); },
                ThrowsMessage<EBatchError>(StrEq(message)));
  }

  TXmlDocument document = ScanXml(bytes, "w.xml");
  const TXmlAttribute& a = document.Elements[0].Attributes[0];
  struct TWrong {
    const char* Name;
    TValueEdit Edit;
    std::string Difference;
  };
  TValueEdit onTheAttribute = commentEdit("2");
  onTheAttribute.Begin = a.ValueBegin;
  onTheAttribute.End = a.ValueEnd;
  TValueEdit asText = commentEdit(" x ");
  asText.InComment = false;
  asText.Element = 0;
  asText.Attribute = -1;
  const std::vector<TWrong> wrong = {
      {"a comment's edit on an attribute's bytes", onTheAttribute, "the a of r on line 1 is \"2\", not \"1\""},
      {"a comment's bytes edited as an element's text", asText, "a comment in element 0 differs"},
  };
  for (const TWrong& w : wrong) {
    SCOPED_TRACE(w.Name);
    EXPECT_THAT([&] { CheckValueEdits(bytes, {}, {w.Edit}, "w.xml"); },
                ThrowsMessage<EBatchError>(StrEq("w.xml: the edited workspace does not read back as intended (" +
                                                 w.Difference + "); it was not written")));
  }
}

// The check reads both documents as streams; an edit of other bytes than it says, or one
// that breaks the document, is told with the first difference.
TEST(TXmlScanTest, CheckValueEditsNamesTheFirstDifference) {
  const TXmlDocument document = ScanXml(kDocument, "w.xml");
  const TXmlAttribute& name = document.Elements[1].Attributes[0];
  const TXmlAttribute& other = document.Elements[1].Attributes[1];
  struct TCase {
    const char* Name;
    int64_t Begin;
    int64_t End;
    char Quote;
    std::string Message;  // "" when the edit reads back as intended
  };
  const std::vector<TCase> cases = {
      {"the value it names", name.ValueBegin, name.ValueEnd, '\'', ""},
      {"another value's bytes", other.ValueBegin, other.ValueEnd, '"',
       "w.xml: the edited workspace does not read back as intended (the d:name of d:dim on line 4 is \"FITC-A\", not "
       "\"CD3\"); it was not written"},
      {"past the quote", name.ValueBegin, name.ValueEnd + 1, '\'',
       "w.xml: the edited workspace does not read back as intended (it is no longer well-formed: w.xml line 5: not "
       "well-formed (invalid token)); it was not written"},
  };
  const auto editOf = [](const TCase& c) {
    TValueEdit edit;
    edit.Element = 1;
    edit.Attribute = 0;
    edit.Begin = c.Begin;
    edit.End = c.End;
    edit.Quote = c.Quote;
    edit.Line = 4;
    edit.NewValue = "CD3";
    return edit;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Message.empty()) {
      EXPECT_NO_THROW(CheckValueEdits(kDocument, {}, {editOf(c)}, "w.xml"));
    } else {
      EXPECT_THAT([&] { CheckValueEdits(kDocument, {}, {editOf(c)}, "w.xml"); },
                  ThrowsMessage<EBatchError>(StrEq(c.Message)));
    }
  }
  EXPECT_THAT([&] { CheckValueEdits(kDocument, {}, {editOf(cases[0]), editOf(cases[0])}, "w.xml"); },
              ThrowsMessage<EBatchError>(HasSubstr("w.xml: two edits of one value at byte ")));
}

// A document larger than the pieces it is fed and written in: the pieces are the edited
// document, and the check finds a difference far inside it.
TEST(TXmlScanTest, ALargeDocumentIsEditedAndCheckedPieceByPiece) {
  std::string bytes = "<r>\n";
  for (int i = 0; i < 90000; ++i) bytes += "  <d name=\"FITC-A\" n=\"" + std::to_string(i) + "\"/>\n";
  bytes += "</r>\n";
  ASSERT_GT(bytes.size(), size_t{2} << 20);
  const TXmlDocument document = ScanXml(bytes, "w.xml");
  std::vector<TValueEdit> edits;
  for (size_t e = 1; e < document.Elements.size(); e += 7) {
    const TXmlAttribute& at = document.Elements[e].Attributes[0];
    edits.push_back(
        {static_cast<int32_t>(e), 0, at.ValueBegin, at.ValueEnd, at.Quote, document.Elements[e].Line, "CD3-A", {}});
  }
  std::string pieces;
  size_t largest = 0;
  ForEachEditedPiece(bytes, {}, edits, "w.xml", [&](std::string_view piece) {
    pieces += piece;
    largest = std::max(largest, piece.size());
  });
  EXPECT_TRUE(pieces == EditValues(bytes, {}, edits, "w.xml"));
  EXPECT_LE(largest, size_t{1} << 20);
  EXPECT_NO_THROW(CheckValueEdits(bytes, {}, edits, "w.xml"));
  // One edit that lands on the neighbouring value, deep in the document.
  std::vector<TValueEdit> wrong = edits;
  TValueEdit& deep = wrong[7000];
  const TXmlAttribute& n = document.Elements[static_cast<size_t>(deep.Element)].Attributes[1];
  deep.Begin = n.ValueBegin;
  deep.End = n.ValueEnd;
  EXPECT_THAT([&] { CheckValueEdits(bytes, {}, wrong, "w.xml"); },
              ThrowsMessage<EBatchError>(HasSubstr("the name of d on line " + std::to_string(deep.Element + 1) +
                                                   " is \"FITC-A\", not \"CD3-A\"")));
}

TEST(TXmlScanTest, AHandlerThatThrowsEndsTheScanWithItsError) {
  struct TStopAtSecond : TXmlHandler {
    void Start(int32_t index, const TXmlElement&) override {
      if (index == 1) throw EBatchError("w.xml: too many");
    }
  } handler;
  EXPECT_THAT([&] { ScanXmlEvents("<r><a/><b/></r>", "w.xml", handler); },
              ThrowsMessage<EBatchError>(StrEq("w.xml: too many")));
}

TEST(TXmlScanTest, ANameTheDeclaredEncodingCannotHoldIsRefused) {
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"x\"/>";
  const TXmlDocument document = ScanXml(latin1, "w.xml");
  EXPECT_EQ(EditAttributes(latin1, document, {{0, 0, "CD3-\xC3\xA9"}}, "w.xml"),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"CD3-\xE9\"/>");
  EXPECT_THAT([&] { EditAttributes(latin1, document, {{0, 0, "CD3-\xE2\x82\xAC"}}, "w.xml"); },
              ThrowsMessage<EBatchError>(StrEq("w.xml line 1: \"CD3-\xE2\x82\xAC\" cannot be written in the "
                                               "workspace's encoding ISO-8859-1")));
  const std::string ascii = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r a=\"x\"/>";
  EXPECT_THAT([&] { EditAttributes(ascii, ScanXml(ascii, "w.xml"), {{0, 0, "CD3-\xC3\xA9"}}, "w.xml"); },
              ThrowsMessage<EBatchError>(HasSubstr("cannot be written in the workspace's encoding US-ASCII")));
  EXPECT_THAT([&] { EditAttributes(ascii, ScanXml(ascii, "w.xml"), {{0, 0, std::string("a\x01", 2)}}, "w.xml"); },
              ThrowsMessage<EBatchError>(HasSubstr("cannot be written")));
}

TEST(TXmlScanTest, ValuesHoldingMarkupCharactersAndLineBreaksAreSplitRight) {
  const std::string bytes = "<r\n  a=\"x>y/z\"\tb\n=\n'q \"1\"'\n/>";
  const TXmlDocument document = ScanXml(bytes, "w.xml");
  ASSERT_EQ(document.Elements[0].Attributes.size(), 2u);
  EXPECT_EQ(document.Elements[0].Attributes[0].Value, "x>y/z");
  EXPECT_EQ(RawValue(bytes, document.Elements[0].Attributes[1]), "q \"1\"");
  EXPECT_EQ(EditAttributes(bytes, document, {{0, 1, "CD3"}}, "w.xml"), "<r\n  a=\"x>y/z\"\tb\n=\n'CD3'\n/>");
}

TEST(TXmlScanTest, WhitespaceInANewValueReadsBackExactly) {
  const std::string bytes = "<r a=\"x\"/>";
  const TXmlDocument document = ScanXml(bytes, "w.xml");
  const std::vector<TAttributeEdit> edits = {{0, 0, "a\tb\nc\rd<&>"}};
  const std::string edited = EditAttributes(bytes, document, edits, "w.xml");
  EXPECT_EQ(edited, "<r a=\"a&#9;b&#10;c&#13;d&lt;&amp;&gt;\"/>");
  EXPECT_NO_THROW(CheckEdited(edited, document, edits, "w.xml"));
}

}  // namespace
