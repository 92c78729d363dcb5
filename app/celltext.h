// Parameter names are byte strings exactly as the file holds them: usually ASCII or UTF-8,
// sometimes an instrument's own 8-bit code page. The grid needs text to show, and a save
// must give back the very bytes of every name the user did not edit.
#pragma once

#include <QString>
#include <string>
#include <string_view>

// The bytes as UTF-8 when they are valid UTF-8; otherwise each byte as the character of the
// same code (Latin-1), so no byte is lost or merged with its neighbours.
QString DisplayText(std::string_view bytes);

// The bytes to store for a cell that shows `shown` and was filled from `original`: original
// unchanged while the cell still shows DisplayText(original), the UTF-8 of shown once the
// user has changed it.
std::string NameBytes(const QString& shown, const std::string& original);
