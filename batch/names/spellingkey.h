// The key two spellings of one name share.
#pragma once

#include <string>
#include <string_view>

// The name with ASCII case, spaces, '-' and '_' ignored: "HLA-DR" and "hla dr" give "HLADR".
std::string SpellingKey(std::string_view name);
