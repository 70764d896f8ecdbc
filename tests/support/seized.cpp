/*
 * Holds a child under ptrace from construction to let_go, passing every wait result through
 * took_stop, which drops the attachment once the child is no longer stopped.
 */
#include "seized.hpp"

#include <csignal>
#include <sys/ptrace.h>
#include <sys/wait.h>

namespace testing_support {

seized::seized(child &t, unsigned long options) : tracee(t)
{
	if (ptrace(PTRACE_SEIZE, tracee.pid, nullptr, options) != 0 ||
	    ptrace(PTRACE_INTERRUPT, tracee.pid, nullptr, nullptr) != 0)
		return;
	attached = true;
	held = next_stop();
	attached = held >= 0;
}

seized::~seized()
{
	let_go();
}

int seized::take_signal()
{
	const int signo = held;
	held = 0;
	return signo;
}

bool seized::took_stop(pid_t got, int status)
{
	if (got == tracee.pid && WIFSTOPPED(status))
		return true;
	attached = false;
	if (got == tracee.pid) {
		tracee.reaped = true;
		tracee.status = status;
	}
	return false;
}

// A stop at a system call, or at an event such as the one PTRACE_INTERRUPT
// makes, delivers nothing.
int seized::next_stop()
{
	int status = 0;
	const pid_t got = waitpid(tracee.pid, &status, __WALL);
	if (!took_stop(got, status))
		return -1;
	// An interrupt's stop carries PTRACE_EVENT_STOP (128) above bit 15, so status >> 16 is 128 and
	// the result is 0, not SIGTRAP.
	const bool delivers = WSTOPSIG(status) != (SIGTRAP | 0x80) && status >> 16 == 0;
	return delivers ? WSTOPSIG(status) : 0;
}

void seized::let_go()
{
	if (!attached)
		return;
	attached = false;
	// Detaching works only on a stopped tracee, so failure here leads to the interrupt.
	if (ptrace(PTRACE_DETACH, tracee.pid, nullptr, static_cast<long>(take_signal())) == 0 ||
	    ptrace(PTRACE_INTERRUPT, tracee.pid, nullptr, nullptr) != 0)
		return;
	// A signal may stop it before the interrupt does; passing that on keeps it from being lost.
	const int signo = next_stop();
	if (signo >= 0)
		ptrace(PTRACE_DETACH, tracee.pid, nullptr, static_cast<long>(signo));
}

} // namespace testing_support
