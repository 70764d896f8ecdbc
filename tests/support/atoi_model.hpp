#pragma once

// The rule for converting text to a number, written out independently of
// the library: optional blanks, one optional sign, then digits; the result is
// the low 32 bits of sign times the digits' value, read as two's complement.

#include <cstdint>
#include <string_view>

namespace testing_support {

inline int model_atoi(std::string_view s)
{
	constexpr std::string_view blanks{" \t\n\v\f\r"};
	std::size_t i = 0;
	while (i < s.size() && blanks.find(s[i]) != std::string_view::npos)
		i++;
	bool negative = false;
	if (i < s.size() && (s[i] == '+' || s[i] == '-'))
		negative = s[i++] == '-';
	std::uint64_t value = 0;
	while (i < s.size() && s[i] >= '0' && s[i] <= '9')
		value = (value * 10 + static_cast<std::uint64_t>(s[i++] - '0')) % (1ULL << 32);
	if (negative)
		value = ((1ULL << 32) - value) % (1ULL << 32);
	return value >= (1ULL << 31) ? static_cast<int>(static_cast<std::int64_t>(value) - (1LL << 32))
				     : static_cast<int>(value);
}

} // namespace testing_support
