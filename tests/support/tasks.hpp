#pragma once

// What /proc tells of the threads of a child of the test's.  Each thread
// has a directory /proc/TID of its own too, unlisted, whose status tells
// of that thread alone, but for what its threads share (ShdPnd:); so
// status_of (process.hpp) reads a thread's by its thread ID.

#include <sys/types.h>
#include <vector>

namespace testing_support {

// The system call the thread sits in, by its number in <sys/syscall.h>;
// -1 while it runs, or where it cannot be read.
long call_of(pid_t tid);

// The IDs of the process's threads but the first, whose ID is the
// process ID, in their order; empty once it has ended.
std::vector<pid_t> other_threads(pid_t pid);

// How often the thread has left its CPU so far, waiting or made to:
// voluntary_ctxt_switches and nonvoluntary_ctxt_switches together; -1
// where they cannot be read.
long long switches_of(pid_t tid);

} // namespace testing_support
