// A receiver that only acknowledges, as fast as it can.  Prints its
// process ID, then answers every SIGUSR1 or SIGUSR2 with a SIGUSR1 to its
// sender until SIGTERM or SIGINT.
#include "protocol.hpp"

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <unistd.h>

int main()
{
	sigset_t set;
	sigemptyset(&set);
	for (const int s : {protocol::one_signal, protocol::zero_signal, SIGTERM, SIGINT})
		sigaddset(&set, s);
	sigprocmask(SIG_BLOCK, &set, nullptr);
	std::printf("%d\n", static_cast<int>(getpid()));
	std::fflush(stdout);
	for (;;) {
		siginfo_t info{};
		const int s = sigwaitinfo(&set, &info);
		if (s == SIGTERM || s == SIGINT)
			return 0;
		if (s == protocol::one_signal || s == protocol::zero_signal)
			kill(info.si_pid, protocol::ack_signal);
	}
}
