/*
 * Keeps the open senders packed in the first `count` slots, so searches and the poll stop there;
 * adding and closing move that bound.
 */
#include "pidfds.hpp"

#include <poll.h>

bool add_sender(pidfds &p, pid_t pid)
{
	// A failed open leaves count alone, so the next call reuses the slot.
	if (p.count == p.slots.size() || !open_sender(p.slots[p.count], pid, p.numbered_as_own))
		return false;
	p.count++;
	return true;
}

void close_sender(pidfds &p, pid_t pid)
{
	for (std::size_t i = 0; i < p.count; i++) {
		if (p.slots[i].pid != pid)
			continue;
		close_sender(p.slots[i]);
		// The last sender fills the gap: closing slot 0 of 3 moves slot 2 there, so pointers from
		// find_sender may then name another sender.
		p.slots[i] = p.slots[--p.count];
		p.slots[p.count] = sender{};
		return;
	}
}

sender *find_sender(pidfds &p, pid_t pid)
{
	for (std::size_t i = 0; i < p.count; i++)
		if (p.slots[i].pid == pid)
			return &p.slots[i];
	return nullptr;
}

const sender *find_sender(const pidfds &p, pid_t pid)
{
	return find_sender(const_cast<pidfds &>(p), pid);
}

// One poll for them all.
std::size_t exited_senders(const pidfds &p, std::span<pid_t> exited)
{
	std::array<pollfd, roster_capacity> fds{};
	for (std::size_t i = 0; i < p.count; i++)
		fds[i] = pollfd{p.slots[i].pidfd, POLLIN, 0};
	if (poll(fds.data(), p.count, 0) <= 0)
		return 0;
	std::size_t found = 0;
	for (std::size_t i = 0; i < p.count && found < exited.size(); i++)
		if (fds[i].revents != 0)
			exited[found++] = p.slots[i].pid;
	return found;
}
