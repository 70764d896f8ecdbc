/*
 * Checks zo_atoi, zo_isdigit and zo_strlen in two ways. Fixed tables and ranges pin chosen edge
 * cases to written results, while random strings are compared with model_atoi, which serves as the
 * reference. The tests share only the constant table and need no order.
 */
#include "atoi_model.hpp"
#include "dadod.hpp"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>

namespace {

using testing_support::model_atoi;

struct conversion {
	const char *text;
	int value;
};

// Out-of-range values wrap modulo 2^32: 4294967303 is 2^32 + 7 and gives 7. The split literals
// keep the 5 out of the hex escape before it.
constexpr std::array conversions{
	conversion{"305", 305},
	conversion{"00305", 305},
	conversion{"\t\n\v\f\r 42", 42},
	conversion{" \r\t\f\v\n-17abc", -17},
	conversion{"+305", 305},
	conversion{"305abc", 305},
	conversion{"", 0},
	conversion{"+0", 0},
	conversion{"-0", 0},
	conversion{"abc", 0},
	conversion{"+-5", 0},
	conversion{"--305", 0},
	conversion{"- 5", 0},
	conversion{"+ 5", 0},
	conversion{"5 5", 5},
	conversion{"\x85"
		   "5",
		   0},
	conversion{"\xa0"
		   "5",
		   0},
	conversion{"2147483647", 2147483647},
	conversion{"-2147483647", -2147483647},
	conversion{"2147483648", INT32_MIN},
	conversion{"-2147483648", INT32_MIN},
	conversion{"4294967303", 7},
	conversion{"4294967601", 305},
	conversion{"-4294966991", 305},
	conversion{"99999999999999999999", 1661992959},
};

TEST(ZoAtoi, ConvertsTheLeadingNumber)
{
	for (const conversion &c : conversions)
		EXPECT_EQ(zo_atoi(c.text), c.value) << "text: \"" << c.text << '"';
}

TEST(ZoIsdigit, IsExactlyOneForTheTenDigits)
{
	// The range takes in negative char values and numbers beyond a byte.
	for (int c = -300; c <= 300; c++)
		EXPECT_EQ(zo_isdigit(c), c >= '0' && c <= '9' ? 1 : 0) << "c = " << c;
}

TEST(ZoStrlen, CountsBytesBeforeTheFirstZero)
{
	constexpr std::array<std::string_view, 5> texts{"", "a", "hello world", "\xff\x80\x01", "two\0parts"};
	for (std::string_view t : texts)
		EXPECT_EQ(zo_strlen(t.data()), t.substr(0, t.find('\0')).size()) << t;
}

TEST(ZoAtoi, AgreesWithAnIndependentModelOnRandomText)
{
	// Forty of the 51 characters are digits, so long, overflowing numbers come up often. No zero
	// byte is included, so c_str() and text cover the same characters.
	constexpr std::string_view alphabet{" \t\n\v\f\r+-0123456789012345678901234567890123456789x\x80\xff"};
	const unsigned seed = std::random_device{}();
	std::mt19937 rng(seed);
	std::uniform_int_distribution<std::size_t> length(0, 24);
	std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
	for (int round = 0; round < 200000; round++) {
		std::string text(length(rng), ' ');
		for (char &ch : text)
			ch = alphabet[pick(rng)];
		// Stops at the first mismatch; the printed seed lets the run be repeated.
		ASSERT_EQ(zo_atoi(text.c_str()), model_atoi(text))
			<< "text: \"" << text << "\", seed " << seed;
	}
}

} // namespace
