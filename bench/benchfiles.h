// What the benchmarks that write their own data files share.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

// A folder of this process under the temporary folder, made on first use; the caller
// removes it when done.
inline std::filesystem::path BenchFolder(const std::string& prefix) {
  auto path = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
  std::filesystem::create_directories(path);
  return path;
}

// value in decimal with leading zeros to width characters.
inline std::string Padded(int64_t value, size_t width) {
  const std::string digits = std::to_string(value);
  return std::string(width - std::min(width, digits.size()), '0') + digits;
}
