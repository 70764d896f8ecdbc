#include "intake.hpp"

#include "clock.hpp"
#include "own_cpu.hpp"
#include "protocol.hpp"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <sched.h>
#include <unistd.h>

namespace {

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

// A real-time sleeper is run the moment a signal wakes it, and a real-time
// poller keeps every ordinary process off its CPU, a client too.  The
// policy can be changed from outside at any time (chrt -p), so it is read
// each time before polling: one system call beside the look at the
// pending set that each signal costs anyway.
bool runs_in_real_time()
{
	const int policy = sched_getscheduler(0);
	return policy == SCHED_FIFO || policy == SCHED_RR;
}

// What the catcher took came first.
int look_at_pending(intake &in, siginfo_t &info)
{
	if (in.caught && take_caught(*in.caught, info))
		return info.si_signo;
	const timespec none{0, 0};
	return sigtimedwait(&in.wanted, &info, &none);
}

int wait_on(const sigset_t &set, siginfo_t &info, const timespec *wait)
{
	return wait == nullptr ? sigwaitinfo(&set, &info) : sigtimedwait(&set, &info, wait);
}

// One wait, until a signal comes, the catcher says it took one, or the
// wait ends; -1 if nothing came.
int sleep_once(const intake &in, siginfo_t &info, const timespec *wait)
{
	if (!in.caught)
		return wait_on(in.wanted, info, wait);
	catcher &c = *in.caught;
	mark_asleep(c);
	if (take_caught(c, info)) {
		mark_awake(c);
		return info.si_signo;
	}
	const int signo = wait_on(c.woken, info, wait);
	mark_awake(c);
	if (signo != wake_signal)
		return signo;
	return take_caught(c, info) ? info.si_signo : -1;
}

// Polls until the signal comes or until end_ns, or until polling rests.
// A poller that has run ahead of the processes beside it waits its turn
// once they want its CPU, for milliseconds while a crowd of clients
// starts, and every signal sent meanwhile stays pending.  So after each
// look that finds nothing it yields: it never runs ahead; where others
// hold its CPU its looks come late and polling rests, and each signal
// wakes it; alone on its CPU the yield returns at once.
int poll_for_signal(intake &in, siginfo_t &info, long long end_ns)
{
	const long long began = monotonic_ns();
	long long looked = began;
	int signo = -1;
	while (looked < end_ns && signo < 0) {
		signo = look_at_pending(in, info);
		const long long now = monotonic_ns();
		if (signo < 0) {
			if (rests_after(in.p, looked, now))
				return -1;
			sched_yield();
		}
		looked = now;
	}
	note_polled(in.p, looked - began);
	return signo;
}

// Sleeps until a signal comes, or until deadline_ns if it is not 0.
int sleep_for_signal(const intake &in, siginfo_t &info, long long deadline_ns)
{
	for (;;) {
		if (deadline_ns == 0) {
			const int signo = sleep_once(in, info, nullptr);
			if (signo > 0)
				return signo;
			continue;
		}
		// Past the deadline, it still takes a signal already pending.
		const long long left = std::max(0LL, deadline_ns - monotonic_ns());
		const timespec wait = timespec_of_ns(left);
		const int signo = sleep_once(in, info, &wait);
		if (signo > 0)
			return signo;
		if (left == 0)
			return 0;
	}
}

int wait_for_signal(intake &in, siginfo_t &info, long long deadline_ns)
{
	const long long end = poll_end(in.p, monotonic_ns(), deadline_ns);
	if (end != 0 && !runs_in_real_time()) {
		const int signo = poll_for_signal(in, info, end);
		if (signo > 0)
			return signo;
	}
	return sleep_for_signal(in, info, deadline_ns);
}

} // namespace

intake open_intake()
{
	intake in;
	sigemptyset(&in.wanted);
	for (const int signo : {protocol::one_signal, protocol::zero_signal})
		sigaddset(&in.wanted, signo);
	// Blocked first: from the first line on, a client may send.  The
	// catcher's wake signal is blocked with them, in both threads.
	sigset_t blocked = in.wanted;
	sigaddset(&blocked, wake_signal);
	sigprocmask(SIG_BLOCK, &blocked, nullptr);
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
	in.p.allowed = has_two_cpus();
	ask_for_short_slice();
	in.caught = std::make_unique<catcher>();
	if (!start_catcher(*in.caught, in.wanted))
		in.caught.reset();
	return in;
}

int next_signal(intake &in, siginfo_t &info, long long deadline_ns)
{
	const int signo = wait_for_signal(in, info, deadline_ns);
	if (signo > 0)
		open_window(in.p, monotonic_ns());
	return signo > 0 ? signo : 0;
}

void close_intake(intake &in)
{
	if (in.caught)
		end_catcher(*in.caught);
	in.caught.reset();
}

// A real-time main thread is run the moment a signal wakes it, and takes
// each as soon as it is back in its wait; a catcher under the default
// policy would only make such a signal wait for it to get a CPU.
void keep_catching(const intake &in, bool armed)
{
	if (in.caught)
		arm_catcher(*in.caught, armed && !runs_in_real_time());
}

int next_signal(intake &in, siginfo_t &info, long long deadline_ns, long long)
{
	return next_signal(in, info, deadline_ns);
}
