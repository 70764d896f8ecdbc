#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include "clock.hpp"
#include "dadod.hpp"
#include "pidfd.hpp"
#include "protocol.hpp"

namespace {

/* The exit status is all the client reports.  From 2 to 4, sending again
 * cannot help; at 5 and 6 it may: the receiver may be back, or less busy. */
enum class status : unsigned char {
	success = 0,
	refused = 1,         // the arguments; nothing was sent
	no_such_process = 2, // nothing was sent
	not_permitted = 3,   // nothing was sent, unless the receiver's owner changed
	unpinnable = 4,      // pidfd_open found the process but gave no pidfd
	receiver_ended = 5,  // after the message began
	no_ack = 6,          // within the patience
};

/* A sleep ends late by the time the kernel takes to wake us; the pause
 * sleeps to this much before its end and spins on the clock for the rest. */
constexpr long long pause_spin_ns = 10'000;
static_assert(pause_spin_ns < protocol::byte_pause_ns, "the pause sleeps before it spins");
/* How long to poll for an acknowledgement before sleeping on it: longer
 * than a round trip to a receiver that is awake, far shorter than a byte. */
constexpr long long ack_poll_ns = 30'000;
/* A poll pays only where the acknowledgement comes while it looks.  Where
 * it does not, several times in a row, the receiver sleeps between signals
 * or the machine is busy; and two looks this far apart mean that another
 * process had the CPU in between, for a time slice: the machine is busy,
 * and there a process that spins loses the scheduler's favour, each
 * wake-up then waiting for another's slice.  Either way the client only
 * sleeps on the wait for a rest, and polls again once it is over, since a
 * blip of a few milliseconds must not cost the rest of a long message its
 * polling. */
constexpr int misses_to_rest = 8;
constexpr long long lost_cpu_ns = 250'000;
static_assert(lost_cpu_ns > 4 * ack_poll_ns, "a look that merely comes late is not a lost CPU");
/* A rest also shows what sleeping costs here.  Where the waits of the
 * polling before it were not a fifth shorter, polling did not pay even
 * where its polls took their acknowledgements (on a busy machine, a sleeper
 * is woken as fast as a poll looks), and the next rest is twice as long, so
 * that there polling costs next to nothing; where they were, the next rest
 * is short again.  A wait counts this much at most, so that one held up
 * for long, by a stop or by other senders, cannot decide it. */
constexpr long long first_rest_waits = 64;
constexpr long long longest_rest_waits = 65'536;
constexpr long long longest_counted_wait_ns = 1'000'000;
/* How often a wait stops to ask whether the receiver is still there. */
constexpr suseconds_t liveness_tick_us = 100'000;

/* Whether this run polls for acknowledgements, and what its polls and
 * rests have shown so far. */
struct polling {
	bool apart = false;           // whether the receiver can run while we spin
	int misses = 0;               // polls in a row that ended without the acknowledgement
	long long rest = 0;           // waits the last rest lasted; 0: polling paid since
	long long rest_left = 0;      // waits still to sleep through before polling again
	long long waits = 0;          // since polling or resting began
	long long waited_ns = 0;      // by them, together
	long long polled_wait_ns = 0; // what a wait took, on average, while polling last
};

/* The receiver as this run knows it: the pidfd pins the process itself, so
 * a signal can never reach whoever is given its pid after it has ended.
 * Only where the kernel (or a tool such as valgrind) lacks pidfds is it -1,
 * and the bare pid serves instead. */
struct receiver {
	pid_t pid;
	int pidfd;
	sigset_t wake; // what a wait for an acknowledgement wakes on
	polling polls;
};

/* Runs only if SIGUSR1 arrives while it is unblocked, which is never
 * during a transfer.  Installed so that an acknowledgement can never take
 * the default action and end the process; it must stay empty, since
 * anything it did would race with the code it interrupts. */
void pausing(int)
{
}

/* A pidfd turns readable once its process has exited, reaped or not.  A
 * poll that fails counts as an end too: better to give up on a receiver we
 * cannot see than to wait on it. */
bool has_exited(int pidfd)
{
	pollfd p{pidfd, POLLIN, 0};
	return poll(&p, 1, 0) != 0;
}

bool has_ended(const receiver &r)
{
	if (r.pidfd == -1)
		return kill(r.pid, 0) == -1 && errno == ESRCH;
	return has_exited(r.pidfd);
}

int signal_receiver(const receiver &r, int sig)
{
	if (r.pidfd == -1)
		return kill(r.pid, sig);
	return pidfd_send_signal(r.pidfd, sig, nullptr, 0);
}

bool is_ack(int sig, const siginfo_t &info, const receiver &r)
{
	return sig == protocol::ack_signal && info.si_pid == r.pid;
}

/* Whether an acknowledgement is already pending, taken without waiting.
 * Standard signals do not queue, so only a flood can make this loop more
 * than a few times; the bound keeps a flood from holding it. */
bool ack_pending(const receiver &r)
{
	constexpr int most_pending = 8;
	const timespec now{};

	for (int i = 0; i < most_pending; i++) {
		siginfo_t info{};
		const int sig = sigtimedwait(&r.wake, &info, &now);
		if (sig == -1)
			return false;
		if (is_ack(sig, info, r))
			return true;
	}
	return false;
}

/* Whether this wait polls; a wait that rests counts down the rest. */
bool polls_now(polling &p)
{
	if (!p.apart)
		return false;
	if (p.rest_left == 0)
		return true;
	p.rest_left--;
	return false;
}

long long average_wait(const polling &p)
{
	return p.waits > 0 ? p.waited_ns / p.waits : 0;
}

void begin_phase(polling &p)
{
	p.waits = 0;
	p.waited_ns = 0;
}

void rest_from_polling(polling &p)
{
	p.misses = 0;
	p.polled_wait_ns = average_wait(p);
	p.rest = p.rest == 0 ? first_rest_waits : std::min(2 * p.rest, longest_rest_waits);
	p.rest_left = p.rest;
	begin_phase(p);
}

/* At the end of a rest: polling paid if its waits were a fifth shorter. */
void judge_rest(polling &p)
{
	const long long slept = average_wait(p);
	if (p.polled_wait_ns > 0 && 5 * p.polled_wait_ns < 4 * slept)
		p.rest = 0;
	begin_phase(p);
}

/* After each acknowledgement: how long it took since the signal went out. */
void note_wait(polling &p, bool polled, long long ns)
{
	// The wait whose poll ended polling counts for neither.
	if (!p.apart || (polled && p.rest_left > 0))
		return;
	p.waits++;
	p.waited_ns += std::min(ns, longest_counted_wait_ns);
	if (!polled && p.rest_left == 0)
		judge_rest(p);
}

enum class poll_outcome { paid, missed, lost_cpu };

void note_poll(polling &p, poll_outcome o)
{
	if (o == poll_outcome::paid)
		p.misses = 0;
	else if (o == poll_outcome::lost_cpu || ++p.misses >= misses_to_rest)
		rest_from_polling(p);
}

/* Every give-up first takes an acknowledgement already pending: a receiver
 * that ended right after its last one, or a client that was stopped past
 * the patience, may have its answer waiting, and a retry would then show
 * the message twice. */
status give_up(const receiver &r, status why)
{
	return ack_pending(r) ? status::success : why;
}

poll_outcome outcome_of(int sig, bool lost_cpu)
{
	if (lost_cpu)
		return poll_outcome::lost_cpu;
	return sig != -1 ? poll_outcome::paid : poll_outcome::missed;
}

/* The next signal of the wait set.  Until poll_until it only looks at
 * what is pending, handing the CPU over between looks in case the receiver
 * shares it; then it sleeps until a signal comes. */
int next_wakeup(receiver &r, long long poll_until, siginfo_t *info)
{
	const timespec none{};

	if (monotonic_ns() >= poll_until)
		return sigwaitinfo(&r.wake, info);
	for (long long looked = monotonic_ns();;) {
		const int sig = sigtimedwait(&r.wake, info, &none);
		const long long now = monotonic_ns();
		const bool lost_cpu = now - looked > lost_cpu_ns;
		if (sig != -1 || lost_cpu || now >= poll_until) {
			note_poll(r.polls, outcome_of(sig, lost_cpu));
			return sig != -1 ? sig : sigwaitinfo(&r.wake, info);
		}
		looked = now;
		sched_yield();
	}
}

/* How long the receiver has been silent.  The tick wakes a wait at least
 * this often, so a longer gap between wake-ups means we did not run
 * (stopped, frozen or starved, perhaps together with the receiver), and
 * that gap is not the receiver's silence. */
constexpr long long most_between_wakeups_ns = 2 * liveness_tick_us * 1000LL;

struct silence {
	long long since;
	long long last_wakeup;
};

bool outlasts_patience(silence &s, long long now)
{
	if (now - s.last_wakeup > most_between_wakeups_ns)
		s.since += now - s.last_wakeup;
	s.last_wakeup = now;
	return now - s.since >= protocol::ack_patience_ns;
}

/* Waits for the receiver's SIGUSR1.  SIGUSR1 stays blocked for the whole
 * run, so an acknowledgement that lands before we get here is held pending
 * and sigwaitinfo takes it at once; nothing can slip between send and wait.
 * A SIGUSR1 from any other process is not an acknowledgement and is
 * dropped.  The liveness tick wakes us even when nothing else does; we give
 * up when the receiver has ended or has been silent too long.  The deadline
 * is checked on every wake-up, so a flood of strays cannot outlast it. */
status await_ack(receiver &r)
{
	const long long start = monotonic_ns();
	const bool polled = polls_now(r.polls);
	const long long poll_until = polled ? start + ack_poll_ns : start;
	silence quiet{start, start};

	for (;;) {
		siginfo_t info{};
		const int sig = next_wakeup(r, poll_until, &info);
		if (is_ack(sig, info, r)) {
			note_wait(r.polls, polled, monotonic_ns() - start);
			return status::success;
		}
		if (outlasts_patience(quiet, monotonic_ns()))
			return give_up(r, status::no_ack);
		if (sig == SIGALRM && has_ended(r))
			return give_up(r, status::receiver_ended);
	}
}

/* Never shorter than protocol::byte_pause_ns, and not much longer. */
void pause_before_byte()
{
	const long long end = monotonic_ns() + protocol::byte_pause_ns;
	const timespec until = timespec_of_ns(end - pause_spin_ns);

	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
	}
	while (monotonic_ns() < end) {
	}
}

/* The receiver was there and ours to signal when the message began, so a
 * signal that cannot go out now means it has ended, or changed owner. */
status send_failure(int error)
{
	return error == EPERM ? status::not_permitted : status::receiver_ended;
}

status send_bits(receiver &r, char c)
{
	const auto byte = static_cast<unsigned char>(c);

	pause_before_byte();
	for (int bit = 0; bit < protocol::bits_per_byte; bit++) {
		const int sig = ((byte >> bit) & 1U) != 0 ? protocol::one_signal : protocol::zero_signal;
		if (signal_receiver(r, sig) == -1)
			return send_failure(errno);
		const status acked = await_ack(r);
		if (acked != status::success)
			return acked;
	}
	return status::success;
}

/* The message, then the newline and the zero byte that end it. */
status send_frame(receiver &r, const char *message)
{
	for (const char *p = message; *p != '\0'; p++) {
		const status sent = send_bits(r, *p);
		if (sent != status::success)
			return sent;
	}
	const status newline = send_bits(r, '\n');
	return newline != status::success ? newline : send_bits(r, '\0');
}

/* Opens the pidfd that pins the receiver (-1 where the kernel has none),
 * then asks with the null signal whether we may signal it, so that a
 * refusal comes before the first bit instead of in place of it. */
status pin(pid_t pid, int *pidfd)
{
	*pidfd = pidfd_open(pid, 0);
	if (*pidfd == -1 && errno != ENOSYS)
		return errno == ESRCH ? status::no_such_process : status::unpinnable;
	// A zombie can still be pinned and signalled, but it will never answer.
	if (*pidfd != -1 && has_exited(*pidfd))
		return status::no_such_process;
	const int asked = *pidfd == -1 ? kill(pid, 0) : pidfd_send_signal(*pidfd, 0, nullptr, 0);
	if (asked == -1)
		return errno == EPERM ? status::not_permitted : status::no_such_process;
	return status::success;
}

/* Blocks SIGUSR1 before the first signal goes out and keeps it blocked, so
 * that every acknowledgement waits, pending, for sigwaitinfo to take it.
 * SIGALRM, the liveness tick, is blocked the same way.  SIGUSR2 is never an
 * acknowledgement, so a stray one is discarded instead of ending us. */
sigset_t block_wakeups()
{
	sigset_t wake;

	sigemptyset(&wake);
	sigaddset(&wake, protocol::ack_signal);
	sigaddset(&wake, SIGALRM);
	signal(protocol::zero_signal, SIG_IGN);
	signal(protocol::ack_signal, pausing);
	sigprocmask(SIG_BLOCK, &wake, nullptr);
	return wake;
}

/* Polling only pays where the receiver can run while we spin: on the one
 * CPU that both are bound to, it would only delay the receiver.  A receiver
 * whose affinity cannot be read may be bound to ours. */
bool may_run_apart(pid_t pid)
{
	cpu_set_t mine;
	cpu_set_t theirs;

	if (sched_getaffinity(0, sizeof mine, &mine) != 0)
		return false;
	if (CPU_COUNT(&mine) > 1)
		return true;
	if (sched_getaffinity(pid, sizeof theirs, &theirs) != 0)
		return false;
	return CPU_EQUAL(&mine, &theirs) == 0;
}

/* One interval timer for the whole run instead of a timeout on every wait:
 * arming and cancelling a timer for each bit cost the client 6-9 % more CPU
 * time than a sender without it. */
bool start_liveness_tick()
{
	const itimerval tick{{0, liveness_tick_us}, {0, liveness_tick_us}};

	return setitimer(ITIMER_REAL, &tick, nullptr) == 0;
}

/* The kernel may stretch a sleep by the timer slack, 50 us by default,
 * which would overshoot the pause's spin margin many times over. */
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

int exit_with(status s)
{
	return static_cast<int>(s);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3)
		return exit_with(status::refused);
	if (zo_strlen(argv[2]) == 0)
		return exit_with(status::refused);
	const int pid = zo_atoi(argv[1]);
	if (pid <= 0 || !spells(argv[1], pid) || pid == getpid())
		return exit_with(status::refused);

	int pidfd = -1;
	const status pinned = pin(pid, &pidfd);
	if (pinned != status::success)
		return exit_with(pinned);
	receiver r{pid, pidfd, block_wakeups(), polling{may_run_apart(pid)}};
	tighten_timer_slack();
	/* Without the tick, a silent receiver would hold a wait for ever.  With
	 * these arguments setitimer cannot fail, and nothing has been sent. */
	if (!start_liveness_tick())
		return exit_with(status::refused);
	return exit_with(send_frame(r, argv[2]));
}
