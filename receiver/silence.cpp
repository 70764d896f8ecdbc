#include "silence.hpp"

#include "protocol.hpp"

namespace {

// How often a silent sender is looked at: how soon its exit, or its
// silence, is noticed.
constexpr long long look_period_ns = 10'000'000;
static_assert(look_period_ns > 100 * protocol::byte_pause_ns, "no healthy client sleeps this long");
// A client sleeps protocol::byte_pause_ns before a byte and answers an
// acknowledgement at once, so a healthy one that is asleep a look period
// after its acknowledgement has lost its bit; three looks that find it
// asleep leave no doubt.  Every stall holds up the line, which in steady
// traffic grows by a client every few milliseconds meanwhile, and a longer
// line serves more newcomers in the middle of a message, where a bit can be
// lost again: stalls must end too soon to feed on each other.
constexpr long long silence_limit_ns = 3 * look_period_ns;
// A sender that cannot run (running without a CPU, or stopped) while
// others wait for it is dropped after this long of it, well before they
// run out of patience.
constexpr long long held_up_limit_ns = 1'000'000'000;
static_assert(4 * held_up_limit_ns < protocol::ack_patience_ns, "a stall must leave the line time");

// How much of one look period counts as the sender's silence.  None while
// nobody waits: a silent sender then holds up no one, its client gives up
// after its own patience, and its exit frees the line; a sender that lost a
// bit meanwhile is dropped as soon as the looks that find someone waiting
// add up.  Once someone waits, all of it while the sender is asleep, and so
// could have answered.  A sender that is running, or waiting for a CPU, or
// stopped, could not have answered, and one whose state cannot be read may
// not have: their time counts so little that only held_up_limit_ns of it
// drops them, so that they cannot hold up the line for good.  (A task
// frozen by its cgroup reads as asleep or stopped, and is dropped as such.)
long long silence_in_look(activity a, bool others_wait)
{
	if (!silence_counts(others_wait))
		return 0;
	return a == activity::asleep ? look_period_ns : look_period_ns * silence_limit_ns / held_up_limit_ns;
}

} // namespace

bool silence_counts(bool others_wait)
{
	return others_wait;
}

void restart_silence(silence &q, long long now_ns)
{
	q = silence{now_ns, 0};
}

long long next_look(const silence &q)
{
	return q.looked_ns + look_period_ns;
}

// Each look counts one period at most, whatever the time since the last:
// if the receiver itself did not run meanwhile (stopped, perhaps with its
// client, or starved), that is not the sender's silence.
bool count_look(silence &q, activity a, bool others_wait, long long now_ns)
{
	q.looked_ns = now_ns;
	q.silent_ns += silence_in_look(a, others_wait);
	return q.silent_ns >= silence_limit_ns;
}
