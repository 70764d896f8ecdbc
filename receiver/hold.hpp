#pragma once

// The hold: while newcomers keep arriving in a burst, the acknowledgement
// of the sender served is held back, so that it sends nothing their first
// signals could merge with.  Each newcomer of a burst buys the sender
// served a little waiting, and one that comes on its own buys none, so
// that no pattern of arrivals can slow the line by much.  Every time is
// passed in; none is read here.

struct hold {
	long long arrived_ns = 0;      // the last newcomer, served at once or not
	long long burst_ns = 0;        // the last newcomer that came in a burst
	long long arrivals_end_ns = 0; // newcomers are arriving until then
	long long bought_ns = 0;       // waiting that newcomers bought and that is not yet spent
};

// A newcomer arrived at now_ns; `waits` if someone is served already, so
// that it waits in line and a burst it is part of buys waiting.
void note_newcomer(hold &h, long long now_ns, bool waits);

// Until when the acknowledgement that would go out at now_ns is held, spending the
// waiting bought up to then; 0 if it goes out at once.
long long spend_hold(hold &h, long long now_ns);
