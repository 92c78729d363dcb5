#include "app/background.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

// The work waits for something only the GUI thread's event loop can give it: a timer that
// fires there. If the wait blocked the loop, the work would never finish.
TEST(RunInBackgroundTest, WorkRunsOnAWorkerWhileTheEventLoopKeepsRunning) {
  QWidget window;
  std::promise<void> timerFired;
  std::thread::id workThread;
  QTimer::singleShot(20, &window, [&timerFired] { timerFired.set_value(); });
  RunInBackground(&window, {"Working"}, [&](TWorkProgress& /*progress*/) {
    workThread = std::this_thread::get_id();
    timerFired.get_future().wait();
  });
  EXPECT_NE(workThread, std::this_thread::get_id());
}

TEST(RunInBackgroundTest, WhatTheWorkThrowsReachesTheCaller) {
  QWidget window;
  EXPECT_THROW(RunInBackground(&window, {"Working"}, [](TWorkProgress&) { throw std::runtime_error("disk full"); }),
               std::runtime_error);
}

// While the work runs, a click on the window does nothing and the window does not close:
// the work still uses what the window holds.
TEST(RunInBackgroundTest, WindowTakesNoInputAndStaysOpenMeanwhile) {
  QWidget window;
  auto* button = new QPushButton("Open", &window);
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
  window.show();
  std::promise<void> triedEverything;
  QTimer::singleShot(10, &window, [&] {
    QTest::mouseClick(button, Qt::LeftButton);
    window.close();
    triedEverything.set_value();
  });
  RunInBackground(&window, {"Working"}, [&](TWorkProgress&) { triedEverything.get_future().wait(); });
  EXPECT_EQ(clicks, 0);
  EXPECT_TRUE(window.isVisible());

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
}

// Cancel only asks: the work sees the request and stops where it can.
TEST(RunInBackgroundTest, CancelIsARequestTheWorkSees) {
  QWidget window;
  window.show();
  std::atomic<bool> atThirdFile = false;
  std::promise<void> cancelled;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = window.findChild<QProgressDialog*>();
    if (!atThirdFile || dialog == nullptr || !dialog->isVisible()) return;
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    poll.stop();
    cancel->click();
    cancelled.set_value();
  });
  poll.start(1);
  size_t filesDone = 0;
  bool sawRequest = false;
  RunInBackground(&window, {"Saving", true, 0}, [&](TWorkProgress& progress) {
    for (; filesDone < 10; ++filesDone) {
      if (progress.CancelRequested()) {
        sawRequest = true;
        return;
      }
      progress.Report(filesDone, 10);
      if (filesDone == 2) {
        atThirdFile = true;
        cancelled.get_future().wait();
      }
    }
  });
  EXPECT_TRUE(sawRequest);
  EXPECT_EQ(filesDone, 3u);
}

}  // namespace
