#pragma once

// What the receiver shows on standard output, and what it says on standard
// error when it cannot.

#include <cstddef>
#include <sys/types.h>

// Keeps standard input, output and error open, so that no pidfd can take
// their numbers; a standard output that was closed stays unwritable.
void hold_standard_descriptors();
void show_own_pid();
// Writes the whole message; false, and says why, if it could not.
bool show_message(const char *text, std::size_t length, pid_t sender);
void say_too_long(pid_t sender, std::size_t longest);
void say_not_permitted(pid_t sender);
