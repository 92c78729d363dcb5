#include "batch/text/lines.h"

#include "batch/text/errors.h"

void TLineError::operator()(int64_t line, const std::string& what) const {
  throw EBatchError(source_ + " line " + std::to_string(line) + ": " + what);
}
