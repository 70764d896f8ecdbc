// receiver: prints the messages that clients send it, one signal per bit.
//
// Prints its process ID on the first line, then, for every complete frame,
// the message (with the newline the client adds) in one write.  SIGINT or
// SIGTERM ends it with exit status 0.
//
// It serves one sender at a time, and the others wait in line; this file
// is the loop that reads the clock once per event and carries out what the
// parts decide: the hold (hold.hpp), the count of silence (silence.hpp),
// the room in the roster (roster.hpp) and polling (polling.hpp).
// docs/receiver.md tells the order of service and every rule.

#include "ack_taker.hpp"
#include "frame.hpp"
#include "hold.hpp"
#include "intake.hpp"
#include "options.hpp"
#include "output.hpp"
#include "roster.hpp"
#include "senders.hpp"
#include "silence.hpp"

#include "clock.hpp"
#include "protocol.hpp"

#include <cstdio>
#include <optional>
#include <span>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

// The sender served and how far it has come.  Reset by assignment when the
// next is served.
struct transfer {
	sender from;
	frame f;
	silence silent;
	long long hold_end_ns = 0; // its acknowledgement is held until then; 0: not held
};

struct service {
	intake in;
	std::span<char> text; // the frame's text, as long as the longest message
	transfer served;
	hold arrivals; // what newcomers buy the sender served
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

bool has_room_for_newcomer(const service &s)
{
	return has_room(s.waiting.count, s.ignored.count, s.served.from.pid != 0);
}

void ignore_served(service &s)
{
	if (!append(s.ignored, waiter{s.served.from, false}))
		close_sender(s.served.from); // not while has_room_for_newcomer holds
	s.served.from = sender{};
}

// After an acknowledgement failed: the sender is gone, or of another user.
void drop_unreachable(service &s, ack a)
{
	if (a == ack::not_permitted) {
		say_not_permitted(s.served.from.pid);
		ignore_served(s);
	}
	close_sender(s.served.from);
}

// True if the acknowledgement of the bit just received is held.
bool hold_ack(service &s, long long now)
{
	s.served.hold_end_ns = spend_hold(s.arrivals, now);
	return s.served.hold_end_ns != 0;
}

// On failure, drops the sender.
ack acknowledge_served(service &s, long long now)
{
	restart_silence(s.served.silent, now);
	const ack a = acknowledge(s.served.from);
	if (a != ack::sent)
		drop_unreachable(s, a);
	return a;
}

// A process that could not be waiting for an acknowledgement never sent
// its bit as a sender does: its process ID was handed on, or it signalled
// us as one signals a daemon (kill -USR1).  An acknowledgement would only
// end it, or be lost on it.  Where /proc cannot tell, it is served.
bool is_stray(const sender &who)
{
	return could_take_ack(who) == could_take::no;
}

// Takes over the waiting sender, adds its bit and acknowledges it; false if
// it cannot be acknowledged.  A stray is forgotten: it cannot be in the
// middle of a message, so its next bit, if any, is a newcomer's again, and
// it holds no room until it exits, which a daemon may never do.
bool begin_service(service &s, const waiter &w, long long now)
{
	s.served = transfer{w.who, frame{}, silence{}, 0};
	if (is_stray(s.served.from)) {
		close_sender(s.served.from);
		return false;
	}
	add_bit(s.served.f, s.text, w.one);
	return hold_ack(s, now) || acknowledge_served(s, now) == ack::sent;
}

void serve_next(service &s, long long now)
{
	close_sender(s.served.from);
	s.served = transfer{};
	while (s.waiting.count > 0) {
		waiter w = remove_first(s.waiting);
		if (has_exited(w.who))
			close_sender(w.who);
		else if (begin_service(s, w, now))
			return;
	}
}

// Gives back what senders that have exited hold.  Out of file descriptors
// or out of room, newcomers get no acknowledgement until then.
void make_room(service &s, long long now)
{
	forget_exited(s.waiting);
	forget_exited(s.ignored);
	if (s.served.from.pid != 0 && has_exited(s.served.from))
		serve_next(s, now);
}

bool find_room(service &s, long long now)
{
	if (!has_room_for_newcomer(s))
		make_room(s, now);
	return has_room_for_newcomer(s);
}

// True if a sender with this process ID waits or is ignored; an entry whose
// process has exited is forgotten first.
bool is_tracked(service &s, pid_t pid)
{
	forget_if_exited(s.ignored, pid);
	if (lists(s.ignored, pid))
		return true;
	forget_if_exited(s.waiting, pid);
	return lists(s.waiting, pid);
}

void admit_newcomer(service &s, pid_t pid, bool one, long long now)
{
	if (is_tracked(s, pid) || !find_room(s, now))
		return; // its client gets no acknowledgement and gives up
	waiter w{sender{}, one};
	if (!open_sender(w.who, pid)) {
		make_room(s, now);
		if (!open_sender(w.who, pid))
			return; // its client gets no acknowledgement and gives up
	}
	const bool waits = s.served.from.pid != 0;
	note_newcomer(s.arrivals, now, waits);
	if (!waits) {
		if (!begin_service(s, w, now))
			serve_next(s, now);
		return;
	}
	append(s.waiting, w);
}

// The last acknowledgement of a frame goes out only once the message has
// been written, so a client that succeeded has had its message shown.  A
// sender that has exited may have handed its process ID on before that was
// noticed: then the bit that came with that ID is the first of whoever has
// it now, a newcomer, and the frame is not shown.
void continue_frame(service &s, bool one, long long now)
{
	const pid_t pid = s.served.from.pid;
	bool handed_on = false;
	switch (add_bit(s.served.f, s.text, one)) {
	case step::more: {
		if (hold_ack(s, now))
			return;
		const ack a = acknowledge_served(s, now);
		if (a == ack::sent)
			return;
		handed_on = a == ack::gone;
		break;
	}
	case step::ended:
		handed_on = has_exited(s.served.from);
		if (!handed_on &&
		    show_message(s.text.data(), s.served.f.length, pid, s.served.from.pidfd, s.out))
			acknowledge(s.served.from);
		// A write can block for as long as its reader pleases: what comes
		// after it is an event of its own.
		now = monotonic_ns();
		break;
	case step::too_long:
		say_too_long(pid, s.text.size());
		ignore_served(s);
		break;
	}
	serve_next(s, now);
	if (handed_on)
		admit_newcomer(s, pid, one, now);
}

void receive_bit(service &s, const siginfo_t &info, long long now)
{
	if (!from_real_sender(s, info))
		return;
	const bool one = info.si_signo == protocol::one_signal;
	if (info.si_pid != s.served.from.pid) {
		admit_newcomer(s, info.si_pid, one, now);
	} else if (s.served.hold_end_ns != 0 && has_exited(s.served.from)) {
		// Held, it had nothing to send: the bit is the first of whoever has
		// its ID now.
		serve_next(s, now);
		admit_newcomer(s, info.si_pid, one, now);
	} else {
		continue_frame(s, one, now);
	}
}

// When the receiver must act without a signal: when a held acknowledgement
// goes out, or when a silent sender is next looked at; 0 if nobody is
// served.
long long next_deadline(const service &s)
{
	if (s.served.from.pid == 0)
		return 0;
	if (s.served.hold_end_ns != 0)
		return s.served.hold_end_ns;
	return next_look(s.served.silent);
}

// A look at the sender served while it owes a bit.  /proc is read only
// where what it tells can count.
void look_at_silent(service &s, long long now)
{
	forget_exited(s.waiting);
	forget_exited(s.ignored);
	const bool others_wait = s.waiting.count > 0;
	const activity a =
		silence_counts(others_wait) ? activity_of(s.served.from) : activity_from_pidfd(s.served.from);
	if (a == activity::gone) {
		serve_next(s, now);
		return;
	}
	if (count_look(s.served.silent, a, others_wait, now)) {
		ignore_served(s);
		serve_next(s, now);
	}
}

// Whoever sent the bit whose acknowledgement was held may have exited
// since, and its process ID gone to a process that never sent: that one is
// not taken for a newcomer.
void meet_deadline(service &s, long long now)
{
	if (s.served.from.pid == 0)
		return;
	if (s.served.hold_end_ns == 0)
		look_at_silent(s, now);
	else if (!hold_ack(s, now) && acknowledge_served(s, now) != ack::sent)
		serve_next(s, now);
}

// Until the count of messages asked for, if any, has been shown.
void serve(service &s)
{
	while (!has_shown_enough(s.out)) {
		siginfo_t info{};
		const int signo = next_signal(s.in, info, next_deadline(s), s.served.hold_end_ns);
		const long long now = monotonic_ns();
		if (signo == 0)
			meet_deadline(s, now);
		else
			receive_bit(s, info, now);
	}
}

} // namespace

int main(int argc, char **argv)
{
	const command_line asked = read_command_line(argc, argv);
	if (const refusal *r = std::get_if<refusal>(&asked)) {
		show_refusal(*r);
		return 2;
	}
	const options *wanted = std::get_if<options>(&asked);
	if (wanted == nullptr) {
		show_help();
		return 0;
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
