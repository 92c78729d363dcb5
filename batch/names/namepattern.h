// A regular expression over one name, as a regex row of a rules mapping gives it. RE2 runs
// in time linear in the name and without recursion, so a pattern from a mapping cannot make
// a long name hang or overflow the stack. Names are matched as bytes (Latin-1), so a name
// that is not valid UTF-8 is matched all the same.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

class TNamePattern {
public:
  // pattern in RE2's syntax, found anywhere in a name (anchor it with ^ and $);
  // replacement may name the pattern's groups as \1 to \9 and \0 for the whole match.
  // Throws EBatchError saying what is wrong: a malformed pattern (RE2's reason) or a
  // replacement naming a group the pattern lacks.
  TNamePattern(const std::string& pattern, std::string replacement);

  bool Matches(std::string_view name) const;
  // name with every match replaced.
  std::string Replace(std::string_view name) const;

private:
  std::shared_ptr<const re2::RE2> expression_;  // shared: a mapping's rows are copied
  std::string replacement_;
};
