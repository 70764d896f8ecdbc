#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include "dadod.hpp"

namespace {

constexpr useconds_t byte_pause_us = 50;
constexpr long long ack_patience_ns = 5'000'000'000LL;
/* How often a wait stops to ask whether the receiver is still there. */
constexpr suseconds_t liveness_tick_us = 100'000;

/* Runs only if SIGUSR1 arrives while it is unblocked, which is never
 * during a transfer.  Installed so that an acknowledgement can never take
 * the default action and end the process; it must stay empty, since
 * anything it did would race with the code it interrupts. */
void pausing(int)
{
}

long long monotonic_ns()
{
	timespec now{};

	clock_gettime(CLOCK_MONOTONIC, &now);
	return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

bool is_gone(pid_t pid)
{
	return kill(pid, 0) == -1 && errno == ESRCH;
}

/* Waits for the receiver's SIGUSR1.  SIGUSR1 stays blocked for the whole
 * run, so an acknowledgement that lands before we get here is held pending
 * and sigwaitinfo takes it at once; nothing can slip between send and wait.
 * A SIGUSR1 from any other process is not an acknowledgement and is
 * dropped.  The liveness tick wakes us even when nothing else does; we give
 * up when the receiver is gone or has been silent too long.  The deadline is
 * checked on every wake-up, so a flood of strays cannot outlast it. */
bool await_ack(pid_t pid, const sigset_t *wake)
{
	const long long start = monotonic_ns();

	for (;;) {
		siginfo_t info{};
		const int sig = sigwaitinfo(wake, &info);
		if (sig == SIGUSR1 && info.si_pid == pid)
			return true;
		if (monotonic_ns() - start >= ack_patience_ns)
			return false;
		if (sig == SIGALRM && is_gone(pid))
			return false;
	}
}

bool send_bits(pid_t pid, char c, const sigset_t *wake)
{
	const auto byte = static_cast<unsigned char>(c);

	usleep(byte_pause_us);
	for (int bit = 0; bit < 8; bit++) {
		const int sig = ((byte >> bit) & 1U) != 0 ? SIGUSR1 : SIGUSR2;
		if (kill(pid, sig) == -1 || !await_ack(pid, wake))
			return false;
	}
	return true;
}

/* Blocks SIGUSR1 before the first signal goes out and keeps it blocked, so
 * that every acknowledgement waits, pending, for sigwaitinfo to take it.
 * SIGALRM, the liveness tick, is held the same way.  Returns the set to
 * wait on. */
sigset_t hold_wakeups()
{
	sigset_t wake;

	sigemptyset(&wake);
	sigaddset(&wake, SIGUSR1);
	sigaddset(&wake, SIGALRM);
	signal(SIGUSR1, pausing);
	sigprocmask(SIG_BLOCK, &wake, nullptr);
	return wake;
}

/* One interval timer for the whole run instead of a timeout on every wait:
 * arming and cancelling a timer for each bit cost the client 6-9 % more CPU
 * time than a sender without it. */
void start_liveness_tick()
{
	const itimerval tick{{0, liveness_tick_us}, {0, liveness_tick_us}};

	setitimer(ITIMER_REAL, &tick, nullptr);
}

/* The kernel may stretch a sleep by the timer slack, 50 us by default,
 * which would double every pause between bytes.  With a slack of 1 ns the
 * pause still never ends early, but ends on time. */
void tighten_timer_slack()
{
	prctl(PR_SET_TIMERSLACK, 1UL);
}

/* zo_atoi keeps only the low 32 bits, so the text for 2^32 + 305 comes out
 * as 305.  Accept the value only if the digits as written spell it; a
 * positive value means the text holds at least one digit. */
bool spells(const char *text, int value)
{
	const char *first = text;

	while (zo_isdigit(*first) != 1)
		first++;
	const char *last = first;
	while (zo_isdigit(*last) == 1)
		last++;
	while (last != first) {
		if (*--last - '0' != value % 10)
			return false;
		value /= 10;
	}
	return value == 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3)
		return 1;
	if (zo_strlen(argv[2]) == 0)
		return 1;
	const int pid = zo_atoi(argv[1]);
	if (pid <= 0 || !spells(argv[1], pid))
		return 1;

	tighten_timer_slack();
	const sigset_t wake = hold_wakeups();
	start_liveness_tick();
	for (const char *p = argv[2]; *p != '\0'; p++)
		if (!send_bits(pid, *p, &wake))
			return 1;
	if (!send_bits(pid, '\n', &wake) || !send_bits(pid, '\0', &wake))
		return 1;
	return 0;
}
