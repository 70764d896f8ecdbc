#include "options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <optional>
#include <unistd.h>

namespace {

constexpr const char *usage_line = "usage: receiver [-h] [-0p] [-n count]\n";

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

// getopt_long leaves optopt 0 for a long option it does not know and has
// then passed its argument; "--help=x" names help, but is no option either.
refusal unknown_option(char **argv)
{
	if (optopt == 0 || optopt == 'h')
		return {"unknown option " + std::string(argv[optind - 1])};
	return {std::string("unknown option -") + static_cast<char>(optopt)};
}

} // namespace

command_line read_command_line(int argc, char **argv)
{
	static const option long_options[] = {{"help", no_argument, nullptr, 'h'}, {nullptr, 0, nullptr, 0}};
	options o;
	// Leading '+': options only before the first operand, whatever
	// POSIXLY_CORRECT says; ':' keeps getopt itself quiet.
	for (int c; (c = getopt_long(argc, argv, "+:0pn:h", long_options, nullptr)) != -1;) {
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
				return refusal{"bad count '" + std::string(optarg) + "'"};
			o.count = *count;
			break;
		}
		case 'h':
			return help_wanted{};
		case ':':
			return refusal{"option -n needs a count"};
		default:
			return unknown_option(argv);
		}
	}
	if (optind != argc)
		return refusal{"unexpected operand '" + std::string(argv[optind]) + "'"};
	return o;
}

void show_help()
{
	std::fputs(usage_line, stdout);
	std::fputs("Shows its process ID, then every message that client sends it.\n"
		   "  -0          end each message with a zero byte instead of its newline\n"
		   "  -p          put the sender's process ID and a space before each message\n"
		   "  -n count    exit 0 once count messages are shown (digits only, above 0)\n"
		   "  -h, --help  show this help and exit\n"
		   "SIGINT or SIGTERM ends it with status 0. The rest: receiver(1).\n",
		   stdout);
}

void show_refusal(const refusal &r)
{
	std::fprintf(stderr, "receiver: %s\n", r.reason.c_str());
	std::fputs(usage_line, stderr);
}
