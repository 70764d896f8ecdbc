#include "polling.hpp"

#include "protocol.hpp"

#include <algorithm>

namespace {

// A receiver asleep on an idle CPU of a virtual machine can take hundreds
// of microseconds to wake, and the signals that wait meanwhile are the ones
// a newcomer's merges with.  Clients come in bursts, so the window spans
// more than one client's pause between bytes (docs/traffic.md has what
// each window serves).  The cost is one CPU for as long as signals come,
// and this long after the last.
constexpr long long window_ns = 5'000'000;
static_assert(window_ns > protocol::byte_pause_ns, "a client's next byte must come while polling");
// Two looks at the pending set are a microsecond apart; this long between
// them, longer than a burst of clients starting keeps it off its CPU, means
// another process had a whole time slice.  Twice within a second, and the
// machine is busy: there a process that polls falls from the scheduler's
// favour, each signal then waits for a time slice, and one that sleeps is
// woken sooner.  So it rests from polling for a while and tries again.
constexpr long long gap_of_preemption_ns = 1'000'000;
constexpr int losses_of_a_busy_machine = 2;
constexpr long long losses_within_ns = 1'000'000'000;
// A busy machine lets a poll run for whole windows now and then, so only
// this much polling since the last rest shows that the machine is quiet
// again.  Before that, one loss is enough, and the next rest is twice as
// long as the last.
constexpr long long quiet_polling_ns = 100'000'000;
constexpr long long first_rest_ns = 1'000'000'000;
constexpr long long longest_rest_ns = 8'000'000'000;

// The receiver's own waits for a CPU, sampled every millisecond while it
// is awake (a sample costs an open and a read of /proc), tell a saturated
// machine from a quiet one whatever its CPU count: where three quarters of
// the time it wanted a CPU went in waiting for one, a poll that has used
// its time slice waits milliseconds for the next, and every signal that
// comes meanwhile stays pending.  There, while a crowd of newcomers holds
// the acknowledgement of the sender served, so that only they send, it
// sleeps: a sleeper is run as soon as a signal wakes it, and waking costs
// tens of microseconds only on an idle CPU, which a saturated machine has
// none of.  A crowd that one shell starts keeps the CPUs saturated for a
// second or so, so a finding holds this long after the last sample that
// showed it.  Yielding between looks got a stream on two CPUs more
// clients through, but lost a shell's slower crowds more of theirs, whose
// newcomers come too far apart to count as a crowd; with half the time
// waiting as the mark, four CPUs lost clients of a crowd that two gained.
constexpr long long sample_period_ns = 1'000'000;
constexpr long long saturated_waits = 3; // of every
constexpr long long saturated_of = 4;
constexpr long long saturated_for_ns = 2'000'000'000;

void begin_rest(polling &p, long long now_ns, bool quiet)
{
	p.losses = 0;
	const long long rest = quiet ? first_rest_ns : 2 * p.rested_ns;
	p.rested_ns = std::min(rest, longest_rest_ns);
	p.rest_end_ns = now_ns + p.rested_ns;
	p.polled_ns = 0;
}

} // namespace

void open_window(polling &p, long long now_ns)
{
	if (p.allowed)
		p.window_end_ns = now_ns + window_ns;
}

long long poll_end(const polling &p, long long now_ns, long long deadline_ns, long long held_end_ns)
{
	if (!p.allowed || now_ns >= p.window_end_ns || now_ns < p.rest_end_ns)
		return 0;
	if (now_ns < held_end_ns && now_ns < p.saturated_end_ns)
		return 0;
	return deadline_ns != 0 ? std::min(deadline_ns, p.window_end_ns) : p.window_end_ns;
}

bool rests_after(polling &p, long long previous_ns, long long now_ns)
{
	if (now_ns - previous_ns <= gap_of_preemption_ns)
		return false;
	if (now_ns - p.losses_since_ns > losses_within_ns) {
		p.losses_since_ns = now_ns;
		p.losses = 0;
	}
	const bool quiet = p.rested_ns == 0 || p.polled_ns >= quiet_polling_ns;
	if (++p.losses < (quiet ? losses_of_a_busy_machine : 1))
		return false;
	begin_rest(p, now_ns, quiet);
	return true;
}

void note_polled(polling &p, long long ns)
{
	p.polled_ns += ns;
}

bool sample_due(const polling &p, long long now_ns)
{
	return p.allowed && now_ns - p.sampled_ns >= sample_period_ns;
}

void note_sample(polling &p, long long now_ns, long long run_ns, long long wait_ns)
{
	const long long waited = wait_ns - p.sampled_wait_ns;
	const long long wanted = run_ns - p.sampled_run_ns + waited;
	if (p.counted && waited > 0 && saturated_of * waited >= saturated_waits * wanted)
		p.saturated_end_ns = now_ns + saturated_for_ns;
	p.sampled_ns = now_ns;
	p.counted = true;
	p.sampled_run_ns = run_ns;
	p.sampled_wait_ns = wait_ns;
}

void note_unread_sample(polling &p, long long now_ns)
{
	p.sampled_ns = now_ns;
	p.counted = false;
}
