/*
 * Forks a program into a session of its own and later reaps it, with a pidfd to wait on in
 * between.
 */
#include "children.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

namespace {

void pin_to(int cpu)
{
	if (cpu < 0)
		return;
	cpu_set_t one;
	CPU_ZERO(&one);
	CPU_SET(cpu, &one);
	sched_setaffinity(0, sizeof one, &one);
}

} // namespace

child start_child(const std::vector<std::string> &argv, int out, int cpu)
{
	// Built before fork, so that the child allocates nothing; the pointers borrow from argv.
	std::vector<char *> args;
	args.reserve(argv.size() + 1);
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	child c;
	c.pid = fork();
	if (c.pid == 0) {
		setsid();
		pin_to(cpu);
		if (out >= 0)
			dup2(out, STDOUT_FILENO);
		execv(args[0], args.data());
		// Unlike exit, this does not flush stdio buffers copied from the parent.
		_exit(127);
	}
	c.pidfd = c.pid > 0 ? pidfd_open(c.pid, 0) : -1;
	return c;
}

int reap_child(child &c, int limit_ms, rusage *usage)
{
	pollfd fd{c.pidfd, POLLIN, 0};
	// A pidfd turns readable at the end without reaping, so the process ID stays valid for kill.
	const bool ended = poll(&fd, 1, limit_ms) == 1;
	if (!ended)
		kill(c.pid, SIGKILL);
	int status = 0;
	while (wait4(c.pid, &status, 0, usage) == -1 && errno == EINTR) {
	}
	close(c.pidfd);
	c.pidfd = -1;
	return ended ? status : -1;
}
