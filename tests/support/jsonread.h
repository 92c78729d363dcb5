// A strict reader of JSON documents (RFC 8259) for tests of what Tolvink writes: the
// document is parsed whole, as a script's reader would, and anything malformed fails the
// test instead of being guessed at.
#pragma once

#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct TJsonValue {
  enum class TType { Null, Bool, Number, String, Array, Object } Type = TType::Null;
  bool Bool = false;
  double Number = 0;
  std::string String;  // decoded to UTF-8
  std::vector<TJsonValue> Array;
  std::vector<std::pair<std::string, TJsonValue>> Object;  // in document order

  // The member named key; a test failure (and a null value) when there is none.
  const TJsonValue& operator[](const std::string& key) const;
  const TJsonValue& operator[](size_t index) const;
  std::vector<std::string> Keys() const;
  bool IsNull() const { return Type == TType::Null; }
};

// The value of text; throws std::runtime_error saying where it is malformed.
TJsonValue ParseJson(std::string_view text);

// The bytes a name value carries: a string as its UTF-8, or an object {"bytes": s} as s's
// characters (each U+0000 to U+00FF) taken as one byte each.
std::string JsonBytes(const TJsonValue& value);

}  // namespace testsupport
