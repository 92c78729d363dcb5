// The pictures of our own: a histogram of two cell populations, the everyday picture of
// flow cytometry. Drawn pixel by pixel, so they look the same on every machine and need
// no font and no image file at run time.
#pragma once

#include <QImage>

// The window's logo: 132 x 64 pixels, 24 bits per pixel. The window shows only its top
// 52 rows; the histogram and its axis sit above that line, the rest is background.
QImage MakeLogo();

// The window icon: the same histogram on a square of size x size pixels (size >= 16).
QImage MakeIcon(int size);
