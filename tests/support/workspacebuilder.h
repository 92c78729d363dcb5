// Builds small FlowJo-style workspaces and Gating-ML 2.0 files as text for tests, from the
// structure the formats publish: the Gating-ML namespaces, spillover matrices with a prefix
// and suffix, per-sample cached keywords, gates, axes and table columns.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline constexpr const char* kGatingNs = "http://www.isac-net.org/std/Gating-ML/v2.0/gating";
inline constexpr const char* kTransformsNs = "http://www.isac-net.org/std/Gating-ML/v2.0/transformations";
inline constexpr const char* kDataTypeNs = "http://www.isac-net.org/std/Gating-ML/v2.0/datatypes";

// A rectangle gate on one dimension: <gating:RectangleGate> with a
// <data-type:fcs-dimension data-type:name="channel"/> under compensation-ref.
std::string RectangleGate(const std::string& id, const std::string& channelAsWritten,
                          const std::string& compensationRef = "uncompensated");

// A spillover matrix over channels, with FlowJo's prefix and suffix attributes.
std::string SpilloverMatrix(const std::string& id, const std::vector<std::string>& channels,
                            const std::string& prefix = "Comp-", const std::string& suffix = "");

struct TWorkspaceSampleSpec {
  std::string FileName;
  std::vector<std::pair<std::string, std::string>> Keywords;  // cached as <Keyword name= value=/>
  std::string Node;  // XML inside the sample's SampleNode (gates, graphs)
};

// A FlowJo-style workspace: the XML declaration, the three namespaces on the root, a
// comment, matrices (global), and one <Sample> per spec with DataSet uri, Keywords and
// SampleNode; groupBody goes into a group node outside every sample.
std::string FlowJoWorkspace(const std::vector<TWorkspaceSampleSpec>& samples, const std::string& matrices,
                            const std::string& groupBody = "");

// A Gating-ML 2.0 file holding body.
std::string GatingMl(const std::string& body);

// A small experiment's workspace whose FITC channel is named fitc (long name fitcLong in
// the cached $P2S): one sample per file name, caching $FIL, $TOT (4 for the first, 5 for
// the second, ...), $PAR 4 with the added "Comp-" copy as $P4N, and $SPILLOVER; a global
// matrix with the prefix "Comp-" and one with the suffix "-comp"; a group gate and, per
// sample, gates, an axis in brackets, a table column, a statistic and a population named "FITC-A",
// whatever fitc is. Building it with the new names gives exactly what a rename of the
// channel must make of it.
std::string ExperimentWorkspace(const std::string& fitc = "FITC-A", const std::string& fitcLong = "CD3",
                                const std::vector<std::string>& files = {"a.fcs", "b.fcs"});

// The FCS file of such a sample: FSC-A, FITC-A (long name fitcLong), PE-A; $FIL the file
// name, events events.
std::string ExperimentFcs(const std::string& fileName, int64_t events, const std::string& fitcLong = "CD3");

}  // namespace testsupport
