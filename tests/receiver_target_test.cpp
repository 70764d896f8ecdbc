// Whom the receiver acknowledges: only a process that could be waiting for
// it.  One whose SIGUSR1 has its default action in some thread would be
// ended by an acknowledgement, and its signal is a stray's; one that waits
// in sigtimedwait shows SIGUSR1 neither caught nor blocked meanwhile, and
// is a sender all the same.

#include "client_run.hpp"
#include "pid_namespace.hpp"
#include "process.hpp"
#include "receiver_run.hpp"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr milliseconds ready_limit{5000};

// How a process the test started has ended, reaped: "exit N", "signal N",
// or "running" where it was still running and the test ended it.
std::string fate_of(child &c)
{
	std::string fate = "running";
	if (exited(c, 200ms)) {
		const std::optional<int> status = finish(c, ready_limit);
		fate = !status              ? "hung"
		       : WIFEXITED(*status) ? "exit " + std::to_string(WEXITSTATUS(*status))
					    : "signal " + std::to_string(WTERMSIG(*status));
	}
	discard(c);
	return fate;
}

// A process signals the receiver once it runs, and says so on a line; a
// real client comes after it.  The process ends as told and shows what it
// is told; the client is served, after it.
struct stray_case {
	const char *name;
	std::vector<std::string> argv; // "PID" stands for the receiver's process ID
	const char *fate;
	const char *shown; // by the process, before the client's message
};

void PrintTo(const stray_case &c, std::ostream *os)
{
	*os << c.name;
}

class Signalled : public ::testing::TestWithParam<stray_case> {};

TEST_P(Signalled, IsAcknowledgedOnlyIfItCouldTakeIt)
{
	const stray_case &c = GetParam();
	child receiver = start_receiver(RECEIVER_PATH);
	std::vector<std::string> argv = c.argv;
	std::replace(argv.begin(), argv.end(), std::string("PID"), std::to_string(receiver.pid));
	child process = spawn(argv);
	const std::string said = read_line(process.out, ready_limit);
	const outcome o = run_client({std::to_string(receiver.pid), "after it"});
	const std::string fate = fate_of(process);
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(said, "silent") << "it never signalled the receiver";
	EXPECT_EQ(fate, c.fate) << e.errors;
	EXPECT_EQ(exit_code(o), 0) << o.output;
	EXPECT_EQ(e.shown, std::string(c.shown) + "after it\n") << e.errors;
}

// A shell asks a daemon to reopen its log with its builtin kill; a sender
// of two threads leaves SIGUSR1 at its default in the second; one that
// waits in sigtimedwait, without a handler, is served.
INSTANTIATE_TEST_SUITE_P(
	Receiver, Signalled,
	::testing::Values(stray_case{"shell_builtin_kill",
				     {"/bin/sh", "-c", "kill -USR1 \"$0\" && echo silent && exec sleep 20",
				      "PID"},
				     "running",
				     ""},
			  stray_case{"default_action_in_a_second_thread",
				     {BARE_SENDER_PATH, "PID", "2", "--open"},
				     "running",
				     ""},
			  stray_case{"waiting_in_sigtimedwait_without_a_handler",
				     {"/bin/sh", "-c", "\"$0\" \"$1\" 2 \"waited for\" && echo silent",
				      BARE_SENDER_PATH, "PID"},
				     "exit 0",
				     "waited for\n"}),
	[](const ::testing::TestParamInfo<stray_case> &param) { return std::string(param.param.name); });

// A sender that catches SIGUSR1 with a handler and sleeps with it open, in
// hundreds or thousands of supplementary groups: its status file runs past
// a page, and its masks with it.  Each count from FIRST to LAST, one sender
// after another, must be served.
struct grouped_case {
	const char *name;
	long first;
	long last;
};

void PrintTo(const grouped_case &c, std::ostream *os)
{
	*os << c.name;
}

class InGroups : public ::testing::TestWithParam<grouped_case> {};

TEST_P(InGroups, SenderWithAHandlerIsServed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, to set supplementary groups";
	const grouped_case &c = GetParam();
	child receiver = start_receiver(RECEIVER_PATH);
	std::string sent;
	std::string failed;
	for (long groups = c.first; groups <= c.last; groups++) {
		const std::string text = "in " + std::to_string(groups) + " groups";
		child sender = spawn({IN_GROUPS_PATH, std::to_string(groups), HANDLER_SENDER_PATH,
				      std::to_string(receiver.pid), text});
		const std::optional<int> status = finish_unless_stalled(sender, hang_limit);
		discard(sender);
		sent += text + "\n";
		if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
			failed += " " + std::to_string(groups);
	}
	const ending e = stop_receiver(receiver);
	EXPECT_EQ(failed, "") << "senders in these many groups failed";
	EXPECT_EQ(e.shown, sent) << e.errors;
}

// The first page of the status file ends in its masks somewhere between
// 400 and 440 groups of seven digits, on the kernels seen so far.
INSTANTIATE_TEST_SUITE_P(Receiver, InGroups,
			 ::testing::Values(grouped_case{"masks_across_the_first_page", 400, 440},
					   grouped_case{"many_pages", 4000, 4000},
					   grouped_case{"the_most_groups", 65536, 65536}),
			 [](const ::testing::TestParamInfo<grouped_case> &param) {
				 return std::string(param.param.name);
			 });

// A client gives up on a receiver stopped in the middle of its message, and
// its process ID goes to a process that never sent, whose SIGUSR1 has its
// default action; the receiver, continued, finds the client's last bit
// pending.  That process must live, and the next client be served.
// Reports, on its first line, whether the client got going, its exit code,
// whether the ID went to the new process, the new process's fate and the
// next client's exit code; then what the receiver showed.
std::string handed_on_to_a_sleeper()
{
	child receiver = start_receiver(RECEIVER_PATH);
	const std::string pid = std::to_string(receiver.pid);
	child client = start_client({pid, "cut short " + std::string(3000, 'c')});
	const bool caught = catches(pid_in_proc(client.pidfd), SIGUSR1, ready_limit);
	std::this_thread::sleep_for(20ms);
	kill(receiver.pid, SIGSTOP);
	const pid_t client_pid = client.pid;
	const std::optional<int> gave_up = finish(client, hang_limit);
	discard(client);
	hand_on_pid(client_pid);
	child sleeper = spawn({"/bin/sleep", "20"});
	const bool reused = sleeper.pid == client_pid;
	kill(receiver.pid, SIGCONT);
	const outcome next = run_client({pid, "next"});
	const std::string fate = fate_of(sleeper);
	const ending e = stop_receiver(receiver);
	std::ostringstream report;
	report << caught << " " << (gave_up && WIFEXITED(*gave_up) ? WEXITSTATUS(*gave_up) : -1) << " "
	       << reused << " " << fate << " " << exit_code(next) << "\n"
	       << e.shown;
	return report.str();
}

class HandedOn : public ::testing::TestWithParam<proc_view> {};

TEST_P(HandedOn, ProcessThatNeverSentIsNotAcknowledged)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "needs root, for a PID namespace";
	const std::optional<std::string> report = in_pid_namespace(handed_on_to_a_sleeper, 60s, GetParam());
	if (!report)
		GTEST_SKIP() << "no PID namespace could be made here";
	EXPECT_EQ(*report, "1 " + std::to_string(client_exit::no_ack) + " 1 running 0\nnext\n");
}

INSTANTIATE_TEST_SUITE_P(Receiver, HandedOn, ::testing::Values(proc_view::own, proc_view::outer),
			 [](const ::testing::TestParamInfo<proc_view> &param) {
				 return param.param == proc_view::own ? "own_proc" : "outer_proc";
			 });

} // namespace
