#pragma once

// The line: whom the receiver serves, in what order, and what becomes of
// every sender, as one state machine.  It takes events (a bit under a
// process ID, a deadline reached, what a look at the sender served found,
// a sender exited, an acknowledgement that failed, a message shown) with
// the time passed in, and answers with what to do.  It reads no clock,
// makes no system call, and knows senders only by their process IDs.
//
// One sender is served at a time: once acknowledged, it alone sends.  The
// others in the rotation have had their last bit taken and wait for its
// acknowledgement, so that nothing they send can merge with its signals.
// A turn lasts until the frame ends or, while others wait, for a quantum
// of bytes; then the one served goes to the back of the rotation, its
// acknowledgement deferred, and the next is acknowledged.

#include "activity.hpp"
#include "frame.hpp"
#include "hold.hpp"
#include "roster.hpp"
#include "silence.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <sys/types.h>
#include <vector>

// A sender in the rotation and its frame so far.
struct member {
	pid_t pid = 0;
	frame f;
	std::size_t turn_bytes = 0; // the bytes taken in its turn, while it is served
};

// The bit of the sender served that was just taken and acknowledged at
// once: if the acknowledgement finds the sender gone, the bit was the first
// of whoever has its process ID now.
struct taken_bit {
	pid_t pid = 0; // 0: none
	bool one = false;
};

struct line {
	std::size_t longest = 0;      // the longest message text
	std::vector<member> rotation; // the first is served, the others wait their turn in order
	long long held_end_ns = 0;    // the acknowledgement of the one served is held until then; 0: not held
	silence silent;               // of the one served, since its acknowledgement
	hold arrivals;                // what newcomers buy the one served
	roster ignored;               // dropped senders, until they exit
	taken_bit taken;
};

// Why an acknowledgement did not go out: the sender is gone, of another
// user, or a stray, a process that could not be waiting for it.
enum class failure { gone, not_permitted, stray };

struct event {
	enum class kind { bit, newcomer, deadline, looked, exited, unacknowledged, shown };
	kind what = kind::deadline;
	pid_t pid = 0;
	bool one = false;    // bit, newcomer: which signal came
	bool exited = false; // bit: its sender's pidfd says it has exited, where must_know_exited asks
	activity found = activity::unknown; // looked
	failure why = failure::gone;        // unacknowledged
	bool written = false;               // shown: the whole message went out
};

enum class reason { silent, too_long, not_permitted };

struct action {
	enum class kind {
		acknowledge, // signal the sender
		show,        // write its frame's text, then tell how it went (event shown)
		look,        // look at the sender served, then tell what was found (event looked)
		drop,        // say why, and keep its pidfd: it is ignored until it exits
		forget,      // close its pidfd
		admit,       // a newcomer: open its pidfd, then tell the line (event newcomer)
	};
	kind what = kind::forget;
	pid_t pid = 0;
	bool one = false;            // admit: the bit it came with
	reason why = reason::silent; // drop
};

// In the order they are to be carried out.
struct actions {
	std::array<action, 6> list{};
	std::size_t count = 0;
};

actions take(line &l, const event &e, long long now_ns);

// Whether a bit under this process ID needs to know if its sender has
// exited: wherever the ID may have been handed on and the bit be a
// newcomer's.  Elsewhere, a failed acknowledgement tells.
bool must_know_exited(const line &l, pid_t pid, bool one);
bool knows(const line &l, pid_t pid);
bool has_room_for_newcomer(const line &l);
// Whether others wait behind the sender served.
bool others_wait(const line &l);
// When the line must act without a signal; 0: not before one comes.
long long next_deadline(const line &l);
// The text of the frame that an action show names.
std::span<const char> text_of(const line &l, pid_t pid);
