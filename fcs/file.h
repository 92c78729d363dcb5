// The file system layer under TFCStream: an open file as an RAII object over a POSIX
// descriptor, read and written at explicit 64-bit offsets. The destructor closes without
// throwing; a write path calls Close(), which reports a failed close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class TFile {
public:
  // Opens an existing file read-only; null when it cannot be opened.
  static std::unique_ptr<TFile> OpenRead(const std::string& path);

  // Takes ownership of an open descriptor.
  TFile(int fd, std::string path);
  ~TFile();
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  // The size as the file system reports it now.
  int64_t Size() const;

  // Reads up to destination.size() bytes at offset; fewer only at the end of the file.
  // Throws EFCSError when the system reports a read error.
  int64_t ReadAt(int64_t offset, std::span<std::byte> destination) const;

  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }

  // Closes now; throws EFCSError when the system reports a failure.
  void Close();

private:
  int fd_;
  std::string path_;
};
