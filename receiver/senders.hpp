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

// What a sender is doing, from the state of each of its threads in /proc,
// read under the number that /proc gives its pidfd and then checked
// against the pidfd, so that a process given the number later cannot
// answer for it.  Only an asleep sender, all of whose threads sleep or have
// exited, could have answered and did not: running covers a thread waiting
// for a CPU or throttled by its CPU quota, and uninterruptible sleep.
// Unknown: no thread's state could be read, or /proc does not show the
// process.  Gone: its pidfd says it has exited, which nothing else can.
enum class activity { asleep, running, stopped, unknown, gone };
activity activity_of(const sender &s);

// A sender and the first bit it sent, waiting, unacknowledged, for its turn.
struct waiter {
	sender who;
	bool one = false;
};

// A fixed list of senders in arrival order; it never grows.  The line of
// those waiting holds 64 of them, the list of the ignored as many as may be
// tracked at once.
constexpr std::size_t roster_capacity = 128;

struct roster {
	std::array<waiter, roster_capacity> slots{};
	std::size_t count = 0;
};

bool append(roster &r, const waiter &w);
waiter take_first(roster &r);
// True if a process with this ID is on the list and has not exited; an
// entry whose process has exited is forgotten on the way, since the ID now
// belongs to someone else.
bool lists(roster &r, pid_t pid);
// Closes and forgets every entry whose process has exited.
void forget_exited(roster &r);
