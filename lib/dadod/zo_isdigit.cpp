/*
 * Gives 1 for the characters '0' to '9', else 0.
 */
#include "dadod.hpp"

int zo_isdigit(int c)
{
	return c >= '0' && c <= '9' ? 1 : 0;
}
