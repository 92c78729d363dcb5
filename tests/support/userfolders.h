// The user's folders, as the program asks the system for them, moved for one test.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// While it lives, the folders UserDataFolder and UserConfigFolder name (fcs/os/places.h) are
// folder (UTF-8): $XDG_DATA_HOME and $XDG_CONFIG_HOME on Linux, %LOCALAPPDATA% on Windows,
// set as wide text there so that a name beyond ASCII reaches the program whole. What they
// were is put back after. This process's environment: not for tests that run threads.
class TUserFoldersAt {
public:
  explicit TUserFoldersAt(const std::string& folder);
  ~TUserFoldersAt();
  TUserFoldersAt(const TUserFoldersAt&) = delete;
  TUserFoldersAt& operator=(const TUserFoldersAt&) = delete;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // variable, UTF-8 value
};

}  // namespace testsupport
