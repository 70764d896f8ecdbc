#pragma once

// What the receiver shows on standard output, and what it says on standard
// error when it cannot.

#include "options.hpp"

#include <cstddef>
#include <sys/types.h>

struct output {
	options wanted;
	unsigned long shown = 0;
	bool regular = false;   // a regular file: a size limit applies, a refused message may be cut off
	bool appends = false;   // opened O_APPEND: others may append to it too, and it is never cut
	bool line_open = false; // the beginning of a refused message has no line end yet
};

// Keeps standard input, output and error open, so that no pidfd can take
// their numbers; a standard output that was closed stays unwritable.
void reserve_standard_descriptors();
// Learns what standard output is; a file size limit then refuses a message
// instead of ending the receiver.
output open_output(const options &wanted);
void show_own_pid();
// Writes the whole message, as the options ask, each on a line (or record)
// of its own; false, and says why, if it could not, leaving nothing of it
// that could be taken for a message.  A frame without text is no message.
// Where the output cannot take the message before its sender (the pidfd)
// has exited, as one that ran out of patience has, nothing of it is
// written; once begun, it is written to its end.
bool show_message(const char *text, std::size_t length, pid_t sender, int sender_pidfd, output &out);
bool has_shown_enough(const output &out);
void say_too_long(pid_t sender, std::size_t longest);
void say_not_permitted(pid_t sender);
