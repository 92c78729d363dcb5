#include "tests/support/textparse.h"

#include <span>

namespace testsupport {

TParsed ParseText(const std::string& segment, int32_t eventSelection, std::optional<int64_t> dataLength) {
  TParsed parsed;
  parsed.Text = std::make_unique<TText>(std::as_bytes(std::span(segment)), dataLength, eventSelection, parsed.Flags);
  return parsed;
}

}  // namespace testsupport
