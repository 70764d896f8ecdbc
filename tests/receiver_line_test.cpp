// The line, on a made-up clock in milliseconds and without processes:
// clients played as the real one behaves (a bit as soon as it is
// acknowledged, a pause before each byte), and scripts of events with the
// actions they must bring.

#include "line.hpp"

#include "made_up_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testing_support::at;
using testing_support::epoch_ns;
constexpr std::size_t longest = 32 * 4096;

double ms_of(long long ns)
{
	return static_cast<double>(ns - epoch_ns) / 1e6;
}

event of_kind(event::kind what, pid_t pid)
{
	event e;
	e.what = what;
	e.pid = pid;
	return e;
}

event bit(pid_t pid, bool one, bool exited = false)
{
	event e = of_kind(event::kind::bit, pid);
	e.one = one;
	e.exited = exited;
	return e;
}

event newcomer(pid_t pid, bool one)
{
	event e = of_kind(event::kind::newcomer, pid);
	e.one = one;
	return e;
}

event looked(pid_t pid, activity found)
{
	event e = of_kind(event::kind::looked, pid);
	e.found = found;
	return e;
}

event unacknowledged(pid_t pid, failure why)
{
	event e = of_kind(event::kind::unacknowledged, pid);
	e.why = why;
	return e;
}

event shown(pid_t pid, bool written)
{
	event e = of_kind(event::kind::shown, pid);
	e.written = written;
	return e;
}

std::string words_of(const action &a)
{
	const char *names[] = {"ack", "show", "look", "drop", "forget", "admit"};
	std::ostringstream out;
	out << names[static_cast<int>(a.what)] << ' ' << a.pid;
	if (a.what == action::kind::admit)
		out << (a.one ? " 1" : " 0");
	if (a.what == action::kind::drop) {
		const char *why[] = {"silent", "too_long", "not_permitted"};
		out << ' ' << why[static_cast<int>(a.why)];
	}
	return out.str();
}

std::string words_of(const actions &todo)
{
	std::string words;
	for (std::size_t i = 0; i < todo.count; i++)
		words += (i > 0 ? ", " : "") + words_of(todo.list[i]);
	return words;
}

// ---- Clients played against the line ---------------------------------

constexpr double bit_ms = 0.01;  // a client answers an acknowledgement this soon
constexpr double byte_ms = 0.05; // and pauses this long before each byte

struct client {
	double start_ms;
	std::size_t length; // of its message
};

struct player {
	pid_t pid = 0;
	std::string frame; // the message, its newline and the zero byte
	std::size_t sent = 0;
	double next_ms = 0; // when it sends its next bit; < 0: it waits for an acknowledgement
	double waited_since_ms = 0;
	double done_ms = -1;
	int turns = 0;
};

struct played {
	std::vector<std::size_t> shown; // which client's message, in the order shown
	std::vector<double> done_ms;    // -1: never done
	std::vector<int> turns;         // runs of acknowledgements it had
	std::vector<double> acks_ms;    // when each acknowledgement went out
	double longest_unacknowledged_ms = 0;
	int most_free = 0; // most clients acknowledged at once, their next bit not yet taken
};

class stage {
      public:
	explicit stage(const std::vector<client> &clients)
	{
		l.longest = longest;
		for (std::size_t i = 0; i < clients.size(); i++) {
			player p;
			p.pid = static_cast<pid_t>(1000 + i);
			// Every message of its own text, so that what is shown tells whose it is.
			for (std::size_t j = 0; j < clients[i].length; j++)
				p.frame += static_cast<char>('a' + (i + j) % 26);
			p.frame += "\n";
			p.frame.push_back('\0');
			p.next_ms = clients[i].start_ms;
			p.waited_since_ms = clients[i].start_ms;
			players.push_back(p);
		}
	}

	played play(double until_ms)
	{
		for (;;) {
			player *next = nullptr;
			for (player &p : players)
				if (p.next_ms >= 0 && p.done_ms < 0 &&
				    (next == nullptr || p.next_ms < next->next_ms))
					next = &p;
			const long long deadline = next_deadline(l);
			const double deadline_ms =
				deadline != 0 ? ms_of(deadline) : std::numeric_limits<double>::max();
			const double now =
				std::min(next != nullptr ? next->next_ms : deadline_ms, deadline_ms);
			if (now > until_ms)
				break;
			if (next != nullptr && next->next_ms <= deadline_ms)
				send(*next);
			else
				carry_out(take(l, event{}, at(now)), now);
		}
		for (const player &p : players) {
			result.done_ms.push_back(p.done_ms);
			result.turns.push_back(p.turns);
		}
		return result;
	}

      private:
	line l;
	std::vector<player> players;
	played result;
	pid_t last_acknowledged = 0;

	player &player_of(pid_t pid)
	{
		return *std::find_if(players.begin(), players.end(),
				     [pid](const player &p) { return p.pid == pid; });
	}

	void send(player &p)
	{
		const double now = p.next_ms;
		const std::size_t i = p.sent++;
		const bool one = ((static_cast<unsigned char>(p.frame[i / 8]) >> (i % 8)) & 1U) != 0;
		p.next_ms = -1;
		p.waited_since_ms = now;
		carry_out(take(l, bit(p.pid, one), at(now)), now);
	}

	void acknowledge(player &p, double now)
	{
		result.acks_ms.push_back(now);
		result.longest_unacknowledged_ms =
			std::max(result.longest_unacknowledged_ms, now - p.waited_since_ms);
		if (p.pid != last_acknowledged)
			p.turns++;
		last_acknowledged = p.pid;
		if (p.sent == 8 * p.frame.size()) {
			p.done_ms = now;
			return;
		}
		p.next_ms = now + (p.sent % 8 == 0 ? byte_ms : bit_ms);
		int free = 0;
		for (const player &q : players)
			free += q.next_ms >= 0 && q.sent > 0 && q.done_ms < 0 ? 1 : 0;
		result.most_free = std::max(result.most_free, free);
	}

	void carry_out(const actions &todo, double now)
	{
		for (std::size_t i = 0; i < todo.count; i++) {
			const action &a = todo.list[i];
			switch (a.what) {
			case action::kind::acknowledge:
				acknowledge(player_of(a.pid), now);
				break;
			case action::kind::show: {
				const std::span<const char> text = text_of(l, a.pid);
				EXPECT_EQ(std::string(text.begin(), text.end()) + '\0',
					  player_of(a.pid).frame);
				result.shown.push_back(static_cast<std::size_t>(a.pid - 1000));
				carry_out(take(l, shown(a.pid, true), at(now)), now);
				break;
			}
			case action::kind::look:
				carry_out(take(l, looked(a.pid, activity::running), at(now)), now);
				break;
			case action::kind::admit:
				carry_out(take(l, newcomer(a.pid, a.one), at(now)), now);
				break;
			case action::kind::drop:
				ADD_FAILURE() << "dropped " << a.pid;
				break;
			case action::kind::forget:
				break;
			}
		}
	}
};

// How long the client takes with the line to itself.
double alone_ms(std::size_t length)
{
	return stage({{0, length}}).play(1e9).done_ms[0];
}

std::vector<client> together(int count, std::size_t length, double gap_ms)
{
	std::vector<client> clients;
	for (int i = 0; i < count; i++)
		clients.push_back({i * gap_ms, length});
	return clients;
}

std::vector<client> behind_long(std::size_t long_length, int count, double first_ms, double gap_ms)
{
	std::vector<client> clients{{0, long_length}};
	for (int i = 0; i < count; i++)
		clients.push_back({first_ms + i * gap_ms, 8});
	return clients;
}

struct rotation_case {
	std::string name;
	std::vector<client> clients;
	std::vector<std::size_t> shown;
	double short_within_ms; // every short client done this soon after its start
	double last_within;     // the last done within this share of their times alone, one after another
};

class ReceiverRotation : public testing::TestWithParam<rotation_case> {};

// Whatever the mix, one client at most is ever free to send, and none waits
// unacknowledged for longer than a turn of each other client.
TEST_P(ReceiverRotation, ServesEveryFrameInTurnOneSenderFreeAtATime)
{
	const rotation_case &c = GetParam();
	const played run = stage(c.clients).play(1e9);
	EXPECT_EQ(run.shown, c.shown);
	EXPECT_EQ(run.most_free, 1);
	EXPECT_LT(run.longest_unacknowledged_ms, static_cast<double>(c.clients.size()) * 64 * 9 * byte_ms);
	double one_after_another = 0;
	double last = 0;
	for (std::size_t i = 0; i < c.clients.size(); i++) {
		one_after_another += alone_ms(c.clients[i].length);
		last = std::max(last, run.done_ms[i]);
		if (c.clients[i].length < 64) {
			EXPECT_LT(run.done_ms[i] - c.clients[i].start_ms, c.short_within_ms)
				<< "client " << i;
		}
	}
	EXPECT_LT(last - c.clients[0].start_ms, c.last_within * one_after_another);
}

// A frame of 8 bytes takes about 1.5 ms alone; of 64, 10 ms.
INSTANTIATE_TEST_SUITE_P(
	Mixes, ReceiverRotation,
	testing::Values(
		rotation_case{"short_behind_long", behind_long(2000, 1, 20, 0), {1, 0}, 15, 1.01},
		rotation_case{"shorts_5_ms_apart_behind_long",
			      behind_long(2000, 8, 20, 5),
			      {1, 2, 3, 4, 5, 6, 7, 8, 0},
			      15,
			      1.01},
		rotation_case{"short_with_long_at_once", behind_long(2000, 1, 0.001, 0), {1, 0}, 15, 1.01},
		rotation_case{"four_long_at_once", together(4, 3000, 0.01), {0, 1, 2, 3}, 1e9, 1.01},
		rotation_case{
			"long_and_long_then_short", {{0, 2000}, {1, 2000}, {30, 8}}, {2, 0, 1}, 25, 1.01},
		rotation_case{"sixty_four_shorts_at_once", together(64, 8, 0),
			      [] {
				      std::vector<std::size_t> all;
				      for (std::size_t i = 0; i < 64; i++)
					      all.push_back(i);
				      return all;
			      }(),
			      1e9, 1.2}),
	[](const testing::TestParamInfo<rotation_case> &p) { return p.param.name; });

// A frame of 64 bytes, its zero byte included, is one turn: nobody else is
// acknowledged in the middle of it; one byte longer takes two.
TEST(ReceiverRotation, AFrameOfAQuantumEndsInItsFirstTurn)
{
	for (const std::size_t length : {62U, 63U}) {
		const played run = stage({{0, 2000}, {20, length}}).play(1e9);
		EXPECT_EQ(run.turns[1], length == 62 ? 1 : 2) << length;
	}
}

// Newcomers a tenth of a millisecond apart hold the acknowledgement of the
// one served while they keep coming, then are served in arrival order.
TEST(ReceiverRotation, HoldsTheOneServedWhileABurstArrives)
{
	const played run = stage(behind_long(2000, 16, 20, 0.1)).play(1e9);
	EXPECT_EQ(std::count_if(run.acks_ms.begin(), run.acks_ms.end(),
				[](double ms) { return ms > 20.2 && ms < 21.5; }),
		  0);
	std::vector<std::size_t> order;
	for (std::size_t i = 1; i <= 16; i++)
		order.push_back(i);
	order.push_back(0);
	EXPECT_EQ(run.shown, order);
}

// ---- Scripts ------------------------------------------------------------

struct step_of_script {
	double ms;
	event e;
	std::string expected; // the actions, in order
};

struct script {
	std::string name;
	std::vector<step_of_script> steps;
};

class ReceiverLine : public testing::TestWithParam<script> {};

TEST_P(ReceiverLine, AnswersEachEventAsTheRulesSay)
{
	line l;
	l.longest = longest;
	for (const step_of_script &s : GetParam().steps)
		EXPECT_EQ(words_of(take(l, s.e, at(s.ms))), s.expected) << "at " << s.ms << " ms";
}

const event deadline{};

// 100 is served alone, then 200 comes long after it (no burst, no hold),
// and 100 sends two bits more: three zero bits so far.
std::vector<step_of_script> two_senders(std::vector<step_of_script> then)
{
	std::vector<step_of_script> steps{
		{0, bit(100, false), "admit 100 0"}, {0, newcomer(100, false), "ack 100"},
		{0.1, bit(100, false), "ack 100"},   {50, bit(200, true), "admit 200 1"},
		{50, newcomer(200, true), ""},       {50.1, bit(100, false), "ack 100"}};
	steps.insert(steps.end(), then.begin(), then.end());
	return steps;
}

INSTANTIATE_TEST_SUITE_P(
	Scripts, ReceiverLine,
	testing::Values(
		// A process ID handed on: the bit under it is the first of a newcomer.
		script{"handed_on_while_waiting_its_turn",
		       two_senders({{60, unacknowledged(100, failure::not_permitted),
				     "drop 100 not_permitted, ack 200"},
				    {61, bit(100, true, true), "forget 100, admit 100 1"},
				    {61, newcomer(100, true), ""}})},
		script{"handed_on_mid_frame_found_by_its_acknowledgement",
		       two_senders({{50.2, bit(100, true), "ack 100"},
				    {50.2, unacknowledged(100, failure::gone),
				     "forget 100, ack 200, admit 100 1"},
				    {50.2, newcomer(100, true), ""}})},
		script{"handed_on_by_a_waiting_sender",
		       two_senders({{50.2, bit(200, false, true), "forget 200, admit 200 0"},
				    {50.2, newcomer(200, false), ""},
				    {50.3, bit(200, false), ""}})},
		script{"a_waiting_sender_that_sends_is_not_heard",
		       two_senders({{50.2, bit(200, false), ""}})},
		script{"handed_on_at_the_end_of_the_frame",
		       two_senders({{50.3, bit(100, false), "ack 100"},
				    {50.4, bit(100, false), "ack 100"},
				    {50.5, bit(100, false), "ack 100"},
				    {50.6, bit(100, false), "ack 100"},
				    {50.7, bit(100, false, true), "forget 100, ack 200, admit 100 0"}})},
		script{"a_frame_ends_and_is_shown",
		       two_senders({{50.3, bit(100, false), "ack 100"},
				    {50.4, bit(100, false), "ack 100"},
				    {50.5, bit(100, false), "ack 100"},
				    {50.6, bit(100, false), "ack 100"},
				    {50.7, bit(100, false), "show 100"},
				    {50.7, shown(100, true), "ack 100, forget 100, ack 200"}})},
		script{"a_frame_not_written_is_not_acknowledged",
		       two_senders({{50.3, bit(100, false), "ack 100"},
				    {50.4, bit(100, false), "ack 100"},
				    {50.5, bit(100, false), "ack 100"},
				    {50.6, bit(100, false), "ack 100"},
				    {50.7, bit(100, false), "show 100"},
				    {50.7, shown(100, false), "forget 100, ack 200"}})},
		// While held for arrivals, the one served has nothing to send: a bit
		// under its ID after it exited is a newcomer's.
		script{"handed_on_while_held",
		       {{0, newcomer(100, true), "ack 100"},
			{0.1, newcomer(200, true), ""},
			{0.2, bit(100, true), ""},
			{0.3, bit(100, true, true), "forget 100, ack 200, admit 100 1"}}},
		script{"the_held_acknowledgement_goes_out_at_its_deadline",
		       {{0, newcomer(100, true), "ack 100"},
			{0.1, newcomer(200, true), ""},
			{0.2, bit(100, true), ""},
			{0.5, deadline, ""},
			{0.7, deadline, "ack 100"}}},
		// A stray, found so at its first acknowledgement, is forgotten,
		// not ignored: its next signal is asked about again.
		script{"a_stray_served_alone",
		       {{0, newcomer(100, true), "ack 100"},
			{0, unacknowledged(100, failure::stray), "forget 100"},
			{0.1, bit(100, true), "admit 100 1"}}},
		script{"a_stray_found_while_another_waits",
		       two_senders({{60, bit(100, false), "ack 100"},
				    {60, unacknowledged(100, failure::stray), "forget 100, ack 200"},
				    {60.1, bit(200, true), "ack 200"}})},
		// Only the one served can be silent; those waiting their turn wait
		// for the receiver.
		script{"silent_with_others_waiting",
		       two_senders({{60.1, deadline, "look 100"},
				    {60.1, looked(100, activity::asleep), ""},
				    {70.1, deadline, "look 100"},
				    {70.1, looked(100, activity::asleep), ""},
				    {80.1, deadline, "look 100"},
				    {80.1, looked(100, activity::asleep), "drop 100 silent, ack 200"},
				    {80.2, bit(100, true), ""},
				    {80.3, of_kind(event::kind::exited, 100), "forget 100"},
				    {80.4, bit(100, true), "admit 100 1"}})},
		script{"silent_with_nobody_waiting",
		       {{0, newcomer(100, true), "ack 100"},
			{10, deadline, "look 100"},
			{10, looked(100, activity::unknown), ""},
			{20, deadline, "look 100"},
			{20, looked(100, activity::unknown), ""},
			{30, deadline, "look 100"},
			{30, looked(100, activity::unknown), ""},
			{40, deadline, "look 100"},
			{40, looked(100, activity::gone), "forget 100"},
			{50, deadline, ""}}},
		script{"running_with_others_waiting_for_a_second", two_senders([] {
			       std::vector<step_of_script> looks;
			       for (int i = 1; i <= 100; i++)
				       looks.push_back({50.1 + 10 * i, looked(100, activity::running),
							i < 100 ? "" : "drop 100 silent, ack 200"});
			       return looks;
		       }())},
		script{"the_one_served_exits",
		       two_senders({{55, of_kind(event::kind::exited, 100), "forget 100, ack 200"},
				    {56, of_kind(event::kind::exited, 100), ""}})},
		script{"a_waiting_sender_that_exits_is_forgotten",
		       two_senders({{55, of_kind(event::kind::exited, 200), "forget 200"},
				    {60.1, deadline, "look 100"},
				    {60.1, looked(100, activity::asleep), ""},
				    {70.1, looked(100, activity::asleep), ""},
				    {80.1, looked(100, activity::asleep), ""},
				    {90.1, looked(100, activity::asleep), ""}})}),
	[](const testing::TestParamInfo<script> &p) { return p.param.name; });

// ---- Room ---------------------------------------------------------------

struct crowd {
	std::string name;
	int waiting;
	int ignored;
	bool admitted;
};

class ReceiverLineRoom : public testing::TestWithParam<crowd> {};

// One served, the others in its rotation, some dropped: whether one more
// is taken in.
TEST_P(ReceiverLineRoom, TakesANewcomerOnlyWhileThereIsRoom)
{
	const crowd &c = GetParam();
	line l;
	l.longest = longest;
	take(l, newcomer(1, true), at(0));
	for (int i = 0; i < c.waiting; i++)
		take(l, newcomer(100 + i, true), at(100 + 10 * i));
	for (int i = 0; i < c.ignored; i++)
		append(l.ignored, 1000 + i);
	EXPECT_EQ(has_room_for_newcomer(l), c.admitted);
	const std::string answer = words_of(take(l, newcomer(5000, true), at(10'000)));
	EXPECT_EQ(answer, c.admitted ? "" : "forget 5000");
	EXPECT_EQ(knows(l, 5000), c.admitted);
}

INSTANTIATE_TEST_SUITE_P(Crowds, ReceiverLineRoom,
			 testing::Values(crowd{"line_of_63", 63, 0, true}, crowd{"line_of_64", 64, 0, false},
					 crowd{"126_tracked", 1, 124, true},
					 crowd{"128_tracked", 1, 126, false}),
			 [](const testing::TestParamInfo<crowd> &p) { return p.param.name; });

// The bits that must learn whether their sender has exited before the line
// takes them: only a plain bit mid-frame, mid-turn, of the one served
// needs not.
TEST(ReceiverLine, AsksWhetherASenderExitedOnlyWhereTheIDMayHaveBeenHandedOn)
{
	line l;
	l.longest = longest;
	EXPECT_FALSE(must_know_exited(l, 100, true));
	take(l, newcomer(100, false), at(0));
	take(l, newcomer(200, true), at(50));
	EXPECT_FALSE(must_know_exited(l, 100, true));
	EXPECT_TRUE(must_know_exited(l, 200, true));
	EXPECT_FALSE(must_know_exited(l, 300, true));
	for (int i = 0; i < 6; i++)
		take(l, bit(100, false), at(60 + i));
	EXPECT_FALSE(must_know_exited(l, 100, true));
	EXPECT_TRUE(must_know_exited(l, 100, false));
}

// The bits of a byte, least significant first.
std::vector<bool> bits_of(char c)
{
	std::vector<bool> bits;
	for (int i = 0; i < 8; i++)
		bits.push_back(((static_cast<unsigned char>(c) >> i) & 1U) != 0);
	return bits;
}

TEST(ReceiverLine, DropsAFrameLongerThanTheLongestMessageAndServesTheNext)
{
	line l;
	l.longest = 1;
	take(l, newcomer(100, true), at(0));
	take(l, newcomer(200, true), at(50));
	std::vector<bool> bits = bits_of('a');
	const std::vector<bool> then = bits_of('b');
	bits.insert(bits.end(), then.begin(), then.end());
	std::string last;
	for (std::size_t i = 1; i < bits.size(); i++)
		last = words_of(take(l, bit(100, bits[i]), at(60 + static_cast<double>(i))));
	EXPECT_EQ(last, "drop 100 too_long, ack 200");
	EXPECT_TRUE(knows(l, 100));
	EXPECT_EQ(words_of(take(l, bit(100, true), at(80))), "");
}

TEST(ReceiverLine, KeepsNoBufferForASenderThatEnded)
{
	line l;
	l.longest = longest;
	take(l, newcomer(100, true), at(0));
	take(l, of_kind(event::kind::exited, 100), at(1));
	EXPECT_TRUE(l.rotation.empty());
	EXPECT_EQ(next_deadline(l), 0);
}

} // namespace
