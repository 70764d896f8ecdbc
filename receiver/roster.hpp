#pragma once

// How many senders the line tracks, in its rotation or ignored, and a
// fixed list of process IDs for the ignored.

#include <array>
#include <cstddef>
#include <sys/types.h>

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

// Process IDs in the order they were added; it never grows.
struct roster {
	std::array<pid_t, roster_capacity> pids{};
	std::size_t count = 0;
};

// False if it is full.
bool append(roster &r, pid_t pid);
// False if it is not listed.
bool remove_pid(roster &r, pid_t pid);
bool lists(const roster &r, pid_t pid);
