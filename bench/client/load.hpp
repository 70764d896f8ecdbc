#pragma once

// How busy other processes kept the CPUs the benchmark measured on: their
// work inflates its figures, and a run says where it did.

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

// The numbers of a text, in order, up to the first word that is not one.
std::vector<unsigned long long> numbers(const char *text);

// What some CPUs had done at one moment, and how much of it was the
// benchmark's own.
struct load_mark {
	long long at_ns;
	double busy_us;
	double ours_us;
};

// The receivers are the benchmark's children still running, whose time
// counts as its own.
load_mark mark_load(const std::vector<int> &cpus, const std::vector<pid_t> &receivers);

// How many of the CPUs other processes kept busy between two marks, on
// average; 0 where that cannot be told.
double others_cpus(const load_mark &from, const load_mark &to);

// Whether that many CPUs of others' work, on `cpus` CPUs, inflates the figures.
bool is_busy(double others, std::size_t cpus);

// What a warning of a busy machine says of it.
std::string busy_note(double others, std::size_t cpus);

} // namespace bench
