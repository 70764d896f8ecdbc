/*
 * A byte is eight bits and a bit is one kill plus one polled wait, so the first signal that fails
 * or goes unacknowledged ends the byte with false.
 */
#include "bit_sending.hpp"

#include "clock.hpp"
#include "protocol.hpp"

#include <ctime>
#include <sched.h>

namespace testing_support {

bool acknowledged(pid_t receiver, const sigset_t &ack, long long patience_ns)
{
	const long long deadline = monotonic_ns() + patience_ns;
	const timespec none{0, 0};
	while (monotonic_ns() < deadline) {
		siginfo_t info{};
		// The zero timeout makes each look return at once; a matching signal from another process
		// is consumed and the polling goes on.
		if (sigtimedwait(&ack, &info, &none) == protocol::ack_signal && info.si_pid == receiver)
			return true;
		sched_yield();
	}
	return false;
}

bool send_bit(pid_t receiver, bool one, const sigset_t &ack, long long patience_ns)
{
	return kill(receiver, one ? protocol::one_signal : protocol::zero_signal) == 0 &&
	       acknowledged(receiver, ack, patience_ns);
}

bool send_byte(pid_t receiver, unsigned char byte, const sigset_t &ack, long long patience_ns)
{
	for (int bit = 0; bit < protocol::bits_per_byte; bit++)
		if (!send_bit(receiver, ((byte >> bit) & 1U) != 0, ack, patience_ns))
			return false;
	return true;
}

} // namespace testing_support
