#include "tests/support/platformpath.h"

#include <fstream>

#include "fcs/os/system.h"
#include "fcs/os/utf8path.h"

namespace testsupport {

std::string PlatformAbsolute(const std::string& posixPath) {
#ifdef _WIN32
  return "C:" + posixPath;
#else
  return posixPath;
#endif
}

std::string SystemSeparators(const std::string& path) {
  return Utf8FromPath(PathFromUtf8(path).make_preferred());
}

bool CanMakeSymbolicLinks(const std::filesystem::path& folder) {
  // Wine's CreateSymbolicLinkW says it made the link and makes nothing: only a link that
  // then leads to its target counts.
  const std::filesystem::path target = folder / "symbolic-link-target";
  const std::filesystem::path link = folder / "symbolic-link-probe";
  std::ofstream(target).put('x');
  TSystem& system = DefaultSystem();
  const bool made = !system.MakeSymbolicLink(target.string(), link.string());
  std::error_code error;
  const bool leads = made && std::filesystem::is_symlink(std::filesystem::symlink_status(link, error)) &&
                     std::filesystem::equivalent(link, target, error);
  std::filesystem::remove(link, error);
  std::filesystem::remove(target, error);
  return leads;
}

std::string NoSymbolicLinksMessage(const std::string& whatNeedsOne) {
  return "this system cannot make symbolic links (Wine cannot, Windows only in developer mode), and " + whatNeedsOne;
}

}  // namespace testsupport
