// What it costs the receiver to look at a silent sender of many threads:
// while nobody waits, nothing but the sender's exit matters, and a look
// reads no /proc; while someone waits, a stopped sender is told by its
// leader's state alone.  Measured in the receiver's CPU time, which a slow
// or busy machine can only lower.

#include "client_run.hpp"
#include "process.hpp"
#include "receiver_run.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr milliseconds ready_limit{5000};
// Threads enough that reading each one's state at every look keeps the
// receiver on a CPU most of the time.
constexpr const char *threads = "1000";
// How long the sender stays silent with nobody behind it.
constexpr milliseconds silent_alone{2000};
// The receiver's whole run: its start, the sender's bit, the silence and a
// short message if someone waits.  A look every 10 ms that polls a pidfd
// costs a few milliseconds over the silence; one that reads the state of
// every thread cost over a second.
constexpr std::chrono::microseconds cpu_budget{200'000};

struct look_case {
	const char *name;
	bool stopped;       // SIGSTOP, once silent
	bool someone_waits; // a client, until the sender is dropped and it is served
};

void PrintTo(const look_case &c, std::ostream *os)
{
	*os << c.name;
}

std::chrono::microseconds cpu_time(const rusage &used)
{
	return std::chrono::seconds{used.ru_utime.tv_sec + used.ru_stime.tv_sec} +
	       std::chrono::microseconds{used.ru_utime.tv_usec + used.ru_stime.tv_usec};
}

class SilentSender : public ::testing::TestWithParam<look_case> {};

TEST_P(SilentSender, CostsTheReceiverLittleToLookAt)
{
	const look_case &c = GetParam();
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	child sender = spawn({BARE_SENDER_PATH, pid, threads, "--bits", "1"});
	const std::string said = read_line(sender.out, ready_limit);
	if (c.stopped)
		kill(sender.pid, SIGSTOP);
	int waiting_exit = 0;
	if (c.someone_waits)
		waiting_exit = exit_code(run_client({pid, "waiting"}));
	else
		std::this_thread::sleep_for(silent_alone);
	kill(receiver.pid, SIGTERM);
	rusage used{};
	const std::optional<int> status = finish(receiver, ready_limit, &used);
	discard(receiver);
	discard(sender);
	ASSERT_EQ(said, "silent") << "the sender never got its bit acknowledged";
	EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
	EXPECT_EQ(waiting_exit, 0);
	EXPECT_LT(cpu_time(used).count(), cpu_budget.count()) << "microseconds of CPU time";
}

INSTANTIATE_TEST_SUITE_P(Receiver, SilentSender,
			 ::testing::Values(look_case{"asleep_alone", false, false},
					   look_case{"stopped_alone", true, false},
					   look_case{"stopped_while_one_waits", true, true}),
			 [](const ::testing::TestParamInfo<look_case> &param) {
				 return std::string(param.param.name);
			 });

} // namespace
