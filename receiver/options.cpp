#include "options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <limits>
#include <optional>
#include <unistd.h>

namespace {

constexpr const char *usage_line = "usage: receiver [-h] [-0p] [-n count]\n";
constexpr const char *version_line = "receiver (dadod) " DADOD_VERSION "\n";

// The same range on every architecture, 32-bit ones too, where unsigned
// long ends at this bound: strtoull reads 64 bits everywhere.
constexpr unsigned long long count_limit = 4'294'967'295ULL;
static_assert(count_limit <= std::numeric_limits<unsigned long>::max());

// Digits only: strtoull alone would take a sign or leading blanks, and wrap
// a negative count round to a huge one.
std::optional<unsigned long> read_count(const char *text)
{
	if (*text < '0' || *text > '9')
		return std::nullopt;
	char *end = nullptr;
	errno = 0;
	const unsigned long long count = std::strtoull(text, &end, 10);
	if (errno != 0 || *end != '\0' || count == 0 || count > count_limit)
		return std::nullopt;
	return static_cast<unsigned long>(count);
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
	// 'V' stands for --version alone: -V is no option.
	static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
					      {"version", no_argument, nullptr, 'V'},
					      {nullptr, 0, nullptr, 0}};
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
		case 'V':
			return version_wanted{};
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
		   "  -n count    exit 0 once count messages are shown (digits, 1 to 4294967295)\n"
		   "  -h, --help  show this help and exit\n"
		   "  --version   show the version and exit\n"
		   "SIGINT or SIGTERM ends it with status 0. The rest: receiver(1), of dadod " DADOD_VERSION
		   ".\n",
		   stdout);
}

bool show_version()
{
	std::fputs(version_line, stdout);
	return std::fflush(stdout) == 0;
}

void show_refusal(const refusal &r)
{
	std::fprintf(stderr, "receiver: %s\n", r.reason.c_str());
	std::fputs(usage_line, stderr);
}
