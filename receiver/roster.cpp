/*
 * Keeps the listed IDs packed at the front; append does not check for duplicates.
 */
#include "roster.hpp"

bool append(roster &r, pid_t pid)
{
	if (r.count == r.pids.size())
		return false;
	r.pids[r.count++] = pid;
	return true;
}

bool remove_pid(roster &r, pid_t pid)
{
	std::size_t i = 0;
	while (i < r.count && r.pids[i] != pid)
		i++;
	if (i == r.count)
		return false;
	// Shifts rather than swaps, to keep the order: removing 7 from 5, 7, 9 leaves 5, 9.
	for (; i + 1 < r.count; i++)
		r.pids[i] = r.pids[i + 1];
	r.pids[--r.count] = 0;
	return true;
}

bool lists(const roster &r, pid_t pid)
{
	for (std::size_t i = 0; i < r.count; i++)
		if (r.pids[i] == pid)
			return true;
	return false;
}
