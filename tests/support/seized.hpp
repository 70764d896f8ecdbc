#pragma once

// A child of the test's seized by ptrace and stopped: only the thread whose
// ID is its process ID stops, and any other thread of it runs on.  Let go
// at the latest when this ends, so that nothing is left stopped.

#include "process.hpp"

#include <sys/types.h>

namespace testing_support {

class seized {
      public:
	// Seizes it with the ptrace options given and waits for it to stop;
	// not attached if ptrace is not permitted here, or it ended first.
	seized(child &tracee, unsigned long options);
	seized(const seized &) = delete;
	seized &operator=(const seized &) = delete;
	~seized();

	bool is_attached() const
	{
		return attached;
	}

	// The signal that the stop it was seized in would deliver, to pass on
	// when it is resumed; 0 for none.  Taken once.
	int take_signal();

	// Whether what waitpid(2) returned is a stop of the tracee; where it is
	// not, it is no longer attached, and where the tracee ended, reaped.
	bool took_stop(pid_t got, int status);

	// Waits for its next stop: the signal it would deliver there, or -1
	// if it ended instead.
	int next_stop();

	// Detaches it where it is stopped; where it runs, stops it first.
	void let_go();

	pid_t pid() const
	{
		return tracee.pid;
	}

      private:
	child &tracee;
	bool attached = false;
	int held = 0;
};

} // namespace testing_support
