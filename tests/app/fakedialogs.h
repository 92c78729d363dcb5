// A stand-in for the window's dialogs: answers the open dialog and the questions from
// queues (an empty queue is a cancel, or No) and records every message and question
// instead of waiting for a user to close it.
#pragma once

#include <QString>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs.h"

class TFakeDialogs : public TDialogs {
public:
  std::deque<std::optional<QString>> Answers;
  std::deque<bool> Confirmations;
  std::vector<std::string> Messages;
  std::vector<std::string> Questions;
  int OpenDialogsShown = 0;

  std::optional<QString> OpenFileName(QWidget* /*parent*/) override {
    ++OpenDialogsShown;
    if (Answers.empty()) return std::nullopt;
    std::optional<QString> answer = std::move(Answers.front());
    Answers.pop_front();
    return answer;
  }
  void ShowMessage(QWidget* /*parent*/, const QString& text) override { Messages.push_back(text.toStdString()); }
  bool Confirm(QWidget* /*parent*/, const QString& question) override {
    Questions.push_back(question.toStdString());
    if (Confirmations.empty()) return false;
    const bool answer = Confirmations.front();
    Confirmations.pop_front();
    return answer;
  }
};
