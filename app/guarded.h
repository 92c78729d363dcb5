// Every handler of a Qt event runs guarded: an exception must never cross Qt's event loop,
// so what the handler throws is handed to showError as text.
#pragma once

#include <exception>
#include <string>

template <class Handler, class ShowError>
void RunGuarded(Handler&& handler, ShowError&& showError) noexcept {
  try {
    handler();
  } catch (const std::exception& error) {
    showError(std::string(error.what()));
  } catch (...) {
    showError(std::string("An unexpected error occurred"));
  }
}
