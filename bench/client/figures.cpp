/*
 * Reduces samples to a median with its extremes, and signal times to typical gaps before and
 * within bytes.
 */
#include "figures.hpp"

#include "protocol.hpp"

#include <algorithm>

namespace bench {

summary summarize(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	const std::size_t n = v.size();
	const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
	return {median, v.front(), v.back()};
}

std::optional<gaps> gaps_in(const std::vector<unsigned long long> &times)
{
	std::vector<double> before_byte;
	std::vector<double> within_byte;
	for (std::size_t i = 1; i < times.size(); i++) {
		const double gap_us = static_cast<double>(times[i] - times[i - 1]) / 1000.0;
		// With 8 bits a byte, times[8] - times[7] precedes a byte; the first signal has no gap.
		if (i % protocol::bits_per_byte == 0)
			before_byte.push_back(gap_us);
		else
			within_byte.push_back(gap_us);
	}
	// summarize reads the front and back, so neither list may be empty.
	if (before_byte.empty() || within_byte.empty())
		return std::nullopt;
	return gaps{summarize(before_byte).median, summarize(within_byte).median};
}

} // namespace bench
