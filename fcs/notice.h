// The few messages the library reports itself and then carries on ("File ... does not
// look like FCS file!", "Bad FCS File", ...). The library shows no UI: the caller installs
// a sink. The default sink writes each text to standard error as one line.
#pragma once

#include <functional>
#include <string>

using TNoticeSink = std::function<void(const std::string& text)>;

// Hands the text to the installed sink.
void ShowMessage(const std::string& text);

// Installs a sink and returns the one it replaces; an empty sink restores the default.
TNoticeSink SetNoticeSink(TNoticeSink sink);
