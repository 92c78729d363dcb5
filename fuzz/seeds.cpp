/*
 * Builds the seed list in memory, reading nothing from disk. Nearly every entry is one chain of
 * builder calls closed by Build(); the exception hands three unbuilt datasets to BuildChain, which
 * makes one input of them. The names end up as file names in a single folder, so they must differ,
 * or fuzz_make_seeds would overwrite one seed with another.
 */
#include "fuzz/seeds.h"

#include "tests/support/fcsbuilder.h"

using testsupport::BuildChain;
using testsupport::Bytes;
using testsupport::MinimalDataset;
using testsupport::NamedDataset;

std::vector<std::pair<std::string, std::string>> FuzzSeeds() {
  // Data bytes are sized by hand to parameters × events × width, so change them together. The
  // 10-bit seed has 3 × 4 × 10 = 120 bits, hence 15 bytes; the ASCII one has 2 × 2 fields of 5
  // characters, hence 20.
  return {
      {"int16-le.fcs", MinimalDataset(2, 2).Data(Bytes({0x34, 0x12, 0x05, 0xFC, 1, 0, 2, 0})).Build()},
      {"int32-be.fcs",
       MinimalDataset(1, 2, 'I', 32).Set("$BYTEORD", "4,3,2,1").Data(Bytes({0, 1, 0, 0, 0, 0, 0, 1})).Build()},
      {"float-be.fcs", MinimalDataset(1, 1, 'F', 32).Set("$BYTEORD", "4,3,2,1").Data(Bytes({0x3F, 0x80, 0, 0})).Build()},
      {"double.fcs", MinimalDataset(1, 1, 'D', 64).Data(std::string(8, '\x11')).Build()},
      {"ascii.fcs", MinimalDataset(2, 2, 'A', 5).Data("00042   42-0001  7  ").Build()},
      {"bitpacked-10.fcs", MinimalDataset(3, 4, 'I', 10).Set("$BYTEORD", "1,2").Data(std::string(15, '\x5A')).Build()},
      {"time-split.fcs", MinimalDataset(3, 1)
                             .Set("$P2N", "Time LSW")
                             .Set("$P3N", "Time MSW")
                             .Key("$TIMESTEP", "0.01")
                             .Data(Bytes({1, 0, 2, 0, 3, 0}))
                             .Build()},
      {"spillover.fcs", MinimalDataset(2, 0).Key("$SPILLOVER", "2,P1,P2,1,0.1,0.05,1").Build()},
      {"comp.fcs", MinimalDataset(2, 0).Key("$COMP", "2,1,0.2,0.1,1").Build()},
      {"partec.fcs", MinimalDataset(2, 0).Key("$CYT", "partec PAS").Analysis("/$COMP/2,1,0.2,0.1,1/").Build()},
      {"chain.fcs", BuildChain({MinimalDataset(1, 1).Data("ab"), MinimalDataset(2, 1).Data("abcd"), MinimalDataset(1, 0)})},
      {"begindata.fcs", MinimalDataset(1, 2).Data("abcd").DataKeywords().HeaderField(2, "0       ").Build()},
      {"analysis-first.fcs", MinimalDataset(1, 1).Data("ab").Analysis("/$X/1/").AnalysisBeforeData().Build()},
      {"fcs2-named.fcs", NamedDataset({{"FSC-A", ""}, {"SSC-A", ""}, {"FL1-A", "CD4 FITC"}}, 2).Version("FCS2.0").Build()},
      {"fcs31-brace-delimiter.fcs", MinimalDataset(2, 1).Version("FCS3.1").Delimiter('{').Data("abcd").Build()},
  };
}
