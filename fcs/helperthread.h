// A thread that runs one task at a time beside its caller, taken from a cache of idle ones:
// a run of many small saves then neither starts nor ends a thread per file.
#pragma once

#include <functional>
#include <memory>

#include "fcs/system.h"

class THelperWorker;

class THelperThread {
public:
  // Takes an idle helper from the cache, or starts one; none when system runs helpers
  // inline, and Start then runs each task before it returns.
  explicit THelperThread(const TSystem& system = DefaultSystem());
  // Waits for the task started last, then gives the helper back to the cache.
  ~THelperThread();
  THelperThread(const THelperThread&) = delete;
  THelperThread& operator=(const THelperThread&) = delete;

  // Runs task on the helper. One task at a time: the one before must be waited for. What
  // the task throws is the task's own to catch; an escaping exception ends the program, as
  // it would on a thread of its own.
  void Start(std::function<void()> task);
  // Returns once the task started last has returned.
  void Wait();

private:
  std::unique_ptr<THelperWorker> worker_;  // null: inline
};

// Closes handle of system on a helper thread. Closing the last handle of a file that a save
// has replaced frees its blocks, which takes about as long as writing them; the caller need
// not wait for that. Only for handles whose closing nobody waits on (no lock another save
// needs). Closes at once when the helper lags behind or system runs helpers inline.
void CloseInBackground(TSystem& system, TFileHandle handle);

// Returns once every descriptor handed to CloseInBackground so far is closed: for a
// measurement that must not pay for the frees of the one before.
void FinishBackgroundCloses();
