// The receiver most people write first: it acknowledges from its signal
// handler and sleeps in pause() in between, so that every signal finds it
// asleep.  Prints its process ID, then answers every SIGUSR1 or SIGUSR2
// with a SIGUSR1 to its sender until SIGTERM or SIGINT ends it.
#include "protocol.hpp"

#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <unistd.h>

namespace {

// kill is async-signal-safe, and the handler touches nothing else.
void acknowledge(int, siginfo_t *info, void *)
{
	kill(info->si_pid, protocol::ack_signal);
}

} // namespace

int main()
{
	struct sigaction bit {};
	bit.sa_sigaction = acknowledge;
	bit.sa_flags = SA_SIGINFO | SA_RESTART;
	sigemptyset(&bit.sa_mask);
	for (const int s : {protocol::one_signal, protocol::zero_signal})
		sigaction(s, &bit, nullptr);
	std::printf("%d\n", static_cast<int>(getpid()));
	std::fflush(stdout);
	for (;;)
		pause();
}
