// The example receiver, driven by the real client.

#include "client_run.hpp"
#include "process.hpp"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

child start_receiver()
{
	child c = spawn({RECEIVER_PATH});
	read_line(c.out, 5000ms);
	return c;
}

struct ending {
	std::string shown; // all it printed after its process ID
	int status = -1;   // its exit status; -1 if it had to be killed
};

ending stop_receiver(child &receiver)
{
	kill(receiver.pid, SIGTERM);
	ending e;
	e.shown = read_all(receiver.out, 10000ms);
	const std::optional<int> status = finish(receiver, 5000ms);
	if (status && WIFEXITED(*status))
		e.status = WEXITSTATUS(*status);
	discard(receiver);
	return e;
}

std::string random_text(std::size_t length, unsigned seed)
{
	std::mt19937 rng(seed);
	std::uniform_int_distribution<int> byte(1, 0xff);
	std::string text(length, ' ');
	for (char &c : text)
		c = static_cast<char>(byte(rng));
	return text;
}

class Shows : public ::testing::TestWithParam<std::string> {};

TEST_P(Shows, TheMessageExactlyAsSent)
{
	child receiver = start_receiver();
	const outcome o = run_client({std::to_string(receiver.pid), GetParam()});
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, GetParam() + "\n");
	EXPECT_EQ(e.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Messages, Shows,
			 ::testing::Values("hello, world", "two\nlines\n", every_byte_value(),
					   random_text(20000, 7)),
			 [](const ::testing::TestParamInfo<std::string> &param) {
				 return "m" + std::to_string(param.index);
			 });

class AtOnce : public ::testing::TestWithParam<int> {};

// Signals from clients that send together can merge and be lost; then that
// client gives up.  What must hold: nothing mixed, nothing twice, and every
// client that succeeded had its message shown.
TEST_P(AtOnce, ShowsOnlyWholeMessagesEachOnce)
{
	child receiver = start_receiver();
	const int clients = GetParam();
	std::vector<std::string> messages;
	std::vector<child> running;
	const auto started = std::chrono::steady_clock::now();
	for (int i = 0; i < clients; i++) {
		messages.push_back("client " + std::to_string(i) + " says " + std::string(40, static_cast<char>('a' + i)));
		running.push_back(start_client({std::to_string(receiver.pid), messages.back()}));
	}
	std::vector<outcome> outcomes;
	for (child &c : running)
		outcomes.push_back(finish_client(c, started));
	const ending e = stop_receiver(receiver);

	std::map<std::string, int> shown;
	std::istringstream lines(e.shown);
	for (std::string line; std::getline(lines, line);)
		shown[line]++;
	for (const auto &[line, times] : shown) {
		EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end())
			<< "shown but never sent: " << line;
		EXPECT_EQ(times, 1) << line;
	}
	int delivered = 0;
	for (int i = 0; i < clients; i++) {
		const int code = exit_code(outcomes[static_cast<std::size_t>(i)]);
		EXPECT_TRUE(code == 0 || code == 1) << "client " << i << ": " << code;
		EXPECT_EQ(shown.count(messages[static_cast<std::size_t>(i)]), code == 0 ? 1U : 0U)
			<< "client " << i << " exited " << code;
		delivered += code == 0 ? 1 : 0;
	}
	RecordProperty("delivered", delivered);
}

INSTANTIATE_TEST_SUITE_P(Clients, AtOnce, ::testing::Values(2, 8));

TEST(Receiver, ForgetsTheHalfMessageOfAClientKilledMidway)
{
	child receiver = start_receiver();
	child doomed = start_client({std::to_string(receiver.pid), std::string(5000, 'x')});
	ASSERT_TRUE(catches(doomed.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(50ms);
	kill(doomed.pid, SIGKILL);
	finish(doomed, 5000ms);
	discard(doomed);
	const outcome o = run_client({std::to_string(receiver.pid), "after"});
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(e.shown, "after\n");
}

TEST(Receiver, EndsCleanlyOnSigtermWhenIdle)
{
	child receiver = start_receiver();
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(e.status, 0);
	EXPECT_EQ(e.shown, "");
}

TEST(Receiver, EndsCleanlyOnSigtermMidMessageShowingNothing)
{
	child receiver = start_receiver();
	const auto started = std::chrono::steady_clock::now();
	child client = start_client({std::to_string(receiver.pid), std::string(5000, 'y')});
	ASSERT_TRUE(catches(client.pid, SIGUSR1, 5000ms));
	std::this_thread::sleep_for(50ms);
	const ending e = stop_receiver(receiver);
	const outcome o = finish_client(client, started);
	EXPECT_EQ(e.status, 0);
	EXPECT_EQ(e.shown, "");
	EXPECT_EQ(exit_code(o), 1);
}

} // namespace
