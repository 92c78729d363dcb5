#include "fcs/os/utf8path.h"

std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.native(); }

std::string GenericUtf8FromPath(const std::filesystem::path& path) { return path.generic_string(); }
