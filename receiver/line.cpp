#include "line.hpp"

#include "protocol.hpp"

#include <algorithm>
#include <cassert>

namespace {

// A turn lasts this many bytes while others wait.  A short message (a
// status line, a name) ends in its first turn, and so is shown as soon as
// it would be with the line to itself; a long one is cut into turns of a
// few milliseconds.  Switching costs nothing a sender would notice: every
// byte is an acknowledgement and a wake-up anyway.  A sender waiting its
// turn goes unacknowledged for a turn of every other sender in the line,
// which must stay far below its patience even at a slow millisecond a byte.
constexpr std::size_t quantum_bytes = 64;
constexpr long long slow_byte_ns = 1'000'000;
static_assert(static_cast<long long>(line_capacity * quantum_bytes) * slow_byte_ns <
		      protocol::ack_patience_ns,
	      "a sender must never run out of patience waiting its turn");

void add(actions &a, action::kind what, pid_t pid)
{
	assert(a.count < a.list.size());
	a.list[a.count++] = action{what, pid, false, reason::silent};
}

bool serves(const line &l, pid_t pid)
{
	return !l.rotation.empty() && l.rotation.front().pid == pid;
}

std::vector<member>::const_iterator member_of(const line &l, pid_t pid)
{
	return std::find_if(l.rotation.begin(), l.rotation.end(),
			    [pid](const member &m) { return m.pid == pid; });
}

// The one served is acknowledged, or its acknowledgement held while
// newcomers arrive.
void acknowledge_served(line &l, actions &a, long long now)
{
	l.held_end_ns = spend_hold(l.arrivals, now);
	if (l.held_end_ns != 0)
		return;
	restart_silence(l.silent, now);
	add(a, action::kind::acknowledge, l.rotation.front().pid);
}

// The first in the rotation begins its turn.
void begin_turn(line &l, actions &a, long long now)
{
	l.held_end_ns = 0;
	if (l.rotation.empty())
		return;
	l.rotation.front().turn_bytes = 0;
	acknowledge_served(l, a, now);
}

// The one served leaves the line, and its frame's buffer with it.
void serve_next(line &l, actions &a, long long now)
{
	l.rotation.erase(l.rotation.begin());
	begin_turn(l, a, now);
}

// Its last bit is taken and its acknowledgement waits until its next turn.
void end_turn(line &l, actions &a, long long now)
{
	std::rotate(l.rotation.begin(), l.rotation.begin() + 1, l.rotation.end());
	begin_turn(l, a, now);
}

void forget_served(line &l, actions &a, long long now)
{
	add(a, action::kind::forget, l.rotation.front().pid);
	serve_next(l, a, now);
}

void drop_served(line &l, actions &a, reason why, long long now)
{
	const pid_t pid = l.rotation.front().pid;
	add(a, action::kind::drop, pid);
	a.list[a.count - 1].why = why;
	if (!append(l.ignored, pid))
		add(a, action::kind::forget, pid); // not while has_room_for_newcomer holds
	serve_next(l, a, now);
}

void forget_sender(line &l, actions &a, pid_t pid, long long now)
{
	if (serves(l, pid)) {
		forget_served(l, a, now);
		return;
	}
	add(a, action::kind::forget, pid);
	if (!remove_pid(l.ignored, pid))
		l.rotation.erase(member_of(l, pid));
}

// A bit under the process ID of a sender that has exited: the ID has been
// handed on, and the bit is the first of whoever has it now.
void hand_on(line &l, actions &a, pid_t pid, bool one, long long now)
{
	forget_sender(l, a, pid, now);
	add(a, action::kind::admit, pid);
	a.list[a.count - 1].one = one;
}

bool ends_turn(const line &l, const member &m)
{
	return m.turn_bytes >= quantum_bytes && l.rotation.size() > 1;
}

// The last acknowledgement of a frame goes out only once the message has
// been written, so a client that succeeded has had its message shown.
void continue_frame(line &l, actions &a, const event &e, long long now)
{
	member &m = l.rotation.front();
	switch (add_bit(m.f, l.longest, e.one)) {
	case step::ended:
		if (e.exited)
			hand_on(l, a, e.pid, e.one, now);
		else
			add(a, action::kind::show, e.pid);
		return;
	case step::too_long:
		drop_served(l, a, reason::too_long, now);
		return;
	case step::more:
		break;
	}
	if (m.f.bits == 0)
		m.turn_bytes++;
	if (m.f.bits == 0 && ends_turn(l, m)) {
		if (e.exited)
			hand_on(l, a, e.pid, e.one, now);
		else
			end_turn(l, a, now);
		return;
	}
	acknowledge_served(l, a, now);
	if (l.held_end_ns == 0)
		l.taken = taken_bit{e.pid, e.one};
}

void take_bit(line &l, actions &a, const event &e, long long now)
{
	if (serves(l, e.pid)) {
		// Held, it had nothing to send: if it has exited, the bit is
		// the first of whoever has its ID now.
		if (l.held_end_ns != 0 && e.exited)
			hand_on(l, a, e.pid, e.one, now);
		else
			continue_frame(l, a, e, now);
	} else if (!knows(l, e.pid)) {
		add(a, action::kind::admit, e.pid);
		a.list[a.count - 1].one = e.one;
	} else if (e.exited) {
		hand_on(l, a, e.pid, e.one, now);
	}
	// Otherwise a sender waiting its turn, or ignored: nothing it sends
	// counts.
}

void take_newcomer(line &l, actions &a, const event &e, long long now)
{
	if (!has_room_for_newcomer(l)) {
		add(a, action::kind::forget, e.pid); // its client gets no acknowledgement and gives up
		return;
	}
	const bool waits = !l.rotation.empty();
	note_newcomer(l.arrivals, now, waits);
	member m;
	m.pid = e.pid;
	add_bit(m.f, l.longest, e.one);
	l.rotation.push_back(std::move(m));
	if (!waits)
		begin_turn(l, a, now);
}

// Whoever sent the bit whose acknowledgement was held may have exited
// since, and its process ID gone to a process that never sent: that one is
// not taken for a newcomer, and the failed acknowledgement drops it.
void meet_deadline(line &l, actions &a, long long now)
{
	if (l.rotation.empty())
		return;
	if (l.held_end_ns != 0) {
		if (now >= l.held_end_ns)
			acknowledge_served(l, a, now);
	} else if (now >= next_look(l.silent)) {
		add(a, action::kind::look, l.rotation.front().pid);
	}
}

void take_look(line &l, actions &a, const event &e, long long now)
{
	if (!serves(l, e.pid) || l.held_end_ns != 0)
		return;
	if (e.found == activity::gone)
		forget_served(l, a, now);
	else if (count_look(l.silent, e.found, others_wait(l), now))
		drop_served(l, a, reason::silent, now);
}

// The sender is gone, of another user, or a stray.
void take_failure(line &l, actions &a, const event &e, const taken_bit &taken, long long now)
{
	if (!serves(l, e.pid))
		return;
	if (e.why == failure::not_permitted) {
		drop_served(l, a, reason::not_permitted, now);
		return;
	}
	forget_served(l, a, now);
	if (e.why == failure::stray)
		return; // its next signal is a newcomer's again, and asked about again
	if (taken.pid == e.pid) {
		add(a, action::kind::admit, e.pid);
		a.list[a.count - 1].one = taken.one;
	}
}

void take_shown(line &l, actions &a, const event &e, long long now)
{
	if (!serves(l, e.pid))
		return;
	if (e.written)
		add(a, action::kind::acknowledge, e.pid);
	forget_served(l, a, now);
}

} // namespace

actions take(line &l, const event &e, long long now_ns)
{
	actions a;
	const taken_bit taken = l.taken;
	l.taken = taken_bit{};
	switch (e.what) {
	case event::kind::bit:
		take_bit(l, a, e, now_ns);
		break;
	case event::kind::newcomer:
		take_newcomer(l, a, e, now_ns);
		break;
	case event::kind::deadline:
		meet_deadline(l, a, now_ns);
		break;
	case event::kind::looked:
		take_look(l, a, e, now_ns);
		break;
	case event::kind::exited:
		if (knows(l, e.pid))
			forget_sender(l, a, e.pid, now_ns);
		break;
	case event::kind::unacknowledged:
		take_failure(l, a, e, taken, now_ns);
		break;
	case event::kind::shown:
		take_shown(l, a, e, now_ns);
		break;
	}
	return a;
}

bool knows(const line &l, pid_t pid)
{
	return member_of(l, pid) != l.rotation.end() || lists(l.ignored, pid);
}

bool must_know_exited(const line &l, pid_t pid, bool one)
{
	if (!serves(l, pid))
		return knows(l, pid);
	const member &m = l.rotation.front();
	if (l.held_end_ns != 0 || ends_frame(m.f, one))
		return true;
	return m.f.bits == protocol::bits_per_byte - 1 && m.turn_bytes + 1 >= quantum_bytes &&
	       l.rotation.size() > 1;
}

bool has_room_for_newcomer(const line &l)
{
	const bool serving = !l.rotation.empty();
	return has_room(l.rotation.size() - (serving ? 1 : 0), l.ignored.count, serving);
}

bool others_wait(const line &l)
{
	return l.rotation.size() > 1;
}

long long next_deadline(const line &l)
{
	if (l.rotation.empty())
		return 0;
	if (l.held_end_ns != 0)
		return l.held_end_ns;
	return next_look(l.silent);
}

std::span<const char> text_of(const line &l, pid_t pid)
{
	if (!serves(l, pid))
		return {};
	return l.rotation.front().f.text;
}
