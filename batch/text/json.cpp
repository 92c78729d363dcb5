#include "batch/text/json.h"

#include <stdexcept>

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned char byte) {
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte, which rules out overlong forms,
    unsigned char high = 0xBF;  // surrogates and code points past U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - i < length) return false;
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

std::string JsonString(std::string_view text, bool latin1) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (byte < 0x20 || (latin1 && byte >= 0x80)) {
      AppendUnicodeEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void TJsonWriter::NewLine() {
  out_ += '\n';
  out_.append(2 * levels_.size(), ' ');
}

void TJsonWriter::BeforeValue() {
  if (levels_.empty()) {
    if (done_) throw std::logic_error("JSON: a second value after the document");
    done_ = true;
    return;
  }
  TLevel& level = levels_.back();
  if (level.Object) {
    if (!level.KeyPending) throw std::logic_error("JSON: a value in an object without its key");
    level.KeyPending = false;
    return;
  }
  if (level.Count++ > 0) out_ += ',';
  NewLine();
}

void TJsonWriter::Key(std::string_view key) {
  if (levels_.empty() || !levels_.back().Object || levels_.back().KeyPending) {
    throw std::logic_error("JSON: a key outside an object");
  }
  TLevel& level = levels_.back();
  if (level.Count++ > 0) out_ += ',';
  NewLine();
  out_ += JsonString(key) + ": ";
  level.KeyPending = true;
}

void TJsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  levels_.push_back({true, 0, false});
}

void TJsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  levels_.push_back({false, 0, false});
}

void TJsonWriter::Close(bool object, char bracket) {
  if (levels_.empty() || levels_.back().Object != object || levels_.back().KeyPending) {
    throw std::logic_error("JSON: an end without its beginning");
  }
  const bool empty = levels_.back().Count == 0;
  levels_.pop_back();
  if (!empty) NewLine();
  out_ += bracket;
}

void TJsonWriter::EndObject() { Close(true, '}'); }
void TJsonWriter::EndArray() { Close(false, ']'); }

void TJsonWriter::Text(std::string_view bytes) {
  if (IsUtf8(bytes)) {
    BeforeValue();
    out_ += JsonString(bytes);
    return;
  }
  BeginObject();
  Key("bytes");
  BeforeValue();
  out_ += JsonString(bytes, true);
  EndObject();
}

void TJsonWriter::Number(uint64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void TJsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void TJsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}

void TJsonWriter::OptionalText(std::string_view key, std::string_view text) {
  Key(key);
  if (text.empty()) {
    Null();
  } else {
    Text(text);
  }
}

std::string TJsonWriter::Finish() {
  if (!levels_.empty() || !done_) throw std::logic_error("JSON: the document is not complete");
  return out_ + "\n";
}
