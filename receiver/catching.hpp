#pragma once

// Whether the catcher (catcher.hpp) takes signals.  While it does, it
// takes those that come while the main thread is away from its wait: kept
// off its CPU by a crowd of clients starting, or busy with a newcomer or a
// write.  It costs a wake-up of its thread for every signal, a fifth of
// the pace of one long message, so it rests unless a crowd is arriving.
// Every time is passed in; none is read here.

// With the last newcomer of a burst at burst_ns (hold.hpp), and someone
// in the rotation or not: true while a crowd may still be arriving, or
// while the line is empty and the next signal can only be a newcomer's.
// Newcomers that come on their own, as in a steady stream, are not a
// crowd: the line serves them at the pace it has without the catcher.
bool wants_catcher(long long burst_ns, bool serving, long long now_ns);
