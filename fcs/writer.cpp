// The FCS writer: filled in with the save workflow.
#include "fcs/writer.h"

#include "fcs/dataset.h"
#include "fcs/errors.h"

std::string IntTo8ByteStr(int64_t value) {
  std::string text = std::to_string(value);
  if (text.size() < 8) text.append(8 - text.size(), ' ');
  return text;
}

void TFCStream::SaveAs(const std::string&) { throw EFCSError("Saving is not available yet"); }

void TDataSet::WriteTo(TFile&) { throw EFCSError("Saving is not available yet"); }
