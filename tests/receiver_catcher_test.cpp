// The example receiver's catcher, the thread that takes the signals which
// come while the main thread is away from its wait, seen from outside:
// what it takes while the main thread cannot, and that it rests while a
// single sender is served.

#include "client_run.hpp"
#include "crowd.hpp"
#include "listed.hpp"
#include "process.hpp"
#include "protocol.hpp"
#include "receiver_run.hpp"
#include "receiver_start.hpp"
#include "seized.hpp"
#include "tasks.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

// True once `holds` does, looked at every millisecond; false past the
// deadline.
bool holds_by(const std::function<bool()> &holds, steady_clock::time_point deadline)
{
	for (;;) {
		if (holds())
			return true;
		if (steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(1ms);
	}
}

// sigwaitinfo(3) and sigtimedwait(3) are both one system call; on 32-bit
// architectures a C library may make it in its form for 64-bit times.
bool waits_for_signals(pid_t tid)
{
	const long number = call_of(tid);
#ifdef SYS_rt_sigtimedwait_time64
	if (number == SYS_rt_sigtimedwait_time64)
		return true;
#endif
	return number == SYS_rt_sigtimedwait;
}

// Every thread of the receiver waits for a signal: it is ready, and so is
// its catcher, where it has one.
bool waits_in_every_thread(pid_t pid)
{
	const std::vector<pid_t> others = other_threads(pid);
	return waits_for_signals(pid) && std::all_of(others.begin(), others.end(), waits_for_signals);
}

bool is_ready(const child &receiver)
{
	return holds_by([&] { return waits_in_every_thread(receiver.pid); }, steady_clock::now() + 5s);
}

// The thread ID of the receiver's catcher, once it is ready; 0, the test
// failed and the receiver gone, where it runs anything but one thread
// beside its main one.
pid_t ready_catcher(child &receiver)
{
	EXPECT_TRUE(is_ready(receiver)) << "the receiver did not wait for signals in all its threads";
	const std::vector<pid_t> others = other_threads(receiver.pid);
	if (others.size() == 1)
		return others.front();
	ADD_FAILURE() << "the receiver runs " << others.size()
		      << " threads beside its main one, not one catcher";
	discard(receiver);
	return 0;
}

// A client's first wait for an acknowledgement comes right after its first
// signal.
bool has_sent(const child &client, milliseconds limit)
{
	return holds_by([&] { return waits_for_signals(client.pid); }, steady_clock::now() + limit);
}

// Once neither SIGUSR1 nor SIGUSR2 is pending at the receiver: the signals
// sent so far were taken; false past the deadline.
bool took_what_came(const child &receiver, steady_clock::time_point deadline)
{
	return holds_by([&] { return takes_pending_bits(receiver.pid, 0ms); }, deadline);
}

// A client starts and sends its first signal within this, on a slow
// machine too; and the receiver's catcher takes what came within this of
// the first client's start.  Together they are short enough that the first
// client, whose patience began with its first signal, has most of it left
// once the main thread is let go.
constexpr milliseconds starting_limit{1000};
constexpr milliseconds taking_limit{1000};
static_assert(2 * (starting_limit + taking_limit) < std::chrono::nanoseconds{protocol::ack_patience_ns});

// A message whose first signal is SIGUSR1 where `one`, else SIGUSR2: its
// first byte's lowest bit goes first.  Client i's own, by its first letter
// and its number.
std::string message_of(std::size_t i, bool one)
{
	const auto first = static_cast<char>((one ? 'a' : 'b') + 2 * static_cast<int>(i % 12));
	return first + std::string(" is the first letter of client ") + std::to_string(i);
}

struct first_signals {
	const char *name;
	const char *bits; // each client's first: '1' for SIGUSR1, '0' for SIGUSR2
};

void PrintTo(const first_signals &c, std::ostream *os)
{
	*os << c.name;
}

std::vector<std::size_t> unserved(const std::vector<int> &codes)
{
	std::vector<std::size_t> failed;
	for (std::size_t i = 0; i < codes.size(); i++)
		if (codes[i] != 0)
			failed.push_back(i);
	return failed;
}

// The main thread is held from its wait, here by a stop, as a crowd of
// clients starting or a write can hold it, while newcomers send their first
// signals.  Two standard signals of one kind pending together merge into
// one, and a newcomer whose first signal merged would never be answered:
// the catcher takes each as it comes, and the main thread serves them all
// once it is back.
class MainThreadAway : public ::testing::TestWithParam<first_signals> {};

TEST_P(MainThreadAway, LosesNoNewcomerWhoseFirstSignalCameMeanwhile)
{
	const std::string bits = GetParam().bits;
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	EXPECT_TRUE(is_ready(receiver)) << "the receiver did not wait for signals in all its threads";
	std::vector<std::string> messages;
	for (std::size_t i = 0; i < bits.size(); i++)
		messages.push_back(message_of(i, bits[i] == '1'));
	std::vector<child> clients;
	const auto started = steady_clock::now();
	std::vector<std::size_t> silent;
	bool taken = true;
	{
		const seized main_thread(receiver, 0);
		if (!main_thread.is_attached()) {
			discard(receiver);
			GTEST_SKIP() << "needs ptrace, to stop the receiver's main thread alone";
		}
		// One after another, each once the signals before it were taken:
		// two that came at once could merge before any thread could take
		// the first.
		for (const std::string &m : messages) {
			clients.push_back(start_client({pid, m}));
			if (!has_sent(clients.back(), starting_limit))
				silent.push_back(clients.size() - 1);
			taken = took_what_came(receiver, started + taking_limit) && taken;
		}
	}
	std::vector<int> codes;
	codes.reserve(clients.size());
	for (child &client : clients)
		codes.push_back(exit_code(finish_client(client, started)));
	const ending e = stop_receiver(receiver);
	const crowd_verdict v = judge_crowd(messages, codes, e.shown);
	EXPECT_TRUE(silent.empty()) << "sent nothing while the main thread was stopped:"
				    << listed(silent, messages, codes);
	EXPECT_TRUE(taken) << "a first signal was left pending " << taking_limit.count()
			   << " ms after the first client started";
	EXPECT_EQ(v.served, static_cast<int>(messages.size()))
		<< "not served:" << listed(unserved(codes), messages, codes);
	EXPECT_TRUE(v.unknown.empty()) << "shown but never sent:" << listed(v.unknown);
	EXPECT_TRUE(v.twice.empty()) << "shown twice:" << listed(v.twice);
	EXPECT_TRUE(v.missing.empty()) << "exited 0 but not shown:" << listed(v.missing, messages, codes);
}

INSTANTIATE_TEST_SUITE_P(Catcher, MainThreadAway,
			 ::testing::Values(first_signals{"two_sigusr1", "11"},
					   first_signals{"four_sigusr1", "1111"},
					   first_signals{"sigusr1_and_sigusr2", "101001"}),
			 [](const ::testing::TestParamInfo<first_signals> &param) {
				 return std::string(param.param.name);
			 });

// A sender of a long message, alone.
struct stream {
	const char *name;
	bool paced; // by the client, with its pause before each byte; else raw_sender's frame, without
	std::size_t length;
};

void PrintTo(const stream &s, std::ostream *os)
{
	*os << s.name;
}

child start_sender(const stream &s, const std::string &pid)
{
	if (s.paced)
		return start_client({pid, std::string(s.length, 'x')});
	return spawn({RAW_SENDER_PATH, pid, "--frame", std::to_string(s.length)});
}

// Armed, the catcher wakes for each signal that finds the main thread away
// from its wait: a fifth of a long message's where the two run apart, most
// of them on one or two CPUs, and the message pays for each with some of
// its pace.  With one sender served and no crowd arriving, it rests, and
// leaves its CPU a few times for the whole message.  A twentieth of the
// signals leaves room for its first 100 ms armed, and not for a catcher
// left armed all along.
constexpr long long signals_per_switch = 20;

class OneSender : public ::testing::TestWithParam<stream> {};

TEST_P(OneSender, LeavesTheCatcherResting)
{
	const stream &s = GetParam();
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	const pid_t catcher = ready_catcher(receiver);
	if (catcher == 0)
		return;
	const long long before = switches_of(catcher);
	child sender = start_sender(s, pid);
	const int code = exit_of(sender);
	const long long after = switches_of(catcher);
	const ending e = stop_receiver(receiver);
	const auto frame_signals = protocol::bits_per_byte * static_cast<long long>(s.length + 2);
	EXPECT_EQ(code, 0);
	EXPECT_TRUE(e.shown == std::string(s.length, 'x') + "\n") << e.shown.size() << " bytes shown";
	ASSERT_TRUE(before >= 0 && after >= before) << "the catcher's context switches unread";
	EXPECT_LT(signals_per_switch * (after - before), frame_signals)
		<< "the catcher left its CPU " << after - before << " times for " << frame_signals
		<< " signals";
	RecordProperty("catcher_switches", std::to_string(after - before));
}

INSTANTIATE_TEST_SUITE_P(Catcher, OneSender,
			 ::testing::Values(stream{"client", true, 20000}, stream{"raw_sender", false, 20000}),
			 [](const ::testing::TestParamInfo<stream> &param) {
				 return std::string(param.param.name);
			 });

// ---- The catcher full, and its end ------------------------------------

// sigqueue(3) names no sender the receiver would acknowledge: it takes
// them, and drops them.
bool catcher_takes_one_more(pid_t pid)
{
	const sigval none{};
	sigqueue(pid, SIGUSR1, none);
	return takes_pending_bits(pid, 2000ms);
}

// Full, the catcher waits for room: it sleeps until the main thread takes
// one, and leaves its CPU no more than a thread asleep does meanwhile.
TEST(CatcherFull, SleepsWhileTheMainThreadIsAway)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const pid_t catcher = ready_catcher(receiver);
	if (catcher == 0)
		return;
	{
		const seized main_thread(receiver, 0);
		if (!main_thread.is_attached()) {
			discard(receiver);
			GTEST_SKIP() << "needs ptrace, to stop the receiver's main thread alone";
		}
		int taken = 0;
		while (taken < 4096 && catcher_takes_one_more(receiver.pid))
			taken++;
		ASSERT_LT(taken, 4096) << "the catcher never filled up";
		const long long before = switches_of(catcher);
		std::this_thread::sleep_for(200ms);
		EXPECT_LT(switches_of(catcher) - before, 20) << "after " << taken << " signals";
	}
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(e.status, 0);
}

// Told to exit once a count of messages is shown, it ends its catcher
// first: the catcher, woken by the last look at the line, must find
// nothing of the receiver gone (the sanitizers' build sees it if it does).
TEST(CatcherEnd, ComesBeforeTheReceiverExitsOnceTheCountIsShown)
{
	for (int run = 0; run < 5; run++) {
		child receiver = start_receiver_by("exec \"$0\" -n 1", true);
		const outcome o = run_client({std::to_string(receiver.pid), "counted"});
		const std::string errors = read_all(receiver.err, 5000ms);
		EXPECT_EQ(exit_code(o), 0);
		EXPECT_EQ(exit_of(receiver), 0) << errors;
		EXPECT_EQ(errors, "");
	}
}

} // namespace
