// What the receiver makes of a thread's files of /proc, as text: whether a
// signal mask holds SIGUSR1, what a status file decides, and what the wait
// of a thread asleep with SIGUSR1 open says; and whether its own status
// says that /proc numbers processes as it does.  No process: the states a
// scheduler shows only now and then (a thread asleep whose wait channel
// names nothing) are written here as /proc would show them.

#include "proc_numbers.hpp"
#include "thread_guard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <sys/syscall.h>
#include <vector>

namespace {

template <typename Case> std::string name_of(const ::testing::TestParamInfo<Case> &param)
{
	return param.param.name;
}

// The lines of a status file around its masks; SIGUSR1 is bit 9.
std::string status_with(const std::string &state, const std::string &blocked)
{
	return "Name:\tsender\nUmask:\t0022\nState:\t" + state +
	       "\nTgid:\t77\nGroups:\t1000000 1000001\nThreads:\t1\nSigQ:\t0/63340\n"
	       "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000000\nSigBlk:\t" +
	       blocked + "\nSigIgn:\t0000000000000000\nSigCgt:\t0000000000000200\n";
}

struct mask_case {
	const char *name;
	std::string status;
	std::optional<bool> holds;
};

class Mask : public ::testing::TestWithParam<mask_case> {};

TEST_P(Mask, HoldsTheAckSignalOnlyWhereItIsWhole)
{
	EXPECT_EQ(holds_ack_signal(GetParam().status.c_str(), "\nSigCgt:"), GetParam().holds);
}

// A file cut short in the middle of a mask has lost its low digits, where
// SIGUSR1 is: what is left reads as another mask.
INSTANTIATE_TEST_SUITE_P(
	Receiver, Mask,
	::testing::Values(mask_case{"caught", "Name:\tx\nSigCgt:\t0000000000000200\n", true},
			  mask_case{"others_caught", "Name:\tx\nSigCgt:\tfffffffffffffdff\n", false},
			  mask_case{"mips_width", "Name:\tx\nSigCgt:\t00000000000000000000000000000200\n",
				    true},
			  mask_case{"cut_in_the_mask", "Name:\tx\nSigCgt:\t00000000000", std::nullopt},
			  mask_case{"cut_past_the_mask", "Name:\tx\nSigCgt:\t0000000000000200", std::nullopt},
			  mask_case{"cut_at_its_first_digits", "Name:\tx\nSigCgt:\t00", std::nullopt},
			  mask_case{"cut_before_it", "Name:\tx\nSigBlk:\t0000000000000000\n", std::nullopt}),
	name_of<mask_case>);

struct status_case {
	const char *name;
	std::string status;
	std::optional<guard> decided; // nothing: its wait decides
};

class Status : public ::testing::TestWithParam<status_case> {};

TEST_P(Status, DecidesAllButASleepWithTheSignalOpen)
{
	EXPECT_EQ(guard_of_status(GetParam().status.c_str()), GetParam().decided);
}

INSTANTIATE_TEST_SUITE_P(
	Receiver, Status,
	::testing::Values(
		status_case{"asleep_open", status_with("S (sleeping)", "0000000000000000"), std::nullopt},
		status_case{"asleep_blocked", status_with("S (sleeping)", "0000000000000200"),
			    guard::shielded},
		status_case{"running_open", status_with("R (running)", "0000000000000000"), guard::exposed},
		status_case{"running_blocked", status_with("R (running)", "0000000000000200"),
			    guard::shielded},
		status_case{"stopped_open", status_with("T (stopped)", "0000000000000000"), guard::exposed},
		status_case{"uninterruptible_open", status_with("D (disk sleep)", "0000000000000000"),
			    guard::exposed},
		status_case{"zombie", status_with("Z (zombie)", "0000000000000000"), guard::nothing},
		status_case{"blocked_mask_cut_short", "Name:\tx\nState:\tS (sleeping)\nSigBlk:\t00000000000",
			    guard::doubtful},
		status_case{"no_state", "Name:\tx\nSigBlk:\t0000000000000000\n", guard::doubtful}),
	name_of<status_case>);

struct wait_case {
	const char *name;
	wait_view wait;
	guard decided;
};

class Wait : public ::testing::TestWithParam<wait_case> {};

TEST_P(Wait, ShieldsOnlyAWaitNamedAsSigtimedwait)
{
	EXPECT_EQ(guard_of_wait(GetParam().wait), GetParam().decided);
}

// A thread that sent its signal and sleeps, in nanosleep or in wait4 for a
// child, with SIGUSR1 at its default, while the scheduler still keeps it
// on its run queue: its channel names nothing, and an acknowledgement
// would end it.
INSTANTIATE_TEST_SUITE_P(
	Receiver, Wait,
	::testing::Values(
		wait_case{
			"channel_sigtimedwait", {named::sigtimedwait, named::nothing, true}, guard::shielded},
		wait_case{"channel_other", {named::other, named::nothing, true}, guard::exposed},
		wait_case{"unnamed_channel_call_sigtimedwait",
			  {named::nothing, named::sigtimedwait, true},
			  guard::shielded},
		wait_case{"unnamed_channel_other_call", {named::nothing, named::other, true}, guard::exposed},
		wait_case{"unnamed_channel_ours_call_unread",
			  {named::nothing, named::nothing, true},
			  guard::exposed},
		wait_case{"nothing_ours_to_read", {named::nothing, named::nothing, false}, guard::doubtful}),
	name_of<wait_case>);

struct text_case {
	const char *name;
	std::string text;
	named as;
};

class Channel : public ::testing::TestWithParam<text_case> {};

TEST_P(Channel, NamesTheWait)
{
	EXPECT_EQ(channel_named(GetParam().text.c_str()), GetParam().as);
}

INSTANTIATE_TEST_SUITE_P(Receiver, Channel,
			 ::testing::Values(text_case{"sigtimedwait", "do_sigtimedwait", named::sigtimedwait},
					   text_case{"nanosleep", "hrtimer_nanosleep", named::other},
					   text_case{"none", "0", named::nothing},
					   text_case{"empty", "", named::nothing}),
			 name_of<text_case>);

class Call : public ::testing::TestWithParam<text_case> {};

TEST_P(Call, NamesTheSystemCall)
{
	EXPECT_EQ(call_named(GetParam().text.c_str()), GetParam().as);
}

std::string blocked_in(long call)
{
	return std::to_string(call) + " 0x0 0x7ffd5e0 0x0 0x8 0x0 0x0 0x7ffd5d0 0x7f3c1e2\n";
}

// The calls glibc's sigtimedwait makes, on this architecture.
std::vector<text_case> call_cases()
{
	std::vector<text_case> cases{
		{"clock_nanosleep", blocked_in(SYS_clock_nanosleep), named::other},
		{"running", "running\n", named::other},
		{"outside_any_call", "-1 0x7ffd5e0 0x7f3c1e2\n", named::other},
		{"unread", "", named::nothing},
		{"garbled", "x1 0x0\n", named::nothing},
	};
#ifdef SYS_rt_sigtimedwait
	cases.push_back({"rt_sigtimedwait", blocked_in(SYS_rt_sigtimedwait), named::sigtimedwait});
#endif
#ifdef SYS_rt_sigtimedwait_time64
	cases.push_back(
		{"rt_sigtimedwait_time64", blocked_in(SYS_rt_sigtimedwait_time64), named::sigtimedwait});
#endif
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Receiver, Call, ::testing::ValuesIn(call_cases()), name_of<text_case>);

// A stat line, its command name holding parentheses and spaces, field 35 as
// given and every other field after the state its own number.
std::string stat_with(const std::string &field_35)
{
	std::string stat = "77 (a) (b c) S";
	for (int field = 4; field <= 52; field++)
		stat += " " + (field == 35 ? field_35 : std::to_string(field));
	return stat + "\n";
}

struct stat_case {
	const char *name;
	std::string stat;
	bool ours;
};

class Stat : public ::testing::TestWithParam<stat_case> {};

TEST_P(Stat, SaysTheChannelIsOursToRead)
{
	EXPECT_EQ(channel_ours(GetParam().stat.c_str()), GetParam().ours);
}

INSTANTIATE_TEST_SUITE_P(Receiver, Stat,
			 ::testing::Values(stat_case{"asleep_and_ours", stat_with("1"), true},
					   stat_case{"not_ours_or_running", stat_with("0"), false},
					   stat_case{"cut_short", stat_with("1").substr(0, 60), false},
					   stat_case{"no_command_name", "77 S 1 1 1\n", false}),
			 name_of<stat_case>);

struct numbers_case {
	const char *name;
	const char *status;
	bool own;
};

class Numbers : public ::testing::TestWithParam<numbers_case> {};

TEST_P(Numbers, AreOwnOnlyWhereProcShowsOneNamespaceTheReceiversOwn)
{
	EXPECT_EQ(numbers_as_own(GetParam().status, 4242), GetParam().own);
}

// A /proc of an outer namespace lists the receiver under its number there
// first; a sender's number would name another process there.
INSTANTIATE_TEST_SUITE_P(
	Receiver, Numbers,
	::testing::Values(numbers_case{"own", "Name:\treceiver\nNSpid:\t4242\nNSpgid:\t4242\n", true},
			  numbers_case{"outer", "Name:\treceiver\nNSpid:\t9001\t4242\n", false},
			  numbers_case{"outer_same_number", "Name:\treceiver\nNSpid:\t4242\t4242\n", false},
			  numbers_case{"other", "Name:\treceiver\nNSpid:\t17\n", false},
			  numbers_case{"cut_in_it", "Name:\treceiver\nNSpid:\t4242", false},
			  numbers_case{"empty", "Name:\treceiver\nNSpid:\nNSpgid:\t4242\n", false},
			  numbers_case{"before_linux_4_1", "Name:\treceiver\nPid:\t4242\n", false}),
	name_of<numbers_case>);

} // namespace
