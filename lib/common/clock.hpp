#pragma once

// The one clock every deadline and every measurement reads: monotonic, so
// that setting the time of day cannot stretch or cut a wait.

#include <ctime>

inline long long monotonic_ns()
{
	timespec now{};

	clock_gettime(CLOCK_MONOTONIC, &now);
	return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

inline long long monotonic_ms()
{
	return monotonic_ns() / 1'000'000;
}

// A time or a span on that clock, in nanoseconds, as the calls that sleep
// take it.  time_t and long are 32 bits wide on i386 and armhf (tv_nsec
// stays a long there even with a 64-bit time_t), hence the casts: the
// seconds of a monotonic clock fit them for decades of uptime, and the
// nanoseconds always do.
inline timespec timespec_of_ns(long long ns)
{
	timespec t{};

	t.tv_sec = static_cast<decltype(t.tv_sec)>(ns / 1'000'000'000);
	t.tv_nsec = static_cast<decltype(t.tv_nsec)>(ns % 1'000'000'000);
	return t;
}
