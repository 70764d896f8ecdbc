#pragma once

// Children of the tests and the benchmark: each runs in a session of its
// own, so that a signal sent to a process group by mistake cannot leave it.
// A child is signalled and waited for only through its pid while it is
// still unreaped, so the pid cannot belong to anyone else.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace testing_support {

using std::chrono::milliseconds;

struct child {
	pid_t pid = -1;
	int pidfd = -1;
	int out = -1; // the child's stdout
	int err = -1; // the child's stderr
	bool reaped = false;
	int status = 0;
};

enum class identity { inherit, nobody };

// Its standard output and error go to pipes, read through child::out and
// child::err.
child spawn(const std::vector<std::string> &argv, identity who = identity::inherit);

// Its standard output goes to `out` and its standard error is this
// process's own; it runs on CPU `cpu`.  For -1, its standard output is
// this process's own too, and it runs on any CPU this process may use.
child spawn_to(const std::vector<std::string> &argv, int out = -1, int cpu = -1);

// True once the child has exited (it is not reaped).
bool exited(const child &c, milliseconds limit);

// Reaps a child that has exited, or kills and reaps it once the limit is
// past.  Returns the wait status, or nothing if the child had to be killed
// or was never started.  Where `usage` is given, it gets what the child
// used, as wait4 tells it.
std::optional<int> finish(child &c, milliseconds limit, rusage *usage = nullptr);

// Waits for the child to exit for as long as it is doing something: only
// time in which it ran no more than a process asleep on a 100 ms tick
// counts toward the limit, so a long transfer on a slow or busy machine is
// never cut short, and a hung one still is.  Calls meanwhile, if given,
// every few milliseconds while it waits.
bool exited_unless_stalled(const child &c, milliseconds stall_limit,
			   const std::function<void()> &meanwhile = nullptr);

// finish(), with the limit counted as exited_unless_stalled counts it.
std::optional<int> finish_unless_stalled(child &c, milliseconds stall_limit);

// The first word of each field of /proc/PID/status, by its name as written
// there, colon and all ("State:", "SigCgt:"); empty if it cannot be read.
std::map<std::string, std::string> status_of(pid_t pid);

// True once the process has neither SIGUSR1 nor SIGUSR2 pending, read from
// /proc; false past the limit or if it cannot be read.
bool takes_pending_bits(pid_t pid, milliseconds limit);

// Reads until end of file or the limit; whatever arrived by then.
std::string read_all(int fd, milliseconds limit);

// Reads one line, without its newline; empty on end of file or the limit.
std::string read_line(int fd, milliseconds limit);

// Kills (if still running) and reaps the child, and closes its pipes.
void discard(child &c);

} // namespace testing_support
