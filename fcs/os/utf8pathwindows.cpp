#include "fcs/os/utf8path.h"

#include "fcs/os/widetext.h"

std::filesystem::path PathFromUtf8(std::string_view text) { return std::filesystem::path(WideOf(text)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return Utf8Of(path.native()); }

std::string GenericUtf8FromPath(const std::filesystem::path& path) { return Utf8Of(path.generic_wstring()); }
