// The library's messages about one file, kept with that file instead of printed. The
// library still reports through one process-wide sink (fcs/notice.h); this scope is the
// only place the batch layer touches it, so giving each stream its own reporter changes
// this file alone. Scopes must not be used from two threads at once.
#pragma once

#include <string>
#include <vector>

#include "fcs/notice.h"

class TMessageScope {
public:
  // Collects every message until destroyed, then puts the previous sink back.
  TMessageScope();
  ~TMessageScope();
  TMessageScope(const TMessageScope&) = delete;
  TMessageScope& operator=(const TMessageScope&) = delete;

  const std::vector<std::string>& Messages() const { return messages_; }

private:
  std::vector<std::string> messages_;
  TNoticeSink previous_;
};
