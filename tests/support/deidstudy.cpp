#include "tests/support/deidstudy.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/fcsbuilder.h"

namespace testsupport {

namespace {

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A dataset of two parameters and four events, with the keywords given after the layout.
TFcsBuilder Dataset(const std::vector<std::pair<std::string, std::string>>& keywords) {
  TFcsBuilder builder = MinimalDataset(2, 4);
  builder.Data(Pattern(2 * 4 * 2));
  for (const auto& [key, value] : keywords) builder.Set(key, value);
  return builder;
}

// The first dataset of a chain, its supplemental TEXT between the HEADER and the TEXT as
// one maker writes it, $NEXTDATA pointing past it.
std::string FirstWithSupplementalText(TFcsBuilder builder, const std::string& sText) {
  const int64_t begin = 58;
  const int64_t end = begin + static_cast<int64_t>(sText.size()) - 1;
  builder.Set("$BEGINSTEXT", std::to_string(begin)).Set("$ENDSTEXT", std::to_string(end)).TextStart(end + 1);
  // $NEXTDATA is written with 8 digits, so the length does not depend on its value.
  const int64_t size = static_cast<int64_t>(builder.Build(0).size());
  std::string bytes = builder.Build(size);
  bytes.replace(static_cast<size_t>(begin), sText.size(), sText);
  return bytes;
}

}  // namespace

TDeidStudy WriteDeidStudy(const std::string& parent) {
  TDeidStudy study;
  const std::filesystem::path folder = std::filesystem::path(parent) / "study";
  study.Folder = folder.string();
  study.Planted = {"PATIENT-4711", "Jane Q. Doe", "jane.doe@example.org", "19-JUL-2013", "S-2013-0719-A",
                   "SN 88442211", "Doe tube", "7306159924", "/Users/jdoe", "13:45:07"};

  // Both datasets name the patient; the first also in its supplemental TEXT and an e-mail
  // address in a comment; the second a tube named after the patient.
  const TFcsBuilder first = Dataset({{"PATIENT ID", "PATIENT-4711"},
                                     {"$OP", "Jane Q. Doe"},
                                     {"$DATE", "19-JUL-2013"},
                                     {"$BTIM", "13:45:07"},
                                     {"$COM", "ask jane.doe@example.org"},
                                     {"$FIL", "PATIENT-4711_tube1.fcs"},
                                     {"$CYTSN", "SN 88442211"},
                                     {"$CYT", "FACSCanto II"}});
  const TFcsBuilder second = Dataset({{"PATIENT ID", "PATIENT-4711"}, {"$DATE", "19-JUL-2013"}, {"TUBE NAME", "Doe tube 1"}});
  const std::string sText = "/SAMPLE ID/S-2013-0719-A/MRN/7306159924/";
  const std::string chain = FirstWithSupplementalText(first, sText) + second.Build();
  const std::filesystem::path planted = folder / "PATIENT-4711" / "PATIENT-4711_tube1.fcs";
  WriteBytes(planted, chain);
  study.Files.push_back(planted.string());

  // A file whose identifying value only its second dataset holds.
  const std::string later =
      BuildChain({Dataset({{"$FIL", "later.fcs"}, {"$CYT", "FACSCanto II"}}), Dataset({{"$OP", "Jane Q. Doe"}})});
  WriteBytes(folder / kSecondDataSetOnlyFile, later);
  study.Files.push_back((folder / kSecondDataSetOnlyFile).string());

  // The workspace caches the keywords and names the file by an absolute path.
  const std::string workspace =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Workspace version=\"20.0\" flowJoVersion=\"10.8.1\">\n"
      "<SampleList>\n"
      "<Sample>\n"
      "  <DataSet uri=\"file:/Users/jdoe/study/PATIENT-4711/PATIENT-4711_tube1.fcs\" sampleID=\"1\"/>\n"
      "  <Keywords>\n"
      "    <Keyword name=\"$FIL\" value=\"PATIENT-4711_tube1.fcs\" />\n"
      "    <Keyword name=\"PATIENT ID\" value=\"PATIENT-4711\" />\n"
      "    <Keyword name=\"$OP\" value=\"Jane Q. Doe\" />\n"
      "    <Keyword name=\"$DATE\" value=\"19-JUL-2013\" />\n"
      "    <Keyword name=\"$TOT\" value=\"4\" />\n"
      "  </Keywords>\n"
      "  <SampleNode name=\"PATIENT-4711_tube1.fcs\" sampleID=\"1\">\n"
      "    <Graph><Axis dimension=\"x\" name=\"FL1\"/></Graph>\n"
      "  </SampleNode>\n"
      "</Sample>\n"
      "<Sample>\n"
      "  <DataSet uri=\"file:/Users/jdoe/study/later.fcs\" sampleID=\"2\"/>\n"
      "  <Keywords>\n"
      "    <Keyword name=\"$FIL\" value=\"later.fcs\" />\n"
      "    <Keyword name=\"$TOT\" value=\"4\" />\n"
      "  </Keywords>\n"
      "  <SampleNode name=\"later.fcs\" sampleID=\"2\">\n"
      "  </SampleNode>\n"
      "</Sample>\n"
      "</SampleList>\n"
      "</Workspace>\n";
  study.Workspace = (std::filesystem::path(parent) / "study.wsp").string();
  WriteBytes(study.Workspace, workspace);
  return study;
}

}  // namespace testsupport
