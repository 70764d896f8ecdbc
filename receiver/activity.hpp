#pragma once

// What a sender is doing, as a look at it found.  Only an asleep sender,
// all of whose threads sleep or have exited, could have answered and did
// not: running covers a thread waiting for a CPU or throttled by its CPU
// quota, and uninterruptible sleep.  Unknown: no thread's state could be
// read, or it was not read.  Gone: its pidfd says it has exited, which
// nothing else can.
enum class activity { asleep, running, stopped, unknown, gone };
