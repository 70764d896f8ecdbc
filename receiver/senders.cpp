#include "senders.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "pidfd.hpp"
#include "proc_file.hpp"
#include "proc_numbers.hpp"
#include "protocol.hpp"

bool open_sender(sender &s, pid_t pid, bool numbered_as_own)
{
	s.pidfd = pidfd_open(pid, 0);
	s.pid = s.pidfd >= 0 ? pid : 0;
	s.proc_pid = numbered_as_own ? s.pid : 0;
	return s.pidfd >= 0;
}

void close_sender(sender &s)
{
	if (s.pidfd >= 0)
		close(s.pidfd);
	s = sender{};
}

// A pidfd becomes readable when its process exits, reaped or not.
bool has_exited(const sender &s)
{
	pollfd p{s.pidfd, POLLIN, 0};
	return poll(&p, 1, 0) == 1;
}

ack acknowledge(const sender &s)
{
	if (pidfd_send_signal(s.pidfd, protocol::ack_signal, nullptr, 0) == 0)
		return ack::sent;
	return errno == EPERM ? ack::not_permitted : ack::gone;
}

// Its pidfd's entry in /proc gives it: no number at all if the process is
// not in that namespace, or has exited.
pid_t pid_in_proc(const sender &s)
{
	if (s.proc_pid != 0)
		return s.proc_pid;
	char path[48];
	std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", s.pidfd);
	char info[512];
	if (!read_start(path, info, sizeof info))
		return 0;
	const char *line = std::strstr(info, "\nPid:");
	if (line == nullptr)
		return 0;
	const long pid = std::strtol(line + std::strlen("\nPid:"), nullptr, 10);
	return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool proc_numbers_as_own()
{
	std::string status;
	return read_whole("/proc/self/status", status) && numbers_as_own(status.c_str(), getpid());
}

namespace {

// What the threads seen so far add up to: a process runs while any thread
// runs, is stopped while none runs and one is stopped, and sleeps while
// every thread sleeps or has exited, as a main thread that ended with
// pthread_exit has.
enum class seen { nothing, asleep, stopped, running };

seen seen_in(char state)
{
	switch (state) {
	case 'S':
	case 'I':
	case 'Z':
	case 'X':
		return seen::asleep;
	case 'T':
	case 't':
		return seen::stopped;
	default:
		return seen::running;
	}
}

// The state is the first field after the command name, which is in
// parentheses and may itself hold spaces and parentheses: it follows the
// last ')'.  Nothing if the thread has gone.
seen seen_in_thread(pid_t pid, long tid)
{
	char path[64];
	std::snprintf(path, sizeof path, "/proc/%d/task/%ld/stat", static_cast<int>(pid), tid);
	char stat[256];
	if (!read_start(path, stat, sizeof stat))
		return seen::nothing;
	const char *end = std::strrchr(stat, ')');
	if (end == nullptr || end[1] != ' ')
		return seen::running;
	return seen_in(end[2]);
}

activity activity_seen(seen all)
{
	switch (all) {
	case seen::asleep:
		return activity::asleep;
	case seen::stopped:
		return activity::stopped;
	case seen::running:
		return activity::running;
	default:
		return activity::unknown;
	}
}

// The threads besides the leader, until one is found running.
activity activity_of_threads(pid_t pid, seen leader)
{
	char path[32];
	std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
	DIR *threads = opendir(path);
	if (threads == nullptr)
		return activity::unknown; // no /proc, or out of file descriptors
	seen all = leader;
	for (const dirent *t = readdir(threads); t != nullptr && all != seen::running; t = readdir(threads)) {
		const long tid = std::strtol(t->d_name, nullptr, 10);
		if (tid > 0 && tid != pid)
			all = std::max(all, seen_in_thread(pid, tid));
	}
	closedir(threads);
	return activity_seen(all);
}

// The leader is the thread whose ID is the process's.  Running or stopped,
// it decides at the cost of one read, since a look counts a stopped process
// as it counts a running one; asleep or ended, another thread may still
// run, and only the threads tell.
activity activity_of_process(pid_t pid)
{
	const seen leader = seen_in_thread(pid, pid);
	if (leader == seen::running || leader == seen::stopped)
		return activity_seen(leader);
	return activity_of_threads(pid, leader);
}

} // namespace

// Read by the number /proc gives the pidfd, then checked against the
// pidfd, so that a process given that number since cannot answer.
activity activity_of(const sender &s)
{
	const pid_t pid = pid_in_proc(s);
	const activity a = pid != 0 ? activity_of_process(pid) : activity::unknown;
	return has_exited(s) ? activity::gone : a;
}

activity activity_from_pidfd(const sender &s)
{
	return has_exited(s) ? activity::gone : activity::unknown;
}
