#include "tests/support/userfolders.h"

#include <cstdlib>

#ifdef _WIN32
#include "fcs/os/widetext.h"
#endif

namespace testsupport {

namespace {

#ifdef _WIN32
const char* const kVariables[] = {"LOCALAPPDATA"};

std::optional<std::string> Variable(const std::string& name) {
  const wchar_t* value = _wgetenv(WideOf(name).c_str());
  if (value == nullptr) return std::nullopt;
  return Utf8Of(value);
}

void SetVariable(const std::string& name, const std::optional<std::string>& value) {
  // An empty value removes the variable on Windows, which is what an unset one was.
  _wputenv_s(WideOf(name).c_str(), value ? WideOf(*value).c_str() : L"");
}
#else
const char* const kVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME"};

std::optional<std::string> Variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}
#endif

}  // namespace

TUserFoldersAt::TUserFoldersAt(const std::string& folder) {
  for (const char* name : kVariables) {
    saved_.emplace_back(name, Variable(name));
    SetVariable(name, folder);
  }
}

TUserFoldersAt::~TUserFoldersAt() {
  for (const auto& [name, value] : saved_) SetVariable(name, value);
}

}  // namespace testsupport
