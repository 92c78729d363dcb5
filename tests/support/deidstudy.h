// A small study with identifying values planted in every place a de-identification must
// clean: keywords of both datasets of a two-dataset file, a supplemental TEXT, a value only
// a second dataset holds, file and folder names, and a workspace's sample names, data set
// paths and cached keywords.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct TDeidStudy {
  std::string Folder;     // the study's folder; the files lie in Folder/PATIENT-4711/ and Folder/
  std::vector<std::string> Files;  // every FCS file, absolute
  std::string Workspace;  // beside the folder, absolute
  // Every value planted, each of which no byte of a de-identified copy may hold.
  std::vector<std::string> Planted;
};

// Writes the study under parent (a folder that exists).
TDeidStudy WriteDeidStudy(const std::string& parent);

// The planted file whose value only its second dataset holds, as WriteDeidStudy names it.
inline constexpr const char* kSecondDataSetOnlyFile = "later.fcs";

}  // namespace testsupport
