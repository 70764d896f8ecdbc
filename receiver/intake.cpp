#include "intake.hpp"

#include <ctime>
#include <initializer_list>
#include <sched.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A receiver asleep on an idle CPU of a virtual machine can take hundreds
// of microseconds to wake, and the signals that wait meanwhile are the ones
// a newcomer's merges with.  Measured with bench/burst, share of clients
// served without polling 91-94 %, polling 100 us (past one client's 50 us
// pause between bytes) 94-98 %, 5 ms 97-98 %: clients come in bursts.  The
// cost is one CPU for as long as signals come, and 5 ms after the last.
constexpr long long poll_window_ns = 5'000'000;
// How soon the exit or the silence of the sender served is noticed.
constexpr suseconds_t tick_us = 10'000;

// Only _exit may be called here: it can interrupt anything.
void end_at_once(int)
{
	_exit(0);
}

bool has_two_cpus()
{
	cpu_set_t allowed;
	CPU_ZERO(&allowed);
	return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2;
}

void set_tick(suseconds_t every_us)
{
	const itimerval tick{{0, every_us}, {0, every_us}};
	setitimer(ITIMER_REAL, &tick, nullptr);
}

} // namespace

long long monotonic_ns()
{
	timespec now{};
	clock_gettime(CLOCK_MONOTONIC, &now);
	return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

intake open_intake()
{
	intake in;
	sigemptyset(&in.wanted);
	for (const int signo : {SIGUSR1, SIGUSR2, SIGALRM})
		sigaddset(&in.wanted, signo);
	// Blocked first: from the first line on, a client may send.
	sigprocmask(SIG_BLOCK, &in.wanted, nullptr);
	struct sigaction ending = {};
	ending.sa_handler = end_at_once;
	sigemptyset(&ending.sa_mask);
	sigset_t endings;
	sigemptyset(&endings);
	for (const int signo : {SIGINT, SIGTERM}) {
		sigaction(signo, &ending, nullptr);
		sigaddset(&endings, signo);
	}
	// A parent may have left them blocked.
	sigprocmask(SIG_UNBLOCK, &endings, nullptr);
	in.polls = has_two_cpus();
	return in;
}

int next_signal(intake &in, siginfo_t &info, long long until_ns)
{
	int signo = -1;
	const timespec now{0, 0};
	const long long poll_until_ns = until_ns != 0 ? until_ns : in.poll_until_ns;
	while (signo < 0 && in.polls && monotonic_ns() < poll_until_ns)
		signo = sigtimedwait(&in.wanted, &info, &now);
	while (signo < 0 && until_ns == 0)
		signo = sigwaitinfo(&in.wanted, &info);
	while (signo < 0 && !in.polls) {
		const long long left = until_ns - monotonic_ns();
		if (left <= 0)
			return 0;
		const timespec wait{left / 1'000'000'000, left % 1'000'000'000};
		signo = sigtimedwait(&in.wanted, &info, &wait);
	}
	if (signo < 0)
		return 0;
	if (in.polls && signo != SIGALRM)
		in.poll_until_ns = monotonic_ns() + poll_window_ns;
	return signo;
}

void start_ticking(intake &in)
{
	if (!in.ticking)
		set_tick(tick_us);
	in.ticking = true;
}

void stop_ticking(intake &in)
{
	if (in.ticking)
		set_tick(0);
	in.ticking = false;
}
