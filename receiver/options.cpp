#include "options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Digits only: strtoul alone would take a sign or leading blanks, and wrap
// a negative count round to a huge one.
std::optional<unsigned long> read_count(const char *text)
{
	if (*text < '0' || *text > '9')
		return std::nullopt;
	char *end = nullptr;
	errno = 0;
	const unsigned long count = std::strtoul(text, &end, 10);
	if (errno != 0 || *end != '\0' || count == 0)
		return std::nullopt;
	return count;
}

} // namespace

std::optional<options> read_options(int argc, char **argv)
{
	options o;
	// Leading '+': options only before the first operand, whatever
	// POSIXLY_CORRECT says; ':' keeps getopt itself quiet.
	for (int c; (c = getopt(argc, argv, "+:0pn:")) != -1;) {
		switch (c) {
		case '0':
			o.zero_ends = true;
			break;
		case 'p':
			o.sender_pid = true;
			break;
		case 'n': {
			const std::optional<unsigned long> count = read_count(optarg);
			if (!count)
				return std::nullopt;
			o.count = *count;
			break;
		}
		default:
			return std::nullopt;
		}
	}
	if (optind != argc)
		return std::nullopt;
	return o;
}

void show_usage()
{
	std::fputs("usage: receiver [-0p] [-n count]\n", stderr);
}
