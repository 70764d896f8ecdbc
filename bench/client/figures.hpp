#pragma once

// What the benchmark measures of the senders, and the medians it reports.

#include <cstddef>
#include <optional>
#include <vector>

namespace bench {

// One run of a sender, as a whole process from fork to exit.
struct run {
	bool ok = false;
	double wall_us = 0;
	// Its own user and system time.
	double cpu_us = 0;
	double peak_kib = 0;
};

// One run of each sender on the same message, on the same receiver.
struct trial {
	run client;
	run reference;
	run no_pause;
};

// Every trial on one length of message, on one receiver in one placement.
struct row {
	std::size_t length;
	std::vector<trial> trials;
	int failures = 0;
};

struct summary {
	double median;
	double low;
	double high;
};

// Of a list that is not empty.
summary summarize(std::vector<double> v);

// One figure of every trial, divided by `per`.
template <typename figure> summary over(const std::vector<trial> &trials, figure of, double per = 1.0)
{
	std::vector<double> v;
	v.reserve(trials.size());
	for (const trial &t : trials)
		v.push_back(of(t) / per);
	return summarize(v);
}

// The gaps, in us, that a receiver saw between the signals of one run of a
// sender, medians: before the first signal of a byte, where the sender
// paused, and between the signals of a byte.  The first less the second is
// the pause as the sender really takes it, with whatever waking from it
// costs.
struct gaps {
	double before_byte;
	double within_byte;
};

// From the times, in ns, at which each signal of the run came; nothing
// where there are too few to tell.
std::optional<gaps> gaps_in(const std::vector<unsigned long long> &times);

} // namespace bench
