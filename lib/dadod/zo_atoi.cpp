#include "dadod.hpp"

static int zo_isspace(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
}

static int zo_fsign(char c)
{
	return c == '-' ? -1 : 1;
}

int zo_atoi(const char *s)
{
	unsigned int sign = 1;
	unsigned int value = 0;

	while (zo_isspace(*s) == 1)
		s++;
	if (*s == '-' || *s == '+')
		sign = static_cast<unsigned int>(zo_fsign(*s++));
	/* Unsigned arithmetic wraps modulo 2^32, which is exactly the
	 * promised result for digits that do not fit, with no overflow. */
	while (zo_isdigit(*s) == 1)
		value = value * 10 + static_cast<unsigned int>(*s++ - '0');
	return static_cast<int>(sign * value);
}
