// The lossless XML edit: values found as the bytes between their quotes, replaced escaped
// and encoded, every other byte kept, and the result read back before it is trusted.
#include "batch/text/xmlscan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_THAT([&] { ScanXml(c.Bytes, "w.xml"); }, ThrowsMessage<EBatchError>(StrEq(c.Message)));
  }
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
