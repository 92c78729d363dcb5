#include "batch/names/namepattern.h"

#include <re2/re2.h>

#include "batch/text/errors.h"

namespace {

re2::RE2::Options PatternOptions() {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  options.set_log_errors(false);
  return options;
}

}  // namespace

TNamePattern::TNamePattern(const std::string& pattern, std::string replacement)
    : expression_(std::make_shared<const re2::RE2>(pattern, PatternOptions())), replacement_(std::move(replacement)) {
  if (!expression_->ok()) {
    throw EBatchError("the pattern \"" + pattern + "\" is no regular expression: " + expression_->error());
  }
  std::string error;
  if (!expression_->CheckRewriteString(replacement_, &error)) {
    throw EBatchError("the replacement \"" + replacement_ + "\" does not fit the pattern \"" + pattern + "\": " + error);
  }
}

bool TNamePattern::Matches(std::string_view name) const {
  return re2::RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), *expression_);
}

std::string TNamePattern::Replace(std::string_view name) const {
  std::string result(name);
  re2::RE2::GlobalReplace(&result, *expression_, replacement_);
  return result;
}
