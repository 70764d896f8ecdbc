// What the example receiver shows of a frame that no client would send, and
// of a message whose client has given up on it.

#include "client_run.hpp"
#include "full_pipe.hpp"
#include "process.hpp"
#include "receiver_run.hpp"
#include "receiver_start.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The raw sender's frame, then a real client's message.
struct frame_case {
	const char *name;
	std::vector<std::string> args;
	std::string raw; // the frame's text, ended by the zero byte alone
	bool raw_shown;  // acknowledged and shown as a message
	bool pid_first;
	char end;            // what ends each message shown
	bool ends_after_one; // -n 1: it ends by itself after the client's message
};

void PrintTo(const frame_case &c, std::ostream *os)
{
	*os << c.name;
}

std::string shown_as(const frame_case &c, pid_t sender, std::string text)
{
	if (text.ends_with('\n'))
		text.pop_back();
	return (c.pid_first ? std::to_string(sender) + " " : "") + text + c.end;
}

// Whatever the receiver's output and errors held once it ended, by itself
// after its count or else by SIGTERM.
ending end_of(child &receiver, bool by_itself)
{
	if (!by_itself)
		return stop_receiver(receiver);
	ending e;
	EXPECT_TRUE(exited(receiver, 5000ms)) << "it did not end after its count";
	e.shown = read_all(receiver.out, 5000ms);
	e.errors = read_all(receiver.err, 1000ms);
	discard(receiver);
	return e;
}

// Every message whose client exited 0 stands on a line (or record) of its
// own, whatever frame came before it; a frame with no text is no message,
// nor counted as one.
class RawFrame : public ::testing::TestWithParam<frame_case> {};

TEST_P(RawFrame, LeavesTheNextMessageOnALineOfItsOwn)
{
	const frame_case &c = GetParam();
	std::vector<std::string> argv{RECEIVER_PATH};
	argv.insert(argv.end(), c.args.begin(), c.args.end());
	child receiver = spawn(argv);
	ASSERT_FALSE(read_line(receiver.out, 5000ms).empty());
	const std::string pid = std::to_string(receiver.pid);
	child raw = spawn({RAW_SENDER_PATH, pid, "--text", c.raw});
	const int raw_exit = exit_of(raw);
	EXPECT_FALSE(exited(receiver, 0ms)) << "it counted a frame with nothing to show";
	const outcome o = run_client({pid, "alice 100"});
	const ending e = end_of(receiver, c.ends_after_one);
	EXPECT_EQ(exit_code(o), 0);
	EXPECT_EQ(raw_exit, c.raw_shown ? 0 : 1);
	const std::string expected =
		(c.raw_shown ? shown_as(c, raw.pid, c.raw) : "") + shown_as(c, o.pid, "alice 100");
	EXPECT_EQ(e.shown, expected);
	if (!c.raw_shown) {
		EXPECT_NE(e.errors.find("empty message from " + std::to_string(raw.pid) + " refused"),
			  std::string::npos)
			<< e.errors;
	}
}

INSTANTIATE_TEST_SUITE_P(
	Receiver, RawFrame,
	::testing::Values(
		frame_case{"no_newline", {}, "PAY-TO: mallory", true, false, '\n', false},
		frame_case{"no_newline_pid_first", {"-p"}, "PAY-TO: mallory", true, true, '\n', false},
		frame_case{"no_newline_zero_ends", {"-0"}, "PAY-TO: mallory", true, false, '\0', false},
		frame_case{"no_text", {"-n", "1"}, "", false, false, '\n', true},
		frame_case{"no_text_pid_first", {"-p", "-n1"}, "", false, true, '\n', true},
		frame_case{"no_text_zero_ends", {"-0n1"}, "", false, false, '\0', true},
		frame_case{"newline_alone", {"-n", "1"}, "\n", false, false, '\n', true}),
	[](const ::testing::TestParamInfo<frame_case> &param) { return std::string(param.param.name); });

// Exit status 6 means that the message was not shown, so that sending it
// again shows it once: a message the output cannot take before its client
// has given up is dropped, and the receiver says so.
TEST(HeldUpOutput, NeverShowsTheMessageOfAClientThatGaveUp)
{
	child receiver = start_receiver(RECEIVER_PATH);
	ASSERT_TRUE(fill_output(receiver.pid));
	const std::string pid = std::to_string(receiver.pid);
	const outcome gave_up = run_client({pid, "held up"});
	// Read from now on, until the receiver has been ended and reaped below,
	// which closes the pipe.
	std::string shown;
	std::thread reader([&shown, fd = receiver.out] { shown = read_all(fd, 3600s); });
	const outcome after = run_client({pid, "after"});
	kill(receiver.pid, SIGTERM);
	finish(receiver, 5000ms);
	reader.join();
	const std::string errors = read_all(receiver.err, 1000ms);
	discard(receiver);
	EXPECT_EQ(exit_code(gave_up), client_exit::no_ack);
	EXPECT_EQ(exit_code(after), 0);
	EXPECT_EQ(shown.find("held up"), std::string::npos) << "shown after its client exited 6";
	EXPECT_TRUE(shown.ends_with("after\n")) << shown.substr(shown.find_last_not_of('f') - 20);
	EXPECT_NE(errors.find("message from " + std::to_string(gave_up.pid) +
			      " not shown: its sender exited before the output took it"),
		  std::string::npos)
		<< errors;
}

} // namespace
