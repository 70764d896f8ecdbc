#pragma once

// A made-up clock for the receiver's decisions, in milliseconds from an
// epoch far from zero, as a real clock is.

#include <cmath>

namespace testing_support {

constexpr long long epoch_ns = 1'000'000'000'000;

// Rounded, not cut: where double arithmetic is wider than a double (x87,
// on i386), 0.7 ms comes to 699 999.99... ns.
inline long long at(double ms)
{
	return epoch_ns + std::llround(ms * 1e6);
}

} // namespace testing_support
