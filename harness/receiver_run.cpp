/*
 * Starts a receiver, waits for its first line, and later ends it and gathers its output. On a pipe
 * that line is read off at the start, so stop_receiver returns only what follows; in a file it
 * stays, and shown_in skips it. If the wait runs out, the child is returned all the same.
 */
#include "receiver_run.hpp"

#include "clock.hpp"
#include "files.hpp"

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support {

namespace {

constexpr milliseconds ready_limit{5000};

void wait_for_line_in(int file)
{
	const long long ready_by = monotonic_ms() + ready_limit.count();
	while (monotonic_ms() < ready_by && file_text(file).find('\n') == std::string::npos)
		std::this_thread::sleep_for(milliseconds{1});
}

} // namespace

child start_receiver(const std::vector<std::string> &argv, int file, int cpu)
{
	child c = spawn_to(argv, file, cpu);
	wait_for_line_in(file);
	return c;
}

child start_receiver(const std::string &path, int file)
{
	if (file >= 0)
		return start_receiver({path}, file, -1);
	child c = spawn({path});
	read_line(c.out, ready_limit);
	return c;
}

ending stop_receiver(child &receiver)
{
	if (receiver.pid > 0 && !receiver.reaped)
		kill(receiver.pid, SIGTERM);
	ending e;
	// Read before waiting for the exit, as a child blocked on a full pipe could not finish.
	if (receiver.out >= 0)
		e.shown = read_all(receiver.out, milliseconds{10000});
	if (receiver.err >= 0)
		e.errors = read_all(receiver.err, milliseconds{1000});
	const std::optional<int> status = finish(receiver, milliseconds{5000});
	if (status && WIFEXITED(*status))
		e.status = WEXITSTATUS(*status);
	discard(receiver);
	return e;
}

std::string shown_in(int file)
{
	const std::string all = file_text(file);
	const std::size_t pid_end = all.find('\n');
	return pid_end == std::string::npos ? std::string() : all.substr(pid_end + 1);
}

} // namespace testing_support
