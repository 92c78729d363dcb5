// Stand-ins for the study's secrets (batch/deid/deidvalues.h) while the value actions are
// built on another branch, so that the writer's tests link: weak, so that the library's own
// definitions win wherever they are linked. The pseudonyms here are drawn in order, not at
// random: only the writer's tests use them, and those only read what was drawn.
#include <string>

#include "batch/deid/deidvalues.h"

#if defined(__GNUC__) && !defined(_WIN32)
#define TOLVINK_STAND_IN __attribute__((weak))
#else
#define TOLVINK_STAND_IN
#endif

TOLVINK_STAND_IN TPseudonyms::TPseudonyms() : dateOffsetDays_(-400) {}

TOLVINK_STAND_IN TPseudonyms::TPseudonyms(int32_t dateOffsetDays) : dateOffsetDays_(dateOffsetDays) {}

TOLVINK_STAND_IN const std::string& TPseudonyms::Of(std::string_view value) {
  const auto found = map_.find(value);
  if (found != map_.end()) return found->second;
  std::string pseudonym = "ID-AAAAAAAA";
  size_t drawn = map_.size();
  for (size_t i = pseudonym.size(); i-- > 3 && drawn > 0; drawn /= 24) pseudonym[i] = "ABCDEFGHJKLMNPQRSTUVWXYZ"[drawn % 24];
  taken_.emplace(pseudonym, std::string(value));
  return map_.emplace(std::string(value), std::move(pseudonym)).first->second;
}
