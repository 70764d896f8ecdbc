#pragma once

// The count of silence: how long the sender served has failed to answer
// its last acknowledgement, as far as that holds anyone up, and whether it
// has been silent long enough to be dropped.  It is looked at now and then
// while it owes a bit; what a look finds, and the time, are passed in.

#include "activity.hpp"

struct silence {
	long long looked_ns = 0; // the last acknowledgement, or the last look since
	long long silent_ns = 0; // since that acknowledgement, what counts as silence
};

// The sender was acknowledged at now_ns: nothing counts any more.
void restart_silence(silence &q, long long now_ns);

// When the sender is next looked at.
long long next_look(const silence &q);

// Whether what a look finds can count: only while others wait behind the
// sender.  Otherwise only its exit matters, which its pidfd tells.
bool silence_counts(bool others_wait);

// Counts a look at now_ns that found the sender doing `a` (not gone), with
// others waiting behind it or not; true if it is to be dropped.
bool count_look(silence &q, activity a, bool others_wait, long long now_ns);
