/*
 * Runs a function two forks down, as the first process of a new PID namespace, and brings its
 * string back through a pipe. The middle process is needed because unshare(CLONE_NEWPID) moves
 * only children forked later, not the caller itself. Exit statuses pass up the same chain, and the
 * text is returned only if the status that arrives is 0.
 */
#include "pid_namespace.hpp"

#include "pidfd.hpp"
#include "process.hpp"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

constexpr int cannot_unshare = 77;

void write_all(int fd, const std::string &text)
{
	std::size_t done = 0;
	while (done < text.size()) {
		const ssize_t n = write(fd, text.data() + done, text.size() - done);
		if (n <= 0)
			return;
		done += static_cast<std::size_t>(n);
	}
}

// Process 1 of the new namespace.  Should the test give up on it and kill
// its parent, the death signal ends it, and with it every process of the
// namespace.
bool mount_own_proc()
{
	// Private first, so that the new /proc does not propagate to the mount namespace outside.
	return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
	       mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0;
}

[[noreturn]] void be_init(const std::function<std::string()> &scenario, int report, proc_view proc)
{
	prctl(PR_SET_PDEATHSIG, SIGKILL);
	if (proc == proc_view::own && !mount_own_proc())
		_exit(cannot_unshare);
	write_all(report, scenario());
	// _exit skips the exit handlers and stdio buffers inherited through fork.
	_exit(0);
}

[[noreturn]] void enter_namespace(const std::function<std::string()> &scenario, int report, proc_view proc)
{
	if (unshare(CLONE_NEWPID | (proc == proc_view::own ? CLONE_NEWNS : 0)) != 0)
		_exit(cannot_unshare);
	const pid_t init = fork();
	if (init == 0)
		be_init(scenario, report, proc);
	int status = 0;
	if (init < 0 || waitpid(init, &status, 0) != init)
		_exit(1);
	_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

std::optional<std::string> in_pid_namespace(const std::function<std::string()> &scenario,
					    std::chrono::milliseconds limit, proc_view proc)
{
	int report[2];
	if (pipe2(report, O_CLOEXEC) != 0)
		return std::nullopt;
	child outer;
	outer.pid = fork();
	if (outer.pid == 0) {
		close(report[0]);
		enter_namespace(scenario, report[1], proc);
	}
	// While the parent held a write end, the pipe could not reach end of file.
	close(report[1]);
	outer.out = report[0];
	if (outer.pid < 0) {
		discard(outer);
		return std::nullopt;
	}
	outer.pidfd = pidfd_open(outer.pid, 0);
	// Read before waiting: a report larger than the pipe would block its writer, which then could
	// not exit.
	const std::string said = read_all(outer.out, limit);
	const std::optional<int> status = finish(outer, std::chrono::milliseconds{1000});
	discard(outer);
	if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
		return std::nullopt;
	return said;
}

pid_t pid_in_proc(int pidfd)
{
	std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
	for (std::string line; std::getline(info, line);)
		if (line.rfind("Pid:", 0) == 0)
			return static_cast<pid_t>(std::strtol(line.c_str() + 4, nullptr, 10));
	return 0;
}

bool hand_on_pid(pid_t pid)
{
	const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	// The kernel tries the number after the last one first: to get 50, write 49.
	const std::string last = std::to_string(pid - 1);
	const bool done = write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
	close(fd);
	return done;
}

} // namespace testing_support
