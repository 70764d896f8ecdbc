#pragma once

// Whether the /proc mounted here numbers processes as the receiver does,
// from the receiver's own status file there, as text already read.  Its
// "NSpid:" field lists the receiver's process ID in every PID namespace
// from /proc's down to its own: one number, its own, says the two are one
// namespace.  No such field (Linux before 4.1), or a file cut short, says
// nothing, and is read as no.

#include <sys/types.h>

bool numbers_as_own(const char *status, pid_t own);
