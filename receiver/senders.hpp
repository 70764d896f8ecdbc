#pragma once

// Who sent a signal: a process ID together with a pidfd, so that a process
// that gets the ID later is never taken for the sender, nor signalled.

#include "activity.hpp"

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

enum class ack { sent, gone, not_permitted };
ack acknowledge(const sender &s);

// What a sender is doing, from the state of each of its threads in /proc,
// read under the number that /proc gives its pidfd and then checked
// against the pidfd, so that a process given the number later cannot
// answer for it.  Unknown: no thread's state could be read, or /proc does
// not show the process.
activity activity_of(const sender &s);
