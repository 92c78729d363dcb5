#include "tests/support/jsonread.h"

#include <gtest/gtest.h>

#include <charconv>
#include <stdexcept>

namespace testsupport {

namespace {

class TJsonParser {
public:
  explicit TJsonParser(std::string_view text) : text_(text) {}

  TJsonValue Document() {
    TJsonValue value = Value();
    SkipSpace();
    if (at_ != text_.size()) Fail("text after the document");
    return value;
  }

private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("JSON at byte " + std::to_string(at_) + ": " + what);
  }

  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  char Peek() {
    SkipSpace();
    if (at_ >= text_.size()) Fail("the document ends early");
    return text_[at_];
  }

  void Expect(char c) {
    if (Peek() != c) Fail(std::string("expected '") + c + "'");
    ++at_;
  }

  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  TJsonValue Value() {
    TJsonValue value;
    const char c = Peek();
    if (c == '{') {
      value.Type = TJsonValue::TType::Object;
      ++at_;
      if (Peek() == '}') {
        ++at_;
        return value;
      }
      while (true) {
        if (Peek() != '"') Fail("expected a key");
        std::string key = String();
        Expect(':');
        value.Object.emplace_back(std::move(key), Value());
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        Expect('}');
        return value;
      }
    }
    if (c == '[') {
      value.Type = TJsonValue::TType::Array;
      ++at_;
      if (Peek() == ']') {
        ++at_;
        return value;
      }
      while (true) {
        value.Array.push_back(Value());
        if (Peek() == ',') {
          ++at_;
          continue;
        }
        Expect(']');
        return value;
      }
    }
    if (c == '"') {
      value.Type = TJsonValue::TType::String;
      value.String = String();
      return value;
    }
    if (Word("null")) return value;
    if (Word("true") || Word("false")) {
      value.Type = TJsonValue::TType::Bool;
      value.Bool = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
      return value;
    }
    value.Type = TJsonValue::TType::Number;
    const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + text_.size(), value.Number);
    if (error != std::errc()) Fail("no value");
    at_ = static_cast<size_t>(end - text_.data());
    return value;
  }

  static void AppendUtf8(std::string& out, unsigned codePoint) {
    if (codePoint < 0x80) {
      out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
      out += static_cast<char>(0xC0 | (codePoint >> 6));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (codePoint >> 12));
      out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
  }

  std::string String() {
    ++at_;  // the opening quote
    std::string out;
    while (true) {
      if (at_ >= text_.size()) Fail("a string never closed");
      const char c = text_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("a control character inside a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) Fail("a string never closed");
      const char escaped = text_[at_++];
      switch (escaped) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned codePoint = 0;
          if (text_.size() - at_ < 4) Fail("a short \\u escape");
          const auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, codePoint, 16);
          if (error != std::errc() || end != text_.data() + at_ + 4) Fail("a malformed \\u escape");
          if (codePoint >= 0xD800 && codePoint <= 0xDFFF) Fail("a surrogate, which Tolvink never writes");
          at_ += 4;
          AppendUtf8(out, codePoint);
          break;
        }
        default: Fail("an unknown escape");
      }
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

const TJsonValue& TJsonValue::operator[](const std::string& key) const {
  for (const auto& [name, value] : Object) {
    if (name == key) return value;
  }
  ADD_FAILURE() << "no member " << key;
  static const TJsonValue kNull;
  return kNull;
}

const TJsonValue& TJsonValue::operator[](size_t index) const {
  if (index < Array.size()) return Array[index];
  ADD_FAILURE() << "no element " << index;
  static const TJsonValue kNull;
  return kNull;
}

std::vector<std::string> TJsonValue::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [name, value] : Object) keys.push_back(name);
  return keys;
}

TJsonValue ParseJson(std::string_view text) { return TJsonParser(text).Document(); }

std::string JsonBytes(const TJsonValue& value) {
  if (value.Type == TJsonValue::TType::String) return value.String;
  const std::string& latin1 = value["bytes"].String;
  std::string bytes;
  for (size_t i = 0; i < latin1.size(); ++i) {
    const auto byte = static_cast<unsigned char>(latin1[i]);
    if (byte < 0x80) {
      bytes += static_cast<char>(byte);
    } else if ((byte == 0xC2 || byte == 0xC3) && i + 1 < latin1.size()) {
      bytes += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(latin1[++i]) & 0x3F));
    } else {
      ADD_FAILURE() << "a character past U+00FF in a bytes value";
    }
  }
  return bytes;
}

}  // namespace testsupport
