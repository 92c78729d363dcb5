#include "batch/messages.h"

#include <utility>

TMessageScope::TMessageScope()
    : previous_(SetNoticeSink([this](const std::string& text) { messages_.push_back(text); })) {}

TMessageScope::~TMessageScope() { SetNoticeSink(std::move(previous_)); }
