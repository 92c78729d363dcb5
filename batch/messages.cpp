#include "batch/messages.h"

TMessageScope::TMessageScope()
    : scope_([messages = messages_](const std::string& text) { messages->push_back(text); }) {}
