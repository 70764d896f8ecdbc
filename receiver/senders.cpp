#include "senders.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "pidfd.hpp"
#include "protocol.hpp"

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
	if (pidfd_send_signal(s.pidfd, protocol::ack_signal, nullptr, 0) == 0)
		return ack::sent;
	return errno == EPERM ? ack::refused : ack::gone;
}

// The state is the first field after the command name, which is in
// parentheses and may itself hold spaces and parentheses: it follows the
// last ')'.
activity activity_of(const sender &s)
{
	char path[32];
	std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(s.pid));
	char stat[512];
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	const ssize_t n = fd >= 0 ? read(fd, stat, sizeof stat - 1) : -1;
	if (fd >= 0)
		close(fd);
	if (has_exited(s))
		return activity::gone;
	if (n <= 0)
		return activity::unknown; // out of file descriptors
	stat[n] = '\0';
	const char *end = std::strrchr(stat, ')');
	if (end == nullptr || end[1] != ' ')
		return activity::running;
	switch (end[2]) {
	case 'S':
		return activity::asleep;
	case 'T':
	case 't':
		return activity::stopped;
	case 'Z':
	case 'X':
		return activity::gone;
	default:
		return activity::running;
	}
}

bool append(roster &r, const waiter &w)
{
	if (r.count == r.slots.size())
		return false;
	r.slots[r.count++] = w;
	return true;
}

namespace {

waiter remove_at(roster &r, std::size_t i)
{
	const waiter w = r.slots[i];
	for (std::size_t j = i + 1; j < r.count; j++)
		r.slots[j - 1] = r.slots[j];
	r.slots[--r.count] = waiter{};
	return w;
}

} // namespace

waiter take_first(roster &r)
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
		waiter w = remove_at(r, i);
		close_sender(w.who);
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
		r.slots[i] = waiter{};
	r.count = kept;
}
