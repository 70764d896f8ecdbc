// The protocol sent as tightly as the platform allows, for comparison:
// SIGUSR1 blocked throughout, send, take the acknowledgement synchronously,
// and protocol::byte_pause_ns slept on a 1 ns timer slack.  No time limit:
// the benchmark bounds each run.
//   reference_sender [--no-pause] PID MESSAGE
#include "protocol.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/prctl.h>

namespace {

void ignore(int)
{
}

bool send(pid_t pid, unsigned int byte, const sigset_t *ack)
{
	for (int bit = 0; bit < protocol::bits_per_byte; bit++) {
		if (kill(pid, ((byte >> bit) & 1U) != 0 ? protocol::one_signal : protocol::zero_signal) != 0)
			return false;
		siginfo_t info{};
		while (sigwaitinfo(ack, &info) != protocol::ack_signal || info.si_pid != pid) {
		}
	}
	return true;
}

} // namespace

int main(int argc, char **argv)
{
	const bool pause = !(argc == 4 && std::strcmp(argv[1], "--no-pause") == 0);
	if (argc != (pause ? 3 : 4))
		return 2;
	const auto pid = static_cast<pid_t>(std::strtol(argv[argc - 2], nullptr, 10));
	const char *message = argv[argc - 1];
	sigset_t ack;
	sigemptyset(&ack);
	sigaddset(&ack, protocol::ack_signal);
	prctl(PR_SET_TIMERSLACK, 1UL);
	signal(protocol::ack_signal, ignore);
	sigprocmask(SIG_BLOCK, &ack, nullptr);
	const timespec pause_time{0, protocol::byte_pause_ns};
	const std::size_t length = std::strlen(message);
	for (std::size_t i = 0; i < length + 2; i++) {
		if (pause)
			clock_nanosleep(CLOCK_MONOTONIC, 0, &pause_time, nullptr);
		const char c = i < length ? message[i] : i == length ? '\n' : '\0';
		if (!send(pid, static_cast<unsigned char>(c), &ack))
			return 1;
	}
	return 0;
}
