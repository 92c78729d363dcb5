#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "fcs/base/errors.h"
#include "fcs/os/randombytes.h"

void RandomBytes(std::span<std::byte> bytes) {
  // The system's preferred generator needs no algorithm handle of ours; it takes at most
  // 4 GiB - 1 bytes a call.
  while (!bytes.empty()) {
    const size_t take = std::min<size_t>(bytes.size(), std::numeric_limits<ULONG>::max());
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(take),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) throw EFCSError("Cannot draw random bytes: the system's cryptography library refused");
    bytes = bytes.subspan(take);
  }
}
