/*
 * Parses the first number after "NSpid:" and requires the line to end there: for own 7, "7\n"
 * passes, "42\t7\n" fails.
 */
#include "proc_numbers.hpp"

#include <cstdlib>
#include <cstring>

bool numbers_as_own(const char *status, pid_t own)
{
	const char *field = std::strstr(status, "\nNSpid:");
	if (field == nullptr)
		return false;
	char *end = nullptr;
	const long pid = std::strtol(field + std::strlen("\nNSpid:"), &end, 10);
	return pid == own && *end == '\n';
}
