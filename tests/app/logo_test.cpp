#include "app/logo.h"

#include <gtest/gtest.h>

#include <QColor>

namespace {

TEST(LogoTest, LogoIs132By64With24BitsPerPixel) {
  const QImage logo = MakeLogo();
  EXPECT_EQ(logo.size(), QSize(132, 64));
  EXPECT_EQ(logo.format(), QImage::Format_RGB888);
  EXPECT_EQ(logo.depth(), 24);
}

// The window shows the top 52 rows with the path drawn over their lower part: the drawing
// must be there, and the band under the label must be plain background.
TEST(LogoTest, HistogramStandsAboveThePlainBand) {
  const QImage logo = MakeLogo();
  const auto darkPixelsInRows = [&logo](int fromRow, int toRow) {
    int count = 0;
    for (int y = fromRow; y < toRow; ++y) {
      for (int x = 0; x < logo.width(); ++x) {
        if (logo.pixelColor(x, y).lightness() < 160) ++count;
      }
    }
    return count;
  };
  EXPECT_GT(darkPixelsInRows(0, 34), 500);
  EXPECT_EQ(darkPixelsInRows(35, 64), 0);
}

TEST(LogoTest, IconIsSquareOfTheAskedSize) {
  for (const int size : {16, 32, 64, 256}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(MakeIcon(size).size(), QSize(size, size));
  }
}

}  // namespace
