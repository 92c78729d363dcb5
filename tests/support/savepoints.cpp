#include "tests/support/savepoints.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "fcs/file.h"
#include "fcs/reporter.h"

namespace testsupport {

namespace {

// Set in the child only, before the calls below can run.
TSavePoint stopAt = TSavePoint::AfterFirstWrite;
bool stoppedOnce = false;

void StopIfAt(TSavePoint point) {
  if (point == stopAt && !std::exchange(stoppedOnce, true)) ::raise(SIGSTOP);
}

const TSystemCalls kStoppingCalls = {
    .Fsync = [](int fd) {
      StopIfAt(TSavePoint::BeforeFlush);
      return ::fsync(fd);
    },
    .FsyncFolder = [](int fd) { return ::fsync(fd); },
    .Pwrite = [](int fd, const void* bytes, size_t count, off_t offset) {
      const ssize_t written = ::pwrite(fd, bytes, count, offset);
      StopIfAt(TSavePoint::AfterFirstWrite);
      return written;
    },
    .Rename = [](const char* from, const char* to) {
      StopIfAt(TSavePoint::BeforeReplace);
      const int renamed = ::rename(from, to);
      StopIfAt(TSavePoint::AfterReplace);
      return renamed;
    },
    .Exchange = [](const char* first, const char* second) {
      StopIfAt(TSavePoint::BeforeReplace);
      const int exchanged = ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
      StopIfAt(TSavePoint::AfterReplace);
      return exchanged;
    },
};

}  // namespace

pid_t ForkStoppingAt(TSavePoint point, const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  stopAt = point;
  const TSystemCallsOverride stopping(kStoppingCalls);
  const TReporterScope quiet([](const std::string&) {});
  try {
    work();
  } catch (...) {
    ::_exit(2);
  }
  ::_exit(0);
}

bool KillWhereStopped(pid_t child) {
  int status = 0;
  if (::waitpid(child, &status, WUNTRACED) != child) return false;
  if (!WIFSTOPPED(status)) return false;
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return true;
}

}  // namespace testsupport
