#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fcs/base/errors.h"
#include "fcs/os/randombytes.h"

void RandomBytes(std::span<std::byte> bytes) {
  // getrandom gives at most 32 MiB a call and may be cut short by a signal before the pool
  // is ready; either way the rest is asked for again rather than left as zeros.
  while (!bytes.empty()) {
    const ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EFCSError(std::string("Cannot draw random bytes: ") + std::strerror(errno));
    }
    if (got == 0) throw EFCSError("Cannot draw random bytes: the system gave none");
    bytes = bytes.subspan(static_cast<size_t>(got));
  }
}
