#include "app/celltext.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CellTextTest, ShowsUtf8AsUtf8AndOtherBytesOneCharacterEach) {
  struct TCase {
    const char* Name;
    std::string Bytes;
    QString Expected;
  };
  const TCase cases[] = {
      {"ASCII", "FSC-A", "FSC-A"},
      {"UTF-8", "CD3 \xC2\xB5m", QString::fromUtf8("CD3 \xC2\xB5m")},
      {"Latin-1 byte", "CD3 \xB5m", QString::fromUtf8("CD3 \xC2\xB5m")},
      {"Mac-Roman byte", "Becton\xAA", QString(QStringLiteral("Becton")) + QChar(0xAA)},
      {"truncated UTF-8", "A\xC3", QString("A") + QChar(0xC3)},
      {"byte order mark kept", "\xEF\xBB\xBFPE", QString(QChar(0xFEFF)) + "PE"},
      {"empty", "", ""},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(DisplayText(row.Bytes), row.Expected);
  }
}

TEST(CellTextTest, UneditedNameGivesBackItsOwnBytes) {
  const std::string names[] = {"FSC-A", "CD3 \xB5m", "Becton\xAA", "A\xC3", "\xEF\xBB\xBFPE", "CD3 \xC2\xB5m",
                               std::string("a\0b", 3), ""};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NameBytes(DisplayText(name), name), name);
  }
}

TEST(CellTextTest, EditedNameIsStoredAsUtf8) {
  EXPECT_EQ(NameBytes(QString::fromUtf8("CD4 \xC2\xB5m"), "CD3 \xB5m"), "CD4 \xC2\xB5m");
  EXPECT_EQ(NameBytes("Size", ""), "Size");
  EXPECT_EQ(NameBytes("", "FSC"), "");
}

}  // namespace
