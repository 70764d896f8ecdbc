// A receiver that only acknowledges, as fast as it can.  Prints its
// process ID, then answers every SIGUSR1 or SIGUSR2 with a SIGUSR1 to its
// sender until SIGTERM or SIGINT.
//   minimal_receiver [--times]
// With --times it also notes when each signal came, on the monotonic
// clock, and prints those times as it ends, in ns, one a line: what the
// benchmark reads a real sender's pauses from.  It notes the first
// `most_times` only, so that it never allocates while it answers.
#include "clock.hpp"
#include "peer.hpp"
#include "protocol.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t most_times = 1 << 17;

void print(const std::vector<long long> &times)
{
	for (const long long t : times)
		std::printf("%lld\n", t);
	std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
	const bool timed = argc == 2 && std::strcmp(argv[1], "--times") == 0;
	if (argc != (timed ? 2 : 1))
		return 2;
	std::vector<long long> times;
	if (timed)
		times.reserve(most_times);
	const sigset_t set = open_peer();
	for (;;) {
		siginfo_t info{};
		const int s = sigwaitinfo(&set, &info);
		if (s == SIGTERM || s == SIGINT) {
			print(times);
			return 0;
		}
		if (s != protocol::one_signal && s != protocol::zero_signal)
			continue;
		if (timed && times.size() < most_times)
			times.push_back(monotonic_ns());
		kill(info.si_pid, protocol::ack_signal);
	}
}
