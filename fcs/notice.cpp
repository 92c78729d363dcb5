#include "fcs/notice.h"

#include <cstdio>
#include <utility>

namespace {

void WriteToStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

TNoticeSink& CurrentSink() {
  static TNoticeSink sink = WriteToStandardError;
  return sink;
}

}  // namespace

void ShowMessage(const std::string& text) { CurrentSink()(text); }

TNoticeSink SetNoticeSink(TNoticeSink sink) {
  if (!sink) sink = WriteToStandardError;
  return std::exchange(CurrentSink(), std::move(sink));
}
