#pragma once

// Who sent a signal: a process ID together with a pidfd, so that a process
// that gets the ID later is never taken for the sender, nor signalled.

#include <array>
#include <cstddef>
#include <sys/types.h>

struct sender {
	pid_t pid = 0; // 0: nobody
	int pidfd = -1;
};

// Opens the sender's pidfd; false if the process is gone or no file
// descriptor is left.
bool open_sender(sender &s, pid_t pid);
void close_sender(sender &s);
bool has_exited(const sender &s);

enum class ack { sent, gone, refused };
ack acknowledge(const sender &s);

// A sender and the first bit it sent, held until its turn comes.
struct held {
	sender who;
	bool one = false;
};

// A fixed list of senders in arrival order; it never grows.  The line of
// those waiting holds 64 of them, the list of the ignored as many as may be
// tracked at once.
constexpr std::size_t roster_capacity = 128;

struct roster {
	std::array<held, roster_capacity> slots{};
	std::size_t count = 0;
};

bool append(roster &r, const held &h);
held take_first(roster &r);
// True if a process with this ID is on the list and has not exited; an
// entry whose process has exited is forgotten on the way, since the ID now
// belongs to someone else.
bool lists(roster &r, pid_t pid);
// Closes and forgets every entry whose process has exited.
void forget_exited(roster &r);
