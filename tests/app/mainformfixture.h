// The one-file window over fake dialogs, in a temporary folder, opened as a user opens a
// file: the fixture the window's tests share.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "app/mainform.h"
#include "tests/app/fakedialogs.h"
#include "tests/support/fcsbuilder.h"

class TMainFormFixture : public ::testing::Test {
protected:
  TMainFormFixture() {
    auto dialogs = std::make_unique<TFakeDialogs>();
    dialogs_ = dialogs.get();
    form_ = std::make_unique<TMainForm>(std::move(dialogs));
  }

  // Chooses fileName in the open dialog by a click on Open, as a user would.
  void Open(const std::string& fileName) {
    dialogs_->Answers.push_back({QFile::decodeName(QByteArray::fromStdString(fileName))});
    QTest::mouseClick(form_->OpenBtn, Qt::LeftButton);
  }

  testsupport::TTempDir dir_;
  TFakeDialogs* dialogs_ = nullptr;  // owned by the form
  std::unique_ptr<TMainForm> form_;
};
