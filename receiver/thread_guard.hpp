#pragma once

// What the files of /proc say of how a thread would take SIGUSR1, as text
// already read: the reading is the caller's.

#include <optional>

// In rising order of what it says of the process: nothing once it has
// ended, as a zombie leader has; shielded where it blocks SIGUSR1 or waits
// for it; doubtful where /proc cannot tell; exposed where it would take it
// as its disposition says.
enum class guard { nothing, shielded, doubtful, exposed };

// Whether the signal mask of a status file's field ("\nSigCgt:") holds
// SIGUSR1; nothing if the field is missing or does not run to its line's
// end, as in a file cut short.
std::optional<bool> holds_ack_signal(const char *status, const char *name);

// What a thread's status file decides: nothing (no answer) where it sleeps
// with SIGUSR1 open, and only its wait can tell.
std::optional<guard> guard_of_status(const char *status);

// What names the wait of a thread asleep with SIGUSR1 open: sigtimedwait,
// something else, or nothing that could be read.
enum class named { nothing, sigtimedwait, other };

struct wait_view {
	named channel = named::nothing; // its wait channel, "0" read as nothing
	named call = named::nothing;    // the system call it is blocked in
	bool channel_ours = false;      // its stat says it sleeps and its channel is ours to read
};

named channel_named(const char *wchan);
named call_named(const char *syscall);

// Field 35 of a thread's stat is 1 where the thread does not run and the
// reader may read its wait channel (Linux 5.16 and later; before, where the
// channel named something).
bool channel_ours(const char *stat);

guard guard_of_wait(const wait_view &w);
