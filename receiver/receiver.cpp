// receiver: prints the messages that clients send it, one signal per bit.
//
// Prints its process ID on the first line, then, for every complete frame,
// the message (with the newline the client adds) in one write.  SIGINT or
// SIGTERM ends it with exit status 0.
//
// It serves its senders in turn (line.hpp decides whom, and what becomes
// of each); this file is the loop that waits for the next signal or
// deadline, reads the clock once, and carries out what the line answers
// with pidfds, /proc and output.  docs/receiver.md tells every rule.

#include "ack_taker.hpp"
#include "catching.hpp"
#include "frame.hpp"
#include "intake.hpp"
#include "line.hpp"
#include "options.hpp"
#include "output.hpp"
#include "pidfds.hpp"
#include "senders.hpp"
#include "silence.hpp"

#include "clock.hpp"
#include "protocol.hpp"

#include <array>
#include <unistd.h>
#include <variant>

namespace {

struct service {
	intake in;
	line queue;
	pidfds known; // one for every sender the line knows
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

void carry_out(service &s, const actions &todo, long long now);

void tell(service &s, const event &e, long long now)
{
	carry_out(s, take(s.queue, e, now), now);
}

// Gives back what senders that have exited hold.
void forget_exited(service &s, long long now)
{
	std::array<pid_t, roster_capacity> exited{};
	const std::size_t count = exited_senders(s.known, exited);
	for (std::size_t i = 0; i < count; i++) {
		event e;
		e.what = event::kind::exited;
		e.pid = exited[i];
		tell(s, e, now);
	}
}

// A process that could not be waiting for an acknowledgement never sent
// its bit as a sender does: its process ID was handed on, or it signalled
// us as one signals a daemon (kill -USR1).  An acknowledgement would only
// end it, or be lost on it.  Where /proc cannot tell, it is served.  Asked
// once, before its first acknowledgement, when its turn comes: asked on
// arrival, a crowd's newcomers would keep the receiver reading /proc while
// their signals pile up and merge.
bool is_stray(sender &who)
{
	if (who.checked)
		return false;
	who.checked = true;
	return could_take_ack(who) == could_take::no;
}

failure failure_of(ack a)
{
	return a == ack::not_permitted ? failure::not_permitted : failure::gone;
}

// Out of room or out of file descriptors, the senders that have exited are
// forgotten first; a newcomer still without either gets no acknowledgement,
// and its client gives up.
void admit(service &s, pid_t pid, bool one, long long now)
{
	if (!has_room_for_newcomer(s.queue))
		forget_exited(s, now);
	if (!has_room_for_newcomer(s.queue))
		return;
	if (!add_sender(s.known, pid)) {
		forget_exited(s, now);
		if (!add_sender(s.known, pid))
			return;
	}
	event e;
	e.what = event::kind::newcomer;
	e.pid = pid;
	e.one = one;
	tell(s, e, now);
}

void acknowledge_sender(service &s, pid_t pid, long long now)
{
	sender *who = find_sender(s.known, pid);
	event e;
	e.what = event::kind::unacknowledged;
	e.pid = pid;
	if (who != nullptr && is_stray(*who)) {
		e.why = failure::stray;
	} else {
		const ack a = who != nullptr ? acknowledge(*who) : ack::gone;
		if (a == ack::sent)
			return;
		e.why = failure_of(a);
	}
	tell(s, e, now);
}

void show(service &s, pid_t pid)
{
	const std::span<const char> text = text_of(s.queue, pid);
	const sender *who = find_sender(s.known, pid);
	event e;
	e.what = event::kind::shown;
	e.pid = pid;
	e.written = who != nullptr && show_message(text.data(), text.size(), pid, who->pidfd, s.out);
	// A write can block for as long as its reader pleases: what comes
	// after it is an event of its own.
	tell(s, e, monotonic_ns());
}

// /proc is read only where what it tells can count.
void look(service &s, pid_t pid, long long now)
{
	forget_exited(s, now);
	const sender *who = find_sender(s.known, pid);
	if (who == nullptr)
		return;
	event e;
	e.what = event::kind::looked;
	e.pid = pid;
	e.found = silence_counts(others_wait(s.queue)) ? activity_of(*who) : activity_from_pidfd(*who);
	tell(s, e, now);
}

void drop(pid_t pid, reason why)
{
	if (why == reason::too_long)
		say_too_long(pid, longest_message());
	else if (why == reason::not_permitted)
		say_not_permitted(pid);
}

void carry_out(service &s, const actions &todo, long long now)
{
	for (std::size_t i = 0; i < todo.count; i++) {
		const action &a = todo.list[i];
		switch (a.what) {
		case action::kind::acknowledge:
			acknowledge_sender(s, a.pid, now);
			break;
		case action::kind::show:
			show(s, a.pid);
			break;
		case action::kind::look:
			look(s, a.pid, now);
			break;
		case action::kind::drop:
			drop(a.pid, a.why);
			break;
		case action::kind::forget:
			close_sender(s.known, a.pid);
			break;
		case action::kind::admit:
			admit(s, a.pid, a.one, now);
			break;
		}
	}
}

void receive_bit(service &s, const siginfo_t &info, long long now)
{
	event e;
	e.what = event::kind::bit;
	e.pid = info.si_pid;
	e.one = info.si_signo == protocol::one_signal;
	if (must_know_exited(s.queue, e.pid, e.one)) {
		const sender *who = find_sender(s.known, e.pid);
		e.exited = who == nullptr || has_exited(*who);
	}
	tell(s, e, now);
}

// Until the count of messages asked for, if any, has been shown.
void serve(service &s)
{
	while (!has_shown_enough(s.out)) {
		siginfo_t info{};
		const int signo = next_signal(s.in, info, next_deadline(s.queue));
		const long long now = monotonic_ns();
		if (signo == 0)
			tell(s, event{}, now);
		else if (from_real_sender(s, info))
			receive_bit(s, info, now);
		keep_catching(s.in, wants_catcher(s.queue.arrivals.burst_ns, !s.queue.rotation.empty(), now));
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
	if (std::holds_alternative<version_wanted>(asked))
		return show_version() ? 0 : 1;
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
	s.queue.longest = longest_message();
	s.known.numbered_as_own = proc_numbers_as_own();
	show_own_pid();
	serve(s);
	close_intake(s.in);
	return 0;
}
