#include "fcs/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fcs/errors.h"

namespace {

std::string SystemMessage(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

TFile::TFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

TFile::~TFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TFile> TFile::OpenRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // A folder opens read-only on POSIX systems but holds no bytes to read.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TFile>(fd, path);
}

int64_t TFile::Size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw EFCSError(SystemMessage("Cannot read the size of", path_));
  return static_cast<int64_t>(info.st_size);
}

int64_t TFile::ReadAt(int64_t offset, std::span<std::byte> destination) const {
  size_t done = 0;
  while (done < destination.size()) {
    const ssize_t got = ::pread(fd_, destination.data() + done, destination.size() - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EFCSError(SystemMessage("Cannot read", path_));
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

void TFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw EFCSError(SystemMessage("Cannot close", path_));
}
