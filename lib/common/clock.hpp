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
