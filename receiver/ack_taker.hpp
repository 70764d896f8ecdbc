#pragma once

// Whether a process could be waiting for an acknowledgement at all.  One
// waits for it with a handler for SIGUSR1, or with SIGUSR1 kept from every
// thread, blocked or waited for in sigtimedwait; to any other process,
// SIGUSR1 does what its disposition says, and by default that ends it.

#include "senders.hpp"

// No: some thread of it neither blocks SIGUSR1 nor waits for it, and no
// handler catches it.  Unknown: /proc could not tell (unreadable, no /proc,
// a /proc that does not show the process, or a thread whose wait cannot be
// read).  Read under the number /proc gives the sender's pidfd, then
// checked against the pidfd; at most one read of each thread, none past the
// first that decides it.
enum class could_take { yes, no, unknown };
could_take could_take_ack(const sender &s);
