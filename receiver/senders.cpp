#include "senders.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

bool open_sender(sender &s, pid_t pid)
{
	s.pidfd = pidfd_open(pid, 0);
	s.pid = s.pidfd >= 0 ? pid : 0;
	return s.pidfd >= 0;
}

void close_sender(sender &s)
{
	if (s.pidfd >= 0)
		close(s.pidfd);
	s = sender{};
}

// A pidfd becomes readable when its process exits, reaped or not.
bool has_exited(const sender &s)
{
	pollfd p{s.pidfd, POLLIN, 0};
	return poll(&p, 1, 0) == 1;
}

ack acknowledge(const sender &s)
{
	if (pidfd_send_signal(s.pidfd, SIGUSR1, nullptr, 0) == 0)
		return ack::sent;
	return errno == EPERM ? ack::refused : ack::gone;
}

bool append(roster &r, const held &h)
{
	if (r.count == r.slots.size())
		return false;
	r.slots[r.count++] = h;
	return true;
}

namespace {

held remove_at(roster &r, std::size_t i)
{
	const held h = r.slots[i];
	for (std::size_t j = i + 1; j < r.count; j++)
		r.slots[j - 1] = r.slots[j];
	r.slots[--r.count] = held{};
	return h;
}

} // namespace

held take_first(roster &r)
{
	return remove_at(r, 0);
}

bool lists(roster &r, pid_t pid)
{
	for (std::size_t i = 0; i < r.count; i++) {
		if (r.slots[i].who.pid != pid)
			continue;
		if (!has_exited(r.slots[i].who))
			return true;
		held h = remove_at(r, i);
		close_sender(h.who);
		return false;
	}
	return false;
}

void forget_exited(roster &r)
{
	std::array<pollfd, roster_capacity> fds{};
	for (std::size_t i = 0; i < r.count; i++)
		fds[i] = pollfd{r.slots[i].who.pidfd, POLLIN, 0};
	if (poll(fds.data(), r.count, 0) <= 0)
		return;
	std::size_t kept = 0;
	for (std::size_t i = 0; i < r.count; i++) {
		if (fds[i].revents != 0)
			close_sender(r.slots[i].who);
		else
			r.slots[kept++] = r.slots[i];
	}
	for (std::size_t i = kept; i < r.count; i++)
		r.slots[i] = held{};
	r.count = kept;
}
