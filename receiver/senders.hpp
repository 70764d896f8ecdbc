#pragma once

// Who sent a signal: a process ID together with a pidfd, so that a process
// that gets the ID later is never taken for the sender, nor signalled.

#include "activity.hpp"

#include <cstddef>
#include <sys/types.h>

struct sender {
	pid_t pid = 0; // 0: nobody
	int pidfd = -1;
	bool checked = false; // /proc was asked whether it could take an acknowledgement
	pid_t proc_pid = 0;   // its number in /proc, where known without asking its pidfd
};

// Opens the sender's pidfd; false if the process is gone or no file
// descriptor is left.  Where /proc numbers processes as the receiver does
// (proc_numbers_as_own), the sender's number there is its own.
bool open_sender(sender &s, pid_t pid, bool numbered_as_own);
void close_sender(sender &s);
bool has_exited(const sender &s);

enum class ack { sent, gone, not_permitted };
ack acknowledge(const sender &s);

// The sender's process ID in the PID namespace of the /proc mounted here,
// which need not be the receiver's own; 0 if /proc shows it under none.  A
// file read there under this number is the sender's only if has_exited()
// is still false once it has been read.
pid_t pid_in_proc(const sender &s);

// Whether the /proc mounted here shows processes under the numbers the
// receiver's own namespace gives them (proc_numbers.hpp); read once, at
// start, so that a sender's first look at /proc need not ask its pidfd.
bool proc_numbers_as_own();

// What a sender is doing (activity.hpp), from the state of its threads in
// /proc, read under the number that /proc gives its pidfd and then checked
// against the pidfd, so that a process given the number later cannot
// answer for it.  The leader's state is read first, and the other threads
// only where it sleeps or has ended, up to the first that runs.  Stopped:
// the leader is, or no thread runs and one is.  Unknown: no thread's state
// could be read, or /proc does not show the process.
activity activity_of(const sender &s);

// Gone or unknown: what the pidfd alone tells, with nothing read from /proc.
activity activity_from_pidfd(const sender &s);
