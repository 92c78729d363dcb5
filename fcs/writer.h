// Writing FCS files: the HEADER offset field text.
#pragma once

#include <cstdint>
#include <string>

// The decimal text of value, left-aligned and padded with spaces to 8 characters.
std::string IntTo8ByteStr(int64_t value);
