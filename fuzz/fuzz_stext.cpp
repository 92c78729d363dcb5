#include <cstddef>
#include <cstdint>

#include "fuzz/fuzztargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSText({data, size});
  return 0;
}
