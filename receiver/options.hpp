#pragma once

// What the command line asks of the receiver: options for its output, its
// help, or nothing it can do, and why.

#include <string>
#include <variant>

struct options {
	bool zero_ends = false;  // -0: a zero byte ends each message, not its newline
	bool sender_pid = false; // -p: the sender's process ID and a space first
	unsigned long count = 0; // -n: exit after this many messages (at most 2^32 - 1); 0: never
};

// -h or --help: the help shown, nothing served.
struct help_wanted {};

// --version: the version shown, nothing served.
struct version_wanted {};

// What was wrong, in the words shown after "receiver: ".
struct refusal {
	std::string reason;
};

using command_line = std::variant<options, help_wanted, version_wanted, refusal>;

// The first option that asks for help or the version, or is wrong,
// decides; the rest are not read.
command_line read_command_line(int argc, char **argv);

// Standard output: the usage line, one line for each option, and where to
// read the rest.
void show_help();

// Standard output: the program, the project and its version; false if it
// could not be written.
bool show_version();

// Standard error: the reason and the usage line.
void show_refusal(const refusal &r);
