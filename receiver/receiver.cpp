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
// its next acknowledgement (half a second at most in all), so that it has
// nothing pending for their first signals to merge with.  A sender served that stays silent while alive has
// lost a bit in a merge and can never finish; its frame is dropped, never
// guessed at, and it is ignored until it exits.

#include "frame.hpp"
#include "intake.hpp"
#include "options.hpp"
#include "output.hpp"
#include "senders.hpp"

#include <algorithm>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// A client sleeps 50 us before a byte and answers an acknowledgement at
// once, so a healthy one is never silent for long even on a loaded machine.
// A stalled one holds up everyone waiting, whose clients give up after 5 s
// of their own: 100 ms lets a dozen or so stall in a burst before the line
// behind them runs out of patience.
constexpr long long silence_limit_ns = 100'000'000;
// The tick comes every 10 ms while someone is served, so a longer gap
// between two ticks is time the receiver did not run (stopped, perhaps with
// its client, or starved): that is not the sender's silence.
constexpr long long most_between_ticks_ns = 30'000'000;

// Clients started by a loop arrive a fraction of a millisecond apart.  While
// they do, the sender served is left waiting for its acknowledgement, so that
// it sends nothing a newcomer's first signal could merge with; it goes on
// once no newcomer has come for this long: twice the 5 ms between clients
// started with a pause, since a start is often late on a busy machine.
constexpr long long arrivals_quiet_ns = 10'000'000;
// But one sender is held for this long at most in all, so that a stream of
// newcomers cannot stall it: long enough for a line of 64 clients started
// 5 ms apart to form, a tenth of a client's patience.
constexpr long long hold_budget_ns = 500'000'000;

// Clients that wait their turn.
constexpr std::size_t line_capacity = 64;

struct service {
	intake in;
	sender served;
	frame f;
	long long acked_ns = 0;       // when the sender served was last acknowledged
	long long quiet_until_ns = 0; // newcomers are arriving until then
	long long hold_cap_ns = 0;    // the sender served is held until then at most
	long long owed_until_ns = 0;  // an acknowledgement held back until then; 0: none
	long long ticked_ns = 0;      // the last tick; 0: none since the ticking began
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
	const std::size_t tracked = s.waiting.count + s.ignored.count + (s.served.pid != 0 ? 1 : 0);
	return tracked < roster_capacity && s.waiting.count < line_capacity;
}

void ignore_served(service &s)
{
	if (!append(s.ignored, held{s.served, false}))
		close_sender(s.served); // not while has_room holds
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

// Until when to hold the sender served: while newcomers arrive, within its
// budget; 0 if not at all.
long long hold_until(service &s, long long now)
{
	if (s.quiet_until_ns <= now)
		return 0;
	if (s.hold_cap_ns == 0)
		s.hold_cap_ns = now + hold_budget_ns;
	const long long until = std::min(s.quiet_until_ns, s.hold_cap_ns);
	return until > now ? until : 0;
}

// Acknowledges the sender served, unless newcomers are arriving (that
// counts as sent); on failure, drops it.
ack answer(service &s)
{
	const long long now = monotonic_ns();
	s.owed_until_ns = hold_until(s, now);
	if (s.owed_until_ns != 0)
		return ack::sent;
	s.acked_ns = now;
	const ack a = acknowledge(s.served);
	if (a != ack::sent)
		drop_unreachable(s, a);
	return a;
}

// Takes over the held sender, adds its bit and acknowledges it; false if
// it cannot be acknowledged.
bool begin_service(service &s, const held &h)
{
	s.served = h.who;
	s.hold_cap_ns = 0;
	clear(s.f);
	add_bit(s.f, h.one);
	return answer(s) == ack::sent;
}

void serve_next(service &s)
{
	close_sender(s.served);
	s.owed_until_ns = 0;
	while (s.waiting.count > 0) {
		held h = take_first(s.waiting);
		if (has_exited(h.who))
			close_sender(h.who);
		else if (begin_service(s, h))
			return;
	}
	stop_ticking(s.in);
}

// Gives back what senders that have exited hold, whether the tick has
// noticed yet or not: the tick runs only while someone is served, so an
// idle receiver may still list them all.  Out of file descriptors or out of
// room, newcomers get no acknowledgement until then.
void make_room(service &s)
{
	forget_exited(s.waiting);
	forget_exited(s.ignored);
	if (s.served.pid != 0 && has_exited(s.served))
		serve_next(s);
}

bool find_room(service &s)
{
	if (!has_room(s))
		make_room(s);
	return has_room(s);
}

void take_newcomer(service &s, pid_t pid, bool one)
{
	if (lists(s.ignored, pid) || lists(s.waiting, pid) || !find_room(s))
		return; // its client gets no acknowledgement and gives up
	held h{sender{}, one};
	if (!open_sender(h.who, pid)) {
		make_room(s);
		if (!open_sender(h.who, pid))
			return; // its client gets no acknowledgement and gives up
	}
	if (s.served.pid == 0) {
		start_ticking(s.in);
		s.ticked_ns = 0;
		if (!begin_service(s, h))
			serve_next(s);
	} else {
		append(s.waiting, h);
		s.quiet_until_ns = monotonic_ns() + arrivals_quiet_ns;
	}
}

// The last acknowledgement of a frame goes out only once the message has
// been written, so a client that succeeded has had its message shown.  A
// sender that has exited may have handed its process ID on before the tick
// noticed: then the bit that came with that ID is the first of whoever has
// it now, a newcomer, and the frame is not shown.
void continue_frame(service &s, bool one)
{
	const pid_t pid = s.served.pid;
	bool handed_on = false;
	switch (add_bit(s.f, one)) {
	case step::more: {
		const ack a = answer(s);
		if (a == ack::sent)
			return;
		handed_on = a == ack::gone;
		break;
	}
	case step::ended:
		handed_on = has_exited(s.served);
		if (!handed_on && show_message(s.f.text, s.f.length, s.served.pid, s.out))
			acknowledge(s.served);
		break;
	case step::too_long:
		say_too_long(s.served.pid, s.f.capacity);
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
	const bool one = info.si_signo == SIGUSR1;
	if (info.si_pid == s.served.pid)
		continue_frame(s, one);
	else
		take_newcomer(s, info.si_pid, one);
}

// How long the sender served has been silent, leaving out time when the
// receiver itself did not run.
long long silence(service &s, long long now)
{
	if (s.ticked_ns != 0 && now - s.ticked_ns > most_between_ticks_ns)
		s.acked_ns += now - s.ticked_ns;
	s.ticked_ns = now;
	return now - s.acked_ns;
}

void take_tick(service &s)
{
	forget_exited(s.waiting);
	forget_exited(s.ignored);
	if (s.served.pid == 0) {
		stop_ticking(s.in);
		return;
	}
	const long long quiet = silence(s, monotonic_ns());
	if (has_exited(s.served)) {
		serve_next(s);
	} else if (s.owed_until_ns == 0 && quiet >= silence_limit_ns) {
		ignore_served(s);
		serve_next(s);
	}
}

// Whoever sent the bit held back may have exited since, and its process ID
// gone to a process that never sent: that one is not taken for a newcomer.
void pay_owed(service &s)
{
	if (answer(s) != ack::sent)
		serve_next(s);
}

} // namespace

int main(int argc, char **argv)
{
	const std::optional<options> wanted = read_options(argc, argv);
	if (!wanted) {
		show_usage();
		return 2;
	}
	hold_standard_descriptors();
	service s;
	s.out = open_output(*wanted);
	s.in = open_intake();
	s.self = getpid();
	// The one allocation: a frame as long as the longest message.
	std::vector<char> text(longest_message());
	s.f.text = text.data();
	s.f.capacity = text.size();
	show_own_pid();

	while (!has_shown_enough(s.out)) {
		siginfo_t info{};
		const int signo = next_signal(s.in, info, s.owed_until_ns);
		if (signo == 0)
			pay_owed(s);
		else if (signo == SIGALRM)
			take_tick(s);
		else
			take_bit(s, info);
	}
	return 0;
}
