#pragma once

// A crowd of clients sent to one receiver: when each of them is started,
// and what became of them.  The receiver's tests, the soak run and the
// burst benchmark judge their crowds alike.

#include "process.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// The first `together` are started back to back, then one every gap,
// whatever time the starts take; with no gap, all back to back.
struct crowd_schedule {
	int clients = 1;
	int gap_ms = 0;
	int together = 0;
};

// Calls start(i) for each client of the crowd, 0 first, each at its time;
// returns what it started.
std::vector<child> start_crowd(const crowd_schedule &s, const std::function<child(std::size_t)> &start);

// The clients are named by their place among the messages sent.  An odd
// one was ended by a signal, hung, or exited with a status that a client
// sending to a live receiver of its own user never has.
struct crowd_verdict {
	int served = 0;                        // exited 0
	std::vector<std::string> unknown;      // shown but never sent, mixed or partial: once each time shown
	std::vector<std::string> twice;        // sent and shown more than once
	std::vector<std::size_t> missing;      // exited 0, but its message was not shown
	std::vector<std::size_t> shown_failed; // failed, but its message was shown (allowed)
	std::vector<std::size_t> odd;          // neither exited 0 nor gave up
};

// From the messages sent, each client's exit code as exit_code gives it
// (negative where a signal ended it or it hung), one for each message, and
// what the receiver showed after its process ID, a message a line.
crowd_verdict judge_crowd(const std::vector<std::string> &sent, const std::vector<int> &codes,
			  const std::string &shown);

// How many outcomes the verdict holds that must never happen: all but the
// served and the shown although failed.
int forbidden(const crowd_verdict &v);

} // namespace testing_support
