/*
 * Counts the bytes before the terminating zero, which must be there.
 */
#include "dadod.hpp"

std::size_t zo_strlen(const char *s)
{
	const char *end = s;

	while (*end != '\0')
		end++;
	return static_cast<std::size_t>(end - s);
}
