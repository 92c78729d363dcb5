// Paths to and from the program's text, which is UTF-8 on every system. std::filesystem
// reads a narrow string in the system's code page on Windows (MinGW's library takes the
// ANSI one, whatever the manifest says), so a name beyond ASCII would reach Windows
// garbled; every path made from our text, and every path told back as text, goes through
// these two. On Linux a path is bytes: both pass them on as they are, unchecked.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// text (UTF-8) as a path. On Windows, bytes that are no UTF-8 become U+FFFD, so a bad name
// names no file rather than another one.
std::filesystem::path PathFromUtf8(std::string_view text);

// path as UTF-8 text, in its native separators.
std::string Utf8FromPath(const std::filesystem::path& path);

// path as UTF-8 text with "/" between its names on every system, for output and files that
// must read the same on Windows as on Linux.
std::string GenericUtf8FromPath(const std::filesystem::path& path);
