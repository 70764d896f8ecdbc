#pragma once

// The pidfd of every sender the line tracks, found by its process ID.

#include "roster.hpp"
#include "senders.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <sys/types.h>

struct pidfds {
	std::array<sender, roster_capacity> slots{};
	std::size_t count = 0;
	bool numbered_as_own = false; // proc_numbers_as_own(), read at start
};

// False if the process is gone, or no file descriptor or slot is left.
bool add_sender(pidfds &p, pid_t pid);
void close_sender(pidfds &p, pid_t pid);
// Nullptr if none is open for this process ID.
sender *find_sender(pidfds &p, pid_t pid);
const sender *find_sender(const pidfds &p, pid_t pid);
// Fills `exited` with the process IDs of the senders whose pidfds say they
// have exited, as many as fit; how many.
std::size_t exited_senders(const pidfds &p, std::span<pid_t> exited);
