#include "polling.hpp"

#include "protocol.hpp"

#include <algorithm>

namespace {

// A receiver asleep on an idle CPU of a virtual machine can take hundreds
// of microseconds to wake, and the signals that wait meanwhile are the ones
// a newcomer's merges with.  Clients come in bursts, so the window spans
// more than one client's pause between bytes (docs/traffic.md has what
// each window serves).  The cost is the CPU time that no other process
// wants, for as long as signals come and this long after the last: each
// look that finds nothing yields its CPU (intake.cpp).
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

long long poll_end(const polling &p, long long now_ns, long long deadline_ns)
{
	if (!p.allowed || now_ns >= p.window_end_ns || now_ns < p.rest_end_ns)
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
