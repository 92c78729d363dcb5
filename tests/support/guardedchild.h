// Work that might block for ever (an open of a FIFO, a read of a pipe nobody writes), run in
// a child process that an alarm ends: the test then fails instead of hanging the run.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// Forks; the child runs work and hands back the text it returns. nullopt when the child did
// not finish by itself (the alarm or another signal ended it, or work threw). The alarm is
// only a guard for a test whose work returns at once when it is right.
std::optional<std::string> RunInGuardedChild(const std::function<std::string()>& work, unsigned alarmSeconds = 30);

}  // namespace testsupport
