#include "ack_taker.hpp"

#include "proc_file.hpp"
#include "thread_guard.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <optional>
#include <string>

namespace {

// A thread that has just fallen asleep reads as not asleep to its wait
// channel until the scheduler takes it off its run queue: so a few short
// pauses, and no more.  Under load the scheduler may keep it there for
// longer; its system call tells then.
constexpr int settle_tries = 3;
constexpr timespec settle_pause{0, 200'000};

void thread_path(char *path, std::size_t size, pid_t pid, long tid, const char *file)
{
	std::snprintf(path, size, "/proc/%d/task/%ld/%s", static_cast<int>(pid), tid, file);
}

named settled_channel(pid_t pid, long tid)
{
	char path[64];
	thread_path(path, sizeof path, pid, tid, "wchan");
	char channel[128];
	bool read = read_start(path, channel, sizeof channel);
	for (int i = 0; i < settle_tries && read && channel_named(channel) == named::nothing; i++) {
		nanosleep(&settle_pause, nullptr);
		read = read_start(path, channel, sizeof channel);
	}
	return read ? channel_named(channel) : named::nothing;
}

named call_of(pid_t pid, long tid)
{
	char path[64];
	thread_path(path, sizeof path, pid, tid, "syscall");
	char call[128];
	return read_start(path, call, sizeof call) ? call_named(call) : named::nothing;
}

bool is_channel_ours(pid_t pid, long tid)
{
	char path[64];
	thread_path(path, sizeof path, pid, tid, "stat");
	char stat[2048];
	return read_start(path, stat, sizeof stat) && channel_ours(stat);
}

// Read no further than what decides: the channel, then the call, then
// whether the channel was ours to read.
wait_view wait_of(pid_t pid, long tid)
{
	wait_view w;
	w.channel = settled_channel(pid, tid);
	if (w.channel == named::nothing)
		w.call = call_of(pid, tid);
	if (w.channel == named::nothing && w.call == named::nothing)
		w.channel_ours = is_channel_ours(pid, tid);
	return w;
}

guard guard_of_thread(pid_t pid, long tid)
{
	char path[64];
	thread_path(path, sizeof path, pid, tid, "status");
	std::string status;
	if (!read_whole(path, status))
		return guard::nothing; // ended meanwhile
	const std::optional<guard> g = guard_of_status(status.c_str());
	return g ? *g : guard_of_wait(wait_of(pid, tid));
}

could_take verdict_of(guard all)
{
	switch (all) {
	case guard::shielded:
		return could_take::yes;
	case guard::exposed:
		return could_take::no;
	default:
		return could_take::unknown;
	}
}

// A signal for the process goes to a thread that does not block it, so one
// exposed thread is enough: the rest need not be read.
could_take could_take_in_threads(pid_t pid)
{
	char path[32];
	std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
	DIR *threads = opendir(path);
	if (threads == nullptr)
		return could_take::unknown; // no /proc, or out of file descriptors
	guard all = guard::nothing;
	for (const dirent *t = readdir(threads); t != nullptr && all != guard::exposed;
	     t = readdir(threads)) {
		const long tid = std::strtol(t->d_name, nullptr, 10);
		if (tid > 0)
			all = std::max(all, guard_of_thread(pid, tid));
	}
	closedir(threads);
	return verdict_of(all);
}

// A handler is the whole process's: where one catches SIGUSR1, its status
// alone decides.  The status runs past a page where the process is in
// hundreds of supplementary groups, and is read whole.
could_take could_take_in_process(pid_t pid)
{
	char path[32];
	std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
	std::string status;
	if (!read_whole(path, status))
		return could_take::unknown;
	const std::optional<bool> caught = holds_ack_signal(status.c_str(), "\nSigCgt:");
	if (!caught)
		return could_take::unknown;
	return *caught ? could_take::yes : could_take_in_threads(pid);
}

} // namespace

could_take could_take_ack(const sender &s)
{
	const pid_t pid = pid_in_proc(s);
	const could_take c = pid != 0 ? could_take_in_process(pid) : could_take::unknown;
	return has_exited(s) ? could_take::unknown : c;
}
