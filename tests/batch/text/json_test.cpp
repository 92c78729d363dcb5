// The JSON writer: UTF-8 told from other bytes, RFC 8259 escapes, the layout, and the
// object that carries a text that is not UTF-8 byte for byte.
#include "batch/text/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/jsonread.h"

namespace {

TEST(TJsonTest, Utf8IsToldFromOtherBytes) {
  const struct {
    const char* Name;
    std::string Bytes;
    bool Utf8;
  } cases[] = {
      {"empty", "", true},
      {"ASCII with controls", std::string("FSC-A\t\0x", 8), true},
      {"two-byte micro sign", "CD3 \xC2\xB5M", true},
      {"three-byte en dash", "a\xE2\x80\x93" "b", true},
      {"four-byte emoji", "\xF0\x9F\x98\x80", true},
      {"Latin-1 micro sign", "CD3 \xB5M", false},
      {"lone continuation byte", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE2\x82", false},
      {"lead byte F5", "\xF5\x80\x80\x80", false},
      {"continuation missing in the middle", "\xE2" "A\xAC", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsUtf8(c.Bytes), c.Utf8);
  }
}

TEST(TJsonTest, StringsEscapeQuotesBackslashesAndControlCharacters) {
  const struct {
    const char* Name;
    std::string Text;
    bool Latin1;
    std::string Json;
  } cases[] = {
      {"plain", "CD8 PE", false, "\"CD8 PE\""},
      {"quote and backslash", "a\"b\\c", false, "\"a\\\"b\\\\c\""},
      {"short escapes", "\b\f\n\r\t", false, "\"\\b\\f\\n\\r\\t\""},
      {"other controls", std::string("\x01\x1F\0", 3), false, "\"\\u0001\\u001f\\u0000\""},
      {"slash and DEL as they are", "530/30\x7F", false, "\"530/30\x7F\""},
      {"UTF-8 as it is", "\xC2\xB5", false, "\"\xC2\xB5\""},
      {"Latin-1: a character per byte", "CD3 \xB5M\xFF", true, "\"CD3 \\u00b5M\\u00ff\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(JsonString(c.Text, c.Latin1), c.Json);
  }
}

TEST(TJsonTest, WriterIndentsNestedValuesAndCarriesOtherBytesAsAnObject) {
  TJsonWriter json;
  json.BeginObject();
  json.Key("version");
  json.Number(1);
  json.Key("names");
  json.BeginArray();
  json.Text("CD3");
  json.Text("CD3 \xB5M");
  json.EndArray();
  json.Key("empty");
  json.BeginArray();
  json.EndArray();
  json.Key("flags");
  json.BeginObject();
  json.Key("fix");
  json.Bool(true);
  json.Key("none");
  json.Null();
  json.EndObject();
  json.EndObject();
  const std::string text = json.Finish();
  EXPECT_EQ(text, "{\n"
                  "  \"version\": 1,\n"
                  "  \"names\": [\n"
                  "    \"CD3\",\n"
                  "    {\n"
                  "      \"bytes\": \"CD3 \\u00b5M\"\n"
                  "    }\n"
                  "  ],\n"
                  "  \"empty\": [],\n"
                  "  \"flags\": {\n"
                  "    \"fix\": true,\n"
                  "    \"none\": null\n"
                  "  }\n"
                  "}\n");
  const testsupport::TJsonValue read = testsupport::ParseJson(text);
  EXPECT_EQ(testsupport::JsonBytes(read["names"][1]), "CD3 \xB5M");
  EXPECT_EQ(testsupport::JsonBytes(read["names"][0]), "CD3");
}

TEST(TJsonTest, EveryByteValueComesBackFromTheBytesObject) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  TJsonWriter json;
  json.Text(all);
  const std::string text = json.Finish();
  EXPECT_EQ(testsupport::JsonBytes(testsupport::ParseJson(text)), all);
  for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "the object is ASCII only";
}

TEST(TJsonTest, CallsOutOfOrderAreRefused) {
  {
    TJsonWriter json;
    json.BeginObject();
    EXPECT_THROW(json.Number(1), std::logic_error) << "a value without its key";
    EXPECT_THROW(json.Finish(), std::logic_error) << "an object still open";
  }
  {
    TJsonWriter json;
    json.BeginArray();
    EXPECT_THROW(json.Key("k"), std::logic_error);
    EXPECT_THROW(json.EndObject(), std::logic_error);
  }
  {
    TJsonWriter json;
    json.Null();
    EXPECT_THROW(json.Null(), std::logic_error) << "a second document";
  }
}

}  // namespace
