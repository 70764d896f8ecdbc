#include "intake.hpp"

#include "clock.hpp"
#include "protocol.hpp"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <sched.h>
#include <unistd.h>

namespace {

// A receiver asleep on an idle CPU of a virtual machine can take hundreds
// of microseconds to wake, and the signals that wait meanwhile are the ones
// a newcomer's merges with.  Measured with bench/burst, share of clients
// served without polling 91-94 %, polling 100 us (past one client's
// protocol::byte_pause_ns between bytes) 94-98 %, 5 ms 97-98 %: clients come
// in bursts.  The cost is one CPU for as long as signals come, and 5 ms
// after the last.
constexpr long long poll_window_ns = 5'000'000;
static_assert(poll_window_ns > protocol::byte_pause_ns, "a client's next byte must come while polling");
// Two looks at the pending set are a microsecond apart; this long between
// them, longer than a burst of clients starting keeps it off its CPU, means
// another process had a whole time slice.  Twice within a second, and the
// machine is busy: there a process that polls falls from the scheduler's
// favour, each signal then waits for a time slice, and one that sleeps is
// woken sooner.  So it sleeps for a while and tries again.
constexpr long long gap_of_preemption_ns = 1'000'000;
constexpr int losses_of_a_busy_machine = 2;
constexpr long long losses_within_ns = 1'000'000'000;
// A busy machine lets a poll run for whole windows now and then, so only
// this much polling since the last sleep shows that the machine is quiet
// again.  Before that, one loss is enough, and the next sleep is twice as
// long as the last.
constexpr long long quiet_polling_ns = 100'000'000;
constexpr long long first_sleep_ns = 1'000'000'000;
constexpr long long longest_sleep_ns = 8'000'000'000;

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

int take_pending(intake &in, siginfo_t &info)
{
	const timespec none{0, 0};
	return sigtimedwait(&in.wanted, &info, &none);
}

bool lost_cpu_again(intake &in, long long now)
{
	if (now - in.losses_since_ns > losses_within_ns) {
		in.losses_since_ns = now;
		in.losses = 0;
	}
	const bool quiet = in.slept_ns == 0 || in.polled_ns >= quiet_polling_ns;
	if (++in.losses < (quiet ? losses_of_a_busy_machine : 1))
		return false;
	in.losses = 0;
	const long long sleep = quiet ? first_sleep_ns : 2 * in.slept_ns;
	in.slept_ns = std::min(sleep, longest_sleep_ns);
	in.sleep_until_ns = now + in.slept_ns;
	in.polled_ns = 0;
	return true;
}

// Polls until the signal comes or until_ns; notes it if it lost its CPU.
int poll_until(intake &in, siginfo_t &info, long long until_ns)
{
	const long long began = monotonic_ns();
	long long looked = began;
	int signo = -1;
	while (looked < until_ns && signo < 0) {
		signo = take_pending(in, info);
		const long long now = monotonic_ns();
		if (signo < 0 && now - looked > gap_of_preemption_ns && lost_cpu_again(in, now))
			return -1;
		looked = now;
	}
	in.polled_ns += looked - began;
	return signo;
}

// Sleeps until a signal comes, or until due_ns if it is not 0.
int sleep_until(intake &in, siginfo_t &info, long long due_ns)
{
	for (;;) {
		if (due_ns == 0) {
			const int signo = sigwaitinfo(&in.wanted, &info);
			if (signo > 0)
				return signo;
			continue;
		}
		// Past due, it still takes a signal already pending.
		const long long left = std::max(0LL, due_ns - monotonic_ns());
		const timespec wait = timespec_of_ns(left);
		const int signo = sigtimedwait(&in.wanted, &info, &wait);
		if (signo > 0)
			return signo;
		if (left == 0)
			return 0;
	}
}

int wait_for_signal(intake &in, siginfo_t &info, long long due_ns)
{
	const long long now = monotonic_ns();
	if (in.may_poll && now < in.poll_until_ns && now >= in.sleep_until_ns) {
		const long long until = due_ns != 0 ? std::min(due_ns, in.poll_until_ns) : in.poll_until_ns;
		const int signo = poll_until(in, info, until);
		if (signo > 0)
			return signo;
	}
	return sleep_until(in, info, due_ns);
}

} // namespace

intake open_intake()
{
	intake in;
	sigemptyset(&in.wanted);
	for (const int signo : {protocol::one_signal, protocol::zero_signal})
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
	in.may_poll = has_two_cpus();
	return in;
}

int next_signal(intake &in, siginfo_t &info, long long due_ns)
{
	const int signo = wait_for_signal(in, info, due_ns);
	if (signo > 0 && in.may_poll)
		in.poll_until_ns = monotonic_ns() + poll_window_ns;
	return signo > 0 ? signo : 0;
}
