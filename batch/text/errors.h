// The batch layer's error: a mapping or journal that cannot be used as it stands. It
// derives from std::runtime_error, so one catch covers it with the library's errors.
#pragma once

#include <stdexcept>

class EBatchError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
