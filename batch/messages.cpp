#include "batch/messages.h"

TMessageScope::TMessageScope() : scope_(Reporter()) {}

TReporter TMessageScope::Reporter() const {
  return [messages = messages_](const std::string& text) { messages->push_back(text); };
}

std::string OpenFailureText(bool opened, const std::string& path, const std::vector<std::string>& messages) {
  if (!opened) return "Cannot open " + path;
  return messages.empty() ? path + " is no FCS file" : messages.front();
}
