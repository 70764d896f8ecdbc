#pragma once

// Taking signals off the pending set.  Two standard signals of one kind
// that are pending together merge into one, so every signal that waits
// there is one a newcomer's may be lost in: they are taken as soon as
// they come.

#include "catcher.hpp"
#include "polling.hpp"

#include <csignal>
#include <memory>

struct intake {
	sigset_t wanted{};
	polling p;
	std::unique_ptr<catcher> caught; // null where no thread could be started
};

// Blocks the signals that the receiver takes, SIGUSR1 and SIGUSR2, and
// starts the catcher for them; SIGINT and SIGTERM end it from a handler,
// at any moment, even while it is stuck writing.
intake open_intake();

// Ends the catcher, before the intake goes: it would take signals into
// what is gone.
void close_intake(intake &in);

// Whether the catcher takes signals from now on (catching.hpp decides).
void keep_catching(const intake &in, bool armed);

// The next signal; waits as long as it takes, or, if deadline_ns is not 0,
// until then at most, and returns 0 if none came by then.  A signal
// already pending is taken first, even past deadline_ns.
int next_signal(intake &in, siginfo_t &info, long long deadline_ns);

// The same; how long the acknowledgement of the sender served is held
// does not change how it waits.
int next_signal(intake &in, siginfo_t &info, long long deadline_ns, long long held_end_ns);
