// The example receiver, driven by the real client: senders that fall
// silent, are stopped or are throttled.

#include "bit_sending.hpp"
#include "client_run.hpp"
#include "cpu_quota.hpp"
#include "files.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "receiver_start.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Ctrl-Z stops a whole job.  Here the client stops first, holding an
// acknowledgement, so nothing of it waits at the receiver, which on waking
// sees only its tick: the time it was stopped is not the client's silence.
TEST(Receiver, KeepsServingAClientStoppedTogetherWithIt)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string message(2000, 's');
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), message});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(50ms);
	kill(client.pid, SIGSTOP);
	std::this_thread::sleep_for(20ms);
	kill(receiver.pid, SIGSTOP);
	std::this_thread::sleep_for(1s);
	kill(receiver.pid, SIGCONT);
	std::this_thread::sleep_for(50ms);
	kill(client.pid, SIGCONT);
	const outcome o = finish_client(client, started);
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, message + "\n");
}

// Each sends one bit and falls silent, as a client does when a bit of its
// own merged with another.  Each is dropped after a short silence once
// another waits behind it, so a real client queued behind them all is
// still served within its patience.  Once as many as the receiver tracks
// at once have been dropped and have exited while it was idle, the next
// client must still find room: those come slower than one is dropped, so
// that the line of those waiting stays short and every one of them is
// taken; the last of them, which nobody waited behind, is never dropped.
struct silent_senders {
	const char *name;
	int count;
	milliseconds gap;  // between two, so that their signals do not merge
	bool exited_first; // all of them, before the client starts
	const char *message;
};

void PrintTo(const silent_senders &s, std::ostream *os)
{
	*os << s.name;
}

class SilentSenders : public ::testing::TestWithParam<silent_senders> {};

TEST_P(SilentSenders, AreDroppedAndTheClientAfterThemIsServed)
{
	const silent_senders &c = GetParam();
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	std::vector<child> silent;
	for (int i = 0; i < c.count; i++) {
		silent.push_back(spawn({RAW_SENDER_PATH, pid, "--bits", "1"}));
		std::this_thread::sleep_for(c.gap);
	}
	if (c.exited_first) {
		std::this_thread::sleep_for(300ms);
		for (child &s : silent)
			discard(s);
	}
	const outcome o = run_client({pid, c.message});
	const ending e = stop_receiver(receiver);
	for (child &s : silent)
		discard(s);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, std::string(c.message) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
	Receiver, SilentSenders,
	::testing::Values(silent_senders{"sixteen_queued_ahead", 16, 20ms, false, "after the silent ones"},
			  silent_senders{"as_many_as_it_tracks_exited", 129, 115ms, true,
					 "after all of them"}),
	[](const ::testing::TestParamInfo<silent_senders> &param) { return std::string(param.param.name); });

// True once the process sleeps, read from /proc; false past the limit.
bool falls_asleep(pid_t pid, milliseconds limit)
{
	const auto deadline = std::chrono::steady_clock::now() + limit;
	while (std::chrono::steady_clock::now() < deadline) {
		const std::string text = file_text("/proc/" + std::to_string(pid) + "/stat");
		const std::size_t end = text.rfind(')');
		if (end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S')
			return true;
		std::this_thread::sleep_for(1ms);
	}
	return false;
}

// A client stopped mid-message (Ctrl-Z) while another waits is dropped in
// time, and stays ignored until it exits, even while a newcomer wants the
// one descriptor left: forgotten, it would be served again from the middle
// of its message.  Five descriptors: the stopped client, and the sender
// waiting behind it, which spins until its first bit is acknowledged,
// sleeps after its second, and is then served, silent, with nobody
// behind it.
TEST(Receiver, KeepsIgnoringADroppedClientThatIsContinued)
{
	child receiver = start_receiver_with_descriptors(5);
	const std::string pid = std::to_string(receiver.pid);
	const auto started = std::chrono::steady_clock::now();
	child stopped = start_client({pid, "stopped " + std::string(3000, 's')});
	ASSERT_TRUE(catches(stopped.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(20ms);
	kill(stopped.pid, SIGSTOP);
	std::this_thread::sleep_for(20ms);
	child waiting = spawn({RAW_SENDER_PATH, pid, "--bits", "2"});
	EXPECT_TRUE(falls_asleep(waiting.pid, 5000ms));
	std::this_thread::sleep_for(300ms);
	child newcomer = spawn({RAW_SENDER_PATH, pid, "--bits", "1"});
	std::this_thread::sleep_for(300ms);
	kill(newcomer.pid, SIGTERM);
	finish(newcomer, 5000ms);
	discard(newcomer);
	kill(stopped.pid, SIGCONT);
	const outcome o = finish_client(stopped, started);
	const ending e = stop_receiver(receiver);
	discard(waiting);
	EXPECT_EQ(exit_code(o), client_exit::no_ack);
	EXPECT_EQ(e.shown, "") << e.errors;
}

// Stopped alone (Ctrl-Z, a debugger) in the middle of its message, a client
// holds up nobody: however long the stop, it is served to the end once
// continued, as client(1) promises.
class StoppedAlone : public ::testing::TestWithParam<int> {};

TEST_P(StoppedAlone, IsServedToTheEndOnceContinued)
{
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string message = "stopped " + std::string(2000, 'z');
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), message});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(20ms);
	kill(client.pid, SIGSTOP);
	std::this_thread::sleep_for(milliseconds(GetParam()));
	kill(client.pid, SIGCONT);
	const outcome o = finish_client(client, started);
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Receiver, StoppedAlone, ::testing::Values(120, 200, 500),
			 [](const ::testing::TestParamInfo<int> &param) {
				 return std::to_string(param.param) + "ms";
			 });

// A client throttled by its CPU quota is runnable, not silent: it answers
// as soon as it gets its share, and must not be dropped meanwhile.
TEST(Receiver, ServesAClientThrottledByItsCpuQuota)
{
	const cpu_quota quota("dadod-receiver-test");
	if (!quota.made())
		GTEST_SKIP() << "needs root and a CPU cgroup controller";
	child receiver = start_receiver(RECEIVER_PATH);
	std::vector<std::string> shown;
	for (int i = 0; i < 3; i++) {
		const std::string message = std::to_string(i) + " " + std::string(500, 'q');
		const auto started = std::chrono::steady_clock::now();
		child client = start_client({std::to_string(receiver.pid), message});
		EXPECT_TRUE(quota.take(client.pid));
		const outcome o = finish_client(client, started);
		EXPECT_EQ(exit_code(o), 0) << o.output;
		shown.push_back(message);
	}
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(e.shown, shown[0] + "\n" + shown[1] + "\n" + shown[2] + "\n");
}

} // namespace
