// A small JSON writer (RFC 8259) for the panel as data: objects, arrays, strings, whole
// numbers, booleans and null, indented two spaces a level, ending with a line end.
//
// FCS names and paths are bytes, not always UTF-8. A text that is valid UTF-8 is written as
// a JSON string; any other is written as an object {"bytes": "..."} whose string holds one
// character per byte, from U+0000 to U+00FF, bytes from 0x80 up as \u0080 to \u00FF: encoding
// that string as ISO-8859-1 (Python's .encode("latin-1")) gives the bytes back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True when bytes are well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The JSON string literal of text, quotes included: '"', '\' and the control characters
// escaped, every other byte as it is. With latin1, every byte from 0x80 up is written as
// \u00XX instead, so that each byte becomes one character.
std::string JsonString(std::string_view text, bool latin1 = false);

class TJsonWriter {
public:
  // Each value goes where the writer is: into the open array, or after Key in the open
  // object, or as the whole document. Calls out of order (a value in an object without its
  // key, an End without its Begin) are programming errors and throw std::logic_error.
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);  // one of our own keys, in ASCII

  void Text(std::string_view bytes);  // a string, or {"bytes": ...} when not UTF-8, as above
  void Number(uint64_t value);
  void Bool(bool value);
  void Null();
  // key, then its text, or null when the text is empty (a field that does not apply).
  void OptionalText(std::string_view key, std::string_view text);

  // The document; throws std::logic_error while an object or array is open.
  std::string Finish();

private:
  struct TLevel {
    bool Object = false;
    size_t Count = 0;
    bool KeyPending = false;
  };
  void BeforeValue();
  void Close(bool object, char bracket);
  void NewLine();

  std::string out_;
  std::vector<TLevel> levels_;
  bool done_ = false;  // the document's one value is written
};
