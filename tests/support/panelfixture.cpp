#include "tests/support/panelfixture.h"

#include <gtest/gtest.h>

namespace testsupport {

TPanelFile PanelFile(const std::string& folder, const std::string& relative, std::vector<TPanelParameter> names) {
  TPanelFile file;
  file.Path = folder + relative;
  file.Relative = relative;
  file.Parameters = std::move(names);
  return file;
}

namespace {

TPanelFile Unreadable(const std::string& folder, const std::string& relative) {
  TPanelFile file = PanelFile(folder, relative, {});
  file.Error = "Cannot open " + folder + relative;
  return file;
}

}  // namespace

TPanel FivePanel(const std::string& folder) {
  const std::vector<TPanelParameter> usual = {
      {"FSC-A", ""}, {"FITC-A", "CD3"}, {"PE-A", "CD8 PE"}, {"CD4", "CD4 APC"}};
  std::vector<TPanelParameter> withTime = usual;
  withTime.push_back({"Time", ""});
  return BuildPanel({
      PanelFile(folder, "a.fcs", usual),
      PanelFile(folder, "b.fcs", usual),
      PanelFile(folder, "c.fcs", {{"FSC-A", ""}, {"fitc-a", "CD3"}, {"PE-A", "CD8 FITC"}, {"CD4", "CD4 APC"}}),
      PanelFile(folder, "d.fcs", {{"FSC-A", ""}, {"FITC-A", "cd3"}, {"PE-A", "CD8 PE"}, {"CD4a", "CD4 APC"}}),
      Unreadable(folder, "e.fcs"),
      PanelFile(folder, "run2/f.fcs", withTime),
  });
}

size_t RowOf(const TPanelTable& table, const std::string& channel) {
  for (size_t row = 0; row < table.ChannelCount(); ++row) {
    if (table.Channel(row) == channel) return row;
  }
  ADD_FAILURE() << "no row " << channel;
  return 0;
}

}  // namespace testsupport
