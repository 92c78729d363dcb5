// A folder in which no new file can be created, for the tests of a save that cannot write
// its temporary file. Permission bits stop ordinary users; root ignores them, so for root
// the folder is made immutable instead. Restored when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TLockedFolder {
public:
  explicit TLockedFolder(std::filesystem::path folder);
  ~TLockedFolder();
  TLockedFolder(const TLockedFolder&) = delete;
  TLockedFolder& operator=(const TLockedFolder&) = delete;

  // False when this system offers no way to lock the folder for this user: skip the test.
  bool Locked() const { return locked_; }
  // What the system says when a file cannot be created there ("Permission denied", ...).
  const std::string& Reason() const { return reason_; }

private:
  std::filesystem::path folder_;
  bool immutable_ = false;
  bool locked_ = false;
  std::string reason_;
};

}  // namespace testsupport
