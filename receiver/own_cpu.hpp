#pragma once

// What the scheduler gives the receiver itself.

// Asks for a short time slice, so that a signal that wakes the receiver
// gets it a CPU at once even where every CPU is taken.  Kernels before 6.12
// keep their own slice; a policy or nice value set by whoever started it
// is kept.
void ask_for_short_slice();
