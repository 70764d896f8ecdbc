#pragma once

// The senders tracked: those waiting in line for their turn, and those
// dropped, ignored until they exit; and how many of them there is room for.

#include "senders.hpp"

#include <array>
#include <cstddef>
#include <sys/types.h>

// A sender and the first bit it sent, waiting, unacknowledged, for its turn.
struct waiter {
	sender who;
	bool one = false;
};

// Clients that wait their turn.
constexpr std::size_t line_capacity = 64;
// As many senders as are tracked at once, waiting, ignored or served.
constexpr std::size_t roster_capacity = 2 * line_capacity;

// Anyone tracked may be dropped one day, and a dropped sender forgotten
// while alive would later be taken for a newcomer, in the middle of its
// message.  So a newcomer is admitted only while the list of the ignored
// could hold every sender tracked, and the line has room.
constexpr bool has_room(std::size_t waiting, std::size_t ignored, bool serving)
{
	const std::size_t tracked = waiting + ignored + (serving ? 1 : 0);
	return tracked < roster_capacity && waiting < line_capacity;
}

// A fixed list of senders in arrival order; it never grows.

struct roster {
	std::array<waiter, roster_capacity> slots{};
	std::size_t count = 0;
};

bool append(roster &r, const waiter &w);
waiter remove_first(roster &r);
// Closes and forgets the entry with this process ID if its process has
// exited, since the ID now belongs to someone else.
void forget_if_exited(roster &r, pid_t pid);
bool lists(const roster &r, pid_t pid);
// Closes and forgets every entry whose process has exited.
void forget_exited(roster &r);
