#pragma once

// Whether a process could be waiting for an acknowledgement at all.  One
// waits for it with a handler for SIGUSR1, or with SIGUSR1 kept from every
// thread, blocked or waited for in sigtimedwait; to any other process,
// SIGUSR1 does what its disposition says, and by default that ends it.

#include "senders.hpp"

// No: some thread of it neither blocks SIGUSR1 nor waits for it, and no
// handler catches it; a thread asleep counts as not waiting where its wait
// channel, ours to read, names nothing and its system call cannot be read.
// Unknown: /proc could not tell (unreadable, no /proc, a /proc that does
// not show the process, a status file cut short, or a thread asleep whose
// wait is not ours to read).  A thread asleep in sigtimedwait for another
// signal, SIGUSR1 open and at its default, passes for one waiting for
// SIGUSR1: /proc does not show what it waits for.  Read under the number
// /proc gives the sender's pidfd, then checked against the pidfd; no thread
// is read past what decides it, and none past the first exposed one.
enum class could_take { yes, no, unknown };
could_take could_take_ack(const sender &s);
