/*
 * Runs the client program and gathers its pid, status, time and output into one outcome.
 * run_client starts and finishes in one go; callers that must act while the client runs use the
 * two halves and pass their own start time.
 */
#include "client_run.hpp"

#include <map>
#include <sys/wait.h>
#include <thread>

namespace testing_support {

using namespace std::chrono_literals;

child start_client(const std::vector<std::string> &args, identity who)
{
	std::vector<std::string> argv{CLIENT_PATH};
	argv.insert(argv.end(), args.begin(), args.end());
	return spawn(argv, who);
}

outcome finish_client(child &c, std::chrono::steady_clock::time_point started)
{
	outcome o;
	o.pid = c.pid;
	o.status = finish_unless_stalled(c, hang_limit);
	o.took = std::chrono::steady_clock::now() - started;
	o.output = read_all(c.out, 1000ms) + read_all(c.err, 1000ms);
	discard(c);
	return o;
}

outcome run_client(const std::vector<std::string> &args, identity who)
{
	const auto started = std::chrono::steady_clock::now();
	child c = start_client(args, who);
	return finish_client(c, started);
}

int exit_code(const outcome &o)
{
	// Kept far below any negated signal number, so a missing status cannot pass for a death by
	// signal, such as -9 for SIGKILL.
	if (!o.status)
		return -1000;
	return WIFEXITED(*o.status) ? WEXITSTATUS(*o.status) : -WTERMSIG(*o.status);
}

std::string every_byte_value()
{
	std::string all;
	for (int b = 1; b <= 0xff; b++)
		all += static_cast<char>(b);
	return all;
}

bool catches(pid_t pid, int signo, milliseconds limit)
{
	const auto deadline = std::chrono::steady_clock::now() + limit;
	while (std::chrono::steady_clock::now() < deadline) {
		const std::map<std::string, std::string> status = status_of(pid);
		const auto state = status.find("State:");
		// A zombie will install no handler, so waiting longer is useless.
		if (state != status.end() && state->second == "Z")
			return false;
		const auto caught = status.find("SigCgt:");
		// The mask is hexadecimal with signal n at bit n - 1: signal 10 is caught when 0x200 is
		// set.
		if (caught != status.end() &&
		    ((std::stoull(caught->second, nullptr, 16) >> (signo - 1)) & 1U) != 0)
			return true;
		std::this_thread::sleep_for(1ms);
	}
	return false;
}

} // namespace testing_support
