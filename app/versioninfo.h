// The version information of the running executable: key and value strings that the build
// embeds (see versionstrings.cpp.in), read back as "Key=Value" lines.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct TVersionString {
  std::string_view Key;
  std::string_view Value;
};

// The strings this executable was built with; empty when it carries none.
std::span<const TVersionString> EmbeddedVersionStrings();

// One "Key=Value" line per string, in the order given, keys with empty values included.
// Empty when there are no strings.
std::vector<std::string> VersionInformation(std::span<const TVersionString> strings = EmbeddedVersionStrings());

// The text after the first '=' of the first line whose name (the text before that '=')
// equals name ignoring ASCII case; empty when no line has that name.
std::string VersionValue(const std::vector<std::string>& lines, std::string_view name);

// title + " Version :" + the FileVersion value when lines holds at least one line (even
// one without a FileVersion); title unchanged when there are none.
std::string VersionedTitle(std::string title, const std::vector<std::string>& lines);
