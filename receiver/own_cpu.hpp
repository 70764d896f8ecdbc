#pragma once

// What the scheduler gives the receiver itself.

// Asks for a short time slice, so that a signal that wakes the receiver
// gets it a CPU at once even where every CPU is taken.  Kernels before 6.12
// keep their own slice; a policy or nice value set by whoever started it
// is kept.
void ask_for_short_slice();

// How long the receiver has run, and waited runnable for a CPU, in all;
// false if that cannot be read.  It holds no descriptor in between: every
// one it can open may be a sender's.
bool read_cpu_time(long long &run_ns, long long &wait_ns);
