/*
 * Starts children by fork and exec, watches them through a pidfd and reaps them with wait4. spawn
 * and spawn_to both go through start, which fills in the pid and the pidfd; exited polls that
 * pidfd, and finish kills the child if it must, reaps it and closes the pidfd.
 * exited_unless_stalled also samples the child's scheduler counters from /proc. Pipes opened by
 * spawn stay open past finish, until discard closes them.
 */
#include "process.hpp"

#include "clock.hpp"
#include "pidfd.hpp"
#include "placement.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <initializer_list>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

int remaining(long long deadline)
{
	const long long left = deadline - monotonic_ms();
	return left > 0 ? static_cast<int>(left) : 0;
}

bool readable(int fd, long long deadline)
{
	for (;;) {
		// The time left is worked out afresh on each turn, so interruptions by signals cannot
		// stretch the wait. A hang-up counts as ready too, and the read that follows then meets
		// end of file.
		pollfd p{fd, POLLIN, 0};
		const int n = poll(&p, 1, remaining(deadline));
		if (n > 0)
			return true;
		if (n == 0 || errno != EINTR)
			return false;
	}
}

struct credentials {
	bool change = false;
	uid_t uid = 0;
	gid_t gid = 0;
};

// Where a child's standard output and error go (-1: where this process's
// go) and the CPU it runs on (-1: any this process may use).
struct wiring {
	int out = -1;
	int err = -1;
	int cpu = -1;
};

// Runs between fork and exec: async-signal-safe calls only.
[[noreturn]] void become(char *const *argv, credentials who, wiring to)
{
	setsid();
	pin_to(to.cpu);
	// The copy made by dup2 is not close-on-exec, so it outlives the exec, while the pipe ends
	// that spawn opened close by themselves.
	if (to.out >= 0)
		dup2(to.out, STDOUT_FILENO);
	if (to.err >= 0)
		dup2(to.err, STDERR_FILENO);
	const int null = open("/dev/null", O_RDONLY);
	dup2(null, STDIN_FILENO);
	// A signal mask survives exec, so whatever this process had blocked would otherwise stay
	// blocked in the child.
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	// The user ID goes last: once root is given up, the two calls before it would fail.
	if (who.change && (setgroups(0, nullptr) != 0 || setgid(who.gid) != 0 || setuid(who.uid) != 0))
		_exit(126);
	// PATH is not searched, so argv[0] has to be a path. Status 127 tells a failed exec from 126,
	// a failed change of user.
	execv(argv[0], argv);
	_exit(127);
}

// The arguments are made ready before the fork: the child may not allocate.
child start(const std::vector<std::string> &argv, credentials who, wiring to)
{
	std::vector<char *> args;
	args.reserve(argv.size() + 1);
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	child c;
	c.pid = fork();
	if (c.pid == 0)
		become(args.data(), who, to);
	// After a failed fork the pid stays -1, which finish and discard take as never started.
	if (c.pid > 0)
		c.pidfd = pidfd_open(c.pid, 0);
	return c;
}

// From /proc/PID/schedstat: time on a CPU and waiting for one, and how
// many times it was given one.
struct activity {
	long long cpu_ns = 0;
	long long slices = 0;
};

activity activity_of(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
	long long run_ns = 0;
	long long wait_ns = 0;
	activity a;
	stat >> run_ns >> wait_ns >> a.slices;
	// Waiting for a CPU counts as activity, so a child starved on a busy machine does not look
	// idle.
	a.cpu_ns = run_ns + wait_ns;
	return a;
}

constexpr milliseconds activity_step{250};

// A process that waits on a 100 ms tick wakes about three times a step and
// runs a few microseconds each time; one that is sending signals wakes for
// every acknowledgement, or spins waiting for it.
bool made_progress(const activity &before, const activity &after)
{
	// Both bounds are strict: 8 more slices and 5 ms more time in a step still count as idle,
	// while a ninth slice alone is progress.
	constexpr long long tick_slices = 8;
	constexpr long long idle_cpu_ns = 5'000'000;
	return after.slices - before.slices > tick_slices || after.cpu_ns - before.cpu_ns > idle_cpu_ns;
}

// The bits of SIGUSR1 and SIGUSR2 in a pending mask of /proc/PID/status.
bool holds_bits(const std::string &hex_mask)
{
	// Signal n is bit n - 1: where SIGUSR1 is 10 and SIGUSR2 is 12, their bits are 0x200 and
	// 0x800.
	const unsigned long long mask = std::stoull(hex_mask, nullptr, 16);
	return ((mask >> (SIGUSR1 - 1)) & 1U) != 0 || ((mask >> (SIGUSR2 - 1)) & 1U) != 0;
}

bool has_pending_bits(pid_t pid, bool &readable_status)
{
	const std::map<std::string, std::string> status = status_of(pid);
	bool pending = false;
	readable_status = false;
	// Signals pending for the thread and for the whole process are listed apart, and either may
	// hold one.
	for (const char *key : {"SigPnd:", "ShdPnd:"}) {
		const auto field = status.find(key);
		if (field == status.end())
			continue;
		readable_status = true;
		pending = pending || holds_bits(field->second);
	}
	return pending;
}

} // namespace

std::map<std::string, std::string> status_of(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::map<std::string, std::string> fields;
	for (std::string line; std::getline(status, line);) {
		std::istringstream words(line);
		std::string key;
		std::string value;
		words >> key >> value;
		fields[key] = value;
	}
	return fields;
}

child spawn(const std::vector<std::string> &argv, identity who)
{
	credentials cred;
	if (who == identity::nobody) {
		const passwd *pw = getpwnam("nobody");
		if (pw == nullptr)
			return {};
		cred = {true, pw->pw_uid, pw->pw_gid};
	}
	int out[2];
	int err[2];
	if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
		return {};
	child c = start(argv, cred, {out[1], err[1], -1});
	// While this process kept a write end open, reading the pipe would not meet end of file after
	// the child's exit.
	close(out[1]);
	close(err[1]);
	c.out = out[0];
	c.err = err[0];
	return c;
}

child spawn_to(const std::vector<std::string> &argv, int out, int cpu)
{
	return start(argv, credentials{}, {out, -1, cpu});
}

bool exited(const child &c, milliseconds limit)
{
	if (c.reaped)
		return true;
	return readable(c.pidfd, monotonic_ms() + limit.count());
}

std::optional<int> finish(child &c, milliseconds limit, rusage *usage)
{
	if (c.reaped)
		return c.status;
	// Never started: a pid of -1 would signal and wait for every process.
	if (c.pid <= 0)
		return std::nullopt;
	const bool done = exited(c, limit);
	if (!done)
		kill(c.pid, SIGKILL);
	int status = 0;
	// Only an interrupted wait is tried again. The child is exiting or has been sent SIGKILL by
	// now, so this needs no limit.
	while (wait4(c.pid, &status, 0, usage) == -1 && errno == EINTR) {
	}
	c.reaped = true;
	c.status = status;
	close(c.pidfd);
	c.pidfd = -1;
	if (!done)
		return std::nullopt;
	return status;
}

bool exited_unless_stalled(const child &c, milliseconds stall_limit, const std::function<void()> &meanwhile)
{
	constexpr milliseconds look{10};
	activity last = activity_of(c.pid);
	long long measured = monotonic_ms();
	milliseconds stalled{0};
	while (!exited(c, look)) {
		if (meanwhile)
			meanwhile();
		if (monotonic_ms() - measured < activity_step.count())
			continue;
		const activity now = activity_of(c.pid);
		// A single step with progress sets the count back to zero. With a limit of 1000 ms, four
		// idle steps in a row of 250 ms each end the wait.
		stalled = made_progress(last, now) ? milliseconds{0}
						   : stalled + milliseconds{monotonic_ms() - measured};
		last = now;
		measured = monotonic_ms();
		if (stalled >= stall_limit)
			return false;
	}
	return true;
}

std::optional<int> finish_unless_stalled(child &c, milliseconds stall_limit)
{
	if (!c.reaped)
		exited_unless_stalled(c, stall_limit);
	// With no time left to wait, a child that has exited is just reaped, and one that stalled is
	// killed at once.
	return finish(c, milliseconds{0});
}

bool takes_pending_bits(pid_t pid, milliseconds limit)
{
	const long long deadline = monotonic_ms() + limit.count();
	for (;;) {
		bool readable_status = false;
		if (!has_pending_bits(pid, readable_status))
			return readable_status;
		// Checked after the look at the status, so even a limit of 0 gets one look.
		if (monotonic_ms() >= deadline)
			return false;
		timespec pause{0, 1'000'000};
		nanosleep(&pause, nullptr);
	}
}

std::string read_all(int fd, milliseconds limit)
{
	const long long deadline = monotonic_ms() + limit.count();
	std::string text;
	char buf[65536];
	while (readable(fd, deadline)) {
		const ssize_t n = read(fd, buf, sizeof buf);
		if (n <= 0)
			break;
		text.append(buf, static_cast<std::size_t>(n));
	}
	return text;
}

std::string read_line(int fd, milliseconds limit)
{
	const long long deadline = monotonic_ms() + limit.count();
	std::string line;
	char ch = 0;
	// Taken one byte at a time, so that nothing past the newline leaves the pipe and a later
	// read_all still gets it.
	while (readable(fd, deadline) && read(fd, &ch, 1) == 1 && ch != '\n')
		line += ch;
	return line;
}

void discard(child &c)
{
	// A reaped child is passed over and closed descriptors become -1, so a second call does
	// nothing.
	if (c.pid > 0 && !c.reaped)
		finish(c, milliseconds{0});
	for (int *fd : {&c.out, &c.err})
		if (*fd >= 0) {
			close(*fd);
			*fd = -1;
		}
}

} // namespace testing_support
