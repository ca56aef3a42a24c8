// What the demo leaves behind when it does not end by itself: on SIGINT,
// SIGTERM or SIGHUP, or when the whole run outlasts its bound, the children
// it started are killed and its work directory removed before it exits, so
// that nothing of it keeps running or stays on disk.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace demo {

// Once, before any child starts; a run longer than aBound ends as failed.
void WatchRun(std::chrono::seconds aBound);
// The children and the directory to clean up; any thread. A child is
// forgotten before it is reaped, so that no other process gets its signal.
void Started(pid_t aPid);
void Forget(pid_t aPid);
void SetWorkDir(const std::filesystem::path& aDir);

} // namespace demo
