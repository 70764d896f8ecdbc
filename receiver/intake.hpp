#pragma once

// Taking signals off the pending set.  Two standard signals of one kind
// that are pending together merge into one, so every signal that waits
// there is one a newcomer's may be lost in: they are taken as soon as
// they come.

#include <csignal>

struct intake {
	sigset_t wanted{};
	bool polls = false;          // false on a single CPU, where polling would only delay the sender
	long long poll_until_ns = 0; // poll, not sleep, until then
	bool ticking = false;
};

// Blocks the signals that the receiver takes, SIGUSR1, SIGUSR2 and the
// tick, SIGALRM; SIGINT and SIGTERM end it from a handler, at any moment,
// even while it is stuck writing.
intake open_intake();

// The next signal; waits as long as it takes, or, if until_ns is not 0,
// until then at most, and returns 0 if none came.
int next_signal(intake &in, siginfo_t &info, long long until_ns);

// A tick of SIGALRM every few milliseconds, wanted only while someone is
// served: an idle receiver sleeps until a signal comes.
void start_ticking(intake &in);
void stop_ticking(intake &in);

long long monotonic_ns();
