#include "hold.hpp"

#include "protocol.hpp"
#include "roster.hpp"

#include <algorithm>

namespace {

// Clients started together by a shell loop, or a program's, arrive a
// fraction of a millisecond apart, now and then a few milliseconds on a
// busy machine (docs/traffic.md has the gaps bench/traffic/burst finds).  The
// hold lasts until no newcomer has come for this long.
constexpr long long arrivals_quiet_ns = 10'000'000;
// Only a newcomer this close behind the one before is part of a burst.  One
// that comes on its own, as in a steady stream, buys no waiting: the next
// is milliseconds away, and waiting for it would only slow the line.
constexpr long long burst_gap_ns = 2'000'000;
// So that no arrival pattern slows the line by more than a small share of
// what a short message takes per client, while a burst is still covered
// as it forms.
constexpr long long bought_per_newcomer_ns = 500'000;
// As much as a burst that fills the line buys, and far less than a client
// waits for an acknowledgement.
constexpr long long most_bought_ns = static_cast<long long>(line_capacity) * bought_per_newcomer_ns;
static_assert(100 * most_bought_ns < protocol::ack_patience_ns,
	      "a hold must never cost a client its patience");

} // namespace

void note_newcomer(hold &h, long long now_ns, bool waits)
{
	const bool burst = now_ns - h.arrived_ns < burst_gap_ns;
	h.arrived_ns = now_ns;
	if (burst)
		h.burst_ns = now_ns;
	if (!burst || !waits)
		return;
	h.arrivals_end_ns = now_ns + arrivals_quiet_ns;
	h.bought_ns = std::min(h.bought_ns + bought_per_newcomer_ns, most_bought_ns);
}

long long spend_hold(hold &h, long long now_ns)
{
	if (h.arrivals_end_ns <= now_ns || h.bought_ns <= 0)
		return 0;
	const long long end = std::min(h.arrivals_end_ns, now_ns + h.bought_ns);
	h.bought_ns -= end - now_ns;
	return end;
}
