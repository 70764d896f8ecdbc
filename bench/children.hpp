#pragma once

// Children of the benchmark programs: started in a session of their own
// and pinned with a pidfd, so that they are signalled only while unreaped,
// when their process ID is still their own.

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

struct child {
	pid_t pid = -1;
	int pidfd = -1;
};

// Runs argv[0] with standard output on `out` and on CPU `cpu`, where
// these are not -1.
child start_child(const std::vector<std::string> &argv, int out = -1, int cpu = -1);

// Waits up to limit_ms for the child to end, kills it past that, and
// reaps it: its wait status, or -1 if it had to be killed.
int reap_child(child &c, int limit_ms, rusage *usage = nullptr);
