#pragma once

// What the command line asks of the receiver's output.

#include <optional>

struct options {
	bool zero_ends = false;  // -0: a zero byte ends each message, not its newline
	bool sender_pid = false; // -p: the sender's process ID and a space first
	unsigned long count = 0; // -n: exit after this many messages; 0: never
};

// Nothing if an option or a count is bad.
std::optional<options> read_options(int argc, char **argv);
void show_usage();
