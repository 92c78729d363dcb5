#include "fcs/helperthread.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class THelperWorker {
public:
  THelperWorker() : thread_([this] { Loop(); }) {}
  ~THelperWorker() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  THelperWorker(const THelperWorker&) = delete;
  THelperWorker& operator=(const THelperWorker&) = delete;

  void Start(std::function<void()> task) {
    {
      const std::lock_guard lock(mutex_);
      task_ = std::move(task);
      busy_ = true;
    }
    changed_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_; });
  }

private:
  void Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return busy_ || stopping_; });
      if (!busy_) return;
      std::function<void()> task = std::move(task_);
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once every other member is ready
};

namespace {

// Idle helpers. A few at most are ever idle at once (one per save in progress, and a save
// uses one at a time), so the cache keeps no more than that.
class THelperCache {
public:
  std::unique_ptr<THelperWorker> Take() {
    {
      const std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<THelperWorker> worker = std::move(idle_.back());
        idle_.pop_back();
        return worker;
      }
    }
    return std::make_unique<THelperWorker>();
  }

  void GiveBack(std::unique_ptr<THelperWorker> worker) {
    std::unique_ptr<THelperWorker> surplus;
    {
      const std::lock_guard lock(mutex_);
      if (idle_.size() < kMostIdle) {
        idle_.push_back(std::move(worker));
        return;
      }
      surplus = std::move(worker);
    }
  }

private:
  static constexpr size_t kMostIdle = 4;
  std::mutex mutex_;
  std::vector<std::unique_ptr<THelperWorker>> idle_;
};

THelperCache& Cache() {
  static THelperCache cache;
  return cache;
}

}  // namespace

THelperThread::THelperThread() : worker_(Cache().Take()) {}

THelperThread::~THelperThread() {
  worker_->Wait();
  Cache().GiveBack(std::move(worker_));
}

void THelperThread::Start(std::function<void()> task) { worker_->Start(std::move(task)); }

void THelperThread::Wait() { worker_->Wait(); }

namespace {

class TBackgroundCloser {
public:
  TBackgroundCloser() : thread_([this] { Loop(); }) {}
  ~TBackgroundCloser() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  TBackgroundCloser(const TBackgroundCloser&) = delete;
  TBackgroundCloser& operator=(const TBackgroundCloser&) = delete;

  void Finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.empty() && !closing_; });
  }

  void Close(int fd) {
    {
      const std::lock_guard lock(mutex_);
      if (waiting_.size() < kMostWaiting) {
        waiting_.push_back(fd);
        changed_.notify_all();
        return;
      }
    }
    ::close(fd);
  }

private:
  void Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
      if (waiting_.empty()) return;
      const int fd = waiting_.front();
      waiting_.pop_front();
      closing_ = true;
      lock.unlock();
      ::close(fd);
      lock.lock();
      closing_ = false;
      changed_.notify_all();
    }
  }

  static constexpr size_t kMostWaiting = 8;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> waiting_;
  bool closing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once every other member is ready
};

TBackgroundCloser& Closer() {
  static TBackgroundCloser closer;
  return closer;
}

}  // namespace

void CloseInBackground(int fd) { Closer().Close(fd); }

void FinishBackgroundCloses() { Closer().Finish(); }
