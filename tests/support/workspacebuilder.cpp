#include "tests/support/workspacebuilder.h"

#include "tests/support/fcsbuilder.h"

namespace testsupport {

namespace {

std::string Namespaces() {
  return std::string(" xmlns:gating=\"") + kGatingNs + "\" xmlns:transforms=\"" + kTransformsNs +
         "\" xmlns:data-type=\"" + kDataTypeNs + "\"";
}

}  // namespace

std::string RectangleGate(const std::string& id, const std::string& channelAsWritten, const std::string& compensationRef) {
  return "<gating:RectangleGate gating:id=\"" + id + "\">\n  <gating:dimension gating:min=\"10\" gating:compensation-ref=\"" +
         compensationRef + "\">\n    <data-type:fcs-dimension data-type:name=\"" + channelAsWritten +
         "\" />\n  </gating:dimension>\n</gating:RectangleGate>\n";
}

std::string SpilloverMatrix(const std::string& id, const std::vector<std::string>& channels, const std::string& prefix,
                            const std::string& suffix) {
  std::string xml = "<transforms:spilloverMatrix transforms:id=\"" + id + "\" prefix=\"" + prefix + "\" suffix=\"" +
                    suffix + "\">\n  <data-type:parameters>\n";
  for (const std::string& channel : channels) {
    xml += "    <data-type:parameter data-type:name=\"" + channel + "\" userProvidedCompInfix=\"" + prefix + channel +
           suffix + "\"/>\n";
  }
  xml += "  </data-type:parameters>\n";
  for (const std::string& row : channels) {
    xml += "  <transforms:spillover data-type:parameter=\"" + row + "\">\n";
    for (const std::string& column : channels) {
      xml += "    <transforms:coefficient data-type:parameter=\"" + column + "\" transforms:value=\"" +
             (row == column ? "1" : "0.05") + "\"/>\n";
    }
    xml += "  </transforms:spillover>\n";
  }
  return xml + "</transforms:spilloverMatrix>\n";
}

std::string FlowJoWorkspace(const std::vector<TWorkspaceSampleSpec>& samples, const std::string& matrices,
                            const std::string& groupBody) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Workspace version=\"20.0\"" + Namespaces() +
                    ">\n  <!-- written by a test -->\n<Matrices>\n" + matrices + "</Matrices>\n<Groups>\n" +
                    "  <GroupNode name='All Samples'>\n" + groupBody + "  </GroupNode>\n</Groups>\n<SampleList>\n";
  for (size_t s = 0; s < samples.size(); ++s) {
    const TWorkspaceSampleSpec& sample = samples[s];
    const std::string id = std::to_string(s + 1);
    xml += "<Sample>\n  <DataSet uri=\"file:/lab/run%201/" + sample.FileName + "\" sampleID=\"" + id +
           "\"/>\n  <Keywords>\n";
    for (const auto& [name, value] : sample.Keywords) {
      xml += "    <Keyword name=\"" + name + "\" value=\"" + value + "\" />\n";
    }
    xml += "  </Keywords>\n  <SampleNode name=\"" + sample.FileName + "\" sampleID=\"" + id + "\">\n" + sample.Node +
           "  </SampleNode>\n</Sample>\n";
  }
  return xml + "</SampleList>\n</Workspace>\n";
}

std::string GatingMl(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gating:Gating-ML" + Namespaces() + ">\n" + body +
         "</gating:Gating-ML>\n";
}

namespace {

TWorkspaceSampleSpec ExperimentSample(const std::string& file, const std::string& tot, const std::string& fitc,
                                      const std::string& fitcLong) {
  return {file,
          {{"$FIL", file},
           {"$TOT", tot},
           {"$PAR", "4"},
           {"$P1N", "FSC-A"},
           {"$P2N", fitc},
           {"$P2S", fitcLong},
           {"$P3N", "PE-A"},
           {"$P4N", "Comp-" + fitc},
           {"$SPILLOVER", "2," + fitc + ",PE-A,1,0.1,0.05,1"}},
          RectangleGate("g1", "Comp-" + fitc, "Acquisition-defined") + RectangleGate("g2", "FSC-A") +
              "<Graph><Axis dimension=\"x\" name=\"&lt;" + fitc + "&gt;\"/></Graph>\n" +
              "<Table><TColumn parameterName=\"" + fitc + "-comp\"/></Table>\n" + "<Population name=\"FITC-A\"/><Statistic name=\"Median\" id=\"Comp-" + fitc +
              "\" value=\"12\"/>\n"};
}

}  // namespace

std::string ExperimentWorkspace(const std::string& fitc, const std::string& fitcLong,
                                const std::vector<std::string>& files) {
  std::vector<TWorkspaceSampleSpec> samples;
  for (size_t f = 0; f < files.size(); ++f) {
    samples.push_back(ExperimentSample(files[f], std::to_string(4 + f), fitc, fitcLong));
  }
  return FlowJoWorkspace(samples, SpilloverMatrix("m1", {fitc, "PE-A"}) + SpilloverMatrix("m2", {"PE-A"}, "", "-comp"),
                         RectangleGate("group", "Comp-" + fitc, "m1"));
}

std::string ExperimentFcs(const std::string& fileName, int64_t events, const std::string& fitcLong) {
  return NamedDataset({{"FSC-A", ""}, {"FITC-A", fitcLong}, {"PE-A", ""}}, events).Key("$FIL", fileName).Build();
}

}  // namespace testsupport
