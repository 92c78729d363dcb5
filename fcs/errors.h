// The library's error classes. Every failure is an exception carrying its message text;
// one catch of std::runtime_error covers all of them, the conversion errors included.
#pragma once

#include <stdexcept>

#include "numeric/common.h"

// The general error of the library.
class EFCSError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A file that ends before its events do.
class EFCSBadFile : public EFCSError {
public:
  using EFCSError::EFCSError;
};
