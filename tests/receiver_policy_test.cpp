// The receiver's decisions, each on a made-up clock in milliseconds: how
// long a burst of newcomers holds the sender served, when a silent sender
// is dropped, when polling rests or sleeps through a hold, when the catcher
// takes signals, when a newcomer finds room, when a message cannot fit in
// the output file's file system.

#include "catching.hpp"
#include "free_space.hpp"
#include "hold.hpp"
#include "polling.hpp"
#include "roster.hpp"
#include "silence.hpp"

#include "made_up_clock.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using testing_support::at;
using testing_support::epoch_ns;

double ms_of(long long ns)
{
	return static_cast<double>(ns) / 1e6;
}

// ---- The hold ---------------------------------------------------------

// The sender served answers each acknowledgement this long after it.
constexpr double answer_ms = 0.02;

// `count` newcomers, `gap_ms` apart, the first `gap_ms` after `from_ms`.
std::vector<double> train(int count, double gap_ms, double from_ms = 0)
{
	std::vector<double> times;
	for (int i = 1; i <= count; i++)
		times.push_back(from_ms + i * gap_ms);
	return times;
}

std::vector<double> joined(std::vector<double> first, const std::vector<double> &then)
{
	first.insert(first.end(), then.begin(), then.end());
	return first;
}

// The sender served came at 0 and was served at once; it sends its next
// bit as soon as it is acknowledged, and every acknowledgement is held as
// the receiver holds it.  How long it waited in all.
double waited_ms(const std::vector<double> &arrivals_ms)
{
	hold h;
	long long now = at(0);
	note_newcomer(h, now, false);
	const long long end = at((arrivals_ms.empty() ? 0 : arrivals_ms.back()) + 100);
	std::size_t next = 0;
	long long waited = 0;
	while (now < end) {
		const long long held = spend_hold(h, now);
		const long long until = held != 0 ? held : now + at(answer_ms) - at(0);
		for (; next < arrivals_ms.size() && at(arrivals_ms[next]) <= until; next++)
			note_newcomer(h, at(arrivals_ms[next]), true);
		waited += held != 0 ? held - now : 0;
		now = until;
	}
	return ms_of(waited);
}

struct arrivals {
	std::string name;
	std::vector<double> times_ms;
	double waited_ms;
};

class ReceiverHold : public testing::TestWithParam<arrivals> {};

TEST_P(ReceiverHold, LastsAsLongAsTheNewcomersBought)
{
	EXPECT_NEAR(waited_ms(GetParam().times_ms), GetParam().waited_ms, 0.1);
}

// A burst buys half a millisecond a newcomer, spent while newcomers still
// come and at most ten milliseconds past the last; one that comes on its
// own buys nothing; what is bought and not spent is capped at what a full
// line buys.
INSTANTIATE_TEST_SUITE_P(Arrivals, ReceiverHold,
			 testing::Values(arrivals{"burst_a_quarter_ms_apart", train(8, 0.25), 4.0},
					 arrivals{"one_alone", train(1, 50), 0},
					 arrivals{"steady_stream_5_ms_apart", train(20, 5), 0},
					 arrivals{"stream_just_over_a_burst_apart", train(20, 2.1), 0},
					 arrivals{"64_at_once", train(64, 0), 10 - answer_ms},
					 arrivals{"64_at_once_then_60_a_burst_apart",
						  joined(train(64, 0), train(60, 1.5)), (64 + 60) * 0.5},
					 arrivals{"100_at_once_then_60_a_burst_apart",
						  joined(train(100, 0), train(60, 1.5)), (64 + 60) * 0.5}),
			 [](const testing::TestParamInfo<arrivals> &p) { return p.param.name; });

struct burst_case {
	std::string name;
	std::vector<double> times_ms;
	double burst_ms; // -1: none came in a burst
};

class ReceiverBurstMark : public testing::TestWithParam<burst_case> {};

// What the catcher is armed by: the last newcomer that came within a
// burst's gap of the one before, whether or not someone was served.
TEST_P(ReceiverBurstMark, IsTheLastNewcomerThatCameInABurst)
{
	hold h;
	for (std::size_t i = 0; i < GetParam().times_ms.size(); i++)
		note_newcomer(h, at(GetParam().times_ms[i]), i > 0);
	const double expected = GetParam().burst_ms;
	if (expected < 0)
		EXPECT_EQ(h.burst_ns, 0);
	else
		EXPECT_DOUBLE_EQ(ms_of(h.burst_ns - at(0)), expected);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ReceiverBurstMark,
			 testing::Values(burst_case{"burst_a_quarter_ms_apart", train(8, 0.25), 2.0},
					 burst_case{"one_alone", train(1, 50), -1},
					 burst_case{"steady_stream_5_ms_apart", train(20, 5), -1},
					 burst_case{"stream_just_over_a_burst_apart", train(20, 2.1), -1},
					 burst_case{"burst_then_one_alone", {50, 51, 60}, 51}),
			 [](const testing::TestParamInfo<burst_case> &p) { return p.param.name; });

// ---- The count of silence ---------------------------------------------

struct looks {
	std::string name;
	activity found;
	int looks_before_others_wait;
	double dropped_ms; // 0: kept through every look
};

class ReceiverSilence : public testing::TestWithParam<looks> {};

// Looked at as the receiver looks, for five seconds after the last
// acknowledgement; when it is dropped.
double dropped_ms(const looks &l)
{
	silence q;
	restart_silence(q, at(0));
	for (int i = 1; next_look(q) <= at(5000); i++) {
		const long long now = next_look(q);
		if (count_look(q, l.found, i > l.looks_before_others_wait, now))
			return ms_of(now - at(0));
	}
	return 0;
}

TEST_P(ReceiverSilence, DropsTheSenderServedOnlyWhenItHoldsUpOthers)
{
	EXPECT_DOUBLE_EQ(dropped_ms(GetParam()), GetParam().dropped_ms);
}

constexpr int nobody_ever_waits = 1'000'000;

INSTANTIATE_TEST_SUITE_P(
	Looks, ReceiverSilence,
	testing::Values(looks{"asleep_three_times_with_someone_waiting", activity::asleep, 0, 30},
			looks{"asleep_while_nobody_waits", activity::asleep, nobody_ever_waits, 0},
			looks{"asleep_and_someone_comes_after_50_ms", activity::asleep, 5, 80},
			looks{"running_while_nobody_waits", activity::running, nobody_ever_waits, 0},
			looks{"running_while_others_wait_for_a_second", activity::running, 0, 1000},
			looks{"stopped_while_others_wait_for_a_second", activity::stopped, 0, 1000},
			looks{"unreadable_while_others_wait_for_a_second", activity::unknown, 0, 1000}),
	[](const testing::TestParamInfo<looks> &p) { return p.param.name; });

TEST(ReceiverSilenceCount, StartsOverWithEachAcknowledgement)
{
	silence q;
	restart_silence(q, at(0));
	for (int i = 0; i < 2; i++)
		EXPECT_FALSE(count_look(q, activity::asleep, true, next_look(q)));
	restart_silence(q, at(25));
	EXPECT_EQ(next_look(q), at(35));
	for (int i = 0; i < 2; i++)
		EXPECT_FALSE(count_look(q, activity::asleep, true, next_look(q)));
	EXPECT_TRUE(count_look(q, activity::asleep, true, next_look(q)));
}

// ---- Polling ----------------------------------------------------------

// A look at the pending set that came a whole time slice after the one
// before, at_ms; or this many milliseconds of polling without one.
struct event {
	enum { loss, polled } what;
	double ms;
};

struct back_off {
	std::string name;
	std::vector<event> events;
	std::vector<double> rests_ms; // the length of each rest begun
};

class ReceiverPolling : public testing::TestWithParam<back_off> {};

std::vector<double> rests_ms(const std::vector<event> &events)
{
	polling p;
	p.allowed = true;
	std::vector<double> rests;
	for (const event &e : events) {
		if (e.what == event::polled)
			note_polled(p, at(e.ms) - at(0));
		else if (rests_after(p, at(e.ms - 2), at(e.ms)))
			rests.push_back(ms_of(p.rest_end_ns - at(e.ms)));
	}
	return rests;
}

TEST_P(ReceiverPolling, RestsLongerWhileTheMachineStaysBusy)
{
	EXPECT_EQ(rests_ms(GetParam().events), GetParam().rests_ms);
}

constexpr auto loss = event::loss;
constexpr auto polled = event::polled;

INSTANTIATE_TEST_SUITE_P(
	Losses, ReceiverPolling,
	testing::Values(back_off{"one_loss", {{loss, 0}}, {}},
			back_off{"two_losses_within_a_second", {{loss, 0}, {loss, 900}}, {1000}},
			back_off{"two_losses_a_second_and_a_half_apart", {{loss, 0}, {loss, 1500}}, {}},
			back_off{"losses_after_each_rest",
				 {{loss, 0},
				  {loss, 1},
				  {loss, 1100},
				  {loss, 3200},
				  {loss, 7300},
				  {loss, 15400},
				  {loss, 23500}},
				 {1000, 2000, 4000, 8000, 8000, 8000}},
			back_off{"a_little_polling_after_a_rest",
				 {{loss, 0}, {loss, 1}, {polled, 99}, {loss, 1100}},
				 {1000, 2000}},
			back_off{"polling_long_enough_after_a_rest",
				 {{loss, 0}, {loss, 1}, {polled, 100}, {loss, 1100}, {loss, 1200}},
				 {1000, 1000}}),
	[](const testing::TestParamInfo<back_off> &p) { return p.param.name; });

TEST(ReceiverPollingGap, TakesALookAMillisecondAfterTheLastForNoLoss)
{
	polling p;
	p.allowed = true;
	for (int i = 0; i < 10; i++)
		EXPECT_FALSE(rests_after(p, at(i), at(i + 1)));
}

struct window {
	std::string name;
	bool allowed;
	double now_ms;
	double deadline_ms; // 0: none
	double rest_end_ms;
	double end_ms; // 0: sleeps at once
};

class ReceiverPollWindow : public testing::TestWithParam<window> {};

// A signal came at 0.
TEST_P(ReceiverPollWindow, PollsForFiveMillisecondsAfterASignal)
{
	const window &w = GetParam();
	polling p;
	p.allowed = w.allowed;
	p.rest_end_ns = w.rest_end_ms != 0 ? at(w.rest_end_ms) : 0;
	open_window(p, at(0));
	const long long end = poll_end(p, at(w.now_ms), w.deadline_ms != 0 ? at(w.deadline_ms) : 0);
	EXPECT_DOUBLE_EQ(end != 0 ? ms_of(end - at(0)) : 0, w.end_ms);
}

INSTANTIATE_TEST_SUITE_P(Windows, ReceiverPollWindow,
			 testing::Values(window{"just_after_a_signal", true, 1, 0, 0, 5},
					 window{"deadline_sooner", true, 1, 3, 0, 3},
					 window{"deadline_later", true, 1, 8, 0, 5},
					 window{"window_over", true, 5, 0, 0, 0},
					 window{"single_cpu", false, 1, 0, 0, 0},
					 window{"resting", true, 1, 0, 2, 0}),
			 [](const testing::TestParamInfo<window> &p) { return p.param.name; });

// ---- Catching ---------------------------------------------------------

struct catching_case {
	std::string name;
	bool serving;
	double now_ms; // the last newcomer of a burst came at 0
	bool armed;
};

class ReceiverCatching : public testing::TestWithParam<catching_case> {};

TEST_P(ReceiverCatching, CatchesWhileACrowdMayStillComeOrNobodyIsServed)
{
	const catching_case &c = GetParam();
	EXPECT_EQ(wants_catcher(at(0), c.serving, at(c.now_ms)), c.armed);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, ReceiverCatching,
			 testing::Values(catching_case{"newcomer_just_now", true, 0, true},
					 catching_case{"crowd_still_coming", true, 99.9, true},
					 catching_case{"crowd_come", true, 100, false},
					 catching_case{"one_long_message", true, 5000, false},
					 catching_case{"nobody_served", false, 5000, true}),
			 [](const testing::TestParamInfo<catching_case> &p) { return p.param.name; });

// ---- Room -------------------------------------------------------------

struct tracked {
	std::string name;
	std::size_t waiting;
	std::size_t ignored;
	bool serving;
	bool room;
};

class ReceiverRoom : public testing::TestWithParam<tracked> {};

TEST_P(ReceiverRoom, LeavesTheIgnoredRoomForEverySenderTracked)
{
	const tracked &t = GetParam();
	EXPECT_EQ(has_room(t.waiting, t.ignored, t.serving), t.room);
}

INSTANTIATE_TEST_SUITE_P(Counts, ReceiverRoom,
			 testing::Values(tracked{"line_of_63", 63, 0, true, true},
					 tracked{"line_of_64", 64, 0, true, false},
					 tracked{"127_tracked", 0, 126, true, true},
					 tracked{"128_tracked", 0, 127, true, false},
					 tracked{"127_ignored_and_nobody_served", 0, 127, false, true},
					 tracked{"128_ignored", 0, 128, false, false}),
			 [](const testing::TestParamInfo<tracked> &p) { return p.param.name; });

// ---- Free space --------------------------------------------------------

// Blocks of 4 KiB, but where the file system gives no size.
struct space_case {
	std::string name;
	file_space space;
	unsigned long long at;
	unsigned long long total;
	bool fits;
};

class ReceiverFreeSpace : public testing::TestWithParam<space_case> {};

TEST_P(ReceiverFreeSpace, RefusesOnlyAMessageThatNeedsMoreBlocksThanAreFree)
{
	const space_case &c = GetParam();
	EXPECT_EQ(fits_in_free_space(c.space, c.at, c.total), c.fits);
}

INSTANTIATE_TEST_SUITE_P(
	Files, ReceiverFreeSpace,
	testing::Values(
		space_case{"empty_file_into_the_free_blocks", {1 << 20, 8192, 4096, 0, 0}, 0, 8192, true},
		space_case{"empty_file_a_byte_past_them", {1 << 20, 8192, 4096, 0, 0}, 0, 8193, false},
		space_case{
			"full_disk_into_the_last_block", {1 << 20, 0, 4096, 16366, 16384}, 16366, 18, true},
		space_case{"full_disk_a_byte_past_the_last_block",
			   {1 << 20, 0, 4096, 16366, 16384},
			   16366,
			   19,
			   false},
		space_case{
			"full_disk_last_block_not_yet_counted", {1 << 20, 0, 4096, 100, 0}, 100, 3996, true},
		space_case{"full_disk_long_message", {1 << 20, 0, 4096, 6, 4096}, 6, 20007, false},
		space_case{"partly_free_long_message", {1 << 20, 4096, 4096, 6, 4096}, 6, 8186, true},
		space_case{"partly_free_a_byte_more", {1 << 20, 4096, 4096, 6, 4096}, 6, 8187, false},
		space_case{"allocated_past_the_end", {1 << 20, 0, 4096, 6, 65536}, 6, 20007, true},
		space_case{"over_bytes_already_there", {1 << 20, 0, 4096, 20000, 20480}, 0, 20007, true},
		space_case{"no_block_size_given", {1 << 20, 10, 0, 5, 0}, 5, 10, true},
		space_case{"no_block_size_a_byte_more", {1 << 20, 10, 0, 5, 0}, 5, 11, false},
		space_case{"of_no_size_as_a_memfd", {0, 0, 4096, 4069, 4096}, 4069, 100, true}),
	[](const testing::TestParamInfo<space_case> &p) { return p.param.name; });

} // namespace
