/*
 * Keeps entries packed at the front of the fixed array in arrival order; removals shift later ones
 * down and blank the vacated slots, so no stale pidfd stays past count.
 */
#include "roster.hpp"

#include <poll.h>
#include <unistd.h>

bool append(roster &r, const waiter &w)
{
	if (r.count == r.slots.size())
		return false;
	r.slots[r.count++] = w;
	return true;
}

namespace {

// Needs i < count: on an empty roster the decrement would wrap. The pidfd stays open and passes to
// the caller with the returned copy.
waiter remove_at(roster &r, std::size_t i)
{
	const waiter w = r.slots[i];
	for (std::size_t j = i + 1; j < r.count; j++)
		r.slots[j - 1] = r.slots[j];
	r.slots[--r.count] = waiter{};
	return w;
}

} // namespace

waiter remove_first(roster &r)
{
	return remove_at(r, 0);
}

void forget_if_exited(roster &r, pid_t pid)
{
	for (std::size_t i = 0; i < r.count; i++) {
		if (r.slots[i].who.pid != pid)
			continue;
		if (has_exited(r.slots[i].who)) {
			waiter w = remove_at(r, i);
			close_sender(w.who);
		}
		return;
	}
}

bool lists(const roster &r, pid_t pid)
{
	for (std::size_t i = 0; i < r.count; i++)
		if (r.slots[i].who.pid == pid)
			return true;
	return false;
}

void forget_exited(roster &r)
{
	std::array<pollfd, roster_capacity> fds{};
	for (std::size_t i = 0; i < r.count; i++)
		fds[i] = pollfd{r.slots[i].who.pidfd, POLLIN, 0};
	// A zero timeout makes this a snapshot; if none has exited, or poll fails, the roster stays
	// untouched.
	if (poll(fds.data(), r.count, 0) <= 0)
		return;
	// With A, B, C and B exited, kept goes 1, 1, 2: C moves to slot 1 and slot 2 is blanked.
	std::size_t kept = 0;
	for (std::size_t i = 0; i < r.count; i++) {
		if (fds[i].revents != 0)
			close_sender(r.slots[i].who);
		else
			r.slots[kept++] = r.slots[i];
	}
	for (std::size_t i = kept; i < r.count; i++)
		r.slots[i] = waiter{};
	r.count = kept;
}
