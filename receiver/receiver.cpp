// receiver: prints the messages that clients send it, one signal per bit.
//
// Prints its process ID on the first line, then, for every complete frame,
// the message (with the newline the client adds) in one write.  SIGINT or
// SIGTERM ends it with exit status 0.
//
// Order of service.  Two standard signals of one kind pending at once merge
// into one, so the receiver keeps only one transfer in flight: it serves one
// sender at a time and acknowledges no one else.  A signal from anyone else
// is that sender's first bit: the sender waits in line, with a pidfd, in
// arrival order and unacknowledged, and since a client sends nothing more
// until it is acknowledged, a waiting client cannot collide again.  When the
// frame served ends, or its sender exits, falls silent or cannot be
// acknowledged, the first waiting sender still alive is served: its first
// bit is added and acknowledged.
//
// While newcomers keep arriving in a burst, the sender served waits for its
// next acknowledgement, so that it sends nothing their first signals could
// merge with; but each newcomer buys it only a short wait, and one that
// comes on its own none, so that no pattern of arrivals, steady or in
// bursts, can slow the line by much.
//
// A sender served that stays silent, asleep, while others wait behind it
// has lost a bit in a merge and can never finish; its frame is dropped,
// never guessed at, and it is ignored until it exits.  While nobody waits,
// its silence costs no one anything and does not count: its client gives
// up in time, and its exit frees the line.  It has exited only when its
// pidfd says so; it is asleep only when every thread of it is, read from
// /proc under the number /proc gives its pidfd.  Time it spends running
// (any thread of it, even without a CPU: a CPU quota, a busy machine), or
// stopped, or in a state that cannot be read, counts only a little while
// others wait.

#include "frame.hpp"
#include "intake.hpp"
#include "options.hpp"
#include "output.hpp"
#include "senders.hpp"

#include "clock.hpp"
#include "protocol.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <unistd.h>
#include <vector>

namespace {

// How often a silent sender is looked at: how soon its exit, or its
// silence, is noticed.
constexpr long long silence_check_ns = 10'000'000;
static_assert(silence_check_ns > 100 * protocol::byte_pause_ns, "no healthy client sleeps this long");
// A client sleeps protocol::byte_pause_ns before a byte and answers an
// acknowledgement at once, so a healthy one that is asleep 10 ms after its
// acknowledgement has lost its bit; three looks that find it asleep leave
// no doubt.  Every stall holds up the line, which in steady traffic grows
// by a client every few milliseconds meanwhile, and a longer line serves
// more newcomers in the middle of a message, where a bit can be lost
// again: stalls must end too soon to feed on each other.
constexpr long long silence_limit_ns = 3 * silence_check_ns;
// A sender that cannot run (running without a CPU, or stopped) while
// others wait for it is dropped after this long of it, well before they
// run out of patience.
constexpr long long held_up_limit_ns = 1'000'000'000;
static_assert(4 * held_up_limit_ns < protocol::ack_patience_ns, "a stall must leave the line time");

// Clients started together by a shell loop, or a program's, arrive a
// quarter of a millisecond apart, now and then a few milliseconds on a busy
// machine (bench/burst: median 0.23 ms, one in ten over 0.6 ms).  While they
// do, the sender served is left waiting for its acknowledgement, so that it
// sends nothing a newcomer's first signal could merge with; it goes on once
// no newcomer has come for this long.
constexpr long long arrivals_quiet_ns = 10'000'000;
// Only a newcomer this close behind the one before is part of a burst.  One
// that comes on its own, as in a steady stream, buys no waiting: the next
// is milliseconds away, and waiting for it would only slow the line.
constexpr long long burst_gap_ns = 2'000'000;
// Each newcomer buys the sender served this much waiting at most, so that no
// arrival pattern slows the line by more than this per client (an eighth of
// the 3-4 ms that a short message takes) while a burst is still covered as
// it forms.
constexpr long long delay_per_newcomer_ns = 500'000;
// Waiting bought and not yet spent, at most: as much as a burst of 64 buys,
// and far less than a client waits for an acknowledgement.
constexpr long long most_delay_ns = 64 * delay_per_newcomer_ns;
static_assert(100 * most_delay_ns < protocol::ack_patience_ns,
	      "a delay must never cost a client its patience");

// Clients that wait their turn.
constexpr std::size_t line_capacity = 64;

// The sender served and how far it has come.  Reset by assignment when the
// next is served.
struct transfer {
	sender from;
	frame f;
	long long looked_ns = 0;     // its last acknowledgement, or the last look at it since
	long long silent_ns = 0;     // since that acknowledgement, what counts as silence
	long long owed_until_ns = 0; // an acknowledgement is delayed until then; 0: none
};

struct service {
	intake in;
	std::span<char> text; // the frame's text, as long as the longest message
	transfer now;
	long long arrived_ns = 0;        // the last newcomer, served at once or not
	long long arrivals_until_ns = 0; // newcomers are arriving until then
	long long delay_left_ns = 0;     // waiting that newcomers have bought and that is not yet spent
	roster waiting;
	roster ignored; // dropped senders, until they exit
	pid_t self = 0;
	output out;
};

// Only kill(2) has the kernel fill in the sender; sigqueue(3) lets the
// sender write any process ID there, and acknowledging it would signal
// whoever it named.  A sender outside our PID namespace reads as 0, and 0
// would be our process group.
bool from_real_sender(const service &s, const siginfo_t &info)
{
	return info.si_code == SI_USER && info.si_pid > 0 && info.si_pid != s.self;
}

// Anyone tracked may be dropped one day, and a dropped sender forgotten
// while alive would later be taken for a newcomer, in the middle of its
// message.  So a newcomer is taken only while the list of the ignored could
// hold every sender tracked.
bool has_room(const service &s)
{
	const std::size_t tracked = s.waiting.count + s.ignored.count + (s.now.from.pid != 0 ? 1 : 0);
	return tracked < roster_capacity && s.waiting.count < line_capacity;
}

void ignore_served(service &s)
{
	if (!append(s.ignored, waiter{s.now.from, false}))
		close_sender(s.now.from); // not while has_room holds
	s.now.from = sender{};
}

// After an acknowledgement failed: the sender is gone, or of another user.
void drop_unreachable(service &s, ack a)
{
	if (a == ack::refused) {
		say_not_permitted(s.now.from.pid);
		ignore_served(s);
	}
	close_sender(s.now.from);
}

// Until when the next acknowledgement waits for newcomers to stop coming;
// 0 if it need not, or they have bought no more waiting.
long long delay_end(const service &s, long long now)
{
	if (s.arrivals_until_ns <= now || s.delay_left_ns <= 0)
		return 0;
	return std::min(s.arrivals_until_ns, now + s.delay_left_ns);
}

// While newcomers arrive, the acknowledgement of the bit just taken is
// delayed until they stop; true if it is.
bool delay(service &s)
{
	const long long now = monotonic_ns();
	const long long until = delay_end(s, now);
	s.delay_left_ns -= until != 0 ? until - now : 0;
	s.now.owed_until_ns = until;
	return until != 0;
}

// On failure, drops the sender.
ack acknowledge_served(service &s)
{
	s.now.looked_ns = monotonic_ns();
	s.now.silent_ns = 0;
	const ack a = acknowledge(s.now.from);
	if (a != ack::sent)
		drop_unreachable(s, a);
	return a;
}

// Takes over the waiting sender, adds its bit and acknowledges it; false if
// it cannot be acknowledged.
bool begin_service(service &s, const waiter &w)
{
	s.now = transfer{w.who, frame{}};
	add_bit(s.now.f, s.text, w.one);
	return delay(s) || acknowledge_served(s) == ack::sent;
}

void serve_next(service &s)
{
	close_sender(s.now.from);
	s.now = transfer{};
	while (s.waiting.count > 0) {
		waiter w = take_first(s.waiting);
		if (has_exited(w.who))
			close_sender(w.who);
		else if (begin_service(s, w))
			return;
	}
}

// Gives back what senders that have exited hold.  Out of file descriptors
// or out of room, newcomers get no acknowledgement until then.
void make_room(service &s)
{
	forget_exited(s.waiting);
	forget_exited(s.ignored);
	if (s.now.from.pid != 0 && has_exited(s.now.from))
		serve_next(s);
}

bool find_room(service &s)
{
	if (!has_room(s))
		make_room(s);
	return has_room(s);
}

// True if the newcomer is part of a burst.
bool note_arrival(service &s)
{
	const long long now = monotonic_ns();
	const bool burst = now - s.arrived_ns < burst_gap_ns;
	s.arrived_ns = now;
	return burst;
}

void buy_delay(service &s)
{
	s.arrivals_until_ns = monotonic_ns() + arrivals_quiet_ns;
	s.delay_left_ns = std::min(s.delay_left_ns + delay_per_newcomer_ns, most_delay_ns);
}

void take_newcomer(service &s, pid_t pid, bool one)
{
	if (lists(s.ignored, pid) || lists(s.waiting, pid) || !find_room(s))
		return; // its client gets no acknowledgement and gives up
	waiter w{sender{}, one};
	if (!open_sender(w.who, pid)) {
		make_room(s);
		if (!open_sender(w.who, pid))
			return; // its client gets no acknowledgement and gives up
	}
	const bool burst = note_arrival(s);
	if (s.now.from.pid == 0) {
		if (!begin_service(s, w))
			serve_next(s);
		return;
	}
	if (burst)
		buy_delay(s);
	append(s.waiting, w);
}

// The last acknowledgement of a frame goes out only once the message has
// been written, so a client that succeeded has had its message shown.  A
// sender that has exited may have handed its process ID on before that was
// noticed: then the bit that came with that ID is the first of whoever has
// it now, a newcomer, and the frame is not shown.
void continue_frame(service &s, bool one)
{
	const pid_t pid = s.now.from.pid;
	bool handed_on = false;
	switch (add_bit(s.now.f, s.text, one)) {
	case step::more: {
		if (delay(s))
			return;
		const ack a = acknowledge_served(s);
		if (a == ack::sent)
			return;
		handed_on = a == ack::gone;
		break;
	}
	case step::ended:
		handed_on = has_exited(s.now.from);
		if (!handed_on && show_message(s.text.data(), s.now.f.length, pid, s.out))
			acknowledge(s.now.from);
		break;
	case step::too_long:
		say_too_long(pid, s.text.size());
		ignore_served(s);
		break;
	}
	serve_next(s);
	if (handed_on)
		take_newcomer(s, pid, one);
}

void take_bit(service &s, const siginfo_t &info)
{
	if (!from_real_sender(s, info))
		return;
	const bool one = info.si_signo == protocol::one_signal;
	if (info.si_pid != s.now.from.pid) {
		take_newcomer(s, info.si_pid, one);
	} else if (s.now.owed_until_ns != 0 && has_exited(s.now.from)) {
		// It owed nothing: the bit is the first of whoever has its ID now.
		serve_next(s);
		take_newcomer(s, info.si_pid, one);
	} else {
		continue_frame(s, one);
	}
}

// When the receiver must act without a signal: when a delayed
// acknowledgement is due, or when a silent sender is next looked at; 0 if
// nobody is served.
long long next_due(const service &s)
{
	if (s.now.from.pid == 0)
		return 0;
	if (s.now.owed_until_ns != 0)
		return s.now.owed_until_ns;
	return s.now.looked_ns + silence_check_ns;
}

// How much of the time since the last look counts as the sender's silence.
// None while nobody waits: a silent sender then holds up no one, its
// client gives up after its own patience, and its exit frees the line; a
// sender that lost a bit meanwhile is dropped as soon as the looks that
// find someone waiting add up.  Once someone waits, all of it while the
// sender is asleep, and so could have answered.  A sender that is running,
// or waiting for a CPU, or stopped, could not have answered, and one whose
// state cannot be read may not have: their time counts so little that only
// held_up_limit_ns of it drops them, so that they cannot hold up the line
// for good.  (A task frozen by its cgroup reads as asleep or stopped, and
// is dropped as such.)
long long counted(const service &s, activity a, long long period)
{
	if (s.waiting.count == 0)
		return 0;
	return a == activity::asleep ? period : period * silence_limit_ns / held_up_limit_ns;
}

// A look at the sender served while it owes a bit.  Each look counts one
// period at most, whatever the time since the last: if the receiver itself
// did not run meanwhile (stopped, perhaps with its client, or starved),
// that is not the sender's silence.
void look_at_silent(service &s)
{
	forget_exited(s.waiting);
	forget_exited(s.ignored);
	const activity a = activity_of(s.now.from);
	if (a == activity::gone) {
		serve_next(s);
		return;
	}
	s.now.looked_ns = monotonic_ns();
	s.now.silent_ns += counted(s, a, silence_check_ns);
	if (s.now.silent_ns >= silence_limit_ns) {
		ignore_served(s);
		serve_next(s);
	}
}

// Whoever sent the bit whose acknowledgement was delayed may have exited
// since, and its process ID gone to a process that never sent: that one is
// not taken for a newcomer.
void take_due(service &s)
{
	if (s.now.from.pid == 0)
		return;
	if (s.now.owed_until_ns == 0)
		look_at_silent(s);
	else if (!delay(s) && acknowledge_served(s) != ack::sent)
		serve_next(s);
}

// Until the count of messages asked for, if any, has been shown.
void serve(service &s)
{
	while (!has_shown_enough(s.out)) {
		siginfo_t info{};
		const long long due = next_due(s);
		if (next_signal(s.in, info, due) == 0)
			take_due(s);
		else
			take_bit(s, info);
	}
}

} // namespace

int main(int argc, char **argv)
{
	const std::optional<options> wanted = read_options(argc, argv);
	if (!wanted) {
		show_usage();
		return 2;
	}
	reserve_standard_descriptors();
	service s;
	s.out = open_output(*wanted);
	s.in = open_intake();
	s.self = getpid();
	// The one allocation: a frame as long as the longest message.
	std::vector<char> text(longest_message());
	s.text = text;
	show_own_pid();
	serve(s);
	return 0;
}
