// receiver: prints the messages that clients send it, one signal per bit.
//
// Prints its process ID on the first line, then, for every complete frame,
// the message (with the newline the client adds) in one write.  SIGINT or
// SIGTERM ends it with exit status 0.
//
// Order of service.  Two standard signals of one kind pending at once merge
// into one, so the receiver keeps only one transfer in flight: it serves one
// sender at a time and acknowledges no one else.  A signal from anyone else
// is that sender's first bit: it is held, with a pidfd, in arrival order and
// not acknowledged, and since a client sends nothing more until it is
// acknowledged, a waiting client cannot collide again.  When the frame
// served ends, or its sender exits, falls silent or cannot be acknowledged,
// the first waiting sender still alive is served: its held bit is added and
// acknowledged.  While newcomers keep arriving, the sender served waits for
// its next acknowledgement, so that it has nothing pending for their first
// signals to merge with.  A sender served that stays silent while alive has
// lost a bit in a merge and can never finish; its frame is dropped, never
// guessed at, and it is ignored until it exits.

#include "frame.hpp"
#include "intake.hpp"
#include "output.hpp"
#include "senders.hpp"

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

// A client sleeps 50 us before a byte and answers an acknowledgement at
// once, so a healthy one is never silent for long even on a loaded machine.
// A stalled one holds up everyone waiting, whose clients give up after 5 s
// of their own: 100 ms lets a dozen or so stall in a burst before the line
// behind them runs out of patience.
constexpr long long silence_limit_ns = 100'000'000;

// Clients started by a loop arrive a fraction of a millisecond apart.  While
// they do, the sender served is left waiting for its acknowledgement, so that
// it sends nothing a newcomer's first signal could merge with; it goes on
// once no newcomer has come for this long: twice the 5 ms between clients
// started with a pause, since a start is often late on a busy machine.  Only
// a newcomer that joins the line, which holds 64, extends it, so a steady
// stream of clients costs each message up to this much, and never stops the
// line for good.
constexpr long long arrivals_quiet_ns = 10'000'000;

struct service {
	intake in;
	sender served;
	frame f;
	long long acked_ns = 0;       // when the sender served was last acknowledged
	long long quiet_until_ns = 0; // hold acknowledgements until then
	bool owed = false;            // an acknowledgement held back
	roster waiting;
	roster ignored; // dropped senders, until they exit
	pid_t self = 0;
};

// Anything else cannot be told apart from a stranger, or cannot be
// acknowledged without signalling someone who did not send: a sender
// outside our PID namespace reads as 0, and 0 would be our process group.
bool from_real_sender(const service &s, const siginfo_t &info)
{
	return (info.si_code == SI_USER || info.si_code == SI_QUEUE) && info.si_pid > 0 &&
	       info.si_pid != s.self;
}

void ignore_served(service &s)
{
	if (!append(s.ignored, held{s.served, false})) {
		forget_first(s.ignored);
		append(s.ignored, held{s.served, false});
	}
	s.served = sender{};
}

// After an acknowledgement failed: the sender is gone, or of another user.
void drop_unreachable(service &s, ack a)
{
	if (a == ack::refused) {
		say_not_permitted(s.served.pid);
		ignore_served(s);
	}
	close_sender(s.served);
}

// Acknowledges the sender served, unless newcomers are arriving; false if
// it cannot be acknowledged.
bool answer(service &s)
{
	s.owed = s.quiet_until_ns != 0 && monotonic_ns() < s.quiet_until_ns;
	if (s.owed)
		return true;
	s.quiet_until_ns = 0;
	s.acked_ns = monotonic_ns();
	const ack a = acknowledge(s.served);
	if (a != ack::sent)
		drop_unreachable(s, a);
	return a == ack::sent;
}

// Takes over the held sender, adds its bit and acknowledges it; false if
// it cannot be acknowledged.
bool begin_service(service &s, const held &h)
{
	s.served = h.who;
	clear(s.f);
	add_bit(s.f, h.one);
	return answer(s);
}

void serve_next(service &s)
{
	close_sender(s.served);
	s.owed = false;
	while (s.waiting.count > 0) {
		held h = take_first(s.waiting);
		if (has_exited(h.who))
			close_sender(h.who);
		else if (begin_service(s, h))
			return;
	}
	stop_ticking(s.in);
}

// The last acknowledgement of a frame goes out only once the message has
// been written, so a client that succeeded has had its message shown.  A
// sender that has exited may have handed its process ID on before the tick
// noticed, and the last bits to whoever sends with it now: such a frame is
// not shown.
void continue_frame(service &s, bool one)
{
	const step st = add_bit(s.f, one);
	if (st == step::more) {
		if (answer(s))
			return;
	} else if (st == step::ended) {
		if (!has_exited(s.served) && show_message(s.f.text, s.f.length, s.served.pid))
			acknowledge(s.served);
	} else {
		say_too_long(s.served.pid, s.f.capacity);
		ignore_served(s);
	}
	serve_next(s);
}

// Out of file descriptors: gives back those of senders that have exited,
// whether the tick has noticed yet or not, and the oldest one ignored.
void make_room(service &s)
{
	forget_exited(s.waiting);
	forget_exited(s.ignored);
	if (s.ignored.count > 0)
		forget_first(s.ignored);
	if (s.served.pid != 0 && has_exited(s.served))
		serve_next(s);
}

void take_newcomer(service &s, pid_t pid, bool one)
{
	if (lists(s.ignored, pid) || lists(s.waiting, pid))
		return;
	held h{sender{}, one};
	if (!open_sender(h.who, pid)) {
		make_room(s);
		if (!open_sender(h.who, pid))
			return; // its client gets no acknowledgement and gives up
	}
	if (s.served.pid == 0) {
		start_ticking(s.in);
		if (!begin_service(s, h))
			serve_next(s);
	} else if (append(s.waiting, h)) {
		s.quiet_until_ns = monotonic_ns() + arrivals_quiet_ns;
	} else {
		close_sender(h.who); // the line is full: its client gives up
	}
}

void take_bit(service &s, const siginfo_t &info)
{
	if (!from_real_sender(s, info))
		return;
	const bool one = info.si_signo == SIGUSR1;
	if (info.si_pid == s.served.pid)
		continue_frame(s, one);
	else
		take_newcomer(s, info.si_pid, one);
}

void take_tick(service &s)
{
	forget_exited(s.waiting);
	forget_exited(s.ignored);
	if (s.served.pid == 0) {
		stop_ticking(s.in);
		return;
	}
	if (has_exited(s.served)) {
		serve_next(s);
	} else if (!s.owed && monotonic_ns() - s.acked_ns >= silence_limit_ns) {
		ignore_served(s);
		serve_next(s);
	}
}

void pay_owed(service &s)
{
	if (!answer(s))
		serve_next(s);
}

} // namespace

int main(int argc, char **)
{
	if (argc != 1) {
		std::fputs("usage: receiver\n", stderr);
		return 2;
	}
	hold_standard_descriptors();
	service s;
	s.in = open_intake();
	s.self = getpid();
	// The one allocation: a frame as long as the longest message.
	std::vector<char> text(longest_message());
	s.f.text = text.data();
	s.f.capacity = text.size();
	show_own_pid();

	for (;;) {
		siginfo_t info{};
		const int signo = next_signal(s.in, info, s.owed ? s.quiet_until_ns : 0);
		if (signo == 0)
			pay_owed(s);
		else if (signo == SIGALRM)
			take_tick(s);
		else
			take_bit(s, info);
	}
}
