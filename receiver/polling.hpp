#pragma once

// Whether the intake polls the pending set for the next signal or sleeps
// until one comes.  While signals come it polls, for a window after each,
// on two CPUs or more; when polling keeps losing its CPU to other
// processes it rests from polling, for longer each time the machine stays
// busy.  Every time is passed in; none is read here.

struct polling {
	bool allowed = false;          // false on one CPU: see intake.cpp
	long long window_end_ns = 0;   // poll, not sleep, until then
	long long losses_since_ns = 0; // polling has lost its CPU, since then,
	int losses = 0;                // this many times
	long long polled_ns = 0;       // since the last rest
	long long rest_end_ns = 0;     // polling keeps losing its CPU: sleep, not poll, until then
	long long rested_ns = 0;       // how long the last rest was
};

// A signal came at now_ns: the window for the next opens.
void open_window(polling &p, long long now_ns);

// Until when to poll from now_ns before sleeping, with the receiver to act
// by deadline_ns if that is not 0; 0 if it sleeps at once.
long long poll_end(const polling &p, long long now_ns, long long deadline_ns);

// Two looks at the pending set, at previous_ns and now_ns, and the second
// found nothing either; true if polling lost its CPU once too often
// between them, and rests from now on.
bool rests_after(polling &p, long long previous_ns, long long now_ns);

// Polling went on for this long without a rest.
void note_polled(polling &p, long long ns);
