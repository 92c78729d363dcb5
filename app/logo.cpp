#include "app/logo.h"

#include <QColor>
#include <algorithm>
#include <cmath>

namespace {

constexpr int kLogoWidth = 132;
constexpr int kLogoHeight = 64;

// Two populations, a small dim one and a large bright one, as fractions of the width.
double Density(double position) {
  const auto bell = [](double x, double centre, double spread) {
    const double z = (x - centre) / spread;
    return std::exp(-0.5 * z * z);
  };
  return 0.55 * bell(position, 0.28, 0.075) + 1.0 * bell(position, 0.68, 0.11);
}

QColor Mix(const QColor& from, const QColor& to, double amount) {
  const auto channel = [amount](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * amount));
  };
  return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                channel(from.blue(), to.blue()));
}

// Bars of barWidth pixels with a one-pixel gap, standing on an axis at row axisRow, the
// tallest reaching row top; a soft background gradient over every other pixel.
QImage DrawHistogram(int width, int height, int left, int right, int top, int axisRow, int barWidth) {
  const QColor backgroundTop(0xFB, 0xFC, 0xFE);
  const QColor backgroundBottom(0xE4, 0xEC, 0xF6);
  const QColor barLow(0x1F, 0x4E, 0x9A);
  const QColor barHigh(0x2C, 0xB5, 0xA8);
  const QColor axis(0x33, 0x3A, 0x45);

  QImage image(width, height, QImage::Format_RGB888);
  for (int y = 0; y < height; ++y) {
    const QColor row = Mix(backgroundTop, backgroundBottom, static_cast<double>(y) / (height - 1));
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, row);
  }

  const int span = right - left;
  const int tallest = axisRow - top;
  double peak = 0;
  for (int x = 0; x < span; ++x) peak = std::max(peak, Density(static_cast<double>(x) / span));
  for (int barStart = left; barStart + barWidth <= right; barStart += barWidth + 1) {
    const double centre = (barStart - left + barWidth / 2.0) / span;
    const double share = Density(centre) / peak;
    const int barHeight = static_cast<int>(std::lround(share * tallest));
    for (int y = axisRow - barHeight; y < axisRow; ++y) {
      const QColor colour = Mix(barLow, barHigh, static_cast<double>(axisRow - y) / tallest);
      for (int x = barStart; x < barStart + barWidth; ++x) image.setPixelColor(x, y, colour);
    }
  }
  for (int x = left - 2; x < right + 2; ++x) image.setPixelColor(x, axisRow, axis);
  return image;
}

}  // namespace

QImage MakeLogo() {
  // The label with the file's path is drawn over the rows below the axis.
  return DrawHistogram(kLogoWidth, kLogoHeight, 6, 126, 3, 33, 3);
}

QImage MakeIcon(int size) {
  const int margin = size / 8;
  return DrawHistogram(size, size, margin, size - margin, margin, size - margin - 1, std::max(1, size / 32));
}
