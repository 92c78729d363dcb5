// Writes small fixture files into a folder, to seed the fuzzers beside the real files:
// each shows the fuzzer one layout the real files lack.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fcsbuilder.h"

using testsupport::BuildChain;
using testsupport::Bytes;
using testsupport::MinimalDataset;
using testsupport::TFcsBuilder;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"int16-le", MinimalDataset(2, 2).Data(Bytes({0x34, 0x12, 0x05, 0xFC, 1, 0, 2, 0})).Build()},
      {"int32-be", MinimalDataset(1, 2, 'I', 32).Set("$BYTEORD", "4,3,2,1").Data(Bytes({0, 1, 0, 0, 0, 0, 0, 1})).Build()},
      {"float-be", MinimalDataset(1, 1, 'F', 32).Set("$BYTEORD", "4,3,2,1").Data(Bytes({0x3F, 0x80, 0, 0})).Build()},
      {"double", MinimalDataset(1, 1, 'D', 64).Data(std::string(8, '\x11')).Build()},
      {"ascii", MinimalDataset(2, 2, 'A', 5).Data("00042   42-0001  7  ").Build()},
      {"bitpacked-10", MinimalDataset(3, 4, 'I', 10).Set("$BYTEORD", "1,2").Data(std::string(15, '\x5A')).Build()},
      {"time-split", MinimalDataset(3, 1)
                         .Set("$P2N", "Time LSW")
                         .Set("$P3N", "Time MSW")
                         .Key("$TIMESTEP", "0.01")
                         .Data(Bytes({1, 0, 2, 0, 3, 0}))
                         .Build()},
      {"spillover", MinimalDataset(2, 0).Key("$SPILLOVER", "2,P1,P2,1,0.1,0.05,1").Build()},
      {"comp", MinimalDataset(2, 0).Key("$COMP", "2,1,0.2,0.1,1").Build()},
      {"partec", MinimalDataset(2, 0).Key("$CYT", "partec PAS").Analysis("/$COMP/2,1,0.2,0.1,1/").Build()},
      {"chain", BuildChain({MinimalDataset(1, 1).Data("ab"), MinimalDataset(2, 1).Data("abcd"), MinimalDataset(1, 0)})},
      {"begindata", MinimalDataset(1, 2).Data("abcd").DataKeywords().HeaderField(2, "0       ").Build()},
      {"analysis-first", MinimalDataset(1, 1).Data("ab").Analysis("/$X/1/").AnalysisBeforeData().Build()},
  };
  for (const auto& [name, bytes] : seeds) {
    const std::string path = folder + "/" + name + ".fcs";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
