/*
 * Checks that ReadWorkspaceFields turns the bytes of a workspace into a list of values in a fixed
 * order, each with a description, a kind, a sample index and a byte range. The small tests parse
 * XML written here and compare the fields with tables worked out by hand; the last one reads real
 * workspaces and compares the fields with what the workspace reader itself holds. Value is the
 * decoded text, while Begin and End point at the raw bytes, so the two are tied together by
 * cutting out the range and, for real files, decoding it again with a small decoder kept apart
 * from the code under test.
 */
#include "batch/deid/workspacefields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "batch/text/errors.h"
#include "tests/support/corpus.h"
#include "tests/support/fcsbuilder.h"

namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

// Begin and End are byte offsets into Bytes, with End one past the last byte. Call it only for a
// field that is not Broken: a Begin of -1 becomes a huge size_t here and substr throws
// std::out_of_range.
std::string ValueBytes(const TWorkspace& workspace, const TWorkspaceField& field) {
  return workspace.Bytes.substr(static_cast<size_t>(field.Begin), static_cast<size_t>(field.End - field.Begin));
}

// Encodes a code point of up to 0xFFFF in one to three bytes; each continuation byte carries six
// bits. For example 0xE9 is past 0x7F, so it gives 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9.
void AppendUtf8(std::string& out, unsigned long point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | (point >> 6));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (point >> 12));
    out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// What an XML reader makes of the bytes of a value, in UTF-8: references replaced, line ends
// made line feeds, and in an attribute every tab and line end a blank. Enough for the
// references workspaces hold; a test's own reading, so that it checks the locations
// independently.
std::string Decoded(std::string_view raw, bool attribute, TXmlEncoding encoding) {
  // Expects well-formed input: each ampersand must start a reference that ends in a semicolon.
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      // A carriage return and the line feed after it are one line end, so the line feed is skipped
      // and the pair yields one character, not two.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += attribute ? ' ' : '\n';
    } else if (attribute && (c == '\n' || c == '\t')) {
      // Only tabs and line feeds written as such become blanks. One written as a reference, such
      // as &#10;, goes through the branch below and stays a line feed even in an attribute.
      out += ' ';
    } else if (c == '&') {
      const size_t end = raw.find(';', i);
      const std::string_view name = raw.substr(i + 1, end - i - 1);
      static const std::map<std::string_view, char> kNamed = {
          {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
      if (const auto hit = kNamed.find(name); hit != kNamed.end()) {
        out += hit->second;
      } else {
        // The name still starts with the number sign: "#xE9" has x at index 1, so the digits start
        // at 2 and are read in base 16; "#233" starts at 1 in base 10. Both give 233.
        const bool hex = name.size() > 1 && name[1] == 'x';
        AppendUtf8(out, std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10));
      }
      // Leaves i on the semicolon; the loop's own increment then steps past it.
      i = end;
    } else if (encoding == TXmlEncoding::Latin1) {
      // In Latin-1 a byte's value is its code point, so bytes from 0x80 up grow to two in UTF-8.
      // The cast keeps a signed char from turning into a huge number.
      AppendUtf8(out, static_cast<unsigned char>(c));
    } else {
      // UTF-8 input passes through byte by byte, which keeps multi-byte characters whole.
      out += c;
    }
  }
  return out;
}

constexpr std::string_view kWorkspace =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"                                   // 1
    "<Workspace modifiedDate=\"2024-01-02\" version=\"20.0\">\n"                       // 2
    "<SampleList>\n"                                                                 // 3
    "<Sample>\n"                                                                     // 4
    "  <DataSet uri=\"file:/lab/Jane%20Doe/a.fcs\" sampleID=\"1\"/>\n"                // 5
    "  <Keywords>\n"                                                                 // 6
    "    <Keyword name=\"$FIL\" value=\"Jane Doe.fcs\"/>\n"                           // 7
    "    <Keyword name=\"PATIENT\" value='O&apos;Brien &amp; Co'/>\n"                 // 8
    "    <Keyword name=\"$SRC\" value=\"\"/>\n"                                       // 9
    "  </Keywords>\n"                                                                // 10
    "  <SampleNode name=\"Jane Doe\" sampleID=\"1\">\n"                               // 11
    "    <Population name=\"CD4\"><Note>seen by Dr. Who &amp; nurse</Note></Population>\n"  // 12
    "  </SampleNode>\n"                                                              // 13
    "</Sample>\n"                                                                    // 14
    "<Sample>\n"                                                                     // 15
    "  <DataSet locationType=\"MacAlias\">AAAxyz==</DataSet>\n"                      // 16
    "  <SampleNode nodeName=\"John Roe\"/>\n"                                        // 17
    "</Sample>\n"                                                                    // 18
    "</SampleList>\n"                                                                // 19
    "<Notes>before <b>bold</b> after</Notes>\n"                                      // 20
    "<Comment>split<!-- hidden -->text</Comment>\n"                                  // 21
    "<Raw><![CDATA[Jane <Doe>]]></Raw>\n"                                            // 22
    "<Whole><![CDATA[Jane]]></Whole>\n"                                              // 23
    "</Workspace>\n";

// Compares the whole list in order, so a field too many, one missing or two swapped all fail.
TEST(TWorkspaceFieldsTest, EveryValueOfASmallWorkspaceIsLocatedAndKnown) {
  const TWorkspace workspace = ParseWorkspace(std::string(kWorkspace), "small.wsp");
  ASSERT_EQ(workspace.Samples.size(), 2U);
  const std::vector<TWorkspaceField> fields = ReadWorkspaceFields(workspace);

  // Sample counts from 0 and is -1 outside any sample, while the description counts from 1: index
  // 0 reads "sample 1". Keyword is filled only for the cached value; the name attribute beside it
  // is a field of its own, of kind Other.
  struct TRow {
    std::string Where;
    TFieldKind Kind;
    int32_t Sample;
    std::string Keyword;
    std::string Value;
    std::string Written;  // the bytes at Begin-End; "" for text that is broken
    bool Broken;
  };
  // Text is Broken when a child element or a comment splits it, or when it comes from CDATA, even
  // if CDATA is all there is, as in Whole. Its Value is still the joined text: "before " and "
  // after" around the b element give two blanks in a row. Such text is listed where it starts for
  // Notes, ahead of the text of b, but after the comment for Comment.
  const std::vector<TRow> expected = {
      {"attribute modifiedDate of Workspace, line 2", TFieldKind::Other, -1, "", "2024-01-02", "2024-01-02", false},
      {"attribute version of Workspace, line 2", TFieldKind::Other, -1, "", "20.0", "20.0", false},
      {"DataSet uri of sample 1, line 5", TFieldKind::DataSetPath, 0, "", "file:/lab/Jane%20Doe/a.fcs",
       "file:/lab/Jane%20Doe/a.fcs", false},
      {"attribute sampleID of DataSet, line 5", TFieldKind::Other, 0, "", "1", "1", false},
      {"attribute name of Keyword, line 7", TFieldKind::Other, 0, "", "$FIL", "$FIL", false},
      {"keyword $FIL of sample 1, line 7", TFieldKind::CachedKeyword, 0, "$FIL", "Jane Doe.fcs",
       "Jane Doe.fcs", false},
      {"attribute name of Keyword, line 8", TFieldKind::Other, 0, "", "PATIENT", "PATIENT", false},
      {"keyword PATIENT of sample 1, line 8", TFieldKind::CachedKeyword, 0, "PATIENT", "O'Brien & Co",
       "O&apos;Brien &amp; Co", false},
      {"attribute name of Keyword, line 9", TFieldKind::Other, 0, "", "$SRC", "$SRC", false},
      {"sample name of sample 1, line 11", TFieldKind::SampleName, 0, "", "Jane Doe", "Jane Doe", false},
      {"attribute sampleID of SampleNode, line 11", TFieldKind::Other, 0, "", "1", "1", false},
      {"attribute name of Population, line 12", TFieldKind::Other, 0, "", "CD4", "CD4", false},
      {"text of Note, line 12", TFieldKind::Other, 0, "", "seen by Dr. Who & nurse", "seen by Dr. Who &amp; nurse",
       false},
      // FlowJo for the Mac: the file by an alias, the sample node named by nodeName.
      {"attribute locationType of DataSet, line 16", TFieldKind::Other, 1, "", "MacAlias", "MacAlias", false},
      {"DataSet alias of sample 2, line 16", TFieldKind::DataSetPath, 1, "", "AAAxyz==", "AAAxyz==", false},
      {"sample name of sample 2, line 17", TFieldKind::SampleName, 1, "", "John Roe", "John Roe", false},
      {"text of Notes, line 20", TFieldKind::Other, -1, "", "before  after", "", true},
      {"text of b, line 20", TFieldKind::Other, -1, "", "bold", "bold", false},
      {"comment after Comment, line 21", TFieldKind::Comment, -1, "", " hidden ", " hidden ", false},
      {"text of Comment, line 21", TFieldKind::Other, -1, "", "splittext", "", true},
      {"text of Raw, line 22", TFieldKind::Other, -1, "", "Jane <Doe>", "", true},
      {"text of Whole, line 23", TFieldKind::Other, -1, "", "Jane", "", true},
  };
  // Must stop the test on a mismatch, since the loop indexes fields by the rows of the table.
  ASSERT_EQ(fields.size(), expected.size()) << "no field for an empty value or for the blanks between elements";
  for (size_t k = 0; k < expected.size(); ++k) {
    const TRow& row = expected[k];
    const TWorkspaceField& field = fields[k];
    SCOPED_TRACE(row.Where);
    EXPECT_EQ(field.Where, row.Where);
    EXPECT_EQ(field.Kind, row.Kind);
    EXPECT_EQ(field.Sample, row.Sample);
    EXPECT_EQ(field.Keyword, row.Keyword);
    EXPECT_EQ(field.Value, row.Value);
    EXPECT_EQ(field.Broken, row.Broken);
    // Broken text has no single run of bytes to read back, so the checks on location are skipped.
    if (row.Broken) {
      EXPECT_EQ(field.Begin, -1);
      continue;
    }
    EXPECT_EQ(ValueBytes(workspace, field), row.Written);
    // The location is the one an in-place edit takes.
    if (field.Attribute >= 0) {
      // The range leaves out the quotes, so they sit just before Begin and exactly at End. The
      // PATIENT value covers the single quote, the other attributes the double one.
      EXPECT_EQ(field.Quote, workspace.Bytes[static_cast<size_t>(field.Begin) - 1]);
      EXPECT_EQ(field.Quote, workspace.Bytes[static_cast<size_t>(field.End)]);
    }
  }
}

TEST(TWorkspaceFieldsTest, GatingMlFieldsBelongToNoSample) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<gating:Gating-ML xmlns:gating=\"http://www.isac-net.org/std/Gating-ML/v2.0/gating\">\n"
      "<gating:RectangleGate gating:id=\"Jane\"><gating:custom_info>operator J. Doe</gating:custom_info>"
      "</gating:RectangleGate>\n</gating:Gating-ML>\n";
  // The root declares a namespace, yet only two fields are expected: the declaration itself is not
  // reported as a value.
  const TWorkspace workspace = ParseWorkspace(xml, "gates.xml");
  const std::vector<TWorkspaceField> fields = ReadWorkspaceFields(workspace);
  ASSERT_EQ(fields.size(), 2U);
  EXPECT_EQ(fields[0].Where, "attribute gating:id of gating:RectangleGate, line 3");
  EXPECT_EQ(fields[1].Where, "text of gating:custom_info, line 3");
  EXPECT_EQ(ValueBytes(workspace, fields[1]), "operator J. Doe");
  for (const TWorkspaceField& field : fields) EXPECT_EQ(field.Sample, -1);
}

// Cytobank's Gating-ML files write free text in comments: each is a field located between
// "<!--" and "-->", named by the tag before it and its own line, never by what it says.
TEST(TWorkspaceFieldsTest, CommentsAreFieldsOfTheirOwnKind) {
  const std::string xml =
      "<?xml version=\"1.0\"?>\n"                                                   // 1
      "<!-- exported for Jane Doe -->\n"                                              // 2
      "<gating:Gating-ML xmlns:gating=\"urn:g\">\r\n"                                // 3
      "<gating:RectangleGate gating:id=\"G1\"><!-- drawn\r\n by J. Doe -->\n"        // 4, 5
      "<gating:dimension/><!--   -->\n"                                               // 6
      "</gating:RectangleGate>\r"                                                     // 7
      "<!-- after 1234567 --></gating:Gating-ML>\n";                                  // 8
  const TWorkspace workspace = ParseWorkspace(xml, "gates.xml");
  const std::vector<TWorkspaceField> fields = ReadWorkspaceFields(workspace);
  struct TRow {
    std::string Where;
    int32_t Element;
    std::string Value;
    std::string Written;
  };
  const std::vector<TRow> expected = {
      {"comment before the root element, line 2", -1, " exported for Jane Doe ", " exported for Jane Doe "},
      {"comment after gating:RectangleGate, line 4", 1, " drawn\n by J. Doe ", " drawn\r\n by J. Doe "},
      {"comment after gating:dimension, line 8", 2, " after 1234567 ", " after 1234567 "},
  };
  std::vector<TWorkspaceField> comments;
  for (const TWorkspaceField& field : fields) {
    if (field.Kind == TFieldKind::Comment) comments.push_back(field);
  }
  ASSERT_EQ(comments.size(), expected.size()) << "a comment of blanks is no field";
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k].Where);
    const TWorkspaceField& field = comments[k];
    EXPECT_EQ(field.Where, expected[k].Where);
    EXPECT_EQ(field.Element, expected[k].Element);
    EXPECT_EQ(field.Attribute, -1);
    EXPECT_EQ(field.Sample, -1);
    EXPECT_FALSE(field.Broken);
    EXPECT_EQ(field.Value, expected[k].Value);
    EXPECT_EQ(ValueBytes(workspace, field), expected[k].Written);
  }
  // In document order: the gate's id, then the comment after its tag.
  EXPECT_EQ(fields.front().Kind, TFieldKind::Comment);
  // Guards the two indexed reads below.
  ASSERT_GE(fields.size(), 3u);
  EXPECT_EQ(fields[1].Where, "attribute gating:id of gating:RectangleGate, line 4");
  EXPECT_EQ(fields[2].Where, expected[1].Where);
}

TEST(TWorkspaceFieldsTest, MalformedWorkspaceBytesThrowAsTheScanDoes) {
  // Parsed from good bytes first, then given bad ones, so that the error has to come from
  // ReadWorkspaceFields scanning Bytes again. The message still carries the name given to
  // ParseWorkspace.
  TWorkspace workspace = ParseWorkspace("<Workspace/>", "w.wsp");
  workspace.Bytes = "<Workspace><Sample></Workspace>";
  EXPECT_THAT([&] { ReadWorkspaceFields(workspace); }, ThrowsMessage<EBatchError>(HasSubstr("w.wsp line 1: ")));
}

// A real FlowJo workspace: every sample's name, data file and cached keyword is found as the
// workspace reader knows them, and every value located reads back from the bytes.
TEST(TWorkspaceFieldsCorpusTest, FlowJoWorkspacesGiveSamplesPathsAndCachedKeywords) {
  TOLVINK_NEEDS_WORKSPACE_CORPUS();
  struct TRow {
    std::string File;
    size_t Samples;
  };
  const std::vector<TRow> rows = {
      {"flowjo10.8.0-mac-wsp-ws20-advanced-16samples.wsp", 16},
      {"flowjo7.6.5-pc-wsp-ws1.61-advanced-16samples-booleans-tables.wsp", 16},
      // Mac: nodeName for the sample's name, an alias for its file.
      {"flowjo9.7.2-mac-xml-ws3.0-advanced-16samples-nodeName-format.xml", 16},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.File);
    const TWorkspace workspace = ReadWorkspace(testsupport::WorkspaceCorpusDir() + "/" + row.File);
    ASSERT_EQ(workspace.Samples.size(), row.Samples);
    const std::vector<TWorkspaceField> fields = ReadWorkspaceFields(workspace);
    std::map<TFieldKind, size_t> counts;
    // Holds pointers into fields, which is const and outlives the map, so they stay valid.
    std::map<int32_t, std::vector<const TWorkspaceField*>> keywordsBySample;
    size_t located = 0;
    for (const TWorkspaceField& field : fields) {
      ++counts[field.Kind];
      if (field.Kind == TFieldKind::CachedKeyword) keywordsBySample[field.Sample].push_back(&field);
      if (field.Kind == TFieldKind::SampleName) {
        // An assertion rather than an expectation, because -1 cast to size_t would index far
        // outside Samples.
        ASSERT_GE(field.Sample, 0);
        EXPECT_EQ(field.Value, workspace.Samples[static_cast<size_t>(field.Sample)].Name);
      }
      if (field.Kind == TFieldKind::DataSetPath) {
        EXPECT_GE(field.Sample, 0);
      }
      if (field.Broken) continue;
      ++located;
      // Checked before the bytes are cut out, since substr quietly shortens a range that runs past
      // the end.
      ASSERT_LE(field.End, static_cast<int64_t>(workspace.Bytes.size()));
      // Attributes and text differ in how line ends and tabs are read, so the decoder is told
      // which one it has, along with the encoding of the file.
      EXPECT_EQ(Decoded(ValueBytes(workspace, field), field.Attribute >= 0, workspace.Prolog.Encoding), field.Value)
          << field.Where;
    }
    EXPECT_EQ(counts[TFieldKind::SampleName], row.Samples);
    EXPECT_EQ(counts[TFieldKind::DataSetPath], row.Samples);
    EXPECT_GT(counts[TFieldKind::Other], 0U);
    // Keeps the check above from passing merely because nearly every field was Broken and skipped.
    EXPECT_GT(located, fields.size() / 2);
    for (size_t s = 0; s < workspace.Samples.size(); ++s) {
      const std::vector<TCachedKeyword>& cached = workspace.Samples[s].Keywords;
      // A sample with no keyword fields gets an empty list here, which the size check below then
      // reports.
      const std::vector<const TWorkspaceField*>& found = keywordsBySample[static_cast<int32_t>(s)];
      ASSERT_EQ(found.size(), cached.size()) << "sample " << s;
      // Without keywords the loop below would check nothing.
      ASSERT_FALSE(cached.empty());
      for (size_t k = 0; k < cached.size(); ++k) {
        EXPECT_EQ(found[k]->Keyword, cached[k].Name);
        EXPECT_EQ(found[k]->Value, cached[k].Value);
        // Lists are matched by position, so both must hold the keywords in the same order; an
        // equal Begin shows that both mean the same bytes, even where two keywords share a name
        // and value.
        EXPECT_EQ(found[k]->Begin, cached[k].At.Begin);
      }
    }
  }
}

}  // namespace
