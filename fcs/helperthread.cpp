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

// Threads do not survive fork: a child process (a test's forked save, say) holds copies of
// the parent's helpers without their threads. Each process therefore keeps its own, and
// what it inherited is let go unused.
bool ForkedSince(pid_t& owner) {
  const pid_t now = ::getpid();
  if (owner == now) return false;
  owner = now;
  return true;
}

// Idle helpers. A few at most are ever idle at once (one per save in progress, and a save
// uses one at a time), so the cache keeps no more than that.
class THelperCache {
public:
  std::unique_ptr<THelperWorker> Take() {
    {
      const std::lock_guard lock(mutex_);
      ForgetInherited();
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
      ForgetInherited();
      if (idle_.size() < kMostIdle) {
        idle_.push_back(std::move(worker));
        return;
      }
      surplus = std::move(worker);
    }
  }

private:
  void ForgetInherited() {
    if (!ForkedSince(owner_)) return;
    for (auto& worker : idle_) (void)worker.release();
    idle_.clear();
  }

  static constexpr size_t kMostIdle = 4;
  std::mutex mutex_;
  std::vector<std::unique_ptr<THelperWorker>> idle_;
  pid_t owner_ = ::getpid();
};

// Never destroyed: idle helpers simply end with the process, and a child of a fork never
// joins threads it does not have.
THelperCache& Cache() {
  static auto* cache = new THelperCache;
  return *cache;
}

}  // namespace

THelperThread::THelperThread(const TSystem& system)
    : worker_(system.RunsHelpersInline() ? nullptr : Cache().Take()) {}

THelperThread::~THelperThread() {
  if (!worker_) return;
  worker_->Wait();
  Cache().GiveBack(std::move(worker_));
}

void THelperThread::Start(std::function<void()> task) {
  if (!worker_) {
    task();
    return;
  }
  worker_->Start(std::move(task));
}

void THelperThread::Wait() {
  if (worker_) worker_->Wait();
}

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
    if (inherited()) return;
    changed_.wait(lock, [&] { return waiting_.empty() && !closing_; });
  }

  void Close(TSystem& system, TFileHandle handle) {
    if (!system.RunsHelpersInline()) {
      const std::lock_guard lock(mutex_);
      if (!inherited() && waiting_.size() < kMostWaiting) {
        waiting_.push_back({&system, handle});
        changed_.notify_all();
        return;
      }
    }
    (void)system.Close(handle);
  }

private:
  void Loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return !waiting_.empty() || stopping_; });
      if (waiting_.empty()) return;
      const TWaiting waiting = waiting_.front();
      waiting_.pop_front();
      closing_ = true;
      lock.unlock();
      (void)waiting.System->Close(waiting.Handle);
      lock.lock();
      closing_ = false;
      changed_.notify_all();
    }
  }

  // In a child of a fork the closer's thread is not there: the child closes for itself.
  bool inherited() const { return owner_ != ::getpid(); }

  static constexpr size_t kMostWaiting = 8;
  const pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::condition_variable changed_;
  struct TWaiting {
    TSystem* System;
    TFileHandle Handle;
  };
  std::deque<TWaiting> waiting_;
  bool closing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once every other member is ready
};

// Never destroyed, as the cache above: what is still waiting to close at exit, the
// process's end closes.
TBackgroundCloser& Closer() {
  static auto* closer = new TBackgroundCloser;
  return *closer;
}

}  // namespace

void CloseInBackground(TSystem& system, TFileHandle handle) { Closer().Close(system, handle); }

void FinishBackgroundCloses() { Closer().Finish(); }
