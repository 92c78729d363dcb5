#include "app/versioninfo.h"

#include "numeric/common.h"

std::vector<std::string> VersionInformation(std::span<const TVersionString> strings) {
  std::vector<std::string> lines;
  lines.reserve(strings.size());
  for (const TVersionString& entry : strings) {
    lines.push_back(std::string(entry.Key) + "=" + std::string(entry.Value));
  }
  return lines;
}

std::string VersionValue(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    const size_t separator = line.find('=');
    if (separator == std::string::npos) continue;
    if (SameText(std::string_view(line).substr(0, separator), name)) return line.substr(separator + 1);
  }
  return {};
}

std::string VersionedTitle(std::string title, const std::vector<std::string>& lines) {
  if (lines.empty()) return title;
  return title + " Version :" + VersionValue(lines, "FileVersion");
}
