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

// A file put in place of another whose folder could not then be flushed to the disk: the
// new file is in place, yet a crash before the system flushes the folder could bring the
// old one back. Nothing is to be cleaned up after it.
class EFCSNotDurable : public EFCSError {
public:
  using EFCSError::EFCSError;
};

// A file that ends before its events do.
class EFCSBadFile : public EFCSError {
public:
  using EFCSError::EFCSError;
};
